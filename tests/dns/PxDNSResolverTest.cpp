// The resolver against a scripted name server on loopback: reply checks, errors and texts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "Protocols/dns/PxDNSResolver.h"
#include "Protocols/dns/PxDNSServer.h"
#include "PxDNSTestZone.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"

using namespace Praxo;

namespace {

// The port stays 0 in the zeroed address, so bind has the kernel pick a free one, and PortOf reads
// it back. The descriptor belongs to the caller, who closes it.
int BoundUDPSocket() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

// Works for UDP and TCP sockets alike, as long as the socket is already bound. The port comes in
// network byte order and is returned in host order, ready for SetPort.
std::uint16_t PortOf(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

// The question section of a query: from offset 12 to the end of its first question.
TPxBytes QuestionOf(const TPxBytes& query) {
  // Steps from label to label by their length bytes up to the zero byte that ends the name; p + 5
  // then takes in that byte, the type and the class. For example.com the zero byte is at 12 + 8 +
  // 4 = 24, so the question is bytes 12 to 28. The query must hold a whole, uncompressed question.
  std::size_t p = 12;
  while (p < query.size() && query[p] != 0) p += std::size_t(query[p]) + 1;
  return TPxBytes(query.begin() + 12, query.begin() + std::ptrdiff_t(p + 5));
}

// One scripted reply. BuildReply takes Build first, then Raw, and only without both puts a reply
// together from the other fields. FromOtherPort is separate: it chooses the sending socket for all
// three kinds.
struct TReply {
  std::uint16_t IDDelta = 0;  // added to the query's ID
  // Goes into the low four bits of the flags, so it must stay within 0 to 15.
  int RCode = 0;
  std::vector<std::array<std::uint8_t, 4>> Addresses;
  TPxBytes Question;  // empty: the query's own
  bool FromOtherPort = false;
  TPxBytes Raw;  // sent as it is when not empty
  std::function<TPxBytes(const TPxBytes& query)> Build;  // the reply to a query, when set
};

using TAddresses = std::vector<std::array<std::uint8_t, 4>>;

// Leaves Raw and Build empty, so BuildReply assembles the reply from the fields given here.
TReply R(std::uint16_t idDelta, int rcode, TAddresses addresses, TPxBytes question = {},
         bool fromOtherPort = false) {
  TReply r;
  r.IDDelta = idDelta;
  r.RCode = rcode;
  r.Addresses = std::move(addresses);
  r.Question = std::move(question);
  r.FromOtherPort = fromOtherPort;
  return r;
}

TPxBytes BuildReply(const TPxBytes& query, const TReply& r) {
  if (r.Build) return r.Build(query);
  if (!r.Raw.empty()) return r.Raw;
  // The sum is cut to 16 bits, so a delta of 1 on ID 0xFFFF gives 0, and a delta that isn't 0
  // gives an ID other than the query's.
  std::uint16_t id = static_cast<std::uint16_t>(((query[0] << 8) | query[1]) + r.IDDelta);
  // 0x81 marks a response and sets recursion desired; 0x80 with the code sets recursion available,
  // so RCode 3 gives 0x83. The answer count fills only the low byte, which limits a reply to 255
  // addresses.
  TPxBytes out = {std::uint8_t(id >> 8), std::uint8_t(id), 0x81, std::uint8_t(0x80 | r.RCode),
                  0, 1, 0, std::uint8_t(r.Addresses.size()), 0, 0, 0, 0};
  TPxBytes question = r.Question.empty() ? QuestionOf(query) : r.Question;
  out.insert(out.end(), question.begin(), question.end());
  for (const auto& a : r.Addresses) {
    // The owner is a pointer to offset 12, the name in this reply's own question, so a reply with
    // another question also carries records of that other name. Then come type A, class IN, a TTL
    // of 60 seconds and the length 4.
    for (int v : {0xC0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4}) out.push_back(std::uint8_t(v));
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

// A name server that answers each query with the scripted replies, in order.
class TScriptedServer {
 public:
  // Both sockets are bound before the thread starts, so Port() is valid once the constructor
  // returns, and a query sent at once waits in the socket's buffer.
  explicit TScriptedServer(std::vector<TReply> script)
      : FScript(std::move(script)), FSocket(BoundUDPSocket()), FOther(BoundUDPSocket()) {
    FThread = std::thread([this] { Run(); });
  }
  // The thread must be joined before the sockets are closed, or it could still poll or send on a
  // closed descriptor. Run looks at FStop at least every 50 ms while idle, which keeps the join
  // short.
  ~TScriptedServer() {
    FStop = true;
    FThread.join();
    close(FSocket);
    close(FOther);
  }
  std::uint16_t Port() const { return PortOf(FSocket); }
  int Queries() const { return FQueries; }
  // The source port and ID of each query received.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> Seen() {
    std::lock_guard lock(FSeenLock);
    return FSeen;
  }

 private:
  // Runs on FThread. A query is recorded before its replies go out, so a test whose lookup has
  // returned an answer finds that query in Seen() and Queries().
  void Run() {
    while (!FStop) {
      pollfd pfd{FSocket, POLLIN, 0};
      // The time limit exists for FStop: a poll without one would leave the destructor waiting in
      // join when no more queries come.
      if (poll(&pfd, 1, 50) <= 0) continue;
      TPxBytes query(512);
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      ssize_t n = recvfrom(FSocket, query.data(), query.size(), 0,
                           reinterpret_cast<sockaddr*>(&peer), &len);
      // Anything shorter than a DNS header gets no reply and isn't counted; the ID and the
      // question can then be read without further checks of the header's length.
      if (n < 12) continue;
      query.resize(std::size_t(n));
      {
        // The lock is held just for this entry and not during the replies and their pauses, so
        // Seen() doesn't have to wait for a whole script.
        std::lock_guard lock(FSeenLock);
        FSeen.emplace_back(ntohs(peer.sin_port), std::uint16_t((query[0] << 8) | query[1]));
      }
      ++FQueries;
      // An empty script means silence: the query is still recorded and counted, but nothing is
      // sent.
      for (const TReply& r : FScript) {
        TPxBytes reply = BuildReply(query, r);
        // FOther is bound to the same address but another port, so its replies reach the client
        // from a port it never asked.
        sendto(r.FromOtherPort ? FOther : FSocket, reply.data(), reply.size(), 0,
               reinterpret_cast<sockaddr*>(&peer), len);
        // Spaces the replies so that the client meets them one by one in script order. Queries
        // that arrive meanwhile wait in the socket's buffer.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  std::vector<TReply> FScript;
  int FSocket;
  int FOther;
  std::atomic<bool> FStop{false};
  std::atomic<int> FQueries{0};
  std::mutex FSeenLock;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> FSeen;
  std::thread FThread;
};

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
// connection into an error; without it SIGPIPE would end the whole test process. On an error the
// rest is dropped silently, since a client may go at any time.
void SendAllTo(int fd, const TPxBytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += std::size_t(n);
  }
}

// A message with its 2-byte length in front, as TCP carries it.
TPxBytes Framed(const TPxBytes& message) {
  // The length is big-endian and doesn't count itself: 300 bytes are announced as 1, 44. A message
  // can therefore have at most 65,535 bytes.
  TPxBytes out = {std::uint8_t(message.size() >> 8), std::uint8_t(message.size())};
  out.insert(out.end(), message.begin(), message.end());
  return out;
}

// A name server over TCP on a given port: each connection's query goes to the handler, which
// writes what it likes (and returns soon once stop is set); then the connection is closed.
class TScriptedTCPServer {
 public:
  using THandler = std::function<void(int fd, const TPxBytes& query, const std::atomic<bool>& stop)>;
  // Port 0 lets the kernel choose; any other port may be taken. In that case FListening stays
  // false and no thread starts, so the caller must ask Listening() before relying on the server.
  TScriptedTCPServer(std::uint16_t port, THandler handler) : FHandler(std::move(handler)) {
    FListener = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Lets bind succeed on a port that still has old connections in TIME_WAIT from an earlier
    // server.
    setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    FListening = bind(FListener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                 listen(FListener, 8) == 0;
    if (FListening) FThread = std::thread([this] { Run(); });
  }
  // FThread was started only if the server listens, hence the joinable check. The join also waits
  // for a handler that is still running, which is why handlers are given FStop to watch.
  ~TScriptedTCPServer() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    close(FListener);
  }
  bool Listening() const { return FListening; }
  std::uint16_t Port() const { return PortOf(FListener); }
  int Connections() const { return FConnections; }

 private:
  // Reads exactly count bytes within two seconds.
  static bool ReadExactly(int fd, std::uint8_t* data, std::size_t count) {
    // The two seconds cover the whole count and not each recv, so a client that sends byte by byte
    // can't stretch them. A connection closed early returns false, and a count of 0 returns true
    // at once.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (count > 0 && std::chrono::steady_clock::now() < until) {
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) continue;
      ssize_t n = recv(fd, data, count, 0);
      if (n <= 0) return false;
      data += n;
      count -= std::size_t(n);
    }
    return count == 0;
  }
  // Serves one connection at a time on FThread; others wait in the listen queue until the handler
  // returns.
  void Run() {
    while (!FStop) {
      pollfd pfd{FListener, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) continue;
      int fd = accept(FListener, nullptr, nullptr);
      if (fd < 0) continue;
      // Counted on accept, before anything is read, so a client that connects and sends nothing
      // counts as well.
      ++FConnections;
      std::uint8_t length[2];
      if (ReadExactly(fd, length, 2)) {
        TPxBytes query(std::size_t((length[0] << 8) | length[1]));
        if (ReadExactly(fd, query.data(), query.size())) FHandler(fd, query, FStop);
      }
      // Run owns the descriptor and closes it after the handler or a failed read, so handlers must
      // not close it themselves.
      close(fd);
    }
  }

  THandler FHandler;
  int FListener = -1;
  bool FListening = false;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::thread FThread;
};

// A name server over UDP and, on the same port, over TCP (with a handler; none: nothing listens
// there, so connections are refused).
struct TScriptedPair {
  // The UDP server gets its port first and TCP then tries the same number, which something else
  // may hold. On the next attempt the new UDP server is made before the old one is destroyed, so
  // it can't get the same port again. The script is copied each time because a further attempt may
  // need it.
  TScriptedPair(std::vector<TReply> script, TScriptedTCPServer::THandler tcp) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      UDP = std::make_unique<TScriptedServer>(script);
      // Without a handler TCP stays null, so only tests that passed a handler may use it.
      if (!tcp) return;
      TCP = std::make_unique<TScriptedTCPServer>(UDP->Port(), tcp);
      if (TCP->Listening()) return;
    }
    ADD_FAILURE() << "no port free for both UDP and TCP";
  }
  std::uint16_t Port() const { return UDP->Port(); }
  std::unique_ptr<TScriptedServer> UDP;
  std::unique_ptr<TScriptedTCPServer> TCP;
};

struct TOutcome {
  std::string Error;  // empty: resolved
  std::vector<std::string> Addresses;
  std::chrono::milliseconds Elapsed{};
};

// Runs one lookup with its own server and resolver, so no state passes between calls. Only
// EPxDnsResolverError becomes Error; another exception leaves the function and fails the test.
// waitingTime is in milliseconds.
TOutcome ResolveWith(std::vector<TReply> script, int waitingTime = 400,
                     std::string_view name = "example.com") {
  TScriptedServer server(std::move(script));
  TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(server.Port());
  resolver.SetWaitingTime(waitingTime);
  resolver.SetQueryType(TQueryRecordTypes::qtA);
  TOutcome outcome;
  auto started = std::chrono::steady_clock::now();
  try {
    resolver.Resolve(name);
    // Result records that aren't A records are passed over, so Addresses may be shorter than the
    // result.
    for (int i = 0; i < resolver.QueryResult().Count(); ++i)
      if (auto* a = dynamic_cast<TARecord*>(resolver.QueryResult().Items(i)))
        outcome.Addresses.push_back(a->IPAddress());
  } catch (const EPxDnsResolverError& e) {
    outcome.Error = e.Message();
  }
  outcome.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  return outcome;
}

const std::array<std::uint8_t, 4> cGood = {192, 0, 2, 1};
const std::array<std::uint8_t, 4> cForged = {6, 6, 6, 6};

// A well-formed question of type A and class IN, so that nothing but the name differs from a query
// for example.com.
TPxBytes OtherQuestion() {
  TPxBytes q = PxDNSCommon::DomainNameToDNSStr("example.org");
  for (int v : {0, 1, 0, 1}) q.push_back(std::uint8_t(v));
  return q;
}

// A resource record of a scripted reply.
struct TRecord {
  // Message writes this name out in full. ZoneRecord ignores it and points to the question's name
  // instead, so transfer records leave it empty.
  std::string Owner;
  std::uint16_t Type = 1;
  // The data as it stands on the wire, without its length, which the functions that write the
  // record add.
  TPxBytes RData;
};

TRecord ARecord(const std::string& owner, std::array<std::uint8_t, 4> address) {
  return {owner, 1, TPxBytes(address.begin(), address.end())};
}

// The data of an MX record is a big-endian 16-bit preference and then the exchange's name: a
// preference of 10 gives 0, 10.
TRecord MXRecord(const std::string& owner, std::uint16_t preference, const std::string& exchange) {
  TPxBytes data = {std::uint8_t(preference >> 8), std::uint8_t(preference)};
  TPxBytes name = PxDNSCommon::DomainNameToDNSStr(exchange);
  data.insert(data.end(), name.begin(), name.end());
  return {owner, 15, data};
}

// The type can be changed because DNAME (39) has the same data as CNAME (5), a single name.
TRecord CNAMERecord(const std::string& owner, const std::string& target, std::uint16_t type = 5) {
  return {owner, type, PxDNSCommon::DomainNameToDNSStr(target)};
}

// A reply to the query with its ID and question, the flags word given (QR is added) and the
// records of each section.
TPxBytes Message(const TPxBytes& query, std::uint16_t flags, const std::vector<TRecord>& answers,
                 const std::vector<TRecord>& additional = {}) {
  // The flags word is the header's second 16-bit field: 0x0100 (recursion desired) becomes 0x8100,
  // and 0x0300, which also has the truncation bit 0x0200, becomes 0x8300.
  flags |= 0x8000;
  TPxBytes out = {query[0], query[1], std::uint8_t(flags >> 8), std::uint8_t(flags), 0, 1,
                  std::uint8_t(answers.size() >> 8), std::uint8_t(answers.size()), 0, 0,
                  std::uint8_t(additional.size() >> 8), std::uint8_t(additional.size())};
  TPxBytes question = QuestionOf(query);
  out.insert(out.end(), question.begin(), question.end());
  // The answers must be written before the additional records: nothing on the wire separates the
  // sections, and a reader tells them apart only by the counts in the header.
  for (const auto* section : {&answers, &additional})
    for (const TRecord& r : *section) {
      TPxBytes owner = PxDNSCommon::DomainNameToDNSStr(r.Owner);
      out.insert(out.end(), owner.begin(), owner.end());
      // The type's two bytes, then class IN and a TTL of 60 seconds.
      for (int v : {r.Type >> 8, r.Type & 0xFF, 0, 1, 0, 0, 0, 60}) out.push_back(std::uint8_t(v));
      out.push_back(std::uint8_t(r.RData.size() >> 8));
      out.push_back(std::uint8_t(r.RData.size()));
      out.insert(out.end(), r.RData.begin(), r.RData.end());
    }
  return out;
}

// The records of a result as "section owner type", in order (an: answer, ns, ar).
std::vector<std::string> Listed(const TQueryResult& result) {
  // Names are listed as the record gives them, without folding case, so expected lists must match
  // the case of the reply.
  std::vector<std::string> out;
  for (int i = 0; i < result.Count(); ++i) {
    const TResultRecord* r = result.Items(i);
    const char* section = r->Section() == TResultSection::rsAnswer       ? "an"
                          : r->Section() == TResultSection::rsNameServer ? "ns"
                                                                         : "ar";
    out.push_back(std::string(section) + " " + r->Name() + " " + std::to_string(r->TypeCode()));
  }
  return out;
}

}  // namespace

// In the first four cases a reply that is wrong in one respect comes before the right one, so the
// lookup succeeds only if the resolver drops it and keeps waiting. The last case has a single
// reply with the name in other case; comparing names byte by byte would end it in a time-out.
TEST(DNSResolverReplies, MismatchedRepliesAreSkipped) {
  TPxBytes upperQuestion = PxDNSCommon::DomainNameToDNSStr("EXAMPLE.Com");
  for (int v : {0, 1, 0, 1}) upperQuestion.push_back(std::uint8_t(v));
  // Same name, but type 15 (MX), while ResolveWith asks for A.
  TPxBytes mxQuestion = PxDNSCommon::DomainNameToDNSStr("example.com");
  for (int v : {0, 15, 0, 1}) mxQuestion.push_back(std::uint8_t(v));
  struct {
    const char* Name;
    std::vector<TReply> Script;
  } cases[] = {
      {"wrong id first", {R(1, 0, {cForged}), R(0, 0, {cGood})}},
      {"other question first", {R(0, 0, {cForged}, OtherQuestion()), R(0, 0, {cGood})}},
      {"other type first", {R(0, 0, {cForged}, mxQuestion), R(0, 0, {cGood})}},
      {"other port first", {R(0, 0, {cForged}, {}, true), R(0, 0, {cGood})}},
      {"name in other case", {R(0, 0, {cGood}, upperQuestion)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TOutcome o = ResolveWith(c.Script);
    EXPECT_EQ(o.Error, "");
    EXPECT_EQ(o.Addresses, std::vector<std::string>{"192.0.2.1"});
  }
}

// The texts are compared whole, so a change of wording in the resolver shows up here. Replies with
// the wrong ID or question don't end the wait, but they change the final error from a time-out to
// the header ID text.
TEST(DNSResolverReplies, FailuresAndTheirTexts) {
  TReply shortReply;
  shortReply.Raw = {1, 2, 3};
  TReply elevenBytes;
  elevenBytes.Raw = TPxBytes(11, 0);
  struct {
    const char* Name;
    std::vector<TReply> Script;
    const char* Error;  // "%ID%" stands for "Invalid Header Id <the query's ID>"
    // True where the resolver must go on listening until WaitingTime has passed. False only leaves
    // out the lower bound; it doesn't demand a quick failure.
    bool WaitsFullTime;
  } cases[] = {
      {"only a wrong id", {R(7, 0, {cGood})}, "%ID%", true},
      {"only another question", {R(0, 0, {cGood}, OtherQuestion())}, "%ID%", true},
      {"only from another port", {R(0, 0, {cGood}, {}, true)}, "TimedOut", true},
      {"no reply", {}, "TimedOut", true},
      {"short reply", {shortReply}, "TimedOut", false},
      {"eleven bytes", {elevenBytes}, "Received Packet is too small. Less than 12 bytes. 29", false},
      {"nxdomain", {R(0, 3, {})}, "DNS Server Reports Query Name Error", false},
      {"refused", {R(0, 5, {})}, "DNS Server Reports Query Refused Error", false},
      {"no records", {R(0, 0, {})}, "Invalid Packet Size 3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedServer server(c.Script);
    TPxDNSResolver resolver;
    resolver.SetHost("127.0.0.1");
    resolver.SetPort(server.Port());
    resolver.SetWaitingTime(300);
    resolver.SetQueryType(TQueryRecordTypes::qtA);
    auto started = std::chrono::steady_clock::now();
    std::string error;
    try {
      resolver.Resolve("example.com");
    } catch (const EPxDnsResolverError& e) {
      error = e.Message();
    }
    auto elapsed = std::chrono::steady_clock::now() - started;
    std::string expected = c.Error;
    // The ID is new for each query, so the expected text can be made only after the call, from the
    // query the resolver kept.
    if (expected == "%ID%") {
      TDNSHeader sent;
      sent.ParseQuery(resolver.InternalQuery());
      expected = "Invalid Header Id " + std::to_string(sent.ID());
    }
    EXPECT_EQ(error, expected);
    EXPECT_LT(elapsed, std::chrono::seconds(3));
    if (c.WaitsFullTime) {
      // Ten milliseconds under the waiting time of 300, to leave room for the rounding of timers.
      EXPECT_GE(elapsed, std::chrono::milliseconds(290));
    }
    if (std::string(c.Name) == "no reply") {
      // Nothing came in, so no bytes may be left in the result.
      EXPECT_TRUE(resolver.PlainTextResult().empty());
    }
  }
}

TEST(DNSResolverReplies, AfterResolveHeaderAndBytesAreTheReply) {
  TScriptedServer server({R(0, 0, {cGood, {192, 0, 2, 2}})});
  TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(server.Port());
  resolver.SetQueryType(TQueryRecordTypes::qtA);
  TDNSHeader before;
  resolver.Resolve("example.com");
  const TPxBytes& reply = resolver.PlainTextResult();
  // An assertion and not an expectation, because the next line reads the first two bytes.
  ASSERT_GE(reply.size(), 12u);
  EXPECT_EQ(resolver.DNSHeader().ID(), (reply[0] << 8) | reply[1]);
  EXPECT_EQ(resolver.DNSHeader().GetQr(), 1);
  EXPECT_EQ(resolver.DNSHeader().ANCount(), 2);
  EXPECT_EQ(resolver.QueryResult().Count(), 2);
  EXPECT_EQ(resolver.QueryResult().DomainName(), "example.com");
}

TEST(DNSResolverReplies, SequentialLookupsOnOneResolver) {
  // Every reply comes twice: the late copy of one exchange must not disturb the next.
  TScriptedServer server({R(0, 0, {cGood}), R(0, 0, {cGood})});
  // Its different address shows which server answered once the resolver has been pointed at
  // another port.
  TScriptedServer other({R(0, 0, {{192, 0, 2, 9}})});
  TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(server.Port());
  resolver.SetQueryType(TQueryRecordTypes::qtA);
  // Gives an empty text if the first record isn't an A record, so a wrong type fails the
  // comparison instead of dereferencing null.
  auto first = [&] {
    auto* a = dynamic_cast<TARecord*>(resolver.QueryResult().Items(0));
    return a ? a->IPAddress() : std::string();
  };
  for (int i = 0; i < 6; ++i) {
    resolver.Resolve("example.com");
    EXPECT_EQ(first(), "192.0.2.1") << i;
  }
  // After a time-out the next query gets its own answer.
  resolver.SetWaitingTime(0);
  // With no time to wait the lookup fails, but its query has already been sent; it is the seventh
  // that the server sees.
  EXPECT_THROW(resolver.Resolve("example.com"), EPxDnsResolverError);
  resolver.SetWaitingTime(2000);
  resolver.Resolve("example.com");
  EXPECT_EQ(first(), "192.0.2.1");
  // Another server: the query goes there.
  resolver.SetPort(other.Port());
  resolver.Resolve("example.com");
  EXPECT_EQ(first(), "192.0.2.9");

  auto seen = server.Seen();
  // Six lookups in the loop, the one that timed out and the one after it. The lookup at the other
  // server must not appear here.
  ASSERT_EQ(seen.size(), 8u);
  std::vector<std::uint16_t> ids;
  for (const auto& s : seen) ids.push_back(s.second);
  std::sort(ids.begin(), ids.end());
  // IDs are 16-bit values that may repeat by chance, so one repeat among the eight is allowed.
  EXPECT_GE(std::unique(ids.begin(), ids.end()) - ids.begin(), 7);
  // Index 6 is the query that timed out and index 7 the one after it. As their source ports
  // differ, the late replies to the former don't go to the port of the latter.
  EXPECT_NE(seen[7].first, seen[6].first);
  EXPECT_EQ(other.Queries(), 1);
}

TEST(DNSResolverReplies, EachQueryLeavesFromAFreshRandomPort) {
  TScriptedServer server({R(0, 0, {cGood})});
  TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(server.Port());
  resolver.SetQueryType(TQueryRecordTypes::qtA);
  constexpr int cLookups = 300;
  for (int i = 0; i < cLookups; ++i) resolver.Resolve("example.com");
  auto seen = server.Seen();
  ASSERT_EQ(seen.size(), std::size_t(cLookups));
  std::vector<std::uint16_t> ports;
  int nextPort = 0;  // a port one above the one before: what counting ports up would give
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ports.push_back(seen[i].first);
    if (i > 0 && seen[i].first == seen[i - 1].first + 1) ++nextPort;
  }
  std::sort(ports.begin(), ports.end());
  // Allows 15 repeats, since random ports collide now and then: 300 draws from a range of, say,
  // 28,000 ports give about 300 * 299 / 2 / 28,000 = 1.6 repeated pairs.
  EXPECT_GE(std::unique(ports.begin(), ports.end()) - ports.begin(), cLookups - 15);
  // Counting up would bring this near 299, while random choice gives a neighbouring port only
  // rarely.
  EXPECT_LT(nextPort, 10);
}

// ---- queries as built

TEST(DNSResolverQueries, QuestionsOptAndReverseNames) {
  TPxDNSResolver resolver;
  // Splits a query into its questions, as name and type, and the bytes after them. DNSStrToDomain
  // moves p past the name, so p then stands at the type; adding 4 skips type and class.
  auto questions = [&](const TPxBytes& q) {
    std::vector<std::pair<std::string, int>> out;
    TDNSHeader h;
    h.ParseQuery(q);
    std::size_t p = 12;
    for (int i = 0; i < h.QDCount(); ++i) {
      std::string name = PxDNSResolver::DNSStrToDomain(q, p);
      out.emplace_back(name, (q[p] << 8) | q[p + 1]);
      p += 4;
    }
    return std::make_pair(out, TPxBytes(q.begin() + std::ptrdiff_t(p), q.end()));
  };
  // The OPT record expected after the questions: the root name, type 41, 0x0500 = 1,280 in the
  // class field as the largest UDP reply the sender accepts, four zero bytes in place of the TTL
  // and an empty data part.
  const TPxBytes opt = {0, 0, 41, 0x05, 0x00, 0, 0, 0, 0, 0, 0};

  resolver.SetQueryType({TQueryRecordTypes::qtA, TQueryRecordTypes::qtMX});
  resolver.CreateQuery("example.com", nullptr);
  auto [q1, rest1] = questions(resolver.InternalQuery());
  // Two types make two questions with the same name in one query: 1 is A and 15 is MX.
  EXPECT_EQ(q1, (std::vector<std::pair<std::string, int>>{{"example.com", 1}, {"example.com", 15}}));
  EXPECT_EQ(rest1, opt);
  EXPECT_EQ(resolver.DNSHeader().QDCount(), 2);
  EXPECT_EQ(resolver.DNSHeader().ARCount(), 1);
  EXPECT_EQ(resolver.DNSHeader().GetRD(), 1);

  // For PTR queries an address becomes its reverse name: IPv4 by octets, IPv6 by all 32 hex digits
  // with the last one first, so the zeros hidden by :: must be filled in. Names already under
  // in-addr.arpa, ip6.arpa or IP6.INT go out unchanged, case included.
  struct {
    const char* Input;
    const char* Sent;
  } reverse[] = {
      {"192.0.2.7", "7.2.0.192.in-addr.arpa"},
      {"7.2.0.192.in-addr.arpa", "7.2.0.192.in-addr.arpa"},
      {"2001:db8::1",
       "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"},
      {"1.0.0.0.ip6.arpa", "1.0.0.0.ip6.arpa"},
      {"1.0.0.0.IP6.INT", "1.0.0.0.IP6.INT"},
  };
  resolver.SetQueryType(TQueryRecordTypes::qtPTR);
  for (const auto& r : reverse) {
    resolver.CreateQuery(r.Input, nullptr);
    EXPECT_EQ(questions(resolver.InternalQuery()).first.at(0).first, r.Sent) << r.Input;
  }
  try {
    resolver.CreateQuery("1::2::3", nullptr);
    // Reached only if CreateQuery didn't throw; without it a missing error would let the test
    // pass.
    ADD_FAILURE();
  } catch (const EPxDnsResolverError& e) {
    EXPECT_EQ(e.Message(), "Invalid IP V6 Address. 1::2::3");
  }

  // A transfer query (type 252) ends after its question, without the OPT record. Recursion desired
  // is 0 because it was switched off one line below, and it stays off for the rest of this test.
  resolver.SetQueryType(TQueryRecordTypes::qtAXFR);
  resolver.SetAllowRecursiveQueries(false);
  resolver.CreateQuery("example.com", nullptr);
  auto [q3, rest3] = questions(resolver.InternalQuery());
  EXPECT_EQ(q3, (std::vector<std::pair<std::string, int>>{{"example.com", 252}}));
  EXPECT_TRUE(rest3.empty());
  EXPECT_EQ(resolver.DNSHeader().GetRD(), 0);

  // An incremental transfer has to tell the master which version the client holds, so CreateQuery
  // refuses to build one without an SOA record.
  resolver.SetQueryType(TQueryRecordTypes::qtIXFR);
  try {
    resolver.CreateQuery("example.com", nullptr);
    ADD_FAILURE();
  } catch (const EPxDnsResolverError& e) {
    EXPECT_EQ(e.Message(), "Unknown Error 7, Id 3");
  }
  TPxRR_SOA soa;
  soa.SetRRName("example.com.");
  soa.SetMName("ns1.example.com.");
  soa.SetRName("hm.example.com.");
  for (auto set : {&TPxRR_SOA::SetSerial, &TPxRR_SOA::SetRefresh, &TPxRR_SOA::SetRetry,
                   &TPxRR_SOA::SetExpire, &TPxRR_SOA::SetMinimum})
    (soa.*set)("5");
  resolver.CreateQuery("example.com", &soa);
  auto [q4, rest4] = questions(resolver.InternalQuery());
  EXPECT_EQ(q4.at(0).second, 251);
  EXPECT_EQ(resolver.DNSHeader().NSCount(), 1);
  EXPECT_EQ(resolver.DNSHeader().GetAA(), 1);
  // The SOA is the authority section's only record and the last thing in the query, so its bytes
  // must be the whole rest, with no OPT behind them.
  EXPECT_EQ(rest4, soa.BinQueryRecord(""));

  // With no types there is nothing to ask, and Resolve fails although this resolver was never
  // given a host.
  resolver.SetQueryType({});
  try {
    resolver.Resolve("example.com");
    ADD_FAILURE();
  } catch (const EPxDnsResolverError& e) {
    EXPECT_EQ(e.Message(), "Invalid Query Count 0");
  }
}

TEST(DNSResolverQueries, IdsDiffer) {
  TPxDNSResolver resolver;
  resolver.SetQueryType(TQueryRecordTypes::qtA);
  std::vector<int> ids;
  for (int i = 0; i < 16; ++i) {
    resolver.CreateQuery("example.com", nullptr);
    ids.push_back(resolver.DNSHeader().ID());
  }
  std::sort(ids.begin(), ids.end());
  // At least 13 of the 16 IDs must differ, which leaves room for chance repeats but not for a
  // constant ID.
  EXPECT_GT(std::unique(ids.begin(), ids.end()) - ids.begin(), 12);
}

TEST(DNSResolverTCP, ConnectFailureText) {
  // Binding lets the kernel name a free TCP port. Once the socket is closed a connection to that
  // port is refused, which is the failure the test needs.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // nothing listens there now
  TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(ntohs(addr.sin_port));
  // A zone transfer goes over TCP from the start, so the failed connection is the first thing that
  // happens.
  resolver.SetQueryType(TQueryRecordTypes::qtAXFR);
  try {
    resolver.Resolve("example.com");
    ADD_FAILURE();
  } catch (const EPxDnsResolverError& e) {
    EXPECT_EQ(e.Message(), "Cannt connect to the Master server");
    // The cause of the failure must stay attached to the resolver's own error.
    EXPECT_TRUE(e.InnerException());
  }
}

// ---- answers of other names

TEST(DNSResolverAnswers, OnlyTheQuestionNameAndItsAliasesOwnAnswers) {
  const std::array<std::uint8_t, 4> evil = {6, 6, 6, 6};
  // In the first case only the exact name owns an answer: neither its parent test nor
  // victim.test.evil.test, which merely begins with it, is kept.
  struct {
    const char* Name;
    const char* Question;
    TQueryRecordTypes Type;
    std::vector<TRecord> Answers;
    // The check is for answers only: the additional address of other.test is expected to stay in
    // the result.
    std::vector<TRecord> Additional;
    std::vector<std::string> Kept;  // empty: the call fails
  } cases[] = {
      {"other names beside the question's",
       "victim.test",
       TQueryRecordTypes::qtMX,
       {MXRecord("other.test", 5, "mx.evil.test"), MXRecord("victim.test", 10, "mx.victim.test"),
        MXRecord("victim.test.evil.test", 1, "mx.evil.test"), MXRecord("test", 1, "mx.evil.test")},
       {ARecord("other.test", evil), ARecord("mx.victim.test", {192, 0, 2, 25})},
       {"an victim.test 15", "ar other.test 1", "ar mx.victim.test 1"}},
      {"owner in other case",
       "victim.test",
       TQueryRecordTypes::qtMX,
       {MXRecord("VICTIM.Test", 10, "mx.victim.test")},
       {},
       {"an VICTIM.Test 15"}},
      {"a chain of aliases",
       "www.victim.test",
       TQueryRecordTypes::qtA,
       {ARecord("other.test", evil), CNAMERecord("www.victim.test", "a.victim.test"),
        ARecord("b.victim.net", {192, 0, 2, 1}), CNAMERecord("A.victim.test", "b.victim.net"),
        CNAMERecord("unasked.test", "victim.test"), ARecord("victim.test", evil),
        CNAMERecord("victim.test", "victim.net", 39), CNAMERecord("evil.test", "x.test", 39)},
       {},
       {"an www.victim.test 5", "an b.victim.net 1", "an A.victim.test 5", "an victim.test 39"}},
      {"nothing but other names", "victim.test", TQueryRecordTypes::qtMX,
       {MXRecord("other.test", 5, "mx.evil.test")}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TReply reply;
    // Called on the server's thread with c held by reference, which works because the server is
    // destroyed, and its thread joined, at the end of each pass.
    reply.Build = [&](const TPxBytes& query) { return Message(query, 0x0100, c.Answers, c.Additional); };
    TScriptedServer server({reply});
    TPxDNSResolver resolver;
    resolver.SetHost("127.0.0.1");
    resolver.SetPort(server.Port());
    resolver.SetWaitingTime(2000);
    resolver.SetQueryType(c.Type);
    // If no answer belongs to the question, the lookup must fail and not return an empty result.
    if (c.Kept.empty()) {
      EXPECT_THROW(resolver.Resolve(c.Question), EPxDnsResolverError);
    } else {
      resolver.Resolve(c.Question);
      EXPECT_EQ(Listed(resolver.QueryResult()), c.Kept);
    }
  }
}

// ---- truncated replies

namespace {

const std::vector<TRecord> cThreeAddresses = {ARecord("big.test", {192, 0, 2, 1}),
                                              ARecord("big.test", {192, 0, 2, 2}),
                                              ARecord("big.test", {192, 0, 2, 3})};

// A UDP reply cut after its first record, with TC set.
TReply TruncatedReply() {
  TReply r;
  // Flags 0x0300 are recursion desired and truncation. With one of the three records inside, a
  // resolver that took the cut reply as it is would return one address and no error.
  r.Build = [](const TPxBytes& query) { return Message(query, 0x0300, {cThreeAddresses[0]}); };
  return r;
}

std::vector<std::string> Addresses(const TQueryResult& result) {
  std::vector<std::string> out;
  for (int i = 0; i < result.Count(); ++i)
    if (auto* a = dynamic_cast<const TARecord*>(result.Items(i))) out.push_back(a->IPAddress());
  return out;
}

// Sorted because the tools may print the records in another order; the lists compared with it must
// be sorted too.
std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(DNSResolverTruncated, AskedAgainOverTCPAsKdigAndDigDo) {
  const std::vector<std::string> all = {"192.0.2.1", "192.0.2.2", "192.0.2.3"};
  using THandler = TScriptedTCPServer::THandler;
  // Makes handlers that send all three addresses with the given flags. The inner function copies
  // flags and idDelta, since it runs on the server's thread after this call has returned.
  auto answer = [](std::uint16_t flags, int idDelta = 0) -> THandler {
    return [=](int fd, const TPxBytes& query, const std::atomic<bool>&) {
      TPxBytes reply = Message(query, flags, cThreeAddresses);
      // Only the low byte changes, without a carry: 255 + 1 gives 0, which still differs from the
      // query's ID.
      reply[1] = std::uint8_t(reply[1] + idDelta);
      SendAllTo(fd, Framed(reply));
    };
  };
  // Keeps the connection open without a word for up to 100 * 20 ms = 2 s, longer than the
  // resolver's waiting time of 1 s, but leaves early on stop so that the server can be destroyed.
  THandler silent = [](int, const TPxBytes&, const std::atomic<bool>& stop) {
    for (int i = 0; i < 100 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  // Returns at once, and Run then closes the connection before any reply.
  THandler closes = [](int, const TPxBytes&, const std::atomic<bool>&) {};
  struct {
    const char* Name;
    THandler TCP;
    // Compared as the beginning of the text, so the ID after Invalid Header Id needn't be known. A
    // leading * stands for an exception that isn't EPxDnsResolverError.
    const char* Error;  // empty: the whole answer
  } cases[] = {
      {"whole answer over TCP", answer(0x0100), ""},
      {"nothing listens over TCP", nullptr, "Cannt connect to the Master server"},
      {"cut over TCP too", answer(0x0300), "Invalid Packet Size 3"},
      {"another ID over TCP", answer(0x0100, 1), "Invalid Header Id"},
      {"no reply over TCP", silent, "TimedOut"},
      {"closed over TCP", closes, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPair server({TruncatedReply()}, c.TCP);
    TPxDNSResolver resolver;
    resolver.SetHost("127.0.0.1");
    resolver.SetPort(server.Port());
    resolver.SetWaitingTime(1000);
    resolver.SetQueryType(TQueryRecordTypes::qtA);
    auto started = std::chrono::steady_clock::now();
    std::string error;
    try {
      resolver.Resolve("big.test");
    } catch (const EPxDnsResolverError& e) {
      error = e.Message();
    } catch (const std::exception& e) {
      error = std::string("*") + e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    if (!*c.Error) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(Addresses(resolver.QueryResult()), all);
      // The header must be that of the TCP reply; the UDP reply had the truncation bit set.
      EXPECT_EQ(resolver.DNSHeader().GetTC(), 0);
      // Must be read before the tools below run, as they open connections of their own to the same
      // server.
      EXPECT_EQ(server.TCP->Connections(), 1);
      // Two independent clients ask the same pair of servers, which shows that the scripted
      // truncation works for others too. Both make a single try: +retry=0 counts only repeats,
      // while +tries=1 includes the first. The test needs both tools installed.
      for (std::vector<std::string> argv :
           {std::vector<std::string>{"kdig", "@127.0.0.1", "-p", std::to_string(server.Port()),
                                     "+short", "+time=2", "+retry=0", "big.test", "A"},
            std::vector<std::string>{"dig", "@127.0.0.1", "-p", std::to_string(server.Port()),
                                     "+short", "+time=2", "+tries=1", "big.test", "A"}}) {
        PxTest::ProcessResult peer = PxTest::RunProcess(argv);
        EXPECT_EQ(peer.ExitCode, 0) << argv[0] << peer.Err;
        EXPECT_EQ(OutputLines(peer.Out), all) << argv[0] << peer.Out;
      }
    } else {
      EXPECT_NE(error, "");
      EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
    }
  }
}

TEST(DNSResolverTruncated, OwnServersTruncatedReplyIsAskedAgainOverTCP) {
  std::string zone = "$ORIGIN example.com.\n@ IN SOA ns1 hostmaster 1 3600 600 86400 300\n"
                     "@ IN NS ns1\nns1 IN A 192.0.2.53\n";
  // 120 addresses at 16 bytes each, even with the shortest owner, are 1,920 bytes, more than the
  // 1,280 the resolver's OPT record offers to take by UDP. With far fewer records the reply would
  // fit and TCP would never be used.
  for (int i = 1; i <= 120; ++i) zone += "many IN A 10.0.0." + std::to_string(i) + "\n";
  TPxDNSServer server;
  ASSERT_TRUE(server.UDPTunnel().LoadZoneStrings(PxDNSTest::ZoneLines(zone), "zone",
                                                 server.UDPTunnel().Handed_Tree()));
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  // The port has to be free for both UDP and TCP, because the resolver repeats its question over
  // TCP on the same port number.
  binding.SetPort(PxTest::FreeLoopbackUdpTcpPort());
  server.SetActive(true);
  std::uint16_t port = server.UDPTunnel().Bindings()[0].Port();

  TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(port);
  resolver.SetQueryType(TQueryRecordTypes::qtA);
  resolver.Resolve("many.example.com");
  EXPECT_EQ(Addresses(resolver.QueryResult()).size(), 120u);
  PxTest::ProcessResult kdig = PxTest::RunProcess(
      {"kdig", "@127.0.0.1", "-p", std::to_string(port), "+short", "many.example.com", "A"});
  EXPECT_EQ(OutputLines(kdig.Out).size(), 120u) << kdig.Out << kdig.Err;
  server.SetActive(false);
}

// ---- zone transfers from hostile masters

namespace {

// A transfer's message: the query's ID and question, then the records.
TPxBytes TransferMessage(const TPxBytes& query, const TPxBytes& records, int count) {
  // 0x84 marks an authoritative response. The count has two bytes here, as a transfer message
  // carries thousands of records: 4,000 is 0x0F, 0xA0.
  TPxBytes out = {query[0], query[1], 0x84, 0x00, 0, 1, std::uint8_t(count >> 8),
                  std::uint8_t(count), 0, 0, 0, 0};
  TPxBytes question = QuestionOf(query);
  out.insert(out.end(), question.begin(), question.end());
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

// A record owned by the zone's name (a pointer to the question's name at offset 12).
TPxBytes ZoneRecord(const TRecord& r) {
  // Twelve bytes come before the data, so an A record takes 16. The pointer is right only in a
  // message whose question starts at offset 12, as in TransferMessage.
  TPxBytes out = {0xC0, 12, std::uint8_t(r.Type >> 8), std::uint8_t(r.Type), 0, 1, 0, 0, 0, 60,
                  std::uint8_t(r.RData.size() >> 8), std::uint8_t(r.RData.size())};
  out.insert(out.end(), r.RData.begin(), r.RData.end());
  return out;
}

TPxBytes SOAData() {
  TPxBytes data = PxDNSCommon::DomainNameToDNSStr("ns1.test");
  TPxBytes rname = PxDNSCommon::DomainNameToDNSStr("hostmaster.test");
  data.insert(data.end(), rname.begin(), rname.end());
  // Five big-endian 32-bit numbers follow the two names: serial 7, refresh 14 * 256 + 16 = 3,600,
  // retry 600, expire 86,400 and minimum 60.
  for (int v : {0, 0, 0, 7, 0, 0, 14, 16, 0, 0, 2, 88, 0, 1, 81, 128, 0, 0, 0, 60})
    data.push_back(std::uint8_t(v));
  return data;
}

// A master that begins a transfer with its SOA, then sends messages of 4,000 A records of 16
// bytes each, without end and without the closing SOA, until the client goes.
void EndlessTransfer(int fd, const TPxBytes& query, const std::atomic<bool>& stop) {
  TPxBytes soa = ZoneRecord({"", 6, SOAData()});
  TPxBytes records;
  for (int i = 0; i < 4000; ++i) {
    // The counter goes into the last two octets, so each address in a message is different: the
    // last, 3,999, is 10.0.15.159.
    TPxBytes a = ZoneRecord(ARecord("", {10, 0, std::uint8_t(i >> 8), std::uint8_t(i)}));
    records.insert(records.end(), a.begin(), a.end());
  }
  TPxBytes first = soa;
  // Leaves out the last A record, 16 bytes, to make room for the SOA, so the count of 4,000 is
  // still right.
  first.insert(first.end(), records.begin(), records.end() - 16);
  // 4,000 records take about 64,000 bytes; with the header and even the longest question that
  // stays below the 65,535 the length prefix can express.
  TPxBytes message = Framed(TransferMessage(query, first, 4000));
  // The limit on messages is a last stop: 20,000 of them are about 1.28 GB, far beyond the size
  // limit the test sets.
  for (int i = 0; i < 20000 && !stop; ++i) {
    if (send(fd, message.data(), message.size(), MSG_NOSIGNAL) != ssize_t(message.size())) return;
    // From the second message on there is no SOA; a further one would close the transfer and let
    // it succeed.
    if (i == 0) message = Framed(TransferMessage(query, records, 4000));
  }
}

}  // namespace

TEST(DNSResolverTransfer, ADrippingMasterEndsAtTheTransferDeadline) {
  // One byte every 1.5 s: every read gets a byte well within WaitingTime.
  TScriptedTCPServer master(0, [](int fd, const TPxBytes& query, const std::atomic<bool>& stop) {
    // A complete transfer start of 88 bytes, length prefix included, which at this pace takes over
    // two minutes. No single read times out, so only a limit on the whole transfer can end it
    // early.
    TPxBytes message = Framed(TransferMessage(query, ZoneRecord({"", 6, SOAData()}), 1));
    for (std::size_t i = 0; i < message.size() && !stop; ++i) {
      if (send(fd, &message[i], 1, MSG_NOSIGNAL) != 1) return;
      // 75 * 20 ms make the 1.5 s, slept in slices so that stop is noticed quickly and the
      // destructor's join doesn't take long.
      for (int wait = 0; wait < 75 && !stop; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(master.Listening());
  TPxDNSResolver resolver;
  resolver.SetHost("127.0.0.1");
  resolver.SetPort(master.Port());
  resolver.SetQueryType(TQueryRecordTypes::qtAXFR);
  // The default in milliseconds, ten minutes, which is why the test sets its own limit.
  EXPECT_EQ(resolver.TransferTimeLimit(), 600000);
  resolver.SetTransferTimeLimit(2000);
  auto started = std::chrono::steady_clock::now();
  try {
    resolver.Resolve("zone.test");
    ADD_FAILURE() << "resolved";
  } catch (const EPxDnsResolverError& e) {
    EXPECT_EQ(e.Message(), "Zone transfer exceeds its limit of time");
  }
  auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  // Bytes arrive at about 0, 1.5 and 3 s, so the bound still allows a resolver that notices the
  // deadline of 2 s only when the next byte comes.
  EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
}

TEST(DNSResolverTransfer, TheSizeLimitCountsWhatTheRecordsHold) {
  constexpr std::size_t cLimit = 4u << 20;
  // A zone name of 251 octets: each record's owner, two bytes on the wire, is a long text.
  std::string longName;
  // A label can have at most 63 octets, so a long name has to be built from several; these have 60
  // letters each.
  for (char c : {'a', 'b', 'c', 'd'}) longName += std::string(60, c) + ".";
  longName += "test";
  // Records held when the limit struck, first for the short zone name and then for the long one.
  // Both runs get the same records, so a difference comes from the owner's name.
  int held[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    TScriptedTCPServer master(0, EndlessTransfer);
    ASSERT_TRUE(master.Listening());
    TPxDNSResolver resolver;
    resolver.SetHost("127.0.0.1");
    resolver.SetPort(master.Port());
    resolver.SetQueryType(TQueryRecordTypes::qtAXFR);
    EXPECT_EQ(resolver.TransferSizeLimit(), TPxDNSResolver::cMaxTransferBytes);
    resolver.SetTransferSizeLimit(cLimit);
    try {
      resolver.Resolve(i == 0 ? "zone.test" : longName);
      ADD_FAILURE() << "resolved";
    } catch (const EPxDnsResolverError& e) {
      EXPECT_EQ(e.Message(), "Zone transfer exceeds its limit of bytes");
    }
    // The records read before the failure are still in the result after the exception, and their
    // number shows how much room each was reckoned to take.
    held[i] = resolver.QueryResult().Count();
  }
  // Counted by their wire bytes, 262,144 records would fit; each record object takes far more.
  EXPECT_LT(held[0], int(cLimit / 64));
  // With the check above, this puts the cost of a record between 64 and 1,024 bytes: 4 MiB / 64 =
  // 65,536 records at most and 4 MiB / 1,024 = 4,096 at least. The lower bound keeps the limit
  // from striking far too early.
  EXPECT_GT(held[0], int(cLimit / 1024));
  // Long owner names take their own room.
  EXPECT_LT(held[1], held[0] * 2 / 3);
}
