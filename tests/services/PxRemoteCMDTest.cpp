// The rexec and rsh clients and servers: request and answer bytes against raw Python peers, the
// back-channel and its checks, the server's bounds, and rsh-redone-rsh against the rsh server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Protocols/services/PxRSH.h"
#include "Protocols/services/PxRSHServer.h"
#include "Protocols/services/PxRexec.h"
#include "Protocols/services/PxRexecServer.h"
#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "PxXinetdPeer.h"
#include "core/PxIOHandler.h"
#include "system/PxException.h"

using namespace Praxo;

namespace {

// A raw server: listens, prints its port, reads one request, prints it as repr and then plays
// the answer the test names.
const char* const RawServer = R"(
import socket, sys, time
mode = sys.argv[1]
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
print(s.getsockname()[1], flush=True)
c, peer = s.accept(); c.settimeout(10)
request = b''
while request.count(b'\0') < 4:
    more = c.recv(4096)
    if not more: break
    request += more
print(repr(request), peer[1] < 1024, flush=True)
port = int(request.split(b'\0')[0])
def back(source_ip='127.0.0.1', source_port=0):
    b = socket.socket(); b.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    b.bind((source_ip, source_port)); b.connect(('127.0.0.1', port)); return b
if mode == 'ok':
    c.sendall(b'\0listing\n')
elif mode == 'error':
    c.sendall(b'\1Permission denied.\n')
elif mode == 'stderr':
    # A stranger first (another address; for rsh also a port outside 512..1023), then the
    # server from its own address: 1 MiB of error output just before both close.
    strangers = [back('127.0.0.2')] + ([back('127.0.0.1')] if sys.argv[2] == 'rsh' else [])
    e = back('127.0.0.1', 1000 if sys.argv[2] == 'rsh' else 0)
    for x in strangers:
        x.settimeout(5)
        assert x.recv(10) == b'', 'a stranger was heard'
    e.sendall(b'E' * (1 << 20))
    c.sendall(b'\0main output')
    e.close()
c.close()
print('done', flush=True)
)";

// Request is the line the script printed: the request bytes as a Python repr, then True when the
// client's source port was below 1024 and False otherwise. Result is the main output that Execute
// returned.
struct RawExchange {
  std::string Request;
  std::string Result;
};

// Runs one command against a fresh raw server. The script's lines have to be read in the order it
// prints them: the port, the request, then "done". The kind matters just in the "stderr" mode,
// where it decides which strangers connect and from which port the server calls back.
template <class TClient>
RawExchange Exchange(TClient& client, const std::string& mode, const std::string& kind) {
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("server.py"), RawServer);
  PxTest::BackgroundProcess server({PxTest::Python, dir.File("server.py"), mode, kind});
  client.SetHost("127.0.0.1");
  // The script prints its port after listen(), so waiting for this line also makes sure the
  // connection is not tried too early.
  client.SetPort(static_cast<std::uint16_t>(std::stoi(server.ReadLine())));
  client.SetReadTimeout(10000);
  RawExchange exchange;
  // The request line is printed before the answer goes out, but it can wait in the pipe: Execute
  // has to run first, because the script needs the client's request to get any further.
  exchange.Result = client.Execute("ls");
  exchange.Request = server.ReadLine();
  // A failed assert in the script, such as a stranger that received data, ends it before "done",
  // so a failure on the peer's side shows up here.
  EXPECT_EQ(server.ReadLine(), "done");
  return exchange;
}

}  // namespace

TEST(PxRemoteCMDClient, RequestAndAnswerBytes) {
  TPxRSH rsh;
  EXPECT_EQ(rsh.Port(), 514);
  EXPECT_TRUE(rsh.UseReservedPorts());
  EXPECT_TRUE(rsh.UseStdError());
  // Without a back-channel the port field is "0". That makes the whole request predictable, so it
  // can be compared byte for byte.
  rsh.SetUseStdError(false);
  rsh.SetClientUserName("a");
  rsh.SetHostUserName("b");
  RawExchange ok = Exchange(rsh, "ok", "rsh");
  EXPECT_EQ(ok.Request, "b'0\\x00a\\x00b\\x00ls\\x00' True");  // from a reserved port
  EXPECT_EQ(ok.Result, "listing\n");
  EXPECT_FALSE(rsh.ErrorReply());
  // The same client object runs again against a new server. The first byte of the answer, 1 in
  // place of 0, turns the text after it into ErrorMessage and leaves the result empty.
  RawExchange refused = Exchange(rsh, "error", "rsh");
  EXPECT_EQ(refused.Result, "");
  EXPECT_TRUE(rsh.ErrorReply());
  EXPECT_EQ(rsh.ErrorMessage(), "Permission denied.\n");

  TPxRexec rexec;
  EXPECT_EQ(rexec.Port(), 512);
  rexec.SetUseStdError(false);
  rexec.SetUsername("alice");
  rexec.SetPassword("pw");
  // The fields go out as port, user, password, command. False at the end means that this client,
  // unlike rsh, connected from a port of 1024 or above.
  EXPECT_EQ(Exchange(rexec, "ok", "rexec").Request, "b'0\\x00alice\\x00pw\\x00ls\\x00' False");
}

// The script connects to the announced port as a stranger before the real server does, and asserts
// that the stranger is closed without data. For rsh there is a second stranger, from the right
// address but a source port outside the reserved range, so address and port are both put to the
// test.
TEST(PxRemoteCMDClient, TheBackChannelHearsOnlyTheServerAndIsReadToItsEnd) {
  for (const std::string kind : {"rexec", "rsh"}) {
    TPxRexec rexec;
    TPxRSH rsh;
    // The checks below need just the common base, while Exchange is called with the concrete
    // client.
    TPxRemoteCMDClient& client = kind == "rsh" ? static_cast<TPxRemoteCMDClient&>(rsh) : rexec;
    RawExchange exchange =
        kind == "rsh" ? Exchange(rsh, "stderr", kind) : Exchange(rexec, "stderr", kind);
    EXPECT_EQ(exchange.Result, "main output") << kind;
    // 1u << 20 is 1048576, the full error text. The server closes both connections right after
    // sending, so a client that stopped reading the back-channel when the main one ended could
    // come up short.
    EXPECT_EQ(client.ErrorMessage().size(), 1u << 20) << kind;
    EXPECT_FALSE(client.ErrorReply());
    EXPECT_EQ(exchange.Request.substr(0, 2), "b'");
    // The request is a repr such as b'40001\x00..., so index 2 is the first digit of the port
    // field. A "0" there would mean that no back-channel was asked for.
    EXPECT_NE(exchange.Request.substr(2, 1), "0");  // a port was announced
  }
}

// NUL ends a field in the request, so a user name "al\0ice" would reach the server as user "al"
// and password "ice", with the rest shifted by one. The explicit lengths 6 and 5 keep the NUL
// inside the strings; built from the literal alone they would end at it.
TEST(PxRemoteCMDClient, AFieldHoldingNULRaisesBeforeConnecting) {
  TPxRexec rexec;
  rexec.SetHost("127.0.0.1");
  rexec.SetPort(PxTest::FreeLoopbackPort(SOCK_STREAM));  // nothing listens: no connect is tried
  rexec.SetUsername(std::string("al\0ice", 6));
  EXPECT_THROW(rexec.Execute("ls"), EPxException);
  rexec.SetUsername("alice");
  // The socket error is caught ahead of the general exception, so that a failed connect is not
  // mistaken for the field check. The port has no listener, which is what makes a connect attempt
  // visible as such an error.
  try {
    rexec.Execute(std::string("ls\0rm", 5));
    FAIL();
  } catch (const EPxSocketError&) {
    FAIL() << "connected before checking the fields";
  } catch (const EPxException& error) {
    EXPECT_STREQ(error.what(), "A field of the request holds a NUL character.");
  }
}

namespace {

// Collects what the servers' OnCommand handlers were given. The lock lets a handler add an entry
// from another thread while the test takes the list.
struct Heard {
  std::mutex Lock;
  std::vector<std::string> Commands;
  void Add(std::string text) {
    std::lock_guard guard(Lock);
    Commands.push_back(std::move(text));
  }
  // Moving the vector out leaves Commands empty, so each call returns just what was heard since
  // the one before. The tests rely on this when they check one server in several rounds.
  std::vector<std::string> Take() {
    std::lock_guard guard(Lock);
    return std::move(Commands);
  }
};

// Starts a server on a loopback port picked by the system and returns that port. Its handler
// answers "fail" with an error and other commands with "ran " and the command, so a client's
// output shows which path was taken.
template <class TServer>
std::uint16_t Start(TServer& server, Heard& heard) {
  server.OnCommand = [&server, &heard](TPxContext* context, TPxTCPClient* stdError,
                                       const std::string& one, const std::string& two,
                                       const std::string& command) {
    // An entry reads like "alice|pw|fail|stderr"; the last part is there just when the server
    // handed over a back-channel.
    heard.Add(one + "|" + two + "|" + command + (stdError ? "|stderr" : ""));
    if (command == "fail")
      server.SendError(context, stdError, "it failed\n");
    else
      server.SendResults(context, stdError, "ran " + command + "\n");
  };
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  // Port 0 asks the system for a free port, so the real number can be read from the binding only
  // once the server is active.
  server.SetDefaultPort(0);
  server.SetActive(true);
  return server.Bindings()[0].Port();
}

// Python sends each request from a source port of the kind given with a back-channel listener
// when the first field says "listen", and prints what came back on both channels.
const char* const RawClient = R"(
import socket, sys
port = int(sys.argv[1])
for source, request in zip(sys.argv[2::2], sys.argv[3::2]):
    request = request.encode('latin-1').replace(b'~', b'\0')
    if request.startswith(b'1MiB'): request = b'0\0' + b'x' * (1 << 20)
    listener = None
    if request.startswith(b'listen'):
        listener = socket.socket(); listener.bind(('127.0.0.1', 0)); listener.listen(1)
        request = str(listener.getsockname()[1]).encode() + request[6:]
    # 'r': a free port of 512..1023; '0': one the system picks (above 1023). Other tests running
    # at the same time use reserved ports too, so a port that binds but cannot connect (its
    # address pair taken) moves on to the next one.
    ports = list(range(600, 1000)) if source == 'r' else [0]
    for p in ports:
        c = socket.socket(); c.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            c.bind(('127.0.0.1', p)); c.connect(('127.0.0.1', port)); break
        except OSError:
            c.close()
            if p == ports[-1]: raise
    c.settimeout(10)
    try:
        c.sendall(request)
    except OSError:
        pass
    main = b''
    try:
        while True:
            more = c.recv(4096)
            if not more: break
            main += more
    except OSError:
        pass  # closed with the request unread: a reset
    err = b''
    if listener:
        listener.settimeout(1)
        try:
            e, peer = listener.accept()
            while True:
                more = e.recv(4096)
                if not more: break
                err += more
            err += b' from reserved' if peer[1] < 1024 else b''
        except socket.timeout:
            err = b'<none>'
    print(repr(main), repr(err), flush=True)
)";

// Splits at newlines and drops whatever follows the last one: "a\nb\nc" gives "a" and "b". The
// script ends each result with a newline, so a complete run loses nothing.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

}  // namespace

TEST(PxRemoteCMDServer, RequestsAndTheirBounds) {
  TPxRexecServer rexec;
  // This has to be checked before Start, which sets the default port to 0.
  EXPECT_EQ(rexec.DefaultPort(), 512);
  Heard heard;
  const std::uint16_t port = Start(rexec, heard);
  // The arguments after the port are pairs of source port kind and request, with "~" standing for
  // NUL. The script sends them one after another and prints one line for each, so the expected
  // lines follow the order of the requests.
  PxTest::ProcessResult python = PxTest::RunPython(
      RawClient, {std::to_string(port),
                  "0", "0~alice~pw~ls~",           // no back-channel
                  "0", "listen~alice~pw~fail~",    // the error text on the back-channel
                  "0", "x1~bob~pw~date~",          // not a number: no back-channel
                  "0", "70000~bob~pw~date~",       // no such port: closed, no command
                  "0", "123456~bob~pw~date~",      // more than five digits
                  "0", "1MiB",                     // a field without its NUL
                  "0", "0~" + std::string(1025, 'u') + "~pw~ls~"});  // a user name of 1025
  // A line holds the main answer and then the back-channel text. With a back-channel the error
  // splits up: the byte 1 goes to the main connection and the text to the other. A refused request
  // shows as b'' b'', whether the server closed or reset the connection.
  EXPECT_EQ(Lines(python.Out),
            (std::vector<std::string>{"b'\\x00ran ls\\n' b''", "b'\\x01' b'it failed\\n'",
                                      "b'\\x00ran date\\n' b''", "b'' b''", "b'' b''",
                                      "b'' b''", "b'' b''"}))
      << python.Err;
  // Three of the seven requests reach the handler. The other four were dropped before it, so their
  // empty answers do not come from a command that ran.
  EXPECT_EQ(heard.Take(), (std::vector<std::string>{"alice|pw|ls", "alice|pw|fail|stderr",
                                                    "bob|pw|date"}));
  // A command longer than MaxCommandLength is not taken.
  rexec.SetMaxCommandLength(10);
  // The new limit applies to a server that is already running. 11 characters are refused and
  // exactly 10 pass, so the limit is inclusive and the closing NUL does not count.
  python = PxTest::RunPython(RawClient, {std::to_string(port), "0", "0~a~b~" +
                                         std::string(11, 'c') + "~", "0", "0~a~b~cccccccccc~"});
  EXPECT_EQ(Lines(python.Out), (std::vector<std::string>{"b'' b''", "b'\\x00ran cccccccccc\\n' b''"}))
      << python.Err;
}

// The "r" requests bind a source port from 600 to 999, which normally takes root rights on Linux.
// The default port is read before Start changes it.
TEST(PxRemoteCMDServer, RshHearsOnlyReservedPorts) {
  TPxRSHServer rsh;
  EXPECT_EQ(rsh.DefaultPort(), 514);
  EXPECT_TRUE(rsh.ForcePortsInRange());
  Heard heard;
  const std::uint16_t port = Start(rsh, heard);
  PxTest::ProcessResult python = PxTest::RunPython(
      RawClient, {std::to_string(port),
                  "0", "0~a~b~ls~",               // from a port outside 512..1023
                  "r", "40001~a~b~ls~",           // a back-channel port outside the range
                  "r", "0~a~b~ls~",
                  "r", "listen~a~b~fail~"});     // listener ports are high: refused
  EXPECT_EQ(Lines(python.Out), (std::vector<std::string>{"b'' b''", "b'' b''",
                                                         "b'\\x00ran ls\\n' b''",
                                                         "b'' b'<none>'"}))
      << python.Err;
  EXPECT_EQ(heard.Take(), (std::vector<std::string>{"a|b|ls"}));
  // Without the check the back-channel is opened, from a reserved port.
  rsh.SetForcePortsInRange(false);
  // Both ports are now outside the range and still accepted. The script adds " from reserved" when
  // the call back comes from a port below 1024, and it follows the newline that ends the error
  // text.
  python = PxTest::RunPython(RawClient, {std::to_string(port), "0", "listen~a~b~fail~"});
  EXPECT_EQ(python.Out, "b'\\x01' b'it failed\\n from reserved'\n") << python.Err;
}

// Both servers write to one Heard. The commands run one after another, so the order of its entries
// is fixed.
TEST(PxRemoteCMD, OurClientsAgainstOurServers) {
  TPxRexecServer rexecServer;
  TPxRSHServer rshServer;
  Heard heard;
  TPxRexec rexec;
  rexec.SetHost("127.0.0.1");
  rexec.SetPort(Start(rexecServer, heard));
  rexec.SetUsername("alice");
  rexec.SetPassword("secret");
  EXPECT_EQ(rexec.Execute("uptime"), "ran uptime\n");
  EXPECT_EQ(rexec.Execute("fail"), "");
  EXPECT_TRUE(rexec.ErrorReply());
  EXPECT_EQ(rexec.ErrorMessage(), "it failed\n");
  TPxRSH rsh;
  rsh.SetHost("127.0.0.1");
  rsh.SetPort(Start(rshServer, heard));
  rsh.SetClientUserName("carol");
  rsh.SetHostUserName("dave");
  // The rsh server still has its port check on, so this answer also shows that the client's own
  // connection and its back-channel port both lie in the range.
  EXPECT_EQ(rsh.Execute("fail"), "");
  EXPECT_EQ(rsh.ErrorMessage(), "it failed\n");
  EXPECT_EQ(heard.Take(),
            (std::vector<std::string>{"alice|secret|uptime|stderr", "alice|secret|fail|stderr",
                                      "carol|dave|fail|stderr"}));
}

TEST(PxRSHServer, AnswersRshRedoneRsh) {
  TPxRSHServer server;
  Heard heard;
  const std::uint16_t port = Start(server, heard);
  // The client joins "echo" and "hi" with a space, so the handler gets one command.
  PxTest::ProcessResult rsh = PxTest::RunProcess(
      {"rsh-redone-rsh", "-p", std::to_string(port), "-l", "dave", "127.0.0.1", "echo", "hi"}, {},
      std::chrono::seconds(20));
  EXPECT_EQ(rsh.Out, "ran echo hi\n") << rsh.Err;
  const std::vector<std::string> commands = heard.Take();
  // Stops the test before commands[0] is read from an empty list.
  ASSERT_EQ(commands.size(), 1u);
  // The first field is the local user running the test and differs between machines, so the
  // comparison starts at the first "|": "root|dave|echo hi|stderr" is cut to "|dave|echo
  // hi|stderr".
  EXPECT_EQ(commands[0].substr(commands[0].find('|')), "|dave|echo hi|stderr");
  // The same as nobody: the client user it names is its own.
  rsh = PxTest::RunProcess({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                            "rsh-redone-rsh", "-p", std::to_string(port), "-l", "dave",
                            "127.0.0.1", "echo", "hi"},
                           {}, std::chrono::seconds(20));
  EXPECT_EQ(rsh.Out, "ran echo hi\n") << rsh.Err;
  EXPECT_EQ(heard.Take(), (std::vector<std::string>{"nobody|dave|echo hi|stderr"}));
}


namespace {

// in.rexecd and in.rshd run by xinetd in a mount namespace of their own, where /etc/passwd,
// /etc/shadow and /etc/group are copies holding a test user (password "secret") whose .rhosts
// lets root of 127.0.0.1 in.
class RemoteDaemons {
 public:
  // The account files have to be complete before xinetd starts, because the bind mounts put them
  // in place just ahead of it. Reading /etc/shadow, changing owners and mounting need root.
  RemoteDaemons() {
    ::chmod(FDir.Path().c_str(), 0755);
    const std::string home = FDir.File("home");
    ::mkdir(home.c_str(), 0755);
    // The "x" in the password field sends the lookup to the shadow copy, where the hash is.
    PxTest::WriteFile(FDir.File("passwd"), PxTest::ReadFile("/etc/passwd") + User + ":x:" +
                                               Uid + ":" + Uid + "::" + home + ":/bin/sh\n");
    PxTest::WriteFile(FDir.File("group"), PxTest::ReadFile("/etc/group") + User + ":x:" + Uid + ":\n");
    PxTest::ProcessResult hash = PxTest::RunProcess({"openssl", "passwd", "-6", "secret"});
    // The hash is cut at its newline, which would otherwise break the shadow entry in two.
    std::string crypted = hash.Out.substr(0, hash.Out.find('\n'));
    PxTest::WriteFile(FDir.File("shadow"), PxTest::ReadFile("/etc/shadow") + User + ":" +
                                               crypted + ":19000:0:99999:7:::\n");
    ::chmod(FDir.File("shadow").c_str(), 0640);
    // Each line names a host and a user on it. The file is then given to the test user with mode
    // 0600, since a .rhosts file that belongs to someone else or that others can write to is
    // normally ignored.
    PxTest::WriteFile(home + "/.rhosts", "127.0.0.1 root\nlocalhost root\n");
    ::chown(home.c_str(), 4242, 4242);
    ::chown((home + "/.rhosts").c_str(), 4242, 4242);
    ::chmod((home + "/.rhosts").c_str(), 0600);
    // Gives "mount --bind <dir>/passwd /etc/passwd && " and so on. Through the && a failed mount
    // keeps xinetd from starting with the real account files; the private namespace keeps the
    // mounts away from the rest of the system.
    std::string mounts;
    for (const char* file : {"passwd", "shadow", "group"})
      mounts += std::string("mount --bind ") + FDir.File(file) + " /etc/" + file + " && ";
    FXinetd = std::make_unique<PxServicesTest::XinetdPeer>(
        std::vector<PxServicesTest::XinetdService>{
            {"exec", PxServicesTest::ProgramService("/usr/sbin/in.rexecd", "", "root"), false},
            {"shell", PxServicesTest::ProgramService("/usr/sbin/in.rshd", "", "root"), false}},
        std::vector<std::string>{"unshare", "-m", "--propagation", "private", "sh", "-c",
                                 mounts + "exec \"$0\" \"$@\""});
  }
  std::uint16_t Port(const std::string& name) const { return FXinetd->Port(name); }

  static constexpr const char* User = "praxotest";
  // The chown calls use the same number as a literal, so the two have to change together.
  static constexpr const char* Uid = "4242";

 private:
  PxTest::TempDir FDir;
  // Declared after FDir and so destroyed before it: the peer goes away while its files still
  // exist. A pointer, because it can be built only when the constructor has written those files.
  std::unique_ptr<PxServicesTest::XinetdPeer> FXinetd;
};

}  // namespace

TEST(PxRemoteCMDPeers, OurClientsAgainstInRexecdAndInRshd) {
  RemoteDaemons daemons;
  TPxRexec rexec;
  rexec.SetHost("127.0.0.1");
  rexec.SetPort(daemons.Port("exec"));
  rexec.SetReadTimeout(10000);
  rexec.SetUsername(RemoteDaemons::User);
  rexec.SetPassword("secret");
  // id -un shows that the daemon switched to the test user, and "err" missing here shows that the
  // two streams stay apart.
  EXPECT_EQ(rexec.Execute("echo out; echo err >&2; id -un"), "out\npraxotest\n");
  EXPECT_FALSE(rexec.ErrorReply());
  EXPECT_EQ(rexec.ErrorMessage(), "err\n");
  // A wrong password gets no output: the daemon refuses (or drops) the request.
  rexec.SetPassword("wrong");
  // The starting text does not contain "out", and neither an exception nor an empty result adds
  // it, so both forms of refusal pass.
  std::string refused = "not run";
  try {
    refused = rexec.Execute("echo out");
  } catch (const std::exception&) {
    refused.clear();
  }
  EXPECT_EQ(refused.find("out"), std::string::npos);

  TPxRSH rsh;
  rsh.SetHost("127.0.0.1");
  rsh.SetPort(daemons.Port("shell"));
  rsh.SetReadTimeout(10000);
  rsh.SetClientUserName("root");
  rsh.SetHostUserName(RemoteDaemons::User);
  // No password is involved here: the daemon lets the user in through the .rhosts entry for root
  // at 127.0.0.1.
  EXPECT_EQ(rsh.Execute("echo out; echo err >&2"), "out\n");
  EXPECT_FALSE(rsh.ErrorReply());
  EXPECT_EQ(rsh.ErrorMessage(), "err\n");
}
