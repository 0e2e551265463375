// The UDP client and server on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "core/PxUDPClient.h"
#include "core/PxUDPServer.h"
#include "system/PxException.h"

using namespace Praxo;

namespace {

using PxTest::Bytes;
using PxTest::Text;

// An echo server that notes which listener thread served each datagram.
class EchoUDPServer : public TPxUDPServer {
 public:
  // With threaded events the listener threads call DoUDPRead directly, so two of them can be in it
  // at once; that is why the set needs its lock.
  EchoUDPServer() { SetThreadedEvent(true); }
  // The listeners must end here, while Lock and Threads still exist and the override can still be
  // called. In the base destructor both members would already be gone.
  ~EchoUDPServer() override { StopOnDestroy(); }
  std::mutex Lock;
  std::set<TPxUDPListenerThread*> Threads;

 protected:
  // Runs the inherited handling, records the serving thread, then echoes the data to its sender.
  void DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                 TPxSocketHandle* binding) override {
    TPxUDPServer::DoUDPRead(thread, data, binding);
    {
      // The thread is recorded before the answer goes out, so a client that has its answer can
      // rely on the entry being there. The block releases the lock before the send.
      std::lock_guard guard(Lock);
      Threads.insert(thread);
    }
    // The binding holds the sender's address from the datagram just received, and answering
    // through it keeps the reply on the same port and address family.
    binding->SendTo(binding->PeerIP(), binding->PeerPort(), data, binding->IPVersion());
  }
};


}  // namespace

TEST(PxUDPClient, ReceiveGivesZeroAfterTheTimeOut) {
  TPxUDPClient client;
  EXPECT_GT(client.ReceiveTimeout(), 0);  // the default is finite
  client.SetReceiveTimeout(100);
  TPxBytes buffer;
  EXPECT_EQ(client.ReceiveBuffer(buffer), 0);
  EXPECT_TRUE(buffer.empty());
  // The argument replaces the client's own 100 ms limit for this call, and a time-out gives an
  // empty string.
  EXPECT_EQ(client.ReceiveString(50), "");
}

TEST(PxUDPServer, AnswersEachSenderThroughTheBindingOnEveryFamily) {
  EchoUDPServer server;
  server.SetActive(true);
  // No binding was added, so activation makes two, one for IPv4 and one for IPv6, both on one port
  // that the system picked.
  ASSERT_EQ(server.Bindings().Count(), 2);
  std::uint16_t port = server.Bindings()[0].Port();
  ASSERT_NE(port, 0);
  ASSERT_EQ(server.Bindings()[1].Port(), port);

  struct Case {
    const char* Host;
    TPxIPVersion Version;
    const char* Text;
  };
  // Three datagrams over two families: the two IPv4 ones must share a listener, so the set ends
  // with 2 threads and not 3.
  const Case cases[] = {{"127.0.0.1", TPxIPVersion::Id_IPv4, "four"},
                        {"127.0.0.1", TPxIPVersion::Id_IPv4, "another four"},
                        {"::1", TPxIPVersion::Id_IPv6, "six"}};
  for (const Case& item : cases) {
    SCOPED_TRACE(item.Text);
    TPxUDPClient client;
    client.SetHost(item.Host);
    client.SetPort(port);
    client.SetIPVersion(item.Version);
    client.SetReceiveTimeout(5000);
    client.Send(item.Text);
    EXPECT_EQ(client.ReceiveString(), item.Text);
  }
  // The server is still active here, so the set is read under the lock its listeners use.
  std::lock_guard guard(server.Lock);
  EXPECT_EQ(server.Threads.size(), 2u);  // one listener thread per binding
}

TEST(PxUDPServer, PythonPeerGetsItsDatagramBack) {
  EchoUDPServer server;
  // An explicit binding limits the server to IPv4 loopback. The reference stays in use after
  // activation, when Port() gives the port to pass to the script.
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetIPVersion(TPxIPVersion::Id_IPv4);
  server.SetActive(true);
  // The raw string leaves the backslashes for Python to interpret. The second payload is two
  // non-text bytes plus "binary", 8 in all, and shows that a zero byte does not cut the data
  // short.
  const std::string script = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(10)
for text in (b'alpha', b'\x00\xffbinary', b'x' * 4000):
    s.sendto(text, ('127.0.0.1', int(sys.argv[1])))
    data, _ = s.recvfrom(65536)
    print(data == text, len(data))
)";
  PxTest::ProcessResult result = PxTest::RunPython(script, {std::to_string(binding.Port())});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, "True 5\nTrue 8\nTrue 4000\n");
}

TEST(PxUDPServer, StopsPromptlyAndCanStartAgain) {
  EchoUDPServer server;
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetIPVersion(TPxIPVersion::Id_IPv4);
  // Rounds 0 and 2 use threaded events, rounds 1 and 3 the synchronizer. The mode is changed while
  // the server is stopped.
  for (int round = 0; round < 4; ++round) {
    // Every other round runs DoUDPRead through the synchronizer.
    server.SetThreadedEvent(round % 2 == 0);
    server.SetActive(true);
    TPxUDPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(binding.Port());
    client.SendBuffer(Bytes("round"));
    TPxBytes answer;
    EXPECT_EQ(client.ReceiveBuffer(answer, 5000), 5);
    EXPECT_EQ(Text(answer), "round");
    server.SetActive(false);
    EXPECT_FALSE(server.Active());
  }
}

TEST(PxUDPClient, ConnectedClientReportsPortUnreachable) {
  TPxUDPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(PxTest::FreeLoopbackPort());
  // Connecting matters: the kernel reports an unreachable port to a connected UDP socket, while an
  // unconnected one would just time out.
  client.Connect();
  client.SendBuffer(Bytes("anyone?"));
  TPxBytes buffer;
  try {
    // The send succeeds, as nothing is known about the port yet. The refusal is left pending on
    // the socket and comes out of this receive.
    client.ReceiveBuffer(buffer, 2000);
    FAIL() << "no error reported";
  } catch (const EPxSocketError& error) {
    EXPECT_TRUE(error.IsConnectionRefused()) << error.what();
  }
}

// SOUND: a connected client sends an empty datagram as an unconnected one does (literally
// nothing was sent and success reported).
TEST(PxUDPClient, EmptyDatagramsAreSentConnectedOrNot) {
  // A plain socket serves as the peer, so the test sees exactly what arrives, without the
  // library's receive code in between.
  int peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The bind asked for port 0, so the port the kernel chose is read back into the address for the
  // clients to use.
  socklen_t length = sizeof a;
  ::getsockname(peer, reinterpret_cast<sockaddr*>(&a), &length);
  // A lost datagram makes recv return -1 after 2 seconds, which differs from the 0 of an empty
  // datagram.
  timeval wait{2, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "unconnected");
    TPxUDPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(ntohs(a.sin_port));
    if (connected) client.Connect();
    client.SendBuffer(TPxBytes{});
    // The marker shows a missing empty datagram: the first recv would then return 5 and not 0.
    client.SendBuffer(Bytes("after"));
    char buffer[16];
    EXPECT_EQ(::recv(peer, buffer, sizeof buffer, 0), 0);  // the empty datagram, first
    EXPECT_EQ(::recv(peer, buffer, sizeof buffer, 0), 5);
  }
  ::close(peer);
}

// One call waits for a datagram and reports its sender: -EAGAIN after the time-out (at once with
// none), the datagram and its sender when one comes, and -EAGAIN at once on a stopped handle.
TEST(PxSocketHandle, ReceiveFromWithinWaitsThenReportsTheSender) {
  TPxSocketHandle socket;
  socket.SetIP("127.0.0.1");
  socket.SetIPVersion(TPxIPVersion::Id_IPv4);
  socket.AllocateSocket(SOCK_DGRAM);
  socket.Bind();
  TPxBytes buffer(64);
  std::string ip;
  std::uint16_t port = 0;
  TPxIPVersion version = TPxIPVersion::Id_IPv4;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(socket.ReceiveFromWithin(buffer, ip, port, version, 0), -EAGAIN);
  EXPECT_EQ(socket.ReceiveFromWithin(buffer, ip, port, version, 150), -EAGAIN);
  auto waited = std::chrono::steady_clock::now() - start;
  // The limit sits a little under 150 ms to allow for timer rounding. It proves that the second
  // call really waited.
  EXPECT_GE(waited, std::chrono::milliseconds(140));
  EXPECT_LT(waited, std::chrono::seconds(3));

  TPxUDPClient sender;
  sender.SetHost("127.0.0.1");
  sender.SetPort(socket.Port());
  sender.SendBuffer(Bytes("datagram"));
  const long count = socket.ReceiveFromWithin(buffer, ip, port, version, 2000);
  ASSERT_EQ(count, 8);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + count), "datagram");
  EXPECT_EQ(ip, "127.0.0.1");
  sender.Binding().UpdateBindingLocal();  // the port the kernel gave at the first send
  EXPECT_EQ(port, sender.Binding().Port());

  // After Wake the result is the same -EAGAIN as after a time-out, so the elapsed time tells them
  // apart: under 500 ms although 2000 were allowed.
  socket.Wake();
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(socket.ReceiveFromWithin(buffer, ip, port, version, 2000), -EAGAIN);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}
