// The units, classes and routines that users look up by name: each header exists and declares
// the name as the type or routine it stands for.
#include <gtest/gtest.h>

#include <type_traits>

#include "Protocols/auth/PxSSPI.h"
#include "Protocols/http/PxHTTPServer.h"
#include "Protocols/message/PxHeaderCoderBase.h"
#include "Protocols/message/PxHeaderCoderPlain.h"
#include "Protocols/message/PxMessageCollection.h"
#include "Protocols/tls/PxResourceStringsOpenSSL.h"
#include "Protocols/tls/PxSSLOpenSSLHeaders.h"

using namespace Praxo;

namespace {

// Most of these checks run while compiling: a member whose declared type differs from the named
// event type stops the build instead of failing a test run. Since is_same_v compares exactly, an
// unrelated type with the same call signature would not pass.
TEST(UnitNames, HTTPServerEventTypesAreTheServersEvents) {
  using S = TPxCustomHTTPServer;
  static_assert(std::is_base_of_v<TPxCustomHTTPServer, TPxHTTPServer>);
  static_assert(std::is_same_v<decltype(S::OnCommandGet), TPxHTTPCommandEvent>);
  static_assert(std::is_same_v<decltype(S::OnCommandOther), TPxHTTPCommandEvent>);
  static_assert(std::is_same_v<decltype(S::OnCommandError), TPxHTTPCommandError>);
  static_assert(std::is_same_v<decltype(S::OnCreatePostStream), TPxHTTPCreatePostStream>);
  static_assert(std::is_same_v<decltype(S::OnDoneWithPostStream), TPxHTTPDoneWithPostStream>);
  static_assert(
      std::is_same_v<decltype(S::OnParseAuthentication), TPxHTTPParseAuthenticationEvent>);
  static_assert(std::is_same_v<decltype(S::OnHeadersAvailable), TPxHTTPHeadersAvailableEvent>);
  static_assert(std::is_same_v<decltype(S::OnHeadersBlocked), TPxHTTPHeadersBlockedEvent>);
  static_assert(std::is_same_v<decltype(S::OnHeaderExpectations), TPxHTTPHeaderExpectationsEvent>);
  static_assert(std::is_same_v<decltype(S::OnQuerySSLPort), TPxHTTPQuerySSLPortEvent>);
  static_assert(std::is_same_v<decltype(S::OnCreateSession), TPxHTTPCreateSession>);
  static_assert(std::is_same_v<decltype(S::OnInvalidSession), TPxHTTPInvalidSessionEvent>);
  static_assert(std::is_same_v<decltype(S::OnSessionStart), TPxHTTPSessionStartEvent>);
  static_assert(std::is_same_v<decltype(S::OnSessionEnd), TPxHTTPSessionEndEvent>);
  static_assert(
      std::is_same_v<decltype(TPxHTTPCustomSessionList::OnSessionEnd), TPxHTTPSessionEndEvent>);
  // An event member can also be filled with a lambda and called directly. The lambda takes the
  // port and a bool by reference and only sets called, so the check covers the dispatch and not an
  // answer in useSSL.
  TPxHTTPServer server;
  bool called = false;
  server.OnQuerySSLPort = TPxHTTPQuerySSLPortEvent([&](std::uint16_t, bool&) { called = true; });
  bool useSSL = false;
  server.OnQuerySSLPort(443, useSSL);
  EXPECT_TRUE(called);
}

// An empty list and an unknown character set both give nullptr, so a caller has to test the
// result. With two classes added, the lookup returns the one pushed second.
TEST(UnitNames, HeaderCoderListAsksTheLastAddedFirst) {
  TPxHeaderCoderList list;
  EXPECT_EQ(list.ByCharSet("iso-8859-1"), nullptr);
  list.push_back(TPxHeaderCoder::ClassInfo());
  list.push_back(TPxHeaderCoderPlain::ClassInfo());
  EXPECT_EQ(list.ByCharSet("iso-8859-1"), TPxHeaderCoderPlain::ClassInfo());
  EXPECT_EQ(list.ByCharSet("x-unknown"), nullptr);
}

// The factory is held through its named type and called with the owning collection. The
// dynamic_cast looks at the object made at run time, since the static type of the result need not
// show it.
TEST(UnitNames, MessageItemsMakesMessageItems) {
  const TPxMessageItems items = TCollection::FactoryOf<TPxMessageItem>();
  TPxMessageCollection collection;
  auto item = items(&collection);
  EXPECT_NE(dynamic_cast<TPxMessageItem*>(item.get()), nullptr);
}

TEST(UnitNames, SecurityHandleRoutines) {
  // A default-constructed handle already counts as valid; only SecInvalidateHandle turns it into
  // the marked value that SecIsValidHandle rejects.
  PxSSPI::SecHandle handle;
  EXPECT_TRUE(PxSSPI::SecIsValidHandle(handle));
  PxSSPI::SecInvalidateHandle(handle);
  EXPECT_FALSE(PxSSPI::SecIsValidHandle(handle));
  // SEC_SUCCESS goes by the sign of the status: informational codes such as SEC_I_CONTINUE_NEEDED
  // are not negative and pass, while SEC_E codes are negative.
  EXPECT_TRUE(PxSSPI::SEC_SUCCESS(PxSSPI::SEC_I_CONTINUE_NEEDED));
  EXPECT_FALSE(PxSSPI::SEC_SUCCESS(PxSSPI::SEC_E_INVALID_HANDLE));
}

TEST(UnitNames, OpenSSLTextsAndOldDESNames) {
  EXPECT_EQ(PxResourceStringsOpenSSL::RSOSSLConnectError.Text, "Error connecting with SSL.");
  // No arguments are given here, so the %s placeholder has to come back untouched.
  EXPECT_EQ(LoadResString(PxResourceStringsOpenSSL::RSOSSLReadAlert), "%s Read Alert");
  // The old names are the same entry-point variables.
  EXPECT_EQ(&PxSSLOpenSSLHeaders::Px_ossl_old_des_set_odd_parity,
            &PxSSLOpenSSLHeaders::DES_set_odd_parity);
  EXPECT_EQ(&PxSSLOpenSSLHeaders::Px_ossl_old_des_set_key, &PxSSLOpenSSLHeaders::DES_set_key);
  EXPECT_EQ(&PxSSLOpenSSLHeaders::Px_ossl_old_des_ecb_encrypt,
            &PxSSLOpenSSLHeaders::DES_ecb_encrypt);
}

}  // namespace
