// WHOIS: the library's client and server with each other, and Debian's whois client against the
// library's server.
#include <gtest/gtest.h>

#include <string>

#include "Protocols/netservices/PxWhoIsServer.h"
#include "Protocols/netservices/PxWhois.h"
#include "PxLineClient.h"
#include "PxQueryTestUtil.h"
#include "PxTestProcess.h"

using namespace Praxo;

namespace {

constexpr const char* Record =
    "Domain Name: EXAMPLE.COM\r\nRegistrar: RESERVED-Internet Assigned Numbers Authority\r\n";

}  // namespace

TEST(PxWhois, ClientServerAndDebianWhois) {
  TPxWhoIsServer server;
  std::string lookup;
  server.OnCommandLookup = [&lookup](TPxContext*, const std::string& query, std::string& response) {
    // Keeps the last query as the handler got it, without its line end.
    lookup = query;
    response = query == "example.com" ? Record : "No match for \"" + query + "\".\r\n";
  };
  const std::uint16_t port = PxQueryTest::StartOnLoopback(server);

  TPxWhois whois;
  EXPECT_EQ(whois.Port(), 43);
  whois.SetHost("127.0.0.1");  // never the public default
  whois.SetPort(port);
  EXPECT_EQ(whois.WhoIs("example.com"), Record);
  EXPECT_FALSE(whois.Connected());
  // The server's close ends an answer, so the same client object connects anew for this second
  // query.
  EXPECT_EQ(whois.WhoIs("example.net"), "No match for \"example.net\".\r\n");

  // --no-recursion keeps the client from following a referral to another server. Its output is
  // searched and not compared whole, since the client may print text of its own.
  PxTest::ProcessResult debian = PxTest::RunProcess(
      {"whois", "-h", "127.0.0.1", "-p", std::to_string(port), "--no-recursion", "example.com"});
  EXPECT_EQ(debian.ExitCode, 0) << debian.Err;
  EXPECT_NE(debian.Out.find("Registrar: RESERVED-Internet Assigned Numbers Authority"),
            std::string::npos)
      << debian.Out;
  // The query before was example.net, so this value came from Debian's client.
  EXPECT_EQ(lookup, "example.com");
}

TEST(PxWhois, ServerWithoutHandlerCloses) {
  TPxWhoIsServer server;
  const std::uint16_t port = PxQueryTest::StartOnLoopback(server);
  PxTest::LineClient client("127.0.0.1", port);
  client.SendLine("example.com");
  // "<closed>" in place of a line shows that the server wrote nothing and did not leave the client
  // waiting.
  EXPECT_EQ(client.ReadLine(), "<closed>");
}
