// The direct-delivery relay in a network namespace of the test's own (unshare -n), where it
// asks port 53: dnsmasq answers MX records for the test domains, and aiosmtpd listeners on
// 127.0.0.2, 127.0.0.3 and 127.0.0.5 take (or refuse) the mail. Preference order, the second MX
// delivering while the first is down, the event sequence, required TLS against an MX without
// it, the status item of a domain whose last MX refused the transaction, a domain without MX
// records and an address without "@", the regular port after a refused implicit-TLS attempt;
// and the relay's own rules outside any network.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PxTestProcess.h"
#include "Protocols/mail/PxSMTPRelay.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"

namespace {

using namespace Praxo;
using Action = TPxSMTPRelayStatusAction;

const char* kNetnsVariable = "PRAXO_SMTP_RELAY_NETNS";
constexpr std::uint16_t kSMTPPort = 2525;

// An aiosmtpd listener on one address; "refuse" refuses every sender with 550 5.7.1.
const char* kListener = R"(
import asyncio, sys
from aiosmtpd.smtp import SMTP
host, port, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3]
class Handler:
    async def handle_MAIL(self, server, session, envelope, address, options):
        if mode == 'refuse':
            return '550 5.7.1 sender refused here'
        envelope.mail_from = address
        return '250 OK'
    async def handle_DATA(self, server, session, envelope):
        print('MSG', host, envelope.mail_from, ','.join(envelope.rcpt_tos), flush=True)
        return '250 OK'
async def main():
    server = await asyncio.get_running_loop().create_server(lambda: SMTP(Handler()), host, port)
    print('READY', flush=True)
    await server.serve_forever()
asyncio.run(main())
)";

std::string SelfPath() {
  char path[4096];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

// Outside: runs the namespace test below in a network namespace of its own.
TEST(SMTPRelay, DeliversInANetworkNamespaceOfItsOwn) {
  if (std::getenv(kNetnsVariable) != nullptr) GTEST_SKIP() << "inside the namespace";
  if (PxTest::RunProcess({"unshare", "-n", "true"}).ExitCode != 0)
    GTEST_SKIP() << "no network namespaces here";
  PxTest::ProcessResult r = PxTest::RunProcess(
      {"unshare", "-n", "env", std::string(kNetnsVariable) + "=1", SelfPath(),
       "--gtest_filter=SMTPRelay.InTheNamespace"},
      {}, std::chrono::seconds(120));
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("[  PASSED  ] 1 test"), std::string::npos) << r.Out << r.Err;
}

TEST(SMTPRelay, InTheNamespace) {
  if (std::getenv(kNetnsVariable) == nullptr) GTEST_SKIP() << "run inside a network namespace";
  ASSERT_EQ(PxTest::RunProcess({"ip", "link", "set", "lo", "up"}).ExitCode, 0);
  // MX records: one.test in reverse preference order of the configuration, two.test with its
  // first host down (nothing on 127.0.0.4), refuse.test whose host refuses the sender.
  PxTest::BackgroundProcess dns(
      {"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--conf-file=/dev/null",
       "--user=root", "--pid-file=", "--listen-address=127.0.0.1", "--bind-interfaces",
       "--port=53", "--mx-host=one.test,127.0.0.3,20", "--mx-host=one.test,127.0.0.2,10",
       "--mx-host=two.test,127.0.0.4,10", "--mx-host=two.test,127.0.0.3,20",
       "--mx-host=tls.test,127.0.0.2,10", "--mx-host=refuse.test,127.0.0.4,5",
       "--mx-host=refuse.test,127.0.0.5,10", "--mx-host=implicit.test,127.0.0.6,10",
       "--host-record=nomx.test,127.0.0.9", "--local=/nomx.test/"});
  std::map<std::string, std::unique_ptr<PxTest::BackgroundProcess>> listeners;
  for (const char* host : {"127.0.0.2", "127.0.0.3", "127.0.0.5"}) {
    listeners[host] = std::make_unique<PxTest::BackgroundProcess>(std::vector<std::string>{
        PxTest::Python, "-c", kListener, host, std::to_string(kSMTPPort),
        std::string(host) == "127.0.0.5" ? "refuse" : "take"});
    ASSERT_EQ(listeners[host]->ReadLine(), "READY") << host;
  }

  TPxSMTPRelay relay;
  auto tls = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
  relay.SetIOHandler(std::move(tls));
  relay.SetDNSServer("127.0.0.1");
  relay.SetPort(kSMTPPort);
  relay.SetReadTimeout(10000);
  relay.SetConnectTimeout(3000);
  std::vector<std::string> events;
  relay.OnDirectSMTPStatus = [&](TPxBaseComponent*, const TPxEMailAddressItem& address, Action action) {
    static const char* names[] = {"ResolveMS", "Connecting", "Connected", "Sending",
                                  "WorkBegin", "WorkEndOK", "WorkEndWithException"};
    events.push_back(address.Address() + " " + names[static_cast<int>(action)]);
  };

  TPxMessage message;
  message.From().SetText("ann@example.org");
  message.Recipients().SetEMailAddresses("bob@one.test, carl@two.test, dora@ONE.test");
  message.CCList().SetEMailAddresses("eve@refuse.test, fred@nomx.test");
  message.SetSubject("direct");
  message.Body().Add("hello");
  relay.Send(message);

  auto delivered = [&](const char* host) { return listeners[host]->ReadLine(std::chrono::seconds(5)); };
  EXPECT_EQ(delivered("127.0.0.2"), "MSG 127.0.0.2 ann@example.org bob@one.test,dora@ONE.test");
  EXPECT_EQ(delivered("127.0.0.3"), "MSG 127.0.0.3 ann@example.org carl@two.test");

  std::vector<std::string> twoEvents;
  for (const std::string& e : events)
    if (e.rfind("carl@two.test ", 0) == 0) twoEvents.push_back(e.substr(14));
  EXPECT_EQ(twoEvents, (std::vector<std::string>{"WorkBegin", "ResolveMS", "Connecting",
                                                 "Connecting", "Connected", "Sending",
                                                 "WorkEndOK"}));
  TPxSMTPRelayStatusList& status = relay.StatusList();
  std::map<std::string, std::vector<const TPxSMTPRelayStatusItem*>> byAddress;
  for (int i = 0; i < status.Count(); ++i) byAddress[status.Items(i)->EmailAddress()].push_back(status.Items(i));
  ASSERT_EQ(byAddress["bob@one.test"].size(), 1u);
  EXPECT_TRUE(byAddress["bob@one.test"][0]->Sent());
  ASSERT_EQ(byAddress["carl@two.test"].size(), 1u);
  EXPECT_TRUE(byAddress["carl@two.test"][0]->Sent());
  // Every MX of refuse.test that took the connection refused the sender: the reply is kept.
  ASSERT_EQ(byAddress["eve@refuse.test"].size(), 1u);
  EXPECT_FALSE(byAddress["eve@refuse.test"][0]->Sent());
  EXPECT_EQ(byAddress["eve@refuse.test"][0]->ReplyCode(), 550);
  EXPECT_EQ(byAddress["eve@refuse.test"][0]->EnhancedCode().ReplyAsStr(), "5.7.1");
  ASSERT_EQ(byAddress["fred@nomx.test"].size(), 1u);
  EXPECT_EQ(byAddress["fred@nomx.test"][0]->ExceptionMessage(), "No MX records for the domain nomx.test");

  // Required TLS against an MX that offers no STARTTLS fails that host.
  relay.StatusList().Clear();
  relay.SSLOptions().SetSSLSupport(TPxSSLSupport::RequireSSL);
  TPxMessage secure;
  secure.From().SetText("ann@example.org");
  secure.Recipients().SetEMailAddresses("gus@tls.test");
  secure.Body().Add("secret");
  relay.Send(secure);
  ASSERT_GE(relay.StatusList().Count(), 1);
  EXPECT_FALSE(relay.StatusList().Items(0)->Sent());
  EXPECT_EQ(relay.StatusList().Items(0)->ExceptionMessage(), "SSL is not available on this server.");
  for (int i = 0; i < relay.StatusList().Count(); ++i) EXPECT_FALSE(relay.StatusList().Items(i)->Sent());

  // Implicit TLS tried first: nothing listens on 127.0.0.6's port 465, so the relay falls back
  // to the regular port 25 of the same host, where the mail goes in the clear.
  PxTest::BackgroundProcess regular(
      {PxTest::Python, "-c", kListener, "127.0.0.6", "25", "take"});
  ASSERT_EQ(regular.ReadLine(), "READY");
  TPxSMTPRelay implicit;
  implicit.SetIOHandler(std::make_unique<TPxSSLIOHandlerSocketOpenSSL>());
  implicit.SetDNSServer("127.0.0.1");
  implicit.SetReadTimeout(10000);
  implicit.SetConnectTimeout(3000);
  implicit.SSLOptions().SetTryImplicitTLS(true);
  ASSERT_EQ(implicit.Port(), 25);
  std::vector<Action> implicitActions;
  implicit.OnDirectSMTPStatus = [&](TPxBaseComponent*, const TPxEMailAddressItem&, Action a) {
    implicitActions.push_back(a);
  };
  TPxMessage fallback;
  fallback.From().SetText("ann@example.org");
  fallback.Recipients().SetEMailAddresses("hal@implicit.test");
  fallback.Body().Add("second port");
  implicit.Send(fallback);
  EXPECT_EQ(regular.ReadLine(std::chrono::seconds(5)), "MSG 127.0.0.6 ann@example.org hal@implicit.test");
  ASSERT_EQ(implicit.StatusList().Count(), 1);
  EXPECT_TRUE(implicit.StatusList().Items(0)->Sent()) << implicit.StatusList().Items(0)->ExceptionMessage();
  EXPECT_EQ(implicitActions, (std::vector<Action>{Action::dmWorkBegin, Action::dmResolveMS,
                                                  Action::dmConnecting, Action::dmConnected,
                                                  Action::dmSending, Action::dmWorkEndOK}));
  regular.Stop();

  for (auto& l : listeners) l.second->Stop();
  dns.Stop();
}

TEST(SMTPRelay, RulesOutsideTheNetwork) {
  TPxSMTPRelay relay;
  EXPECT_THROW(relay.SetHost("mx.example.org"), EPxDirectSMTPCannotAssignHost);
  // TLS needs a TLS IO handler.
  EXPECT_THROW(relay.SSLOptions().SetSSLSupport(TPxSSLSupport::SupportSSL), EPxException);
  relay.SetIOHandler(std::make_unique<TPxSSLIOHandlerSocketOpenSSL>());
  relay.SetUseEhlo(false);
  relay.SSLOptions().SetTryImplicitTLS(true);
  EXPECT_EQ(relay.SSLOptions().SSLSupport(), TPxSSLSupport::SupportSSL);
  EXPECT_TRUE(relay.UseEhlo());
  relay.SetUseEhlo(false);
  EXPECT_EQ(relay.SSLOptions().SSLSupport(), TPxSSLSupport::NoSSL);
  EXPECT_THROW(relay.ResolveMXServers("nobody"), EPxDirectSMTPCannotResolveMX);

  // An address without "@" is a failed status item with its text; nothing raises.
  std::vector<Action> actions;
  relay.OnDirectSMTPStatus = [&](TPxBaseComponent*, const TPxEMailAddressItem&, Action a) { actions.push_back(a); };
  TPxMessage message;
  message.From().SetText("ann@example.org");
  TPxEMailAddressList recipients;
  recipients.Add()->SetAddress("nobody");
  relay.Send(message, &recipients);
  ASSERT_EQ(relay.StatusList().Count(), 1);
  EXPECT_EQ(relay.StatusList().Items(0)->ExceptionMessage(), "Invalid Email Address nobody");
  EXPECT_EQ(actions, (std::vector<Action>{Action::dmWorkBegin, Action::dmResolveMS,
                                          Action::dmWorkEndWithException}));
}

}  // namespace
