// The FTP client's data connections against scripted servers: transfers that fail or are
// refused, aborts, who may connect to an active listener, where a passive address may point,
// listings and site-to-site copies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <functional>
#include <thread>

#include "PxFTPClientTestUtil.h"
#include "PxLoopbackPeer.h"
#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"
#include "Protocols/zlib/PxCompressorZLib.h"
#include "core/PxExceptionCore.h"
#include "core/PxReplyRFC.h"

using namespace Praxo;
using namespace PxTest;

namespace {

std::string Chomp(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// A trailing '*' in the expected text turns the comparison into a prefix match. The text must not
// be empty, since its last character is read. A mismatch throws and so ends the server's script at
// that step.
void Expect(PeerConn& conn, const std::string& expected) {
  const std::string line = Chomp(conn.RecvLine());
  if (expected.back() == '*' ? line.rfind(expected.substr(0, expected.size() - 1), 0) != 0
                             : line != expected)
    throw std::runtime_error("expected \"" + expected + "\", got \"" + line + "\"");
}

// Hands back the whole line, so that a script can go on to parse it, as the active tests do with
// the port numbers after "PORT ".
std::string ExpectLine(PeerConn& conn, const std::string& prefix) {
  const std::string line = Chomp(conn.RecvLine());
  if (line.rfind(prefix, 0) != 0)
    throw std::runtime_error("expected \"" + prefix + "...\", got \"" + line + "\"");
  return line;
}

// The login of a client with AutoLogin and no HOST, as the scripted server sees it.
void ServeLogin(PeerConn& conn, const std::string& features = {},
                const std::string& syst = "UNIX Type: L8") {
  conn.Send("220 ready\r\n");
  Expect(conn, "USER u");
  conn.Send("331 pw\r\n");
  Expect(conn, "PASS p");
  conn.Send("230 in\r\n");
  Expect(conn, "FEAT");
  conn.Send(features.empty() ? "500 no\r\n" : "211-Features\r\n" + features + "211 End\r\n");
  Expect(conn, "TYPE A");
  conn.Send("200 ok\r\n");
  Expect(conn, "SYST");
  conn.Send("215 " + syst + "\r\n");
  // The client sends TYPE A a second time after SYST. The scripts match line by line, so a login
  // that drops or adds a command breaks every test built on this function.
  Expect(conn, "TYPE A");
  conn.Send("200 ok\r\n");
}

void Aim(TPxFTP& ftp, const LoopbackPeer& peer) {
  ftp.SetHost(peer.Host());
  ftp.SetPort(peer.Port());
  ftp.SetUsername("u");
  ftp.SetPassword("p");
  // ServeLogin expects USER as the first command, so HOST has to be switched off.
  ftp.SetUseHOST(false);
}

// A listener of the scripted server for passive data connections.
class DataListener {
 public:
  explicit DataListener(const char* ip = "127.0.0.1") {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    // The port stays 0 from the initialisation, which lets the kernel pick a free one. getsockname
    // then reads it back for the PASV reply.
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FFd, 4) != 0)
      throw std::runtime_error("data listener failed");
    socklen_t length = sizeof address;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
  }
  ~DataListener() { ::close(FFd); }
  std::uint16_t Port() const { return FPort; }
  /// The 227 reply naming the address given and this listener's port.
  std::string Pasv(std::string ip = "127,0,0,1") const {
    // The port travels as a high and a low byte: 50000 becomes 195,80, since 195 * 256 + 80 =
    // 50000. The address is a parameter so that a reply can name a host other than the one
    // listened on.
    return "227 Entering Passive Mode (" + ip + "," + std::to_string(FPort / 256) + "," +
           std::to_string(FPort % 256) + ").\r\n";
  }
  PeerConn Accept() {
    pollfd p{FFd, POLLIN, 0};
    // Waits ten seconds at most, so a client that never opens its data connection fails the script
    // instead of hanging the test.
    if (::poll(&p, 1, 10000) <= 0) throw std::runtime_error("no data connection");
    return PeerConn(::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  int FFd = -1;
  std::uint16_t FPort = 0;
};

// Connects to the address of a PORT line, from the source address given.
PeerConn ConnectToPort(const std::string& portLine, const char* source = nullptr) {
  int h1, h2, h3, h4, p1, p2;
  if (std::sscanf(portLine.c_str(), "PORT %d,%d,%d,%d,%d,%d", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
    throw std::runtime_error("bad PORT line " + portLine);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Binding before the connect fixes the address the client sees as the caller. The local port is
  // left at 0 for the kernel to choose.
  if (source) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
      throw std::runtime_error("bind to source failed");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Reverses the split of the PORT command: 4,1 means 4 * 256 + 1 = 1025.
  address.sin_port = htons(static_cast<std::uint16_t>(p1 * 256 + p2));
  // The four numbers are packed with the first one in the top byte, so 127,0,0,1 becomes
  // 0x7F000001, and htonl then puts that in network order.
  address.sin_addr.s_addr =
      htonl((std::uint32_t(h1) << 24) | (std::uint32_t(h2) << 16) | (std::uint32_t(h3) << 8) |
            std::uint32_t(h4));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("connect to PORT failed");
  return PeerConn(fd);
}

// Closes a connection with a reset instead of an end of stream.
void Reset(PeerConn& conn) {
  // Lingering switched on with a time of zero makes the close drop unsent data and send RST. The
  // option must be set before the close, or the client would see an ordinary end of file.
  linger option{1, 0};
  ::setsockopt(conn.Fd(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
  conn.Close();
}

// ---------------------------------------------------------------------------------------------
// Failed and refused transfers

TEST(FTPClientTransfer, BusyFileIsAnErrorAfterTheFinishingStep) {
  // The script captures this listener by reference. Being declared before the peer, it is
  // destroyed after it.
  DataListener data;
  std::vector<std::string> statuses;
  LoopbackPeer peer([&](PeerConn& conn) {
    ServeLogin(conn);
    Expect(conn, "PASV");
    conn.Send(data.Pasv());
    PeerConn channel = data.Accept();
    Expect(conn, "RETR f");
    // The refusal comes when the data connection is already open and no 150 was sent, so the
    // client has a channel to clean up as well as an error to raise.
    conn.Send("450 file busy\r\n");
    channel.Close();
    Expect(conn, "NOOP");
    conn.Send("200 own reply\r\n");
  });
  TPxFTP ftp;
  Aim(ftp, peer);
  ftp.SetPassive(true);
  ftp.OnStatus = [&](TPxBaseComponent*, TPxStatus, std::string_view text) {
    statuses.emplace_back(text);
  };
  ftp.Connect();
  TMemoryStream stream;
  try {
    ftp.Get("f", stream);
    ADD_FAILURE() << "no error";
  } catch (const EPxReplyRFCError& error) {
    EXPECT_EQ(error.ErrorCode(), 450);
  }
  // The closing status is still reported although Get leaves with an exception.
  EXPECT_EQ(statuses.back(), "Transfer aborted");
  // The NOOP shows that the control connection is still in step after the failure: the script
  // accepts it as the very next command.
  ftp.Noop();
  ftp.Disconnect(false);
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST(FTPClientTransfer, KeepAliveOfTheControlConnectionWhileDataFlows) {
  DataListener data;
  LoopbackPeer peer([&](PeerConn& conn) {
    ServeLogin(conn);
    // Get is called with its resume argument set, and the client probes with REST 1 and then REST
    // 0 before it opens a data connection. Both are refused, so the file is fetched from the
    // start.
    Expect(conn, "REST 1");
    conn.Send("502 no restarts\r\n");
    Expect(conn, "REST 0");
    conn.Send("502 no restarts\r\n");
    Expect(conn, "PASV");
    conn.Send(data.Pasv());
    PeerConn channel = data.Accept();
    Expect(conn, "RETR f");  // no REST: the server cannot resume
    conn.Send("150 go\r\n");
    channel.Send("abc");
    channel.Close();
    conn.Send("226 done\r\n");
  });
  TPxFTP ftp;
  Aim(ftp, peer);
  ftp.SetPassive(true);
  ftp.NATKeepAlive().SetUseKeepAlive(true);
  ftp.NATKeepAlive().SetIdleTimeMS(1500);  // Linux counts seconds: 2
  ftp.NATKeepAlive().SetIntervalMS(100);   // at least 1
  // Starting at -1 makes the checks fail if the callback is not run or an option cannot be read.
  int keepAlive = -1, idle = -1, interval = -1;
  // The sender's socket is the control connection, not the data channel passed as the second
  // argument. Its options are read here because they are in force only while a transfer runs.
  ftp.OnDataChannelCreate = [&](TPxFTP* sender, TPxTCPConnection*) {
    const int fd = sender->Socket()->Binding()->Handle();
    socklen_t length = sizeof(int);
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &length);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &length);
  };
  ftp.Connect();
  TMemoryStream stream;
  ftp.Get("f", stream, true);
  EXPECT_EQ(StreamText(stream), "abc");
  EXPECT_EQ(keepAlive, 1);
  EXPECT_EQ(idle, 2);
  EXPECT_EQ(interval, 1);
  // Once the transfer is over, keep-alive must be off again on the control connection.
  int after = -1;
  socklen_t length = sizeof after;
  ::getsockopt(ftp.Socket()->Binding()->Handle(), SOL_SOCKET, SO_KEEPALIVE, &after, &length);
  EXPECT_EQ(after, 0);
  ftp.Disconnect(false);
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST(FTPClientTransfer, UploadFromAStartPositionRestartsThere) {
  DataListener data;
  std::string received;
  LoopbackPeer peer([&](PeerConn& conn) {
    ServeLogin(conn);
    Expect(conn, "PASV");
    conn.Send(data.Pasv());
    // REST has to come directly before STOR, after PASV, because it applies to the command that
    // follows it.
    Expect(conn, "REST 1000");
    conn.Send("350 restarting\r\n");
    Expect(conn, "STOR f");
    PeerConn channel = data.Accept();
    conn.Send("150 go\r\n");
    // Reads until the client closes the data connection, which is how the end of an upload is
    // marked in stream mode.
    received = channel.RecvAll();
    channel.Close();
    conn.Send("226 done\r\n");
  });
  TPxFTP ftp;
  Aim(ftp, peer);
  ftp.SetPassive(true);
  ftp.Connect();
  const TPxBytes payload = RandomBytes(5000, 8);
  TMemoryStream stream;
  Fill(stream, payload);
  // Starting at 1000 leaves out the first 1000 of the 5000 bytes, so the server receives the last
  // 4000.
  ftp.Put(stream, "f", false, 1000);
  ftp.Disconnect(false);
  // The script fills "received" on the peer's side, so it may be read only after the join.
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
  EXPECT_EQ(received, std::string(payload.begin() + 1000, payload.end()));
}

TEST(FTPClientTransfer, DataConnectionCutIsNeverASuccess) {
  for (bool download : {true, false}) {
    SCOPED_TRACE(download ? "RETR" : "STOR");
    DataListener data;
    LoopbackPeer peer([&](PeerConn& conn) {
      ServeLogin(conn);
      Expect(conn, "PASV");
      conn.Send(data.Pasv());
      if (download) {
        PeerConn channel = data.Accept();
        Expect(conn, "RETR f");
        conn.Send("150 go\r\n");
        channel.Send(std::string(100000, 'x'));
        // A plain close here would look like the normal end of a file, since stream mode has no
        // other end marker on the data connection. The reset and the 426 after it both tell the
        // client that the data is cut short.
        Reset(channel);
        conn.Send("426 connection closed; transfer aborted\r\n");
      } else {
        Expect(conn, "STOR f");
        PeerConn channel = data.Accept();
        conn.Send("150 go\r\n");
        channel.Recv(10000);
        Reset(channel);
        conn.Send("426 connection closed; transfer aborted\r\n");
      }
      // Holds the control connection open until the client acts or five seconds pass, so the
      // client's error stems from the transfer and not from a server that hung up.
      conn.WaitReadable(5000);
    });
    TPxFTP ftp;
    Aim(ftp, peer);
    ftp.SetPassive(true);
    ftp.Connect();
    TMemoryStream stream;
    if (download) {
      EXPECT_ANY_THROW(ftp.Get("f", stream));
    } else {
      // 32 MiB is far more than the socket buffers usually hold, and the server reads just once,
      // so the upload is still under way when the reset arrives.
      Fill(stream, RandomBytes(32 << 20, 1));
      EXPECT_ANY_THROW(ftp.Put(stream, "f"));
    }
    ftp.Disconnect(false);
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
  }
}

// Set in the environment of the child run. It tells the test that it is already inside the
// namespace, which also stops it from starting itself again without end.
constexpr const char* InNamespaceVariable = "PRAXO_FTP_TEST_IN_NETNS";

// Runs the current test again in a network namespace of its own, where 198.51.100.7 (public)
// and 10.0.0.9 (private) are addresses of this machine that are not loopback; expects it to
// pass there.
void RunCurrentTestInNamespace() {
  char self[PATH_MAX];
  // readlink does not terminate its result, so one byte of the buffer is kept back for the NUL.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  // After "sh -c" and the script, the next two arguments become $0 and $1, here this executable
  // and the test filter. A new network namespace starts with its loopback interface down, so it is
  // brought up before the addresses are added.
  ProcessResult run = RunProcess(
      {"unshare", "-n", "sh", "-c",
       std::string("ip link set lo up && ip addr add 198.51.100.7/32 dev lo && ip addr add 10.0.0.9/32 dev lo && exec env ") +
           InNamespaceVariable + "=1 \"$0\" \"$1\"",
       self, filter});
  EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
  // The exit code is also 0 when a filter matches no test, so the output must show that one test
  // ran and passed.
  EXPECT_NE(run.Out.find("[  PASSED  ] 1 test"), std::string::npos) << run.Out;
}

TEST(FTPClientTransfer, PassiveAddressOfThisMachineIsTheServersWhenTheServerIsElsewhere) {
  // The outer run only starts the inner one and reports its result. The rest of the test would
  // fail there, because the addresses it binds to are set up inside the namespace.
  if (!std::getenv(InNamespaceVariable)) {
    RunCurrentTestInNamespace();
    return;
  }
  // The server answers at an address that is not loopback and names this machine's own
  // addresses in PASV: the data connection still goes to the server.
  for (const char* at : {"198.51.100.7", "10.0.0.9"}) {
    SCOPED_TRACE(at);
    // Both listeners are bound to this one address. A client that took 127,0,0,1 literally would
    // find nobody listening at that port, and the transfer would fail.
    DataListener control(at);
    DataListener data(at);
    std::string error;
    std::thread server([&] {
      // An exception that left the thread function would terminate the whole program, so it is
      // kept as text and checked after the join.
      try {
        PeerConn conn = control.Accept();
        ServeLogin(conn);
        for (const char* named : {"127,0,0,1", "0,0,0,0"}) {
          Expect(conn, "PASV");
          conn.Send(data.Pasv(named));
          PeerConn channel = data.Accept();
          Expect(conn, "RETR f");
          conn.Send("150 go\r\n");
          // The body is the address named in PASV, which lets the client side match each download
          // to its round.
          channel.Send(named);
          channel.Close();
          conn.Send("226 done\r\n");
        }
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    TPxFTP ftp;
    ftp.SetHost(at);
    ftp.SetPort(control.Port());
    ftp.SetUsername("u");
    ftp.SetPassword("p");
    ftp.SetUseHOST(false);
    ftp.SetPassive(true);
    ftp.SetConnectTimeout(2000);
    try {
      ftp.Connect();
      for (const char* named : {"127,0,0,1", "0,0,0,0"}) {
        TMemoryStream stream;
        ftp.Get("f", stream);
        EXPECT_EQ(StreamText(stream), named);
      }
      ftp.Disconnect(false);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      // Closing the client's end releases a server thread that is still waiting for a command, so
      // that the join below can return.
      ftp.Disconnect(false);
    }
    server.join();
    EXPECT_EQ(error, "");
  }
}

TEST(FTPClientTransfer, CompressedUploadIsAZlibStream) {
  DataListener data;
  std::string received;
  LoopbackPeer peer([&](PeerConn& conn) {
    ServeLogin(conn, " MODE Z\r\n");
    Expect(conn, "MODE Z");
    conn.Send("200 compressing\r\n");
    Expect(conn, "PASV");
    conn.Send(data.Pasv());
    Expect(conn, "STOR z.bin");
    PeerConn channel = data.Accept();
    conn.Send("150 go\r\n");
    received = channel.RecvAll();
    channel.Close();
    conn.Send("226 done\r\n");
  });
  // The compressor must be set before dmDeflate is chosen, which otherwise raises
  // EPxFTPMissingCompressor. The FEAT reply also has to list MODE Z.
  TPxCompressorZLib compressor;
  TPxFTP ftp;
  Aim(ftp, peer);
  ftp.SetPassive(true);
  ftp.SetCompressor(&compressor);
  ftp.Connect();
  ftp.TransferMode(TPxFTPTransferMode::dmDeflate);
  // One MiB of a single letter shrinks to almost nothing, while the MiB of random bytes after it
  // hardly shrinks at all, so the compressor meets both extremes in one stream.
  TPxBytes payload(1 << 20, 'a');
  const TPxBytes noise = RandomBytes(1 << 20, 4);
  payload.insert(payload.end(), noise.begin(), noise.end());
  TMemoryStream stream;
  Fill(stream, payload);
  ftp.Put(stream, "z.bin");
  ftp.Disconnect(false);
  peer.Join();
  ASSERT_EQ(peer.Error(), "");
  TempDir dir;
  WriteFile(dir.File("z"), received);
  // Python's zlib decodes the upload independently of the client's own code. Comparing the first
  // 64 characters takes the SHA-256 in hex and drops the newline that print adds.
  ProcessResult inflated = RunPython(
      "import sys, zlib, hashlib\n"
      "print(hashlib.sha256(zlib.decompress(open(sys.argv[1], 'rb').read())).hexdigest())\n",
      {dir.File("z")});
  EXPECT_EQ(inflated.Out.substr(0, 64), Sha256OfBytes(payload)) << inflated.Err;
}

TEST(FTPClientTransfer, CompressionNeedsACompressorAndTheServersMode) {
  LoopbackPeer peer([&](PeerConn& conn) { ServeLogin(conn); });
  TPxFTP ftp;
  Aim(ftp, peer);
  ftp.Connect();
  // Both conditions are unmet at this point, as ServeLogin refuses FEAT. The missing compressor is
  // reported first, and the server's lack of the mode shows only once a compressor is set.
  EXPECT_THROW(ftp.TransferMode(TPxFTPTransferMode::dmDeflate), EPxFTPMissingCompressor);
  TPxCompressorZLib compressor;
  ftp.SetCompressor(&compressor);
  EXPECT_THROW(ftp.TransferMode(TPxFTPTransferMode::dmDeflate), EPxFTPUnsupportedTransferMode);
  ftp.Disconnect(false);
  peer.Join();
}

// ---------------------------------------------------------------------------------------------
// Active data connections

TEST(FTPClientTransfer, ActiveListenerTakesOnlyTheServer) {
  // A connection from 127.0.0.2 is closed; the server's own from 127.0.0.1 carries the data.
  bool strangerClosed = false;
  LoopbackPeer peer([&](PeerConn& conn) {
    ServeLogin(conn);
    const std::string port = ExpectLine(conn, "PORT ");
    conn.Send("200 ok\r\n");
    Expect(conn, "RETR f");
    // The stranger connects before the server does and before the 150, so a client that took the
    // first caller would store "injected".
    PeerConn stranger = ConnectToPort(port, "127.0.0.2");
    stranger.Send("injected");
    // Readable with nothing to read means end of stream: the client hung up on the stranger
    // instead of leaving it waiting.
    strangerClosed = stranger.WaitReadable(5000) && stranger.Recv(1).empty();
    PeerConn channel = ConnectToPort(port, "127.0.0.1");
    conn.Send("150 go\r\n");
    channel.Send("the real data");
    channel.Close();
    conn.Send("226 done\r\n");
  });
  TPxFTP ftp;
  Aim(ftp, peer);
  // SetPassive is not called in this test, and the client then opens its own listener and
  // announces it with PORT.
  ftp.Connect();
  TMemoryStream stream;
  ftp.Get("f", stream);
  EXPECT_EQ(StreamText(stream), "the real data");
  EXPECT_TRUE(strangerClosed);
  ftp.Disconnect(false);
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST(FTPClientTransfer, ActiveReplyBeforeOrAfterTheConnection) {
  for (bool replyFirst : {true, false}) {
    SCOPED_TRACE(replyFirst ? "150 first" : "connection first");
    LoopbackPeer peer([&](PeerConn& conn) {
      ServeLogin(conn);
      const std::string port = ExpectLine(conn, "PORT ");
      conn.Send("200 ok\r\n");
      Expect(conn, "RETR f");
      if (replyFirst) {
        conn.Send("150 go\r\n");
        // The pause gives the client time to see the reply on its own before the connection
        // arrives. Without it both could be waiting together and the two rounds would test the
        // same thing.
        PeerConn::Sleep(50);
      }
      PeerConn channel = ConnectToPort(port);
      if (!replyFirst) {
        PeerConn::Sleep(50);
        conn.Send("150 go\r\n");
      }
      channel.Send("data");
      channel.Close();
      conn.Send("226 done\r\n");
    });
    TPxFTP ftp;
    Aim(ftp, peer);
    ftp.Connect();
    TMemoryStream stream;
    ftp.Get("f", stream);
    EXPECT_EQ(StreamText(stream), "data");
    ftp.Disconnect(false);
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
  }
}

TEST(FTPClientTransfer, ActiveListenerGivesUpAfterListenTimeout) {
  LoopbackPeer peer([&](PeerConn& conn) {
    ServeLogin(conn);
    ExpectLine(conn, "PORT ");
    conn.Send("200 ok\r\n");
    Expect(conn, "RETR f");
    // The script makes no data connection but keeps the control connection open for up to three
    // seconds. That outlasts the listen timeout of 300, so the timeout is what ends Get.
    conn.WaitReadable(3000);
  });
  TPxFTP ftp;
  Aim(ftp, peer);
  ftp.SetListenTimeout(300);
  ftp.Connect();
  TMemoryStream stream;
  EXPECT_THROW(ftp.Get("f", stream), EPxAcceptTimeout);
  ftp.Disconnect(false);
  peer.Join();
}

// ---------------------------------------------------------------------------------------------
// Abort

TEST(FTPClientTransfer, AbortReadsBothRepliesOfTheServer) {
  DataListener data;
  LoopbackPeer peer([&](PeerConn& conn) {
    ServeLogin(conn);
    Expect(conn, "PASV");
    conn.Send(data.Pasv());
    PeerConn channel = data.Accept();
    Expect(conn, "RETR f");
    conn.Send("150 go\r\n");
    channel.Send(std::string(1000, 'x'));
    Expect(conn, "ABOR");
    // The 426 ends the RETR and the 226 answers the ABOR. They go out in one piece, so the client
    // must take two replies from what may be a single read.
    conn.Send("426 Transfer aborted\r\n226 Abort successful\r\n");
    Expect(conn, "NOOP");
    conn.Send("200 own reply\r\n");
  });
  TPxFTP ftp;
  Aim(ftp, peer);
  ftp.SetPassive(true);
  ftp.Connect();
  TMemoryStream stream;
  std::thread aborter([&] {
    // Waits until all 1000 bytes have arrived, so ABOR goes out while the transfer is running. The
    // server leaves the data channel open and sends nothing more, so Get would otherwise keep
    // waiting.
    WaitUntil([&] { return stream.Size() >= 1000; });
    ftp.Abort();
  });
  // An aborted Get returns normally and does not throw.
  ftp.Get("f", stream);
  aborter.join();
  ftp.Noop();
  // If one of the two replies had been left unread, NOOP would have picked up its text instead.
  EXPECT_EQ(ftp.LastCmdResult().Text()[0], "own reply");
  ftp.Disconnect(false);
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

// ---------------------------------------------------------------------------------------------
// Listings

TEST(FTPClientListing, ListingsAndTheirParsers) {
  DataListener data;
  const std::string unix =
      "-rw-r--r--   1 user  group      1234 Mar 15  2021 a.txt\r\n"
      "drwxr-xr-x   2 user  group      4096 Mar 15  2021 docs\r\n";
  // Serves one listing over a new passive connection. The same listener accepts them one after
  // another, so each PASV reply names the same port.
  auto transfer = [&](PeerConn& conn, const std::string& command, const std::string& body) {
    Expect(conn, "PASV");
    conn.Send(data.Pasv());
    PeerConn channel = data.Accept();
    Expect(conn, command);
    conn.Send("150 here\r\n");
    channel.Send(body);
    channel.Close();
    conn.Send("226 done\r\n");
  };
  LoopbackPeer peer([&](PeerConn& conn) {
    // Announcing MLST makes the first List() send MLSD. It does so without a TYPE change, whereas
    // LIST and NLST below are wrapped in TYPE A and a return to TYPE I.
    ServeLogin(conn, " MLST type*;size*;modify*;\r\n");
    Expect(conn, "TYPE I");
    conn.Send("200 ok\r\n");
    transfer(conn, "MLSD", "type=dir;modify=20240102030405;UNIX.mode=0755; docs\r\n");
    Expect(conn, "TYPE A");
    conn.Send("200 ok\r\n");
    transfer(conn, "LIST", unix);
    Expect(conn, "TYPE I");
    conn.Send("200 ok\r\n");
    Expect(conn, "TYPE A");
    conn.Send("200 ok\r\n");
    transfer(conn, "NLST *.txt", "a.txt\r\nb.txt\r\n");
    Expect(conn, "TYPE I");
    conn.Send("200 ok\r\n");
    Expect(conn, "TYPE A");
    conn.Send("200 ok\r\n");
    transfer(conn, "LIST", "");
    Expect(conn, "TYPE I");
    conn.Send("200 ok\r\n");
    Expect(conn, "MLST a.txt");
    conn.Send("250-Listing a.txt\r\n type=file;size=12; a.txt\r\n250 End\r\n");
  });
  TPxFTP ftp;
  Aim(ftp, peer);
  ftp.SetPassive(true);
  int parseStarts = 0;
  ftp.OnDirParseStart = [&](TPxFTP*) { ++parseStarts; };
  ftp.Connect();
  ftp.SetTransferType(TPxFTPTransferType::ftBinary);
  ftp.List();
  EXPECT_EQ(ftp.DirFormat(), "MLST");
  ASSERT_EQ(ftp.DirectoryListing()->Count(), 1);
  EXPECT_EQ(ftp.DirectoryListing()->Items(0)->FileName(), "docs");
  EXPECT_EQ(ftp.DirectoryListing()->Items(0)->ItemType(), TPxDirItemType::ditDirectory);

  ftp.SetUseMLIS(false);
  ftp.List();
  // A LIST reply is parsed lazily: the format stays empty until DirectoryListing() is called,
  // which detects it and builds the items.
  EXPECT_EQ(ftp.DirFormat(), "");
  TPxFTPListItems* items = ftp.DirectoryListing();
  EXPECT_EQ(ftp.DirFormat(), "Unix");
  EXPECT_EQ(ftp.DirectoryListing(), items);  // parsed once
  ASSERT_EQ(items->Count(), 2);
  EXPECT_EQ(items->Items(0)->Size(), 1234);

  // Passing false asks for names without details, which sends NLST in place of LIST.
  ftp.List("*.txt", false);
  ASSERT_EQ(ftp.DirectoryListing()->Count(), 2);
  EXPECT_EQ(ftp.DirFormat(), "NLST");

  ftp.List();
  // An empty listing is a valid result with no items. It gives no text to detect a format from, so
  // the format stays empty.
  EXPECT_EQ(ftp.DirectoryListing()->Count(), 0);
  EXPECT_EQ(ftp.DirFormat(), "");

  TStringList facts;
  TPxFTPListItems one;
  // MLST answers on the control connection, so the script expects no PASV here. Just the middle
  // line of the three-line reply counts as facts.
  ftp.ExtListItem(facts, &one, "a.txt");
  EXPECT_EQ(facts.Count(), 1);
  ASSERT_EQ(one.Count(), 1);
  EXPECT_EQ(one.Items(0)->Size(), 12);
  EXPECT_GE(parseStarts, 4);
  ftp.Disconnect(false);
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST(FTPClientListing, OversizedListingEndsTheConnection) {
  DataListener data;
  LoopbackPeer peer([&](PeerConn& conn) {
    ServeLogin(conn);
    Expect(conn, "PASV");
    conn.Send(data.Pasv());
    PeerConn channel = data.Accept();
    Expect(conn, "LIST");
    conn.Send("150 here\r\n");
    try {
      // Offers 1000 lines of 10002 bytes, about 10 MB, against a limit of 1048576, so the limit is
      // passed after roughly a tenth of them.
      for (int i = 0; i < 1000; ++i) channel.Send(std::string(10000, 'x') + "\r\n");
    } catch (const std::exception&) {
      // The client stopped reading and closed: expected.
    }
  });
  TPxFTP ftp;
  Aim(ftp, peer);
  ftp.SetPassive(true);
  ftp.SetMaxListingSize(1 << 20);
  ftp.Connect();
  EXPECT_THROW(ftp.List(), EPxFTPReplyTooLarge);
  // The client gives up the control connection too, and not only the data connection of the
  // listing.
  EXPECT_FALSE(ftp.Connected());
  peer.Join();
}

// ---------------------------------------------------------------------------------------------
// Site to site

TEST(FTPClientSiteToSite, CommandsOfAnUnencryptedCopy) {
  // The target is told PASV and STOR, the source PORT with the target's address and RETR; both
  // completion replies are read, so that each side's next command gets its own reply. The
  // target answers STOR only once the source's RETR came (as servers that first accept the
  // data connection do).
  std::atomic<bool> retrSeen{false};
  LoopbackPeer target([&](PeerConn& conn) {
    ServeLogin(conn);
    Expect(conn, "PASV");
    conn.Send("227 Entering Passive Mode (127,0,0,1,4,1)\r\n");
    Expect(conn, "STOR a.bin");
    // A client that waited for the target's 150 before sending RETR to the source would be stuck
    // here until the five seconds run out and the script fails.
    if (!WaitUntil([&] { return retrSeen.load(); }, std::chrono::seconds(5)))
      throw std::runtime_error("RETR never came");
    conn.Send("150 go\r\n226 stored\r\n");
    Expect(conn, "NOOP");
    conn.Send("200 target\r\n");
  });
  LoopbackPeer source([&](PeerConn& conn) {
    ServeLogin(conn);
    // The numbers must be those of the target's 227 reply. Nothing listens on port 1025 for this
    // test: both servers are scripts, and no file data moves.
    Expect(conn, "PORT 127,0,0,1,4,1");
    conn.Send("200 ok\r\n");
    Expect(conn, "RETR a.bin");
    retrSeen = true;
    conn.Send("150 go\r\n226 sent\r\n");
    Expect(conn, "NOOP");
    conn.Send("200 source\r\n");
  });
  TPxFTP from, to;
  Aim(from, source);
  Aim(to, target);
  from.Connect();
  to.Connect();
  from.SiteToSiteUpload(to, "a.bin");
  // Each side must answer with its own text. A 226 left unread on either connection would turn up
  // here as the reply to NOOP.
  to.Noop();
  EXPECT_EQ(to.LastCmdResult().Text()[0], "target");
  from.Noop();
  EXPECT_EQ(from.LastCmdResult().Text()[0], "source");
  from.Disconnect(false);
  to.Disconnect(false);
  target.Join();
  source.Join();
  EXPECT_EQ(target.Error(), "");
  EXPECT_EQ(source.Error(), "");
}

TEST(FTPClientSiteToSite, RefusedBeforeAnyCommand) {
  LoopbackPeer four([&](PeerConn& conn) { ServeLogin(conn); });
  // This peer is reached over IPv6 and the other over IPv4, which is the mismatch the copy has to
  // detect.
  LoopbackPeer six([&](PeerConn& conn) { ServeLogin(conn); }, true);
  TPxFTP a, b;
  Aim(a, four);
  Aim(b, six);
  b.SetIPVersion(TPxIPVersion::Id_IPv6);
  a.Connect();
  b.Connect();
  // Both scripts end with the login, so the refusal cannot depend on a server's answer to PASV or
  // PORT.
  EXPECT_THROW(a.SiteToSiteUpload(b, "f"), EPxFTPSToSIPProtoMustBeSame);
  a.Disconnect(false);
  b.Disconnect(false);
  four.Join();
  six.Join();
  EXPECT_EQ(four.Error(), "");
  EXPECT_EQ(six.Error(), "");
}

}  // namespace
