// The mapped FTP, Telnet and POP3 relays: lftp and curl through the FTP proxy to pyftpdlib on
// 127.0.0.2 in each data-connection mode, hand-made sessions for its refusals, and the Telnet and
// POP3 mappers with line servers of the test's own and dovecot.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "Protocols/services/PxMappedFTP.h"
#include "Protocols/services/PxMappedPOP3.h"
#include "Protocols/services/PxMappedTelnet.h"
#include "PxDovecotPeer.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "RelayTestUtil.h"

using namespace Praxo;
using RelayTest::Socket;

namespace {

// pyftpdlib serving a writable folder on 127.0.0.2 (user "u", password "p").
const char* const FtpPeerScript = R"(
import sys, logging
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
logging.disable(logging.CRITICAL)
a = DummyAuthorizer()
a.add_user('u', 'p', sys.argv[1], perm='elradfmwMT')
FTPHandler.authorizer = a
s = FTPServer(('127.0.0.2', 0), FTPHandler)
print(s.socket.getsockname()[1], flush=True)
s.serve_forever()
)";

// The server process, its folder and the 2,000,000-byte file are shared by the suite, while gtest
// builds a new fixture, and so a new Proxy, for each test. The fixture does not start the proxy: a
// test calls Start with the data mode it wants, and ProxyPort and URL are meaningful only after
// that.
class MappedFtpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Root = new PxTest::TempDir();
    const TPxBytes big = PxTest::RandomBytes(2 * 1000 * 1000, 134);
    Big = new std::string(big.begin(), big.end());
    PxTest::WriteFile(Root->File("big.bin"), *Big);
    Peer = new PxTest::BackgroundProcess({PxTest::Python, "-c", FtpPeerScript, Root->Path()});
    // The script prints its port once the server socket is bound, so this blocking read both
    // learns the port and waits until clients can connect.
    PeerPort = static_cast<std::uint16_t>(std::stoi(Peer->ReadLine()));
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it serves.
    delete Peer;
    delete Root;
    delete Big;
  }
  // Sets the target and the mode before the proxy starts, then keeps the port that URL and the
  // hand-made sessions use.
  void Start(TPxMappedFtpOutboundDcMode mode) {
    Proxy.SetMappedHost("127.0.0.2");
    Proxy.SetMappedPort(PeerPort);
    Proxy.SetOutboundDcMode(mode);
    ProxyPort = RelayTest::StartOnLoopback(Proxy);
  }
  std::string URL(const std::string& path) const {
    return "ftp://u:p@127.0.0.1:" + std::to_string(ProxyPort) + "/" + path;
  }

  static PxTest::TempDir* Root;
  static std::string* Big;
  static PxTest::BackgroundProcess* Peer;
  static std::uint16_t PeerPort;
  TPxMappedFTP Proxy;
  std::uint16_t ProxyPort = 0;
};

PxTest::TempDir* MappedFtpTest::Root = nullptr;
std::string* MappedFtpTest::Big = nullptr;
PxTest::BackgroundProcess* MappedFtpTest::Peer = nullptr;
std::uint16_t MappedFtpTest::PeerPort = 0;

// A control connection of the test's own, logged in through the proxy.
struct FtpSession {
  explicit FtpSession(std::uint16_t port) : Control(port) {
    Expect("220");
    Send("USER u");
    Expect("331");
    Send("PASS p");
    Expect("230");
    Send("TYPE I");
    Expect("200");
  }
  void Send(const std::string& line) const { Control.Send(line + "\r\n"); }
  // The next reply line (its last line when it has several).
  std::string Reply() const {
    std::string line;
    for (;;) {
      // One byte at a time, so nothing behind this line's end is taken from the stream and lost to
      // the next call.
      std::string c = Control.Receive(1);
      // A closed or silent connection gives back the unfinished line, which may be empty.
      if (c.empty()) return line;
      line += c;
      if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
        // A reply ends at the line with a space after its code: "226 done" is returned without its
        // CRLF, while "226-more" is thrown away and reading goes on. Six characters are the
        // shortest such line: three digits, the space and CRLF.
        if (line.size() >= 6 && line[3] == ' ') return line.substr(0, line.size() - 2);
        line.clear();
      }
    }
  }
  std::string Expect(const std::string& code) const {
    const std::string line = Reply();
    // Taking substr from position 0 is valid on an empty line too, so a lost connection shows as a
    // failed check and not as an exception. The check is not fatal; the session goes on.
    EXPECT_EQ(line.substr(0, 3), code) << line;
    return line;
  }
  Socket Control;
};

TEST_F(MappedFtpTest, LftpAndCurlListGetAndPutInEveryDataMode) {
  // The mode sets how the proxy opens its data connection to the server, while passive or active
  // below is the client's choice. Crossing them covers pairs where the two sides differ.
  for (auto mode : {TPxMappedFtpOutboundDcMode::fdcmClient, TPxMappedFtpOutboundDcMode::fdcmPort,
                    TPxMappedFtpOutboundDcMode::fdcmPasv}) {
    SCOPED_TRACE(static_cast<int>(mode));
    // One Proxy object serves all three modes, so each pass stops it and drops the old bindings
    // before Start sets it up again.
    Proxy.SetActive(false);
    Proxy.Bindings().Clear();
    Start(mode);
    PxTest::TempDir dir;
    for (const char* passive : {"on", "off"}) {
      SCOPED_TRACE(std::string("lftp passive ") + passive);
      const std::string out = dir.File(std::string("lftp-") + passive);
      // One retry and a 10 second timeout make a broken data connection end as a failed exit code
      // and not as a long series of retries.
      const PxTest::ProcessResult r = PxTest::RunProcess(
          {"lftp", "-c",
           std::string("set ftp:passive-mode ") + passive +
               "; set net:max-retries 1; set net:timeout 10; open -u u,p -p " +
               std::to_string(ProxyPort) + " 127.0.0.1; ls; get big.bin -o " + out});
      ASSERT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_NE(r.Out.find("big.bin"), std::string::npos) << r.Out;
      EXPECT_TRUE(PxTest::ReadFile(out) == *Big);
    }
    for (bool active : {false, true}) {
      SCOPED_TRACE(active ? "curl active" : "curl passive");
      std::vector<std::string> args = {"curl", "-sS", "--max-time", "30"};
      // With EPRT and EPSV switched off, curl goes straight to PORT or PASV. The -P option selects
      // active mode and names the address to announce.
      if (active)
        args.insert(args.end(), {"-P", "127.0.0.1", "--disable-eprt"});
      else
        args.push_back("--disable-epsv");
      // The name differs for each direction and mode, so a file left by an earlier pass cannot
      // satisfy the comparison.
      const std::string name = std::string("up-") + (active ? "a" : "p") +
                               std::to_string(static_cast<int>(mode));
      std::vector<std::string> put = args;
      put.insert(put.end(), {"-T", Root->File("big.bin"), URL(name)});
      PxTest::ProcessResult r = PxTest::RunProcess(put);
      ASSERT_EQ(r.ExitCode, 0) << r.Err;
      // Read straight from the server's folder, so the upload is proved by itself before the
      // download uses the same file.
      EXPECT_TRUE(PxTest::ReadFile(Root->File(name)) == *Big);
      std::vector<std::string> get = args;
      get.insert(get.end(), {"-o", dir.File(name), URL(name)});
      r = PxTest::RunProcess(get);
      ASSERT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_TRUE(PxTest::ReadFile(dir.File(name)) == *Big);
    }
  }
  // curl's EPSV is refused by the proxy; curl falls back to PASV.
  const PxTest::ProcessResult r =
      PxTest::RunProcess({"curl", "-sS", "-v", "-o", "/dev/null", URL("big.bin")});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  // With -v curl writes the control dialogue to stderr and puts "< " before the server's lines.
  EXPECT_NE(r.Err.find("< 502"), std::string::npos);
  EXPECT_NE(r.Err.find("PASV"), std::string::npos);
}

TEST_F(MappedFtpTest, APortNamingAnotherHostIsRefusedAndABareListStartsNothing) {
  Start(TPxMappedFtpOutboundDcMode::fdcmClient);
  // A real listener, so a proxy that obeyed the PORT would get through and be seen by the Accept
  // below.
  RelayTest::Listener elsewhere("127.0.0.3");
  FtpSession session(ProxyPort);
  const std::uint16_t p = elsewhere.Port();
  // PORT carries the port as high and low byte: 5001 becomes 19,137, since 19 * 256 + 137 = 5001.
  // The other three are the client's own address with port 21, a number that does not fit in a
  // byte, and a list with too few fields.
  for (const std::string& params :
       {"127,0,0,3," + std::to_string(p >> 8) + "," + std::to_string(p & 0xFF),
        std::string("127,0,0,1,0,21"), std::string("127,0,0,1,300,1"), std::string("1,2,3")}) {
    SCOPED_TRACE(params);
    session.Send("PORT " + params);
    session.Expect("501");
  }
  session.Send("LIST");
  session.Reply();  // the server's refusal: no data connection was prepared
  EXPECT_FALSE(elsewhere.Accept(300));
  EXPECT_EQ(Proxy.DataTransfers(), 0u);
}

TEST_F(MappedFtpTest, PasvOverIPv6IsAnswered522) {
  Start(TPxMappedFtpOutboundDcMode::fdcmClient);
  // The client's control connection has to be IPv6 here, and a 227 reply has room only for an IPv4
  // address, so a second proxy listens on ::1.
  TPxMappedFTP v6;
  v6.SetMappedHost("127.0.0.2");
  v6.SetMappedPort(PeerPort);
  const std::uint16_t port = RelayTest::StartOnLoopback(v6, "::1");
  const int handle = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::connect(handle, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  Socket control(handle);
  // Only the code is taken; the rest of the greeting stays in the stream and comes first in the
  // reply below.
  EXPECT_EQ(control.Receive(3), "220");
  control.Send("PASV\r\n");
  const std::string reply = control.ReceiveAll(1000);
  // The leading CRLF ties 522 to the start of a line; the end of the greeting supplies it.
  EXPECT_NE(reply.find("\r\n522 "), std::string::npos) << reply;
}

TEST_F(MappedFtpTest, AStrangerOnThePassiveListenerIsDroppedAndTheTransferCompletes) {
  Start(TPxMappedFtpOutboundDcMode::fdcmClient);
  FtpSession session(ProxyPort);
  session.Send("PASV");
  const std::string reply = session.Expect("227");
  std::string host;
  std::uint16_t port = 0;
  ASSERT_TRUE(PxMappedFTP::ParsePasvReply(reply, host, port)) << reply;
  // The proxy must announce its own address to the client, not the server's 127.0.0.2.
  EXPECT_EQ(host, "127.0.0.1");
  // A stranger from another address comes first: it is closed and the wait goes on.
  const int strangerHandle = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.4", &from.sin_addr);
  ::bind(strangerHandle, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  // The kernel completes this connect from the listener's queue, so success does not mean that the
  // proxy has accepted the stranger.
  ASSERT_EQ(::connect(strangerHandle, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  Socket stranger(strangerHandle);
  // Sent while the stranger is the only one in the queue, so the proxy meets it before the real
  // client connects.
  session.Send("RETR big.bin");
  EXPECT_TRUE(stranger.ClosedWithin(5000));
  Socket data(port);
  // The data is read to its end first; the 150 and 226 meanwhile wait unread on the control
  // connection.
  EXPECT_TRUE(data.ReceiveAll() == *Big);
  session.Expect("150");
  session.Expect("226");
}

TEST_F(MappedFtpTest, ShutdownDuringATransferLeavesNoDataThread) {
  Start(TPxMappedFtpOutboundDcMode::fdcmPasv);
  FtpSession session(ProxyPort);
  session.Send("PASV");
  std::string host;
  std::uint16_t port = 0;
  ASSERT_TRUE(PxMappedFTP::ParsePasvReply(session.Expect("227"), host, port));
  Socket data(port);
  session.Send("RETR big.bin");
  // The client reads a little and then nothing: the transfer is stuck midway.
  EXPECT_EQ(data.Receive(1000).size(), 1000u);
  ASSERT_TRUE(PxTest::WaitUntil([&] { return Proxy.DataTransfers() == 1; }));
  // The client's data socket is still open and unread, so the shutdown has to end the transfer by
  // itself. The count is then read without a wait: the transfer must be gone when SetActive
  // returns.
  Proxy.SetActive(false);
  EXPECT_EQ(Proxy.DataTransfers(), 0u);
}

// A scripted FTP server on 127.0.0.2 whose 227 names another host (127.0.0.3, where a decoy
// listens on the same port): the proxy must connect to the server's own address.
TEST(MappedFtp, TheServerSideDataConnectionGoesToTheServersControlAddress) {
  // All three sockets listen before the control port is printed, so the proxy cannot come too
  // early. The decoy is checked only after the command loop ends, and the result is the script's
  // second output line.
  PxTest::BackgroundProcess server({PxTest::Python, "-c", R"(
import socket
ctl = socket.socket(); ctl.bind(('127.0.0.2', 0)); ctl.listen(1)
data = socket.socket(); data.bind(('127.0.0.2', 0)); data.listen(1)
port = data.getsockname()[1]
decoy = socket.socket(); decoy.bind(('127.0.0.3', port)); decoy.listen(1)
print(ctl.getsockname()[1], flush=True)
c, _ = ctl.accept()
c.sendall(b'220 scripted\r\n')
for line in c.makefile('rb'):
    word = line.split()[0].upper() if line.split() else b''
    if word == b'PASV':
        c.sendall(b'227 Entering Passive Mode (127,0,0,3,%d,%d)\r\n' % (port >> 8, port & 255))
    elif word == b'RETR':
        c.sendall(b'150 here it comes\r\n')
        d, _ = data.accept(); d.sendall(b'payload'); d.close()
        c.sendall(b'226 done\r\n')
    elif word == b'QUIT':
        c.sendall(b'221 bye\r\n'); break
    else:
        c.sendall(b'200 ok\r\n')
decoy.settimeout(0.3)
try:
    decoy.accept(); print('decoy reached', flush=True)
except socket.timeout:
    print('decoy untouched', flush=True)
)"});
  TPxMappedFTP proxy;
  proxy.SetMappedHost("127.0.0.2");
  proxy.SetMappedPort(static_cast<std::uint16_t>(std::stoi(server.ReadLine())));
  const std::uint16_t port = RelayTest::StartOnLoopback(proxy);
  Socket control(port);
  EXPECT_EQ(control.Receive(14), "220 scripted\r\n");
  control.Send("PASV\r\n");
  std::string reply;
  // Read byte by byte up to the line end. If the connection closes first, the partial text fails
  // the parse below and is shown in its message.
  while (reply.find('\n') == std::string::npos) {
    const std::string c = control.Receive(1);
    if (c.empty()) break;
    reply += c;
  }
  std::string host;
  std::uint16_t dataPort = 0;
  ASSERT_TRUE(PxMappedFTP::ParsePasvReply(reply, host, dataPort)) << reply;
  Socket data(dataPort);
  control.Send("RETR x\r\n");
  EXPECT_EQ(data.ReceiveAll(5000), "payload");
  // QUIT ends the script's command loop, which lets it go on to look at the decoy.
  control.Send("QUIT\r\n");
  EXPECT_EQ(server.ReadLine(), "decoy untouched");
}

// A line server of the test's own: it greets, then echoes every line it gets.
class LineTarget {
 public:
  // FListener is built before the thread starts, so Port is valid at once and an early client
  // waits in its queue. The thread starts in the constructor's body, when FLock and FLines,
  // declared after FThread, exist too.
  explicit LineTarget(const char* ip, std::string greeting = {}) : FListener(ip) {
    FThread = std::thread([this, greeting] {
      // One peer is served. The 10 second limit here and on each read below lets the join in the
      // destructor return even if nobody connects or the peer falls silent.
      std::unique_ptr<Socket> peer = FListener.Accept(10000);
      if (!peer) return;
      if (!greeting.empty()) peer->Send(greeting);
      std::string line;
      for (;;) {
        const std::string c = peer->Receive(1, 10000);
        if (c.empty()) return;
        line += c;
        if (c == "\n") {
          {
            // The line is stored before its echo is sent, so a client that has seen the echo finds
            // the line in Lines.
            std::lock_guard guard(FLock);
            FLines.push_back(line);
          }
          peer->Send("echo " + line);
          line.clear();
        }
      }
    });
  }
  ~LineTarget() { FThread.join(); }
  std::uint16_t Port() const { return FListener.Port(); }
  // Returns a copy made under the lock, as the thread may still be adding lines.
  std::vector<std::string> Lines() {
    std::lock_guard guard(FLock);
    return FLines;
  }

 private:
  RelayTest::Listener FListener;
  std::thread FThread;
  std::mutex FLock;
  std::vector<std::string> FLines;
};

TEST(MappedTelnet, TheTypedHostAndPortAreReachedAndABlankLineIsAnError) {
  // No mapped host is set, so the target has to come from the line the client types.
  TPxMappedTelnet telnet;
  const std::uint16_t port = RelayTest::StartOnLoopback(telnet);
  LineTarget target("127.0.0.2");
  {
    Socket client(port);
    // The blank line costs an error but not the connection: the next line on the same socket is
    // still taken as a target.
    client.Send("\r\n");
    const std::string error = "ERROR: [EPxException] Host is empty\r\n";
    EXPECT_EQ(client.Receive(error.size()), error);
    // The typed line is echoed as it comes (its line end is not).
    const std::string typed = "127.0.0.2 " + std::to_string(target.Port());
    client.Send(typed + "\r\n");
    EXPECT_EQ(client.Receive(typed.size()), typed);
    client.Send("hello\r\n");
    EXPECT_EQ(client.Receive(12), "echo hello\r\n");
  }
  // The address line was used up by the mapper; the target gets only what followed, with its line
  // end.
  EXPECT_EQ(target.Lines(), std::vector<std::string>{"hello\r\n"});
}

TEST(MappedTelnet, OneAllowedAttemptClosesAfterOneFailure) {
  TPxMappedTelnet telnet;
  telnet.SetAllowedConnectAttempts(1);
  telnet.SetMappedHost("127.0.0.1");
  const std::uint16_t port = RelayTest::StartOnLoopback(telnet);
  Socket client(port);
  // The host comes from SetMappedHost, so the typed line gives only the port, after a colon.
  client.Send(":" + std::to_string(PxTest::FreeLoopbackPort(SOCK_STREAM)) + "\r\n");
  const std::string answer = client.ReceiveAll(5000);
  // Searched for and not compared whole, because the echo of the typed line may stand in front of
  // the error.
  EXPECT_NE(answer.find("ERROR: [EPxSocketError]"), std::string::npos) << answer;
  EXPECT_TRUE(client.ClosedWithin(1000));
}

TEST(MappedTelnet, TheTargetLineIsBoundedInLengthAndTime) {
  for (bool pop3 : {false, true}) {
    SCOPED_TRACE(pop3 ? "POP3" : "Telnet");
    std::unique_ptr<TPxCustomMappedTelnet> mapper =
        pop3 ? std::make_unique<TPxMappedPOP3>() : std::make_unique<TPxMappedTelnet>();
    mapper->SetLoginTimeout(300);
    const std::uint16_t port = RelayTest::StartOnLoopback(*mapper);
    Socket silent(port);
    Socket dripping(port);
    // No line end is sent, so having typed something must not save this client from the deadline.
    dripping.Send("127.0.0.1");
    Socket flooding(port);
    // A single line of 1,048,576 bytes. The send can block once the server stops reading, so it
    // has its own thread while the test watches the sockets.
    std::thread flood([&] { flooding.Send(std::string(1 << 20, 'h')); });
    // The server ends all three while their clients still hold them open: the silent and the
    // slow one at the deadline, the endless line at the line limit. Each end is seen on its own
    // socket (what came before it, a greeting or an echo, is skipped), so the three contexts
    // need not be listed at one time: the endless line may reach its limit at once.
    const auto endedByServer = [](const Socket& socket) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < until) {
        pollfd p{socket.Handle(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        // 0 is an orderly close and -1 may be a reset, which TCP sends when a socket is closed
        // with unread input; both count as the server's end.
        if (::recv(socket.Handle(), buffer, sizeof buffer, 0) <= 0) return true;
      }
      return false;
    };
    EXPECT_TRUE(endedByServer(silent));
    EXPECT_TRUE(endedByServer(dripping));
    EXPECT_TRUE(endedByServer(flooding));
    EXPECT_TRUE(PxTest::WaitUntil([&] { return mapper->Contexts().Count() == 0; }));
    ::shutdown(flooding.Handle(), SHUT_RDWR);
    // The shutdown above frees a Send that is still blocked, so the join can return. The checks
    // before it are EXPECT and not ASSERT: an early return would destroy a joinable thread, which
    // terminates the process.
    flood.join();
  }
}

TEST(MappedPOP3, UnknownCommandsAreAnsweredAndUserNamesTheTarget) {
  TPxMappedPOP3 pop3;
  const std::uint16_t port = RelayTest::StartOnLoopback(pop3);
  LineTarget target("127.0.0.2", "+OK target ready\r\n");
  Socket client(port);
  EXPECT_EQ(client.Receive(22), "+OK POP3 proxy ready\r\n");
  // A command other than USER or QUIT is answered by the proxy itself, before there is a target,
  // and the session goes on.
  client.Send("CAPA\r\n");
  EXPECT_EQ(client.Receive(42), "-ERR command must be either USER or QUIT\r\n");
  // The part before # is the user name and the part behind it the target, so the target receives
  // just "USER bob".
  client.Send("USER bob#127.0.0.2:" + std::to_string(target.Port()) + "\r\n");
  // The target's greeting is the proxy's; its answer to USER reaches the client.
  EXPECT_EQ(client.Receive(15), "echo USER bob\r\n");
  EXPECT_EQ(target.Lines(), std::vector<std::string>{"USER bob\r\n"});
}

TEST(MappedPOP3, PoplibReadsAMessageFromDovecotThroughTheProxy) {
  PxTest::DovecotPeer& dovecot = PxTest::DovecotPeer::Get();
  const PxTest::DovecotPeer::User& user = PxTest::DovecotPeer::Users()[0];
  // Emptied first so that the message delivered next is number 1, the one the script retrieves.
  dovecot.Empty(user.Name);
  dovecot.Deliver(user.Name, "Subject: through the proxy\r\n\r\nmapped body line\r\n");
  TPxMappedPOP3 pop3;
  const std::uint16_t port = RelayTest::StartOnLoopback(pop3);
  // poplib raises an exception on an -ERR reply, so a refused step ends the script with a nonzero
  // exit code.
  const PxTest::ProcessResult r = PxTest::RunPython(R"(
import poplib, sys
p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=10)
print(p.getwelcome().decode())
p.user(sys.argv[2] + '#127.0.0.1:' + sys.argv[3])
p.pass_(sys.argv[4])
resp, lines, octets = p.retr(1)
print(b'\n'.join(lines).decode())
p.quit()
)",
                                                    {std::to_string(port), user.Name,
                                                     std::to_string(dovecot.Pop3Port()),
                                                     user.Password});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  // The welcome the client sees must be the proxy's 20 characters, although dovecot greets the
  // proxy as well.
  EXPECT_EQ(r.Out.substr(0, 20), "+OK POP3 proxy ready");
  EXPECT_NE(r.Out.find("mapped body line"), std::string::npos) << r.Out;
}

}  // namespace
