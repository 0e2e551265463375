// The command server and the command client on loopback: the command table's rules in one
// table of dialogues, greetings, limits, hostile input, and Python's standard library as the
// outside peer.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../examples/echo/PxEchoServer.h"
#include "PxLineClient.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "core/PxCmdTCPClient.h"
#include "core/PxCmdTCPServer.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"
#include "system/PxException.h"

using namespace Praxo;
using PxTest::LineClient;
using PxTest::WaitUntil;

namespace {

// A command server with one handler per rule of the table.
class RulesServer : public TPxCmdTCPServer {
 public:
  // The binding names no port, so tests read the number in use from Port() once the server is
  // active. The greeting and the reply texts are set before activation, which is why a test can
  // still change them between construction and SetActive(true).
  RulesServer() {
    TPxSocketHandle& binding = Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    ReplyTexts().Add(502, "Not implemented here");
    Greeting().SetReply(220, "rules ready");
  }
  // Connection threads call the overrides and touch the fields of this class. They have to end
  // while the object is still whole, because after this body the fields go and virtual calls reach
  // only the base. Each derived server below does the same in its own destructor, so the call runs
  // more than once on one object.
  ~RulesServer() override { StopOnDestroy(); }
  std::uint16_t Port() { return Bindings()[0].Port(); }
  // Raised by the command table's exception hook while a connection is being served and read by
  // the test's own thread, hence atomic.
  std::atomic<int> HookExceptions{0};

 protected:
  // Order matters here: the table is searched from the top, and HELP lists the words in the order
  // they were added. HELP itself comes after QUIT in that list although the base method runs
  // first.
  void InitializeCommandHandlers() override {
    TPxCmdTCPServer::InitializeCommandHandlers();
    TPxCommandHandlers& table = CommandHandlers();
    // An entry without a handler answers with its normal reply alone.
    table.Add("NOOP").NormalReply().SetReply(200, "OK");
    // The two-word entry stands before its one-word prefix.
    table.Add("LIST ACTIVE",
              [](TPxCommand& c) { c.Reply().SetReply(215, "active:" + c.UnparsedParams()); });
    // Were this entry first, it would also take "LIST ACTIVE a.*" and answer "list:ACTIVE a.*"
    // instead of "active:a.*".
    table.Add("LIST", [](TPxCommand& c) { c.Reply().SetReply(215, "list:" + c.UnparsedParams()); });
    // The count stands first so that an empty parameter would show: "WORDS a  b c" has to give
    // "3|a|b|c", with nothing made of the double blank.
    table.Add("WORDS", [](TPxCommand& c) {
      std::string text = std::to_string(c.Params().Count());
      for (int i = 0; i < c.Params().Count(); ++i) text += "|" + c.Params()[i];
      c.Reply().SetReply(200, text);
    });
    // The brackets make outer blanks visible. For "RAW  x  y " one blank is used up as the
    // delimiter and the rest comes back as "[ x  y ]".
    table.Add("RAW", [](TPxCommand& c) { c.Reply().SetReply(200, "[" + c.UnparsedParams() + "]"); })
        .SetParseParams(false);
    table.Add("FAIL", [](TPxCommand&) { throw EPxException("it broke"); });
    // FAIL and FAILOWN differ only in the exception reply. Without one the answer is "500 it
    // broke"; here the code 451 is given and the empty text is filled from the exception's
    // message, giving "451 own code".
    TPxCommandHandler& failOwn =
        table.Add("FAILOWN", [](TPxCommand&) { throw EPxException("own code"); });
    failOwn.ExceptionReply().SetReply(451, "");
    // The handler sends its reply itself. If the table then sent one as well, the client would
    // read a second line before the answer to its next command.
    table
        .Add("EARLY",
             [](TPxCommand& c) {
               c.Reply().SetReply(150, "sent at once");
               c.SendReply();
             })
        .NormalReply()
        .SetReply(200, "never");
    table.Add("QUIET", [](TPxCommand& c) { c.SetPerformReply(false); })
        .NormalReply()
        .SetReply(200, "x");
    // The reply line goes out first, then the response lines, then a single dot. A line that
    // starts with a dot gets another in front, so ".dotted" travels as "..dotted" and cannot be
    // taken for the end.
    table
        .Add("CAPA",
             [](TPxCommand& c) {
               c.Response().Add("ONE");
               c.Response().Add(".dotted");
             })
        .NormalReply()
        .SetReply(211, "list follows");
    // The flag is what makes the closing dot appear: NOOP also has an empty response, but without
    // the flag its answer is the reply line alone.
    table.Add("EMPTYLIST", [](TPxCommand& c) { c.SetSendEmptyResponse(true); })
        .NormalReply()
        .SetReply(211, "nothing follows");
    // SetReply puts down the first text line and Add appends the second. The code is then repeated
    // on both, with a hyphen on all but the last: "250-first", "250 second".
    table.Add("MULTI", [](TPxCommand& c) {
      c.Reply().SetReply(250, "first");
      c.Reply().Text().Add("second");
    });
    // One text line with a break inside it must not become two reply lines. CR and LF each turn
    // into a blank, which explains the two blanks in "250 one  200 forged".
    table.Add("INJECT", [](TPxCommand& c) {
      c.Reply().SetCode("250");
      c.Reply().Text().Clear();
      c.Reply().Text().Add("one\r\n200 forged");
    });
    // In a response, by contrast, the breaks do split the entry, into "body", ".", "NOOP" and
    // "end". The dot rule is applied after the split, so the inner dot goes out as ".." and the
    // client reads on to the real end.
    table.Add("SMUGGLE", [](TPxCommand& c) { c.Response().Add("body\r\n.\r\nNOOP\nend"); })
        .NormalReply()
        .SetReply(211, "r");
    table.Add("NOTHERE").NormalReply().SetReply(502, "");  // text from the reply texts
    // The disconnect flag takes effect after the reply, so the client still reads "221 bye" before
    // the connection closes.
    TPxCommandHandler& quit = table.Add("QUIT");
    quit.NormalReply().SetReply(221, "bye");
    quit.SetDisconnect(true);
    table.Add("");  // an entry without a word takes nothing
    // The hook gets the line by reference and runs before the lookup, so whatever it leaves in the
    // line is what gets matched.
    table.OnBeforeCommandHandler = [](TPxCommandHandlers&, std::string& line, TPxContext*) {
      if (line == "ALIAS") line = "NOOP";
    };
    table.OnCommandHandlersException = [this](const std::string&, TPxContext*) {
      ++HookExceptions;
    };
  }
};

// One conversation on a connection of its own. Expect must hold at least one entry, since the test
// looks at its last element to decide how to finish.
struct DialogueCase {
  const char* Name;
  std::vector<std::string> Send;
  std::vector<std::string> Expect;  // "<closed>" for a closed connection
};

}  // namespace

TEST(PxCmdTCPServer, CommandTableRules) {
  const std::vector<DialogueCase> cases = {
      {"word matched without regard to case", {"noop", "NoOp x"}, {"200 OK", "200 OK"}},
      {"two-word entry before its prefix",
       {"list active a.*", "LIST x"},
       {"215 active:a.*", "215 list:x"}},
      {"word must end at the delimiter", {"NOOPX"}, {"400 Unknown Command"}},
      {"unknown word", {"BOGUS 1 2"}, {"400 Unknown Command"}},
      {"parameters parsed, runs of blanks", {"WORDS a  b c"}, {"200 3|a|b|c"}},
      {"unparsed parameters kept", {"RAW  x  y "}, {"200 [ x  y ]"}},
      {"exception answered with its message", {"FAIL", "NOOP"}, {"500 it broke", "200 OK"}},
      {"handler's own exception code", {"FAILOWN"}, {"451 own code"}},
      {"no second reply once one was sent", {"EARLY", "NOOP"}, {"150 sent at once", "200 OK"}},
      {"suppressed reply", {"QUIET", "NOOP"}, {"200 OK"}},
      {"response as a dot-stuffed block", {"CAPA"}, {"211 list follows", "ONE", "..dotted", "."}},
      {"empty response sent with its flag", {"EMPTYLIST"}, {"211 nothing follows", "."}},
      {"multi-line RFC reply", {"MULTI"}, {"250-first", "250 second"}},
      {"missing text filled from the reply texts", {"NOTHERE"}, {"502 Not implemented here"}},
      {"line breaks stay inside their reply line", {"INJECT"}, {"250 one  200 forged"}},
      {"line breaks cannot end a response early",
       {"SMUGGLE"},
       {"211 r", "body", "..", "NOOP", "end", "."}},
      {"before hook rewrites the line", {"ALIAS"}, {"200 OK"}},
      {"empty lines are not dispatched", {"", "", "NOOP"}, {"200 OK"}},
      {"HELP lists the visible words",
       {"HELP"},
       {"100 Help follows", "NOOP", "LIST ACTIVE", "LIST", "WORDS", "RAW", "FAIL", "FAILOWN",
        "EARLY", "QUIET", "CAPA", "EMPTYLIST", "MULTI", "INJECT", "SMUGGLE", "NOTHERE", "QUIT",
        "HELP", "."}},
      {"disconnect flag closes after the reply", {"QUIT"}, {"221 bye", "<closed>"}},
  };
  // One server serves all the cases, so the exception count adds up over the whole table, while
  // each case starts on a fresh connection with its own greeting.
  RulesServer server;
  server.SetActive(true);
  for (const DialogueCase& item : cases) {
    SCOPED_TRACE(item.Name);
    LineClient client("127.0.0.1", server.Port());
    ASSERT_EQ(client.ReadLine(), "220 rules ready");
    // All lines are sent before the first answer is read, so a case with several commands also
    // checks that waiting commands are answered one by one and in order.
    for (const std::string& line : item.Send) client.SendLine(line);
    for (const std::string& expected : item.Expect) EXPECT_EQ(client.ReadLine(), expected);
    // Nothing more than expected came (unless the server closed).
    if (item.Expect.back() != "<closed>") {
      // A surplus line from the case would be read here in place of this answer, which shows it
      // without waiting for a time-out.
      client.SendLine("NOOP");
      EXPECT_EQ(client.ReadLine(), "200 OK");
    }
  }
  // FAIL and FAILOWN run once each; an exception with its own reply code reaches the hook like the
  // other.
  EXPECT_EQ(server.HookExceptions, 2);
}

TEST(PxCmdTCPServer, EmptiedGreetingSendsNothing) {
  RulesServer server;
  server.Greeting().Clear();
  server.SetActive(true);
  LineClient client("127.0.0.1", server.Port());
  client.SendLine("NOOP");
  EXPECT_EQ(client.ReadLine(), "200 OK");  // the first line is the reply, not a greeting
}

namespace {
// A ReadCommandLine that, like a polling reader, gives an empty line when nothing is waiting.
class PollingServer : public RulesServer {
 public:
  ~PollingServer() override { StopOnDestroy(); }
  std::atomic<int> Reads{0};

 protected:
  // Waits briefly for data and gives an empty line if none came. Once something is buffered, the
  // inherited method reads the whole line, so a command is never returned in part.
  std::string ReadCommandLine(TPxContext* context) override {
    ++Reads;
    TPxIOHandler* io = context->Connection()->IOHandler();
    io->CheckForDataOnSource(1);
    if (io->InputBufferIsEmpty()) return {};
    return RulesServer::ReadCommandLine(context);
  }
};
}  // namespace

TEST(PxCmdTCPServer, EmptyCommandLineWaitsForInputInsteadOfPolling) {
  PollingServer server;
  server.SetActive(true);
  LineClient client("127.0.0.1", server.Port());
  ASSERT_EQ(client.ReadLine(), "220 rules ready");
  // The client stays silent here, so the server gets only empty lines and has to wait for input by
  // itself between reads. The NOOP afterwards shows that this wait ends when data arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LE(server.Reads.load(), 5);  // a busy loop would have read hundreds of times
  client.SendLine("NOOP");
  EXPECT_EQ(client.ReadLine(), "200 OK");
}

TEST(PxCmdTCPServer, MaxConnectionsAnsweredWithTheReply) {
  RulesServer server;
  server.SetMaxConnections(2);
  server.SetActive(true);
  LineClient first("127.0.0.1", server.Port());
  LineClient second("127.0.0.1", server.Port());
  // Reading both greetings first makes sure that the two places are taken before the third client
  // connects.
  ASSERT_EQ(first.ReadLine(), "220 rules ready");
  ASSERT_EQ(second.ReadLine(), "220 rules ready");
  LineClient third("127.0.0.1", server.Port());
  EXPECT_EQ(third.ReadLine(), "300 Too many connections. Try again later.");
  EXPECT_TRUE(third.WaitClosed());
  first.SendLine("QUIT");
  EXPECT_EQ(first.ReadLine(), "221 bye");
  EXPECT_TRUE(first.WaitClosed());
  // Once a connection has gone, a new one is served again.
  ASSERT_TRUE(WaitUntil([&] { return server.Contexts().Count() == 1; }));
  LineClient fourth("127.0.0.1", server.Port());
  EXPECT_EQ(fourth.ReadLine(), "220 rules ready");
}

TEST(PxCmdTCPServer, OverlongLineIsRefusedAndTheConnectionGoesOn) {
  RulesServer server;
  server.SetActive(true);
  LineClient other("127.0.0.1", server.Port());
  ASSERT_EQ(other.ReadLine(), "220 rules ready");
  LineClient flooding("127.0.0.1", server.Port());
  ASSERT_EQ(flooding.ReadLine(), "220 rules ready");
  // The 10 MiB are sent from a thread of their own, so that this one can read the refusal and talk
  // on the other connection while the flood may still be under way.
  std::thread sender([&] { flooding.Send(std::string(10 * 1024 * 1024, 'x') + "\r\n"); });
  EXPECT_EQ(flooding.ReadLine(20000), "500 Maximum line length exceeded.");
  other.SendLine("NOOP");  // the others are served meanwhile
  EXPECT_EQ(other.ReadLine(), "200 OK");
  // The sender must be done before the next command goes out on the same socket, or NOOP could
  // land in the middle of the long line.
  sender.join();
  flooding.SendLine("NOOP");  // the rest of the long line was skipped, not taken as commands
  EXPECT_EQ(flooding.ReadLine(20000), "200 OK");
}

namespace {
// A command server whose BIG command answers with more than the socket buffers hold.
class IdleServer : public RulesServer {
 public:
  ~IdleServer() override { StopOnDestroy(); }

 protected:
  // The inherited table is built first, so NOOP and the other commands work here too and BIG is
  // added behind them.
  void InitializeCommandHandlers() override {
    RulesServer::InitializeCommandHandlers();
    CommandHandlers().Add("BIG", [](TPxCommand& c) {
      // The 32 MiB are written from inside the handler, before its reply. With a client that does
      // not read, the connection's thread is held in this write.
      c.Context()->Connection()->IOHandler()->Write(std::string(32 << 20, 'b'));
      c.Reply().SetReply(200, "sent");
    });
  }
};
}  // namespace

// With an idle time-out a client that goes silent (before a command, or in the middle of one)
// and a client that never reads its answer lose their connection, and their threads end; a
// client that keeps talking is served. Without one (the default) a silent client stays.
TEST(PxCmdTCPServer, IdleTimeoutFreesSilentAndNonReadingClients) {
  IdleServer server;
  EXPECT_EQ(server.IdleTimeout(), 0);
  // Long enough beside the talking client's 100 ms pauses that a loaded machine (or a
  // ThreadSanitizer build) does not make it look idle; the others are cut after it.
  server.SetIdleTimeout(1000);
  server.SetActive(true);
  LineClient silent("127.0.0.1", server.Port());
  ASSERT_EQ(silent.ReadLine(), "220 rules ready");
  LineClient partial("127.0.0.1", server.Port());
  ASSERT_EQ(partial.ReadLine(), "220 rules ready");
  // Bytes without a line break: the server has received something but has no complete command, so
  // its wait for the rest of the line must be limited too.
  partial.Send("NOO");
  LineClient deaf;
  // A small receive buffer on the client's side leaves most of BIG's answer unsent. This client
  // reads nothing at all, not even its greeting.
  const int small = 4096;
  ASSERT_TRUE(deaf.Connect("127.0.0.1", server.Port()));
  ::setsockopt(deaf.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  deaf.SendLine("BIG");
  LineClient talking("127.0.0.1", server.Port());
  ASSERT_EQ(talking.ReadLine(), "220 rules ready");
  const auto start = std::chrono::steady_clock::now();
  // Twenty pauses of 100 ms take at least 2 seconds, twice the time-out, while each single pause
  // is only a tenth of it. The talking client thus outlives the limit only if every command starts
  // the idle time anew.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    talking.SendLine("NOOP");
    ASSERT_EQ(talking.ReadLine(), "200 OK");
  }
  EXPECT_TRUE(silent.WaitClosed());
  EXPECT_TRUE(partial.WaitClosed());
  // The one context left is the talking client's. The count is also how the end of the deaf client
  // is noticed, since the test never reads from that connection.
  EXPECT_TRUE(WaitUntil([&] { return server.Contexts().Count() == 1; }, std::chrono::seconds(10)))
      << server.Contexts().Count() << " connections still held";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  talking.SendLine("NOOP");
  EXPECT_EQ(talking.ReadLine(), "200 OK");

  RulesServer patient;
  patient.SetActive(true);
  LineClient quiet("127.0.0.1", patient.Port());
  ASSERT_EQ(quiet.ReadLine(), "220 rules ready");
  // False is the wanted result: 800 ms pass without the server closing the connection.
  EXPECT_FALSE(quiet.WaitClosed(800));
  quiet.SendLine("NOOP");
  EXPECT_EQ(quiet.ReadLine(), "200 OK");
}

TEST(PxCmdTCPServer, PythonClientDialogue) {
  RulesServer server;
  server.SetActive(true);
  // smtplib reads RFC replies (multi-line included) the way every line client does.
  const std::string script = R"(
import smtplib, socket, sys
port = int(sys.argv[1])
s = smtplib.SMTP()
code, msg = s.connect('127.0.0.1', port)
print(code, msg.decode())
print(*s.docmd('NOOP'))
code, msg = s.docmd('MULTI')
print(code, msg.decode().replace('\n', '/'))
print(*s.docmd('bogus'))
print(*s.docmd('FAIL'))
code, msg = s.docmd('QUIT')
print(code, msg.decode())
s.close()
c = socket.create_connection(('127.0.0.1', port))
f = c.makefile('rwb')
f.readline()
f.write(b'CAPA\r\n'); f.flush()
print('|'.join(f.readline().decode().strip() for _ in range(4)))
)";
  // The script talks to the port given as its argument. It uses smtplib for the replies, then a
  // plain socket for CAPA, because a block closed by a dot is not part of a reply that docmd would
  // read.
  PxTest::ProcessResult result = PxTest::RunPython(script, {std::to_string(server.Port())});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  // The b'' forms come from printing docmd's result as it is, a code and a bytes object. Lines
  // without them were decoded by the script, which also turns the line break that smtplib puts
  // between "first" and "second" into a slash.
  EXPECT_EQ(result.Out,
            "220 rules ready\n"
            "200 b'OK'\n"
            "250 first/second\n"
            "400 b'Unknown Command'\n"
            "500 b'it broke'\n"
            "221 bye\n"
            "211 list follows|ONE|..dotted|.\n");
}

TEST(PxCmdTCPServer, EchoServerUnderLoad) {
  // Taken before the server exists and compared after the inner block has destroyed it, so a
  // connection thread left behind shows up as a difference.
  int threadsBefore = PxTest::ThreadCount();
  constexpr int Clients = 200;
  constexpr int Lines = 1000;
  constexpr int Batch = 50;
  std::atomic<int> echoed{0};
  std::atomic<int> failures{0};
  {
    PxEcho::TPxLineEchoServer server;
    TPxSocketHandle& binding = server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    server.SetDefaultPort(0);
    server.SetActive(true);
    // Default port 0 leaves the choice to the system, so the number can be read only after
    // activation. The client threads capture this variable by reference, and it outlives them
    // because they are joined inside the same block.
    std::uint16_t port = binding.Port();
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
      // The client number is captured by value because the loop goes on changing it. Failures are
      // counted in an atomic and end only their own client; the sums are checked once all threads
      // are joined.
      clients.emplace_back([&, c] {
        LineClient client("127.0.0.1", port);
        if (client.ReadLine(30000) != "220 Praxo echo server ready") {
          ++failures;
          return;
        }
        // Each client sends 20 batches of 50 lines and reads a batch's echoes before sending the
        // next, so at most 50 lines per connection are unanswered. Client and line number in the
        // text reveal an echo that is lost, out of order or on the wrong connection.
        for (int first = 0; first < Lines; first += Batch) {
          std::string batch;
          for (int i = first; i < first + Batch; ++i) {
            batch += "client " + std::to_string(c) + " line " + std::to_string(i) + "\r\n";
          }
          if (!client.Send(batch)) {
            ++failures;
            return;
          }
          for (int i = first; i < first + Batch; ++i) {
            if (client.ReadLine(30000) !=
                "client " + std::to_string(c) + " line " + std::to_string(i)) {
              ++failures;
              return;
            }
            ++echoed;
          }
        }
        client.SendLine("QUIT");
        if (client.ReadLine(30000) != "221 Bye") ++failures;
      });
    }
    for (auto& thread : clients) thread.join();
    server.SetActive(false);
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(echoed, Clients * Lines);
  EXPECT_EQ(PxTest::ThreadCount(), threadsBefore);
}

// The command client, against a line server written with Python's socket module.
TEST(PxCmdTCPClient, DispatchesServerLinesOnItsListeningThread) {
  // The peer prints its port, sends four lines at once, copies the two answers it gets to its
  // standard output, and only then sends BYE. Its last readline keeps the connection open until
  // the client closes it.
  const std::string script = R"(
import socket, sys
listener = socket.create_server(('127.0.0.1', 0))
print(listener.getsockname()[1], flush=True)
listener.settimeout(20)
conn, _ = listener.accept()
conn.settimeout(20)
f = conn.makefile('rwb')
f.write(b'PING one\r\nhello there\r\nMYSTERY 42\r\nPING two\r\n'); f.flush()
for _ in range(2):
    sys.stdout.write(f.readline().decode()); sys.stdout.flush()
f.write(b'BYE now\r\n'); f.flush()
f.readline()
)";
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("server.py"), script);
  // The folder is declared before the process, so on leaving the test the process is ended first
  // and its script removed afterwards.
  PxTest::BackgroundProcess peer({PxTest::Python, dir.File("server.py")});
  // The socket is already listening when the script prints the port, so the client can connect as
  // soon as this line has arrived.
  int port = std::stoi(peer.ReadLine());

  TPxCmdTCPClient client;
  std::mutex lock;
  std::vector<std::string> seen;
  std::atomic<bool> byeHandled{false};
  std::thread::id callerThread = std::this_thread::get_id();
  std::atomic<bool> onCallerThread{false};
  // All handlers are in place before Connect, because the server sends its lines as soon as it has
  // accepted. They run on the listening thread, so the lock guards the list they share with the
  // test.
  client.CommandHandlers().Add("PING", [&](TPxCommand& c) {
    if (std::this_thread::get_id() == callerThread) onCallerThread = true;
    std::lock_guard guard(lock);
    seen.push_back("PING:" + c.Params()[0]);
    c.Context()->Connection()->IOHandler()->WriteLn("PONG " + c.Params()[0]);
  });
  // The server sends "hello there" in lower case; the client's table ignores case just as the
  // server's does.
  client.CommandHandlers().Add("HELLO", [&](TPxCommand& c) {
    std::lock_guard guard(lock);
    seen.push_back("HELLO:" + c.UnparsedParams());
  });
  client.CommandHandlers().Add("BYE", [&](TPxCommand&) {
    // The flag is set only after Disconnect has returned. If the call waited for its own thread to
    // end, the flag would stay false and the wait below would fail.
    client.Disconnect();  // from the listening thread: must not wait for itself
    byeHandled = true;
  });
  // An unmatched line arrives here whole, "MYSTERY 42", not split into a word and parameters.
  client.OnReplyUnknownCommand = [&](TPxContext*, const std::string& line) {
    std::lock_guard guard(lock);
    seen.push_back("UNKNOWN:" + line);
  };
  client.SetHost("127.0.0.1");
  client.SetPort(static_cast<std::uint16_t>(port));
  client.Connect();
  // The answers are checked through the peer's standard output, which proves that they crossed the
  // connection.
  EXPECT_EQ(peer.ReadLine(), "PONG one");
  EXPECT_EQ(peer.ReadLine(), "PONG two");
  ASSERT_TRUE(WaitUntil([&] { return byeHandled.load(); }));
  EXPECT_FALSE(onCallerThread);
  EXPECT_FALSE(client.Connected());
  std::lock_guard guard(lock);
  EXPECT_EQ(seen, (std::vector<std::string>{"PING:one", "HELLO:there", "UNKNOWN:MYSTERY 42",
                                            "PING:two"}));
}
