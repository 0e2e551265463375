// The SNMP client against the agent, the command-line tools and the trap receiver of the
// system's SNMP suite, each started by the test on loopback and a free port.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Protocols/netservices/PxSNMP.h"
#include "PxNetServicesTestUtil.h"
#include "PxTestPorts.h"
#include "PxTestEnv.h"
#include "PxTestProcess.h"

using namespace Praxo;

namespace {

// A prefix for the walk; the four names below it end in .0, the instance that a Get request has to
// name.
const char* const SystemGroup = "1.3.6.1.2.1.1";
const char* const SysDescr = "1.3.6.1.2.1.1.1.0";
const char* const SysObjectID = "1.3.6.1.2.1.1.2.0";
const char* const SysUpTime = "1.3.6.1.2.1.1.3.0";
const char* const SysContact = "1.3.6.1.2.1.1.4.0";

// The suite's programs read nothing of the system's configuration, MIB files or state.
class SnmpEnvironment {
 public:
  // The child processes inherit these variables, so the object must exist before a program is
  // started. An empty MIBS loads no modules, and the other paths lie in the test's own directory.
  SnmpEnvironment()
      : FMibs("MIBS", ""),
        FMibDirs("MIBDIRS", FDir.File("mibs").c_str()),
        FConfPath("SNMPCONFPATH", FDir.Path().c_str()),
        FPersistent("SNMP_PERSISTENT_DIR", FDir.File("state").c_str()) {}
  const PxTest::TempDir& Dir() const { return FDir; }

  // Starts a daemon and waits for its start-up line.
  std::unique_ptr<PxTest::BackgroundProcess> StartDaemon(const std::vector<std::string>& argv) {
    // Reads up to 200 lines, each within 20 seconds, until the version line appears. An empty line
    // ends the wait as a failure. The process is returned even then, so callers may use the
    // pointer without a null check and the recorded failure still marks the test.
    auto process = std::make_unique<PxTest::BackgroundProcess>(argv);
    for (int i = 0; i < 200; ++i) {
      std::string line = process->ReadLine(std::chrono::seconds(20));
      if (line.find("NET-SNMP version") != std::string::npos) return process;
      if (line.empty()) break;
    }
    ADD_FAILURE() << argv[0] << " did not start";
    return process;
  }

 private:
  // Declared before the variables because their initialisers use its paths; it is also destroyed
  // after them.
  PxTest::TempDir FDir;
  PxTest::ScopedEnv FMibs, FMibDirs, FConfPath, FPersistent;
};

// An agent with a read-only community "public" and a read-write one "private".
class SnmpdTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so every test has an agent and port of its own, and a
  // contact set by one is not seen by another.
  void SetUp() override {
    FPort = PxTest::FreeLoopbackPort();
    std::string address = "udp:127.0.0.1:" + std::to_string(FPort);
    std::string conf = FEnv.Dir().File("snmpd.conf");
    PxTest::WriteFile(conf,
                      "rocommunity public 127.0.0.1\nrwcommunity private 127.0.0.1\n"
                      "dontLogTCPWrappersConnects yes\n");
    FAgent = FEnv.StartDaemon({"snmpd", "-f", "-Lo", "-C", "-c", conf, address});
    FSnmp.SetHost("127.0.0.1");
    FSnmp.SetPort(FPort);
    FSnmp.SetReceiveTimeout(2000);
  }
  void TearDown() override { FAgent->Stop(); }

  // The tool's output with the given arguments before the agent's address and after it.
  std::string Tool(const std::string& program, const std::vector<std::string>& options,
                   const std::vector<std::string>& args) {
    std::vector<std::string> argv{program, "-v1", "-r", "1", "-t", "2"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("127.0.0.1:" + std::to_string(FPort));
    argv.insert(argv.end(), args.begin(), args.end());
    PxTest::ProcessResult result = PxTest::RunProcess(argv);
    // A failing tool is recorded and its output returned all the same, so callers check the number
    // of lines before they index them.
    EXPECT_EQ(result.ExitCode, 0) << program << ": " << result.Err;
    return result.Out;
  }

  // First of the members, so the environment is set before the agent starts and its directory
  // outlives the agent's process object.
  SnmpEnvironment FEnv;
  std::uint16_t FPort = 0;
  std::unique_ptr<PxTest::BackgroundProcess> FAgent;
  TPxSNMP FSnmp;
};

// Splits at line feeds without adding an empty line for the last one: "a\nb\n" gives "a" and "b".
// Empty lines in between are kept, and a last line without a line feed counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A value as the tools print it with -On -Oq -Ot: strings quoted, object identifiers with a
// leading dot, numbers as they are.
std::string AsToolPrints(const std::string& value, int type) {
  // 4 is the tag of an OCTET STRING and 6 that of an object identifier; the library returns
  // identifiers without the leading dot.
  if (type == 4) return "\"" + value + "\"";
  if (type == 6) return "." + value;
  return value;
}

}  // namespace

TEST_F(SnmpdTest, GetRequestsEqualSnmpget) {
  // The tool asks first, so its up-time can't be later than the library's, which the comparison
  // below relies on. With -Ot it prints the up-time as a bare number that stol can read.
  std::vector<std::string> expected =
      Lines(Tool("snmpget", {"-c", "public", "-On", "-Oqv", "-Ot"},
                 {SysDescr, SysUpTime, SysObjectID}));
  ASSERT_EQ(expected.size(), 3u);

  std::string descr, upTime, objectID;
  ASSERT_TRUE(FSnmp.QuickSend(SysDescr, "public", "127.0.0.1", descr));
  EXPECT_EQ(FSnmp.Reply().ValueType(0), 4);
  ASSERT_TRUE(FSnmp.QuickSend(SysUpTime, "public", "127.0.0.1", upTime));
  EXPECT_EQ(FSnmp.Reply().ValueType(0), 67);
  ASSERT_TRUE(FSnmp.QuickSend(SysObjectID, "public", "127.0.0.1", objectID));
  EXPECT_EQ(FSnmp.Reply().ValueType(0), 6);
  EXPECT_EQ(FSnmp.Reply().PDUType, 0xA2);
  // The reply's port is the one the datagram came from, here the agent's.
  EXPECT_EQ(FSnmp.Reply().Port, FPort);

  EXPECT_EQ(AsToolPrints(descr, 4), expected[0]);
  EXPECT_EQ(AsToolPrints(objectID, 6), expected[2]);
  // The up-time moves on in hundredths of a second between the two reads.
  long ours = std::stol(upTime), theirs = std::stol(expected[1]);
  EXPECT_GE(ours, theirs);
  // 500 hundredths allow five seconds between the two reads.
  EXPECT_LT(ours - theirs, 500);

  // A name the agent does not have: noSuchName (2) for the first binding.
  std::string value;
  EXPECT_FALSE(FSnmp.QuickSend("1.3.6.1.2.1.1.99.0", "public", "127.0.0.1", value));
  // A refusal by the agent also makes QuickSend return false, but leaves the agent's status in the
  // reply; silence, tested next, leaves an empty buffer.
  EXPECT_EQ(FSnmp.Reply().ErrorStatus, 2);
  EXPECT_EQ(FSnmp.Reply().ErrorIndex, 1);

  // A community the agent does not know goes unanswered.
  FSnmp.SetReceiveTimeout(500);
  EXPECT_FALSE(FSnmp.QuickSend(SysDescr, "wrong", "127.0.0.1", value));
  EXPECT_TRUE(FSnmp.Reply().Buffer.empty());
}

TEST_F(SnmpdTest, GetNextWalkOfTheSystemGroupEqualsSnmpwalk) {
  std::vector<std::string> expected =
      Lines(Tool("snmpwalk", {"-c", "public", "-On", "-Oq", "-Ot"}, {SystemGroup}));
  ASSERT_GT(expected.size(), 5u);

  std::vector<std::string> walked;
  std::string name = SystemGroup;
  // Each GetNext request (0xA1) asks for the successor of the name in the last reply. The walk
  // ends when the query fails or the name leaves the group; the limit of 1000 stops it if an agent
  // never moves on.
  for (int i = 0; i < 1000; ++i) {
    FSnmp.Query().Clear();
    FSnmp.Query().PDUType = 0xA1;
    // Type 5 is NULL: the request carries a name only.
    FSnmp.Query().MIBAdd(name, "", 5);
    if (!FSnmp.SendQuery()) break;
    name = FSnmp.Reply().ValueOID(0);
    // The dot belongs to the comparison: without it, "1.3.6.1.2.1.11" would count as part of the
    // group "1.3.6.1.2.1.1".
    if (name.rfind(std::string(SystemGroup) + ".", 0) != 0) break;
    // Built in the form of snmpwalk's own line, a dotted name, a blank and the value, so that
    // whole lines can be compared.
    walked.push_back("." + name + " " +
                     AsToolPrints(FSnmp.Reply().Value(0), FSnmp.Reply().ValueType(0)));
  }
  ASSERT_EQ(walked.size(), expected.size());
  for (std::size_t i = 0; i < walked.size(); ++i) {
    if (walked[i].rfind("." + std::string(SysUpTime) + " ", 0) == 0) continue;  // it moves on
    EXPECT_EQ(walked[i], expected[i]);
  }
}

TEST_F(SnmpdTest, SetRequestWithTheReadWriteCommunityIsApplied) {
  FSnmp.SetCommunity("private");
  FSnmp.Query().Clear();
  FSnmp.Query().PDUType = 0xA3;
  FSnmp.Query().MIBAdd(SysContact, "ops@example.org", 4);
  // 0xA3 is a SetRequest. The agent's response repeats the binding, so the new contact can be read
  // from the reply.
  ASSERT_TRUE(FSnmp.SendQuery());
  EXPECT_EQ(FSnmp.Reply().MIBGet(SysContact), "ops@example.org");
  // snmpget asks the agent anew, which shows that the value was stored and not merely echoed.
  EXPECT_EQ(Tool("snmpget", {"-c", "public", "-On", "-Oqv"}, {SysContact}),
            "\"ops@example.org\"\n");

  // The read-only community may not set it.
  FSnmp.SetCommunity("public");
  FSnmp.Query().PDUType = 0xA3;
  FSnmp.Query().MIBAdd(SysContact, "nobody", 4);
  EXPECT_FALSE(FSnmp.SendQuery());
  // Only a status other than 0 is required; the agent chooses which.
  EXPECT_NE(FSnmp.Reply().ErrorStatus, 0);
  EXPECT_EQ(Tool("snmpget", {"-c", "public", "-On", "-Oqv"}, {SysContact}),
            "\"ops@example.org\"\n");
}

TEST(SnmpTrapPeer, SnmptrapWithEveryTypeReachesReceiveTrap) {
  SnmpEnvironment env;
  TPxSNMP snmp;
  snmp.SetBoundIP("127.0.0.1");
  snmp.SetTrapPort(PxTest::FreeLoopbackPort());
  snmp.SetReceiveTimeout(1);
  // This must come before snmptrap runs, since a datagram to an unbound port is lost. With a
  // time-out of 1 ms the call costs almost nothing.
  ASSERT_FALSE(snmp.ReceiveTrap());  // binds the trap port
  std::string to = "127.0.0.1:" + std::to_string(snmp.TrapPort());

  // After the destination come the enterprise, the agent address, the generic and specific trap
  // numbers and the up-time, then a name, type letter and value for each binding.
  PxTest::ProcessResult sent = PxTest::RunProcess(
      {"snmptrap", "-v", "1", "-c", "other", to, "1.3.6.1.4.1.99999", "127.0.0.5", "6", "17",
       "12345",
       "1.3.6.1.9.1", "i", "-42",           "1.3.6.1.9.2", "u", "4000000000",
       "1.3.6.1.9.3", "c", "3000000000",    "1.3.6.1.9.4", "s", "hello",
       "1.3.6.1.9.5", "x", "DE AD",         "1.3.6.1.9.6", "n", "",
       "1.3.6.1.9.7", "o", "1.3.6.1.2",     "1.3.6.1.9.8", "t", "777",
       "1.3.6.1.9.9", "a", "10.1.2.3",      "1.3.6.1.9.10", "F", "1.5"});
  ASSERT_EQ(sent.ExitCode, 0) << sent.Err;

  // snmptrap has already exited and its datagram waits in the bound socket; the five seconds are
  // only a margin.
  snmp.SetReceiveTimeout(5000);
  ASSERT_TRUE(snmp.ReceiveTrap());
  const TSNMPInfo& trap = snmp.Trap();
  // Version 0 on the wire is SNMPv1.
  EXPECT_EQ(trap.Version, 0);
  EXPECT_EQ(trap.Community(), "other");  // kept as received
  EXPECT_EQ(trap.PDUType, 0xA4);
  EXPECT_EQ(trap.Enterprise, "1.3.6.1.4.1.99999");
  EXPECT_EQ(trap.Host, "127.0.0.5");  // the agent address of the PDU
  EXPECT_NE(trap.Port, 0);
  EXPECT_EQ(trap.GenTrap, 6);
  EXPECT_EQ(trap.SpecTrap, 17);
  EXPECT_EQ(trap.TimeTicks, 12345);
  // The types are BER tag bytes: 2, 4, 5 and 6 are the universal ones, 64 to 67 the application
  // tags 0x40 to 0x43 of SNMP. Byte DE becomes U+00DE, which is C3 9E in UTF-8, and AD becomes C2
  // AD.
  struct Binding {
    const char* oid;
    std::string value;
    int type;
  } expected[] = {{"1.3.6.1.9.1", "-42", 2},       {"1.3.6.1.9.2", "4000000000", 66},
                  {"1.3.6.1.9.3", "3000000000", 65}, {"1.3.6.1.9.4", "hello", 4},
                  {"1.3.6.1.9.5", "\xC3\x9E\xC2\xAD", 4},  // bytes DE AD as 8-bit text
                  {"1.3.6.1.9.6", "", 5},            {"1.3.6.1.9.7", "1.3.6.1.2", 6},
                  {"1.3.6.1.9.8", "777", 67},        {"1.3.6.1.9.9", "10.1.2.3", 64}};
  ASSERT_EQ(trap.ValueCount(), 10);
  // Nine of the ten bindings are in the table; the float is checked on its own below.
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(expected[i].oid);
    EXPECT_EQ(trap.ValueOID(i), expected[i].oid);
    EXPECT_EQ(trap.Value(i), expected[i].value);
    EXPECT_EQ(trap.ValueType(i), expected[i].type);
  }
  // A float travels wrapped in an Opaque: its bytes as they came.
  EXPECT_EQ(trap.ValueOID(9), "1.3.6.1.9.10");
  EXPECT_EQ(trap.ValueType(9), 68);
  EXPECT_FALSE(trap.Value(9).empty());
}

TEST(SnmpTrapPeer, SnmptrapdLogsTheLibrarysTrap) {
  SnmpEnvironment env;
  std::uint16_t port = PxTest::FreeLoopbackPort();
  std::string conf = env.Dir().File("snmptrapd.conf");
  // The receiver accepts only the community "traps", the one passed to QuickSendTrap.
  PxTest::WriteFile(conf, "authCommunity log traps\n");
  // The format starts with a fixed word and sets bars between the fields, so the trap's line can
  // be found and compared whole.
  auto daemon = env.StartDaemon({"snmptrapd", "-f", "-Lo", "-C", "-c", conf, "-On", "-F",
                                 "TRAP %a|%N|%w|%q|%P|%v\n",
                                 "udp:127.0.0.1:" + std::to_string(port)});

  TPxSNMP snmp;
  snmp.SetBoundIP("127.0.0.1");
  snmp.Trap().TimeTicks = 4200;
  TStringList names{"1.3.6.1.9.1", "1.3.6.1.9.2", "1.3.6.1.9.3", "1.3.6.1.9.4", "1.3.6.1.9.5"};
  TStringList values;
  // Names and values pair up by index, and the object of each value is its type. 2147483649 is
  // 2^31 + 1, so a counter handled as a signed 32-bit number would come out negative.
  values.AddObject("-7", 2);
  values.AddObject("box one", 4);
  values.AddObject("1.3.6.1.4.1.8072", 6);
  values.AddObject("192.0.2.9", 64);
  values.AddObject("2147483649", 65);
  ASSERT_TRUE(snmp.QuickSendTrap("127.0.0.1", "1.3.6.1.4.1.99999", "traps", port, 6, 5, names,
                                 values));
  std::string line;
  // Passes over the daemon's other output. If no trap line comes within 50 reads, the comparison
  // below fails and shows the last line read.
  for (int i = 0; i < 50 && line.rfind("TRAP ", 0) != 0; ++i) line = daemon->ReadLine();
  daemon->Stop();
  EXPECT_EQ(line,
            "TRAP 127.0.0.1|.1.3.6.1.4.1.99999|6|.5|TRAP, SNMP v1, community traps|"
            ".1.3.6.1.9.1 = INTEGER: -7\t.1.3.6.1.9.2 = STRING: \"box one\"\t"
            ".1.3.6.1.9.3 = OID: .1.3.6.1.4.1.8072\t.1.3.6.1.9.4 = IpAddress: 192.0.2.9\t"
            ".1.3.6.1.9.5 = Counter32: 2147483649");
}
