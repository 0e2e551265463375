// The SOCKS server with real clients (curl, PySocks, ncat) relaying from nginx, and hand-made
// requests for the refusals, BIND and the relay's flow control.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/services/PxSocksServer.h"
#include "PxTestProcess.h"
#include "RelayTestUtil.h"

using namespace Praxo;
using RelayTest::Port16;
using RelayTest::Socket;

namespace {

class SocksServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Files = new RelayTest::FilePeer(); }
  static void TearDownTestSuite() {
    delete Files;
    Files = nullptr;
  }
  void SetUp() override {
    // A handler that knows one user and says nothing about the others (the verdict starts
    // false); version 4 asks for a decision on its user identifier too.
    Login.OnAuthenticate = [](TPxSocksServerContext* context, bool& ok) {
      if (context->SocksVersion() == 4 ||
          (context->Username() == "bob" && context->Password() == "s3cret"))
        ok = true;
    };
    Open.OnAuthenticate = Login.OnAuthenticate;
    Login.SetNeedsAuthentication(true);
    OpenPort = RelayTest::StartOnLoopback(Open);
    LoginPort = RelayTest::StartOnLoopback(Login);
  }

  static RelayTest::FilePeer* Files;
  TPxSocksServer Open;
  TPxSocksServer Login;
  std::uint16_t OpenPort = 0;
  std::uint16_t LoginPort = 0;
};

RelayTest::FilePeer* SocksServerTest::Files = nullptr;

TEST_F(SocksServerTest, CurlFetchesByteExactInEveryMode) {
  struct Case {
    const char* Mode;
    bool Login;
    const char* Host;
  };
  const Case cases[] = {
      {"--socks4", false, "127.0.0.1"},          {"--socks4a", false, "localhost"},
      {"--socks5", false, "127.0.0.1"},          {"--socks5-hostname", false, "localhost"},
      {"--socks5-hostname", true, "localhost"},  {"--socks5", true, "127.0.0.1"},
  };
  PxTest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Mode) + (c.Login ? " with login" : ""));
    const std::string out = dir.File("out.bin");
    std::vector<std::string> argv = {
        "curl", "-sS", "-o", out, c.Mode,
        "127.0.0.1:" + std::to_string(c.Login ? LoginPort : OpenPort),
        "http://" + std::string(c.Host) + ":" + std::to_string(Files->Port()) + "/big.bin"};
    if (c.Login) argv.insert(argv.begin() + 1, {"--proxy-user", "bob:s3cret"});
    const PxTest::ProcessResult r = PxTest::RunProcess(argv);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_TRUE(PxTest::ReadFile(out) == Files->Big);
  }
  // A wrong password is refused: curl fails.
  const PxTest::ProcessResult wrong = PxTest::RunProcess(
      {"curl", "-sS", "-o", "/dev/null", "--proxy-user", "bob:wrong", "--socks5",
       "127.0.0.1:" + std::to_string(LoginPort), Files->URL("/small.txt")});
  EXPECT_NE(wrong.ExitCode, 0);
}

TEST_F(SocksServerTest, PySocksFetchesThroughEachVersion) {
  const char* const script = R"(
import socks, sys, hashlib
proxy_port, login_port, target = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
for kind, port, rdns, user, pw in [(socks.SOCKS4, proxy_port, False, 'any', None),
                                   (socks.SOCKS4, proxy_port, True, 'any', None),
                                   (socks.SOCKS5, proxy_port, True, None, None),
                                   (socks.SOCKS5, login_port, False, 'bob', 's3cret')]:
    s = socks.socksocket()
    s.set_proxy(kind, '127.0.0.1', port, rdns=rdns, username=user, password=pw)
    s.settimeout(30)
    s.connect(('localhost' if rdns else '127.0.0.1', target))
    s.sendall(b'GET /big.bin HTTP/1.0\r\n\r\n')
    got = bytearray()
    while True:
        b = s.recv(1 << 20)
        if not b: break
        got += b
    s.close()
    body = bytes(got[got.index(b'\r\n\r\n') + 4:])
    print(len(body), hashlib.sha256(body).hexdigest())
)";
  const PxTest::ProcessResult r = PxTest::RunPython(
      script, {std::to_string(OpenPort), std::to_string(LoginPort), std::to_string(Files->Port())});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const PxTest::ProcessResult sum =
      PxTest::RunPython("import sys,hashlib;d=sys.stdin.buffer.read();print(len(d), "
                        "hashlib.sha256(d).hexdigest())",
                        {}, Files->Big);
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += sum.Out;
  EXPECT_EQ(r.Out, expected);
}

// ncat half-closes once its request is sent; the target answers only after it has read that
// close (nginx would abort its answer on it, directly as through any relay that passes it on).
TEST_F(SocksServerTest, NcatClosingItsSideAfterTheRequestGetsTheWholeAnswer) {
  for (const char* type : {"socks4", "socks5"}) {
    SCOPED_TRACE(type);
    RelayTest::Listener target;
    std::string request;
    std::thread serve([&] {
      std::unique_ptr<Socket> peer = target.Accept();
      if (!peer) return;
      request = peer->ReceiveAll();
      peer->Send(Files->Big);
    });
    const PxTest::ProcessResult r = PxTest::RunProcess(
        {"ncat", "--proxy", "127.0.0.1:" + std::to_string(OpenPort), "--proxy-type", type,
         "127.0.0.1", std::to_string(target.Port())},
        "request\n");
    serve.join();
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(request, "request\n");
    EXPECT_EQ(r.Out.size(), Files->Big.size());
    EXPECT_TRUE(r.Out == Files->Big);
  }
}

TEST_F(SocksServerTest, RefusalsGetTheirReplyCodeAndTheConnectionCloses) {
  TPxSocksServer noLogin;  // OnAuthenticate unassigned
  const std::uint16_t noLoginPort = RelayTest::StartOnLoopback(noLogin);
  const std::string target = Port16(Files->Port()) + std::string("\x7f\x00\x00\x01", 4);
  struct Case {
    const char* What;
    std::uint16_t Port;
    std::string Request;
    std::string Reply;  // the bytes that must come back before the close
  };
  const Case cases[] = {
      {"version 4 without a login handler", noLoginPort, std::string("\x04\x01", 2) + target + "u" + '\0',
       std::string("\x00\x5d\x00\x00\x00\x00\x00\x00", 8)},
      {"version 5 offering only user/password to an open server", OpenPort,
       std::string("\x05\x01\x02", 3), std::string("\x05\xff", 2)},
      {"version 5 offering no authentication to a login server", LoginPort,
       std::string("\x05\x01\x00", 3), std::string("\x05\xff", 2)},
      {"a wrong password", LoginPort, std::string("\x05\x01\x02\x01\x03" "bob\x05wrong", 14),
       std::string("\x05\x02\x01\x01", 4)},
      {"a user the handler does not know", LoginPort,
       std::string("\x05\x01\x02\x01\x03" "eve\x06s3cret", 15), std::string("\x05\x02\x01\x01", 4)},
      {"address type 2", OpenPort, std::string("\x05\x01\x00\x05\x01\x00\x02\x00\x00\x00\x00", 11),
       std::string("\x05\x00\x05\x08\x00\x01\x00\x00\x00\x00\x00\x00", 12)},
      {"UDP ASSOCIATE", OpenPort,
       std::string("\x05\x01\x00\x05\x03\x00\x01", 7) + std::string("\x7f\x00\x00\x01", 4) +
           Port16(Files->Port()),
       std::string("\x05\x00\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00", 12)},
      {"a version 4 user identifier of 1 MiB", OpenPort,
       std::string("\x04\x01", 2) + target + std::string(1 << 20, 'u') + '\0',
       std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8)},
      {"a version 4a host name over 255 bytes", OpenPort,
       std::string("\x04\x01", 2) + Port16(Files->Port()) + std::string("\x00\x00\x00\x01u\x00", 6) +
           std::string(300, 'h') + '\0',
       std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    Socket client(c.Port);
    ASSERT_TRUE(client.Ok());
    // The long requests are written on a thread of their own: the server stops reading them.
    std::thread writer([&] { client.Send(c.Request); });
    EXPECT_EQ(client.Receive(c.Reply.size()), c.Reply);
    EXPECT_TRUE(client.ClosedWithin(5000));
    ::shutdown(client.Handle(), SHUT_RDWR);
    writer.join();
  }
}

TEST_F(SocksServerTest, AVersionNotAllowedGetsNoReplyAndANoRequestClientIsClosed) {
  Open.SetActive(false);
  Open.SetAllowSocks4(false);
  Open.SetRequestTimeout(300);
  Open.SetActive(true);
  OpenPort = Open.Bindings()[0].Port();
  Socket v4(OpenPort);
  v4.Send(std::string("\x04\x01", 2) + Port16(Files->Port()) + std::string("\x7f\x00\x00\x01", 4) + "u" + '\0');
  EXPECT_TRUE(v4.ClosedWithin(5000));
  Socket v9(OpenPort);
  v9.Send("\x09");
  EXPECT_TRUE(v9.ClosedWithin(5000));
  // A client that sends nothing, or stops halfway, is closed once the request time is up.
  Socket silent(OpenPort);
  Socket half(OpenPort);
  half.Send(std::string("\x05\x01", 2));
  EXPECT_TRUE(silent.ClosedWithin(5000));
  EXPECT_TRUE(half.ClosedWithin(5000));
}

TEST_F(SocksServerTest, AVersion4ConnectGetsOneReplyWithTheOutboundAddressThenTheRelay) {
  RelayTest::Listener target;
  Socket client(OpenPort);
  client.Send(std::string("\x04\x01", 2) + Port16(target.Port()) + std::string("\x7f\x00\x00\x01", 4) + "joe" +
              '\0' + "early bytes");
  std::unique_ptr<Socket> server = target.Accept();
  ASSERT_TRUE(server);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // The proxy's side of the accepted connection is the outbound local address.
  ::getpeername(server->Handle(), reinterpret_cast<sockaddr*>(&local), &length);
  const std::string reply = client.Receive(8);
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply.substr(0, 2), std::string("\x00\x5a", 2));
  EXPECT_EQ(reply.substr(2, 2), Port16(ntohs(local.sin_port)));
  EXPECT_EQ(reply.substr(4), std::string("\x7f\x00\x00\x01", 4));
  EXPECT_EQ(server->Receive(11), "early bytes");
  server->Send("answer");
  EXPECT_EQ(client.Receive(6), "answer");
}

// BIND through PySocks' wire format written by hand: the first reply names the listening socket,
// the peer that connects gets the second reply and the relay, another peer is refused.
TEST_F(SocksServerTest, BindRelaysTheRequestedPeerAndRefusesAnother) {
  const char* const script = R"(
import socket, struct, sys
port, version, peer_ip, expect_ok = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4] == '1'
c = socket.create_connection(('127.0.0.1', port), timeout=10)
def read(n):
    b = b''
    while len(b) < n:
        m = c.recv(n - len(b))
        if not m: break
        b += m
    return b
if version == 4:
    c.sendall(b'\x04\x02' + struct.pack('>H', 21) + socket.inet_aton('127.0.0.1') + b'u\x00')
    first = read(8); assert first[1] == 90, first
    lport, lip = struct.unpack('>H', first[2:4])[0], socket.inet_ntoa(first[4:8])
else:
    c.sendall(b'\x05\x01\x00'); assert read(2) == b'\x05\x00'
    c.sendall(b'\x05\x02\x00\x01' + socket.inet_aton('127.0.0.1') + struct.pack('>H', 21))
    first = read(10); assert first[1] == 0, first
    lip, lport = socket.inet_ntoa(first[4:8]), struct.unpack('>H', first[8:10])[0]
assert lip == '127.0.0.1', lip
p = socket.socket(); p.bind((peer_ip, 0)); p.connect((lip, lport))
second = read(8 if version == 4 else 10)
if expect_ok:
    assert second[1] == (90 if version == 4 else 0), second
    p.sendall(b'from peer'); assert read(9) == b'from peer'
    c.sendall(b'to peer'); assert p.recv(7) == b'to peer'
else:
    assert second[1] == (91 if version == 4 else 1), second
    assert read(1) == b''
print('ok')
)";
  for (const char* version : {"4", "5"}) {
    for (const char* peer : {"127.0.0.1", "127.0.0.2"}) {
      SCOPED_TRACE(std::string("version ") + version + " peer " + peer);
      const PxTest::ProcessResult r = PxTest::RunPython(
          script, {std::to_string(OpenPort), version, peer,
                   std::string(peer) == "127.0.0.1" ? "1" : "0"});
      EXPECT_EQ(r.Out, "ok\n") << r.Err;
    }
  }
}

// A client that stops reading holds up only what goes to it: the other direction runs on.
TEST_F(SocksServerTest, ASideThatStopsReadingStallsOnlyItsDirection) {
  RelayTest::Listener target;
  Socket client(OpenPort);
  client.Send(std::string("\x04\x01", 2) + Port16(target.Port()) + std::string("\x7f\x00\x00\x01", 4) + "u" + '\0');
  std::unique_ptr<Socket> server = target.Accept();
  ASSERT_TRUE(server);
  ASSERT_EQ(client.Receive(8).size(), 8u);
  // The target never reads; the client sends far more than the buffers on the way hold.
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    const std::string block(1 << 16, 'x');
    while (!stop) {
      pollfd p{client.Handle(), POLLOUT, 0};
      if (::poll(&p, 1, 50) > 0 && ::send(client.Handle(), block.data(), block.size(),
                                          MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
          errno != EAGAIN)
        break;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string answer(4 << 20, 'a');
  std::thread reply([&] { server->Send(answer); });
  EXPECT_EQ(client.Receive(answer.size(), 5000).size(), answer.size());
  stop = true;
  flood.join();
  ::shutdown(server->Handle(), SHUT_RDWR);
  reply.join();
}

}  // namespace
