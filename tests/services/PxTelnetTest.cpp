// The Telnet client against a raw peer (byte by byte) and against telnetd run by xinetd; the
// Telnet server against Python's telnetlib.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Protocols/services/PxTelnet.h"
#include "Protocols/services/PxTelnetServer.h"
#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "PxXinetdPeer.h"
#include "core/PxIOHandler.h"

using namespace Praxo;

namespace {

// What a client's events delivered, under a lock (they run on the reader thread).
struct Received {
  std::mutex Lock;
  std::string Data;
  std::vector<TPxTelnetCommand> Commands;

  void Attach(TPxTelnet& client) {
    client.OnDataAvailable = [this](TPxTelnet*, const TPxBytes& buffer) {
      std::lock_guard guard(Lock);
      Data.append(buffer.begin(), buffer.end());
    };
    client.OnTelnetCommand = [this](TPxTelnet*, TPxTelnetCommand status) {
      std::lock_guard guard(Lock);
      Commands.push_back(status);
    };
  }
  std::string Text() {
    std::lock_guard guard(Lock);
    return Data;
  }
  bool Holds(const std::string& text) { return Text().find(text) != std::string::npos; }
};

// A raw peer: listens, prints its port, then checks the client's answers to a table of
// requests byte for byte, printing "ok" or the first difference.
const char* const RawPeer = R"(
import socket, sys, time
IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept(); c.settimeout(10)
def expect(want, what):
    got = b''
    while len(got) < len(want):
        more = c.recv(len(want) - len(got))
        if not more: break
        got += more
    if got != want:
        print('%s: got %r, want %r' % (what, got, want), flush=True); sys.exit(1)
terminal = sys.argv[1].encode()
expect(b'a\r\n', 'CR before any command')
c.sendall(bytes([IAC, DO, 24])); expect(bytes([IAC, WILL, 24]), 'DO TTYPE')
c.sendall(bytes([IAC, SB, 24, 1, IAC, SE]))
expect(bytes([IAC, SB, 24, 0]) + terminal + bytes([IAC, SE]), 'SB TTYPE SEND')
c.sendall(bytes([IAC, WILL, 1])); expect(bytes([IAC, DO, 1]), 'WILL ECHO')
c.sendall(bytes([IAC, DO, 31])); expect(bytes([IAC, WONT, 31]), 'DO NAWS')
# The same request again gets no answer: the next answer is the one to DO 99.
c.sendall(bytes([IAC, WILL, 1])); c.sendall(bytes([IAC, DO, 99]))
expect(bytes([IAC, WONT, 99]), 'repeated WILL ECHO')
c.sendall(bytes([IAC, WILL, 25, IAC, DONT, 1, IAC, WILL, 24]))
expect(bytes([IAC, DO, 25, IAC, WONT, 1, IAC, DONT, 24]), 'WILL EOR, DONT ECHO, WILL TTYPE')
# 255 as data, its IAC split across two reads.
c.sendall(b'ab' + bytes([IAC])); time.sleep(0.2); c.sendall(bytes([IAC]) + b'cd')
# A sub-negotiation of 10 MiB without its end; IAC SE then ends it.
c.sendall(bytes([IAC, SB, 24]) + b'A' * (10 << 20) + bytes([IAC, SE]) + b'|tail')
expect(b'x' + bytes([IAC, IAC]) + b'\r', 'data sent after the first command')
print('ok', flush=True)
c.close()
)";

std::string RunByteTable(TPxTelnet& client, Received& received, const std::string& terminal) {
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("peer.py"), RawPeer);
  PxTest::BackgroundProcess peer({PxTest::Python, dir.File("peer.py"), terminal});
  const std::string port = peer.ReadLine();
  client.SetHost("127.0.0.1");
  client.SetPort(static_cast<std::uint16_t>(std::stoi(port)));
  client.Connect();
  client.SendString("a\r");
  EXPECT_TRUE(PxTest::WaitUntil([&] { return received.Holds("|tail"); },
                                std::chrono::seconds(30)))
      << received.Text().size();
  client.SendString("x\xFF\r");
  std::string verdict = peer.ReadLine();
  client.Disconnect();
  return verdict;
}

}  // namespace

TEST(PxTelnet, AnswersTheNegotiationTableByteForByte) {
  for (bool threaded : {true, false}) {
    TPxTelnet client;
    EXPECT_EQ(client.Port(), 23);
    EXPECT_EQ(client.Terminal(), "dumb");
    client.SetThreadedEvent(threaded);
    Received received;
    received.Attach(client);
    EXPECT_EQ(RunByteTable(client, received, "dumb"), "ok") << threaded;
    EXPECT_EQ(received.Text(), "ab\xFF" "cd|tail");
    EXPECT_EQ(received.Commands,
              (std::vector<TPxTelnetCommand>{TPxTelnetCommand::tncNoLocalEcho,
                                             TPxTelnetCommand::tncEcho}));
    EXPECT_TRUE(client.IamTelnet());
  }
}

TEST(PxTelnet, AnEmptyTerminalIsReportedAsUnknown) {
  TPxTelnet client;
  client.SetTerminal("");
  client.SetThreadedEvent(true);
  Received received;
  received.Attach(client);
  EXPECT_EQ(RunByteTable(client, received, "UNKNOWN"), "ok");
  EXPECT_EQ(client.Terminal(), "UNKNOWN");
}

TEST(PxTelnetReader, CommandsAndDataInAnySplit) {
  using namespace PxTelnet;
  struct Collect : TPxTelnetReader::THandler {
    std::string Log;
    void Data(TPxBytes& data) override { Log += "D(" + std::string(data.begin(), data.end()) + ")"; }
    void Option(std::uint8_t verb, std::uint8_t option) override {
      Log += "O" + std::to_string(verb) + "," + std::to_string(option);
    }
    void SubNegotiation(std::uint8_t option, const TPxBytes& data) override {
      Log += "S" + std::to_string(option) + "(" + std::to_string(data.size()) + ":" +
             std::string(data.begin(), data.begin() + std::min<std::size_t>(data.size(), 4)) + ")";
    }
    void TelnetSeen() override {}
  };
  struct Row {
    TPxBytes Wire;
    std::string Log;
  } rows[] = {
      {{'a', 255, 255, 'b'}, "D(a\xFF" "b)"},
      {{'a', 255, 239, 'b'}, "D(a)D(b)"},                        // EOR ends a run
      {{255, 250, 24, 1, 255, 255, 'x', 255, 240}, "S24(3:\x01\xFFx)"},
      {{255, 250, 24, 'a', 255, 250, 31, 'b', 255, 240}, "S24(1:a)S31(1:b)"},  // IAC SB restarts
      {{255, 250, 24, 'a', 255, 7, 'b', 255, 240}, "S24(2:ab)"},  // IAC and another byte: dropped
      {{255, 241, 255, 253, 1, 'z'}, "O253,1D(z)"},               // NOP ignored
  };
  for (const Row& row : rows) {
    // Whole, and byte by byte: the state lasts across reads.
    for (bool split : {false, true}) {
      TPxTelnetReader reader;
      Collect collect;
      if (split) {
        for (std::uint8_t b : row.Wire) reader.Feed(&b, 1, collect);
      } else {
        reader.Feed(row.Wire.data(), row.Wire.size(), collect);
      }
      std::string log = collect.Log;
      if (split) {  // data comes in one-byte runs then
        std::string joined;
        for (std::size_t i = 0; i < log.size(); ++i) {
          if (log.compare(i, 3, ")D(") == 0 && row.Log.find(")D(") == std::string::npos) {
            i += 2;
            continue;
          }
          joined += log[i];
        }
        log = joined;
      }
      EXPECT_EQ(log, row.Log) << split << " " << row.Log;
    }
  }
  // A sub-negotiation keeps at most 4 KiB.
  TPxTelnetReader reader;
  Collect collect;
  TPxBytes big{255, 250, 24};
  big.insert(big.end(), 100000, 'q');
  big.insert(big.end(), {255, 240, 'k'});
  reader.Feed(big.data(), big.size(), collect);
  EXPECT_EQ(collect.Log, "S24(4096:qqqq)D(k)");
}

TEST(PxTelnetReader, LongReadsDenseWith255KeepEveryByteInOrder) {
  using namespace PxTelnet;
  struct Collect : TPxTelnetReader::THandler {
    TPxBytes Data_;
    std::string Options;
    int Seen = 0;
    void Data(TPxBytes& data) override { Data_.insert(Data_.end(), data.begin(), data.end()); }
    void Option(std::uint8_t verb, std::uint8_t option) override {
      Options += std::to_string(verb) + "," + std::to_string(option) + ";";
    }
    void SubNegotiation(std::uint8_t, const TPxBytes&) override {}
    void TelnetSeen() override { ++Seen; }
  };
  // Runs of 0 to 600 bytes, each ended by an escaped 255, a few by a command as well: stretches
  // of short runs longer than the reader gathers at once, runs just past the length it copies
  // byte by byte, and runs beyond what it gathers.
  TPxBytes wire, data;
  std::string options;
  for (std::size_t run = 0, n = 0; wire.size() < 200000; ++run) {
    const std::size_t length = run % 150 == 149 ? 500 + run % 101 : run % 150 == 75 ? 17 : run % 16;
    for (std::size_t k = 0; k < length; ++k, ++n) {
      wire.push_back(static_cast<std::uint8_t>('a' + n % 26));
      data.push_back(wire.back());
    }
    wire.insert(wire.end(), {255, 255});
    data.push_back(255);
    if (run % 97 == 0) {
      wire.insert(wire.end(), {255, 251, static_cast<std::uint8_t>(run % 256)});
      options += "251," + std::to_string(run % 256) + ";";
    }
  }
  for (std::size_t piece : {wire.size(), std::size_t{4096}, std::size_t{17}, std::size_t{1}}) {
    TPxTelnetReader reader;
    Collect collect;
    std::size_t reads = 0;
    for (std::size_t i = 0; i < wire.size(); i += piece, ++reads)
      reader.Feed(wire.data() + i, std::min(piece, wire.size() - i), collect);
    EXPECT_TRUE(collect.Data_ == data) << piece;
    EXPECT_EQ(collect.Options, options) << piece;
    // Told at most once per read, and at least once.
    EXPECT_GE(collect.Seen, 1) << piece;
    EXPECT_LE(static_cast<std::size_t>(collect.Seen), reads) << piece;
  }
}

TEST(PxTelnet, DataWithoutOnDataAvailableRaisesInTheReader) {
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("peer.py"), R"(
import socket
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept(); c.sendall(b'hello'); c.recv(10)
)");
  PxTest::BackgroundProcess peer({PxTest::Python, dir.File("peer.py")});
  TPxTelnet client;
  client.SetThreadedEvent(true);
  client.SetHost("127.0.0.1");
  client.SetPort(static_cast<std::uint16_t>(std::stoi(peer.ReadLine())));
  client.Connect();
  ASSERT_TRUE(PxTest::WaitUntil([&] { return client.TelnetThread()->Finished(); }));
  try {
    std::rethrow_exception(client.TelnetThread()->FatalException());
  } catch (const EPxTelnetServerOnDataAvailableIsNil& error) {
    EXPECT_STREQ(error.what(), "OnDataAvailable event is nil.");
  }
  client.Disconnect();
}

TEST(PxTelnet, AgainstTelnetdRunByXinetd) {
  PxTest::TempDir scripts;
  ::chmod(scripts.Path().c_str(), 0755);
  PxTest::WriteFile(scripts.File("marker"), "#!/bin/sh\necho MARKER-READY\nexec cat\n");
  ::chmod(scripts.File("marker").c_str(), 0755);
  PxServicesTest::XinetdPeer xinetd({{"telnet",
                                      PxServicesTest::ProgramService(
                                          "/usr/sbin/telnetd", "-h -E " + scripts.File("marker"),
                                          "root"),
                                      false}});
  TPxTelnet client;
  Received received;
  received.Attach(client);
  client.SetHost("127.0.0.1");
  client.SetPort(xinetd.Port("telnet"));
  client.Connect();
  ASSERT_TRUE(PxTest::WaitUntil([&] { return received.Holds("MARKER-READY"); }))
      << received.Text() << xinetd.Log();
  EXPECT_TRUE(client.IamTelnet());
  client.SendString("typed line\r");
  // The pty echoes it and cat writes it again.
  ASSERT_TRUE(PxTest::WaitUntil([&] {
    const std::string text = received.Text();
    const std::size_t first = text.find("typed line");
    return first != std::string::npos && text.find("typed line", first + 1) != std::string::npos;
  })) << received.Text();
  client.Disconnect();
  EXPECT_FALSE(client.Connected());
}

namespace {

// A login-then-echo Telnet server on loopback: user "alice", password "s3cret".
struct LoginServer {
  TPxTelnetServer Server;
  std::uint16_t Port = 0;
  std::atomic<int> Executed{0};

  LoginServer() {
    Server.OnAuthentication = [](TPxContext*, const std::string& user, const std::string& password,
                                 bool& authenticated) {
      authenticated = user == "alice" && password == "s3cret";
    };
    Server.OnExecute = [this](TPxContext* context) {
      ++Executed;
      TPxIOHandler& io = *context->Connection()->IOHandler();
      auto* data = static_cast<TPxTelnetServerContext*>(context)->TelnetData();
      io.WriteLn("Welcome, " + data->Username);
      io.WriteLn("echo: " + io.ReadLn());
      context->Connection()->Disconnect();
    };
    TPxSocketHandle& binding = Server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    Server.SetDefaultPort(0);
    Server.SetActive(true);
    Port = Server.Bindings()[0].Port();
  }
};

// Python's telnetlib logs in with the given lines and prints everything it read as repr.
std::string Telnetlib(std::uint16_t port, const std::vector<std::string>& lines) {
  std::vector<std::string> args{std::to_string(port)};
  args.insert(args.end(), lines.begin(), lines.end());
  PxTest::ProcessResult python = PxTest::RunPython(R"(
import sys, warnings
warnings.simplefilter('ignore')
import telnetlib
t = telnetlib.Telnet('127.0.0.1', int(sys.argv[1]), timeout=10)
for prompt, line in zip([b'Username: ', b'Password: ', b'Welcome, '], sys.argv[2:]):
    t.read_until(prompt, timeout=5)
    t.write(line.encode() + b'\r\n')
print(repr(t.read_all()))
)",
                                                   args);
  EXPECT_EQ(python.ExitCode, 0) << python.Err;
  return python.Out;
}

}  // namespace

TEST(PxTelnetServer, LoginThenTheApplicationsConnection) {
  EXPECT_EQ(TPxTelnetServer().DefaultPort(), 23);
  LoginServer login;
  EXPECT_EQ(login.Server.LoginAttempts(), 3);
  EXPECT_EQ(login.Server.LoginMessage(), "Praxo Telnet Server");
  // telnetlib refuses the server's WILL ECHO (DONT ECHO), which the password line drops; the
  // server then does not withdraw an offer that was refused, so nothing reaches OnExecute.
  const std::string out = Telnetlib(login.Port, {"alice", "s3cret", "hello there"});
  EXPECT_EQ(out, "b'alice\\r\\necho: hello there\\r\\n'\n");
  EXPECT_EQ(login.Executed.load(), 1);
}

TEST(PxTelnetServer, ThreeRefusalsThenGoodBye) {
  LoginServer login;
  PxTest::ProcessResult python = PxTest::RunPython(R"(
import socket, sys, time
c = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
for attempt in range(3):
    c.sendall(b'bob\r\n'); time.sleep(0.05); c.sendall(b'wrong\r\n')
got = b''
while True:
    more = c.recv(4096)
    if not more: break
    got += more
print(repr(got))
)",
                                                   {std::to_string(login.Port)});
  const std::string once =
      "Username: bob\\r\\n\\xff\\xfb\\x01Password: *****\\r\\n\\xff\\xfc\\x01\\r\\nInvalid "
      "Login.\\r\\n";
  EXPECT_EQ(python.Out, "b'Praxo Telnet Server\\r\\n\\r\\n" + once + once + once +
                            "Allowed login attempts exceeded, good bye.\\r\\n'\n")
      << python.Err;
  EXPECT_EQ(login.Executed.load(), 0);
}

TEST(PxTelnetServer, CommandsInLoginLinesAndTheirBounds) {
  LoginServer login;
  login.Server.SetLoginTimeout(1500);
  PxTest::ProcessResult python = PxTest::RunPython(R"(
import socket, sys, time
def run(send, pause=0):
    c = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
    c.sendall(send)
    time.sleep(pause)
    got = b''
    try:
        while True:
            more = c.recv(65536)
            if not more: break
            got += more
    except ConnectionResetError:
        got += b'<reset>'
    return got
IAC = 255
# Telnet commands inside the lines are dropped: the login succeeds.
ok = run(b'al' + bytes([IAC, 253, 1]) + b'ice\r\n' + bytes([IAC, 250, 24, 0]) + b'vt100' +
         bytes([IAC, 240]) + b's3x\x7fcret\r\x00hi\r\n')
print('Welcome, alice' in ok.decode('latin-1'), 'echo: hi' in ok.decode('latin-1'))
# A user name of 20 KiB: the line's bound ends the login.
big = run(b'u' * 20480 + b'\r\n')
print(big.endswith(b'Maximum line length exceeded.\r\n'), len(big) < 20000)
# Nothing typed: the login ends at its time limit.
start = time.time()
idle = run(b'')
print(idle.endswith(b'Read timed out.\r\n'), time.time() - start < 8)
)",
                                                   {std::to_string(login.Port)});
  EXPECT_EQ(python.Out, "True True\nTrue True\nTrue True\n") << python.Err;
}

#include "Protocols/services/PxEchoServer.h"

namespace {

std::uint16_t StartEchoServer(TPxECHOServer& server) {
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  server.SetDefaultPort(0);
  server.SetActive(true);
  return server.Bindings()[0].Port();
}

}  // namespace

TEST(PxTelnetThread, SendingWhileTheReaderDeliversWithAndWithoutThreadedEvent) {
  TPxECHOServer echo;
  const std::uint16_t port = StartEchoServer(echo);
  // Each piece holds 255s, which go doubled to the echo server and come back doubled, so the
  // reader undoes what the sender did while the sender goes on.
  std::string piece;
  for (int i = 0; i < 1000; ++i) piece += static_cast<char>(i % 7 == 0 ? 0xFF : 'a' + i % 26);
  for (bool threaded : {false, true}) {
    TPxTelnet client;
    client.SetThreadedEvent(threaded);
    Received received;
    received.Attach(client);
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    client.Connect();
    std::thread second([&] {
      for (int i = 0; i < 100; ++i) client.SendString(piece);
    });
    for (int i = 0; i < 100; ++i) client.SendString(piece);
    second.join();
    ASSERT_TRUE(PxTest::WaitUntil([&] { return received.Text().size() >= 200 * piece.size(); }))
        << received.Text().size();
    EXPECT_EQ(received.Text().size(), 200 * piece.size());
    client.Disconnect();
  }
}

TEST(PxTelnetThread, DisconnectFromInsideOnDataAvailable) {
  TPxECHOServer echo;
  const std::uint16_t port = StartEchoServer(echo);
  for (bool threaded : {false, true}) {
    TPxTelnet client;
    client.SetThreadedEvent(threaded);
    std::atomic<int> calls{0};
    client.OnDataAvailable = [&](TPxTelnet* sender, const TPxBytes&) {
      ++calls;
      sender->Disconnect();
    };
    client.SetHost("127.0.0.1");
    client.SetPort(port);
    for (int round = 0; round < 3; ++round) {  // the reader that ended itself is joined later
      client.Connect();
      client.SendString("first line\r");
      ASSERT_TRUE(PxTest::WaitUntil([&] { return calls.load() == round + 1; })) << round;
      ASSERT_TRUE(PxTest::WaitUntil([&] { return !client.Connected(); }));
    }
  }
}

TEST(PxTelnetServer, AClientThatTakesTheEchoOfferGetsItsAcknowledgementTakenOut) {
  // As telnet does: DO ECHO to the offer before the password, DONT ECHO when it is withdrawn;
  // neither answer reaches the application's lines.
  LoginServer login;
  PxTest::ProcessResult python = PxTest::RunPython(R"(
import socket, sys, time
c = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
def until(marker):
    got = b''
    while marker not in got:
        more = c.recv(4096)
        if not more: break
        got += more
    return got
until(b'Username: ')
c.sendall(b'alice\r\n')
assert until(b'Password: ').endswith(bytes([255, 251, 1]) + b'Password: ')
c.sendall(bytes([255, 253, 1]) + b's3cret\r\n')
assert bytes([255, 252, 1]) in until(bytes([255, 252, 1]))
time.sleep(0.1)
c.sendall(bytes([255, 254, 1]) + b'typed after login\r\n')
print(repr(until(b'login\r\n')))
)",
                                                   {std::to_string(login.Port)});
  EXPECT_EQ(python.Out, "b'Welcome, alice\\r\\necho: typed after login\\r\\n'\n")
      << python.Err;
}

TEST(PxTelnetServer, TelnetUnderTmuxLogsInWithoutShowingThePassword) {
  LoginServer login;
  const std::string session = "praxo-telnet-" + std::to_string(::getpid());
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", session});
    return PxTest::RunProcess(args, {}, std::chrono::seconds(10));
  };
  auto screen = [&] { return tmux({"capture-pane", "-p", "-t", session}).Out; };
  // The pane stays a while after telnet ends (the server closes after its echo).
  ASSERT_EQ(tmux({"new-session", "-d", "-s", session, "-x", "120", "-y", "30", "sh", "-c",
                  "telnet 127.0.0.1 " + std::to_string(login.Port) + "; sleep 30"})
                .ExitCode,
            0);
  struct KillServer {
    std::function<void()> Kill;
    ~KillServer() { Kill(); }
  } killServer{[&] { tmux({"kill-server"}); }};
  ASSERT_TRUE(PxTest::WaitUntil([&] { return screen().find("Username:") != std::string::npos; }))
      << screen();
  tmux({"send-keys", "-t", session, "alice", "Enter"});
  ASSERT_TRUE(PxTest::WaitUntil([&] { return screen().find("Password:") != std::string::npos; }))
      << screen();
  tmux({"send-keys", "-t", session, "s3cret", "Enter"});
  ASSERT_TRUE(PxTest::WaitUntil([&] { return screen().find("Welcome, alice") != std::string::npos; }))
      << screen();
  tmux({"send-keys", "-t", session, "typed after login", "Enter"});
  ASSERT_TRUE(PxTest::WaitUntil(
      [&] { return screen().find("echo: typed after login") != std::string::npos; }))
      << screen();
  const std::string shown = screen();
  EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;  // telnet did not echo it
  EXPECT_NE(shown.find("******"), std::string::npos) << shown;  // the server's mask
}
