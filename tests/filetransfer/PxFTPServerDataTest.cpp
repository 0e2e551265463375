// The data-connection commands: PORT, EPRT, PASV, SPSV, EPSV and the rules that keep a third
// host off the data connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/filetransfer/PxFTPServer.h"
#include "PxFTPServerFixture.h"
#include "core/PxIOHandler.h"

using namespace Praxo;
using namespace PxFTPTest;

namespace {

// A server with one more command, XTST, that opens the session's data connection the way a
// transfer does and sends "hello" over it.
class DataTestServer : public TPxFTPServer {
 public:
  // The stop runs in the most derived destructor, while this class's part of the object and its
  // overrides still exist.
  ~DataTestServer() override { StopOnDestroy(); }

 protected:
  // The base registers its own commands first and XTST is added after them, so a test can mix the
  // real data commands with XTST in one session.
  void InitializeCommandHandlers() override {
    TPxFTPServer::InitializeCommandHandlers();
    TPxCommandHandler& test = CommandHandlers().Add("XTST");
    // XTST ends in one of three ways: 425 when there is no usable channel, whatever
    // InitOperation() left for the client when opening fails, or 226 after "hello" has been
    // written.
    test.OnCommand = [](TPxCommand& command) {
      // The cast is to a reference, so a context of another type would throw std::bad_cast instead
      // of giving a null pointer to test.
      auto& context = dynamic_cast<TPxFTPServerContext&>(*command.Context());
      TPxDataChannel* channel = context.DataChannel();
      // A channel object alone is not enough: the denied flag also blocks the transfer, which is
      // how a refused PORT or a foreign passive peer leads to 425 on the next XTST.
      if (channel == nullptr || context.FDataPortDenied) {
        command.Reply().SetReply(425, "Can't open data connection.");
        return;
      }
      // The 426 has to be in place before InitOperation(), since opening the connection is the
      // step that may need an error reply.
      channel->ErrorReply().SetReply(426, "Data connection closed abnormally.");
      if (!channel->InitOperation()) {
        // The handler keeps its own reply back here, so XTST is not answered twice. The
        // foreign-peer test relies on this: it reads one 504 for XTST, and the next reply belongs
        // to the next command.
        command.SetPerformReply(false);
        context.KillDataChannel();
        return;
      }
      channel->DataConnection()->IOHandler()->Write(std::string("hello"));
      // The channel is dropped before the 226 is set, because the tests first read the data socket
      // to its end and only then read the control reply.
      context.KillDataChannel();
      command.Reply().SetReply(226, "Closing data connection.");
    };
  }
};

class DataFixture : public FTPServerFixture {
 protected:
  // Starts Data on loopback and publishes the chosen ports. Options such as the passive port range
  // and the reply event are set by the tests before this call. With ipv6 the "::1" binding is
  // added second, so index 0 is IPv4 and index 1 is IPv6.
  void StartData(bool ipv6 = false) {
    // The fixture's server is not used: this one has the test command.
    Data.SetAllowAnonymousLogin(true);
    Data.SetFTPFileSystem(Files.get());
    for (const char* ip : ipv6 ? std::vector<const char*>{"127.0.0.1", "::1"}
                               : std::vector<const char*>{"127.0.0.1"}) {
      TPxSocketHandle& binding = Data.Bindings().Add();
      binding.SetIP(ip);
      binding.SetIPVersion(std::string(ip).find(':') != std::string::npos ? TPxIPVersion::Id_IPv6
                                                                          : TPxIPVersion::Id_IPv4);
      // Port 0 lets the system pick a free port, so the real number can be read from the binding
      // only after SetActive(true).
      binding.SetPort(0);
    }
    Data.SetDefaultPort(0);
    Data.SetActive(true);
    Port = Data.Bindings()[0].Port();
    if (ipv6) V6Port = Data.Bindings()[1].Port();
  }
  void TearDown() override {
    // Data works with the raw pointer taken from Files, so it is stopped before the base fixture
    // is torn down. In StopWakesAPassiveAccept this is the second stop, which must be harmless.
    Data.SetActive(false);
    FTPServerFixture::TearDown();
  }
  DataTestServer Data;
  // Stays 0 unless StartData(true) was called.
  std::uint16_t V6Port = 0;
};

/// A listener of the test on 127.0.0.1 for PORT and EPRT.
struct Listener {
  // The zeroed sin_port asks the kernel for a free port, and getsockname() reads it back in
  // network byte order. Once listen() has run, the kernel completes connections by itself, so the
  // server may connect before the test calls Accepted().
  Listener() {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(Fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(Fd); }
  std::string Accepted() {
    timeval tv{5, 0};
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int fd = ::accept(Fd, nullptr, nullptr);
    if (fd < 0) return "<none>";
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return ReadAll(fd);
  }
  // PORT carries the port as two decimal bytes, high byte first: 5000 gives 19 and 136, as 19 *
  // 256 + 136 = 5000. The address parameter lets a test name a host other than the listener's own.
  std::string PortArgument(const std::string& address = "127,0,0,1") const {
    return address + "," + std::to_string(Port / 256) + "," + std::to_string(Port % 256);
  }
  int Fd;
  std::uint16_t Port = 0;
};

// In a reply holding "|||5000|" the digits start three characters after the first bar, and atoi()
// stops at the closing bar. Without the three bars the result is 0.
std::uint16_t EpsvPort(const std::string& reply) {
  const std::size_t bars = reply.find("|||");
  return bars == std::string::npos
             ? 0
             : static_cast<std::uint16_t>(std::atoi(reply.c_str() + bars + 3));
}

}  // namespace

TEST(PxFTPServerAddresses, SameIPAddressComparesBinaryValues) {
  struct Case {
    const char* A;
    const char* B;
    bool Same;
  };
  // Text that does not parse as an address matches nothing, not even itself, as the row of two
  // empty strings shows. "::FFFF:7f00:1" matches because 7f00:0001 holds the bytes 127, 0, 0, 1.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "::ffff:127.0.0.1", true},  // a dual-stack listener's view of an IPv4 peer
      {"::FFFF:7f00:1", "127.0.0.1", true},
      {"127.0.0.010", "127.0.0.1", false},  // no octal or padded parts
      {"127.0.0.01", "127.0.0.1", false},
      {"127.1", "127.0.0.1", false},
      {"127.0.0.2", "127.0.0.1", false},
      {"::1", "0:0:0:0:0:0:0:1", true},
      {"::1", "127.0.0.1", false},
      {"localhost", "127.0.0.1", false},
      {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PxFTPServer::SameIPAddress(c.A, c.B), c.Same) << c.A << " " << c.B;
}

class PxFTPServerData : public DataFixture {};

// Each passive mode goes through the same steps: get a port, connect to it, send XTST, read the
// data to its end, then read the 226. XTST is sent without waiting for its reply, as that comes
// only after the transfer.
TEST_F(PxFTPServerData, PassiveModesCarryData) {
  StartData();
  auto client = Connect();
  client->Login();
  Reply pasv = client->Cmd("PASV");
  ASSERT_EQ(pasv.Code, 227) << pasv.Text();
  EXPECT_NE(pasv.Last().find("(127,0,0,1,"), std::string::npos);
  int fd = ConnectFrom("", "127.0.0.1", PasvPort(pasv.Last()));
  ASSERT_GE(fd, 0);
  client->Line().SendLine("XTST");
  EXPECT_EQ(ReadAll(fd), "hello");
  EXPECT_EQ(client->Read().Code, 226);

  Reply epsv = client->Cmd("EPSV");
  ASSERT_EQ(epsv.Code, 229) << epsv.Text();
  fd = ConnectFrom("", "127.0.0.1", EpsvPort(epsv.Last()));
  client->Line().SendLine("XTST");
  EXPECT_EQ(ReadAll(fd), "hello");
  EXPECT_EQ(client->Read().Code, 226);

  Reply spsv = client->Cmd("SPSV");
  ASSERT_EQ(spsv.Code, 227);
  // The SPSV reply gives a port without an address, so the number is read right after the four
  // characters "227 ".
  fd = ConnectFrom("", "127.0.0.1", static_cast<std::uint16_t>(std::atoi(spsv.Last().c_str() + 4)));
  client->Line().SendLine("XTST");
  EXPECT_EQ(ReadAll(fd), "hello");
  EXPECT_EQ(client->Read().Code, 226);

  EXPECT_EQ(client->Cmd("EPSV 3").Last(), "522 Network protocol not supported, use (1,2)");
  // From here on the session refuses PASV and PORT, so the checks of those modes have to come
  // before this line.
  EXPECT_EQ(client->Cmd("EPSV ALL").Last(),
            "200  EPSV ALL sent, now only accepting EPSV connections");
  EXPECT_EQ(client->Cmd("PASV").Last(), "501 PASV not allowed after EPSV ALL");
  EXPECT_EQ(client->Cmd("PORT 127,0,0,1,4,1").Last(), "501 PORT not allowed after EPSV ALL");
  // This leaves the first client with a new data channel, so the 425 check below needs a session
  // of its own.
  EXPECT_EQ(client->Cmd("EPSV").Code, 229);
  // Without PASV or PORT there is nothing to open.
  auto fresh = Connect();
  fresh->Login();
  EXPECT_EQ(fresh->Cmd("XTST").Code, 425);
}

TEST_F(PxFTPServerData, PassivePortsFollowTheRangeAndTheReplyEvent) {
  Listener probe;  // a free port to start the range from
  // The range must fit below 65536: a probe port of 45000 gives 45001 to 45011, while one of 60000
  // or more falls back to 50000 to 50010.
  const std::uint16_t low = static_cast<std::uint16_t>(probe.Port < 60000 ? probe.Port + 1 : 50000);
  ::close(probe.Fd);
  // The destructor closes Fd again. With -1 that call just fails, whereas the old number may by
  // then belong to a socket of the server.
  probe.Fd = -1;
  Data.SetPASVBoundPortMax(static_cast<std::uint16_t>(low + 10));
  Data.SetPASVBoundPortMin(low);
  // The event rewrites only the address shown in the 227 reply. The port is left alone, so the
  // range checks below still see the server's choice.
  Data.OnPASVReply = [](TPxFTPServerContext*, std::string& ip, std::uint16_t&, TPxIPVersion) {
    ip = "203.0.113.7";
  };
  StartData();
  auto client = Connect();
  client->Login();
  Reply pasv = client->Cmd("PASV");
  ASSERT_EQ(pasv.Code, 227);
  EXPECT_NE(pasv.Last().find("(203,0,113,7,"), std::string::npos) << pasv.Last();
  const std::uint16_t port = PasvPort(pasv.Last());
  EXPECT_GE(port, low);
  EXPECT_LE(port, low + 10);
}

TEST_F(PxFTPServerData, APassiveConnectionFromAnotherHostGetsNothing) {
  StartData();
  auto client = Connect();
  client->Login();
  Reply pasv = client->Cmd("PASV");
  ASSERT_EQ(pasv.Code, 227);
  // 127.0.0.2 is this machine too, but not the control connection's peer.
  int thief = ConnectFrom("127.0.0.2", "127.0.0.1", PasvPort(pasv.Last()));
  // The connect succeeds because the kernel accepts it for the listening socket. The peer's
  // address is judged only when XTST opens the channel.
  ASSERT_GE(thief, 0);
  client->Line().SendLine("XTST");
  EXPECT_EQ(client->Read().Last(),
            "504 Data port can only be used by the same IP address used by the control "
            "connection.");
  EXPECT_EQ(ReadAll(thief), "");
  EXPECT_EQ(client->Cmd("XTST").Code, 425);  // denied until a new data command succeeds
  // The refusal costs the session its data connection only; the control connection goes on
  // working.
  EXPECT_EQ(client->Cmd("NOOP").Code, 200);
}

TEST_F(PxFTPServerData, ActiveModeGoesOnlyToTheClientsOwnAddress) {
  StartData();
  auto client = Connect();
  client->Login();
  Listener own;
  EXPECT_EQ(client->Cmd("PORT " + own.PortArgument()).Last(), "200 PORT Command successful.");
  client->Line().SendLine("XTST");
  EXPECT_EQ(own.Accepted(), "hello");
  EXPECT_EQ(client->Read().Code, 226);
  Listener second;
  EXPECT_EQ(client->Cmd("EPRT |1|127.0.0.1|" + std::to_string(second.Port) + "|").Code, 200);
  client->Line().SendLine("XTST");
  EXPECT_EQ(second.Accepted(), "hello");
  EXPECT_EQ(client->Read().Code, 226);

  const std::string same =
      "Data port can only be used by the same IP address used by the control "
      "connection.";
  struct Case {
    std::string Line;
    std::string Expected;
  };
  // The port rows sit on the edges of the rule: 4,0 is 4 * 256 = 1024 and still reserved, while
  // 4,1 is 1025 and passes. Port 0 is a parameter error, not a reserved port. A padded last part
  // is a foreign address to PORT but an invalid one to EPRT.
  const Case refused[] = {
      {"PORT " + own.PortArgument("127,0,0,2"), "504 " + same},
      {"PORT " + own.PortArgument("127,0,0,010"), "504 " + same},
      {"PORT 127,0,0,256,4,1", "501 Error in parameters to PORT"},
      {"PORT 127,0,0,1,256,21", "501 Error in parameters to PORT"},  // would wrap to port 21
      {"PORT localhost,4,1", "501 Error in parameters to PORT"},
      {"PORT 127,0,0,1,4,1,5", "501 Error in parameters to PORT"},
      {"PORT 127,0,0,1,4,0", "504 PORT/EPRT Command disabled for reserved port range (1-1024)."},
      {"PORT 127,0,0,1,0,0", "501 Error in parameters to PORT"},
      {"EPRT |1|127.0.0.2|5000|", "504 " + same},
      {"EPRT |1|localhost|5000|", "500 Invalid IP Address"},
      {"EPRT |1|127.0.0.010|5000|", "500 Invalid IP Address"},
      {"EPRT |2|127.0.0.1|5000|", "500 Invalid IP Address"},
      {"EPRT |1|127.0.0.1|70000|", "500 Invalid port number"},
      {"EPRT |1|127.0.0.1|-5|", "500 Invalid port number"},
      {"EPRT |1|127.0.0.1|21|", "504 PORT/EPRT Command disabled for reserved port range (1-1024)."},
      {"EPRT |2|::1|5000|", "504 " + same},
      {"EPRT |3|x|5000|", "522 Network protocol not supported, use (1,2)"},
      {"EPRT", "501 Invalid number of arguments EPRT"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(client->Cmd(c.Line).Last(), c.Expected) << c.Line;
    // A refused command must not leave an earlier channel usable, so XTST has to fail after every
    // row.
    EXPECT_EQ(client->Cmd("XTST").Code, 425) << c.Line;
  }
  // The client's own address passes again after any refusal (the same client port as before:
  // the standard data port's last connection to it may still linger).
  EXPECT_EQ(client->Cmd("PORT " + own.PortArgument()).Code, 200);
  client->Line().SendLine("XTST");
  EXPECT_EQ(own.Accepted(), "hello");
  EXPECT_EQ(client->Read().Code, 226);
}

TEST_F(PxFTPServerData, IPv6ClientsUseTheExtendedCommands) {
  StartData(true);
  PxFTPTest::RawClient client("::1", V6Port);
  ASSERT_TRUE(client.IsOpen());
  client.Login();
  // PASV cannot name an IPv6 address: the client is sent to EPSV.
  EXPECT_EQ(client.Cmd("PASV").Last(), "522 Network protocol not supported, use (2)");
  Reply epsv = client.Cmd("EPSV");
  ASSERT_EQ(epsv.Code, 229);
  int fd = ConnectFrom("", "::1", EpsvPort(epsv.Last()));
  ASSERT_GE(fd, 0);
  client.Line().SendLine("XTST");
  EXPECT_EQ(ReadAll(fd), "hello");
  EXPECT_EQ(client.Read().Code, 226);
  EXPECT_EQ(client.Cmd("EPRT |1|127.0.0.1|5000|").Code, 504);
  // 19,136 is port 5000 again, so both refusals concern the IPv4 address in a session whose peer
  // is ::1, not the port.
  EXPECT_EQ(client.Cmd("PORT 127,0,0,1,19,136").Code, 504);
}

TEST_F(PxFTPServerData, StopWakesAPassiveAccept) {
  StartData();
  auto client = Connect();
  client->Login();
  ASSERT_EQ(client->Cmd("PASV").Code, 227);
  client->Line().SendLine("XTST");  // waits for a data connection that never comes
  // The pause gives the server time to block in its wait for the data connection. Without it the
  // stop could come first and the test would prove nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  Data.SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
