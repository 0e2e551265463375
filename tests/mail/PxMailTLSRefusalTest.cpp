// A TLS refusal reaches the caller whatever the server does with the farewell that precedes it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PxLoopbackPeer.h"
#include "Protocols/mail/PxPOP3.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"

namespace Praxo {
namespace {

// The server offers no STLS and leaves while the client's QUIT is still unread, so that its
// close is a reset: the client, which requires TLS, must still report that TLS is not available.
TEST(MailTLSRefusal, ARefusalIsNotReplacedByAFailingFarewell) {
  PxProtocolsPackage::Startup();
  PxTest::LoopbackPeer peer([](PxTest::PeerConn& conn) {
    conn.Send("+OK hi\r\n");
    conn.RecvLine();  // CAPA
    conn.Send("+OK\r\nUSER\r\n.\r\n");
    // The QUIT arrives and stays unread; closing now resets the connection.
    PxTest::PeerConn::Sleep(300);
    conn.Close();
  });
  TPxPOP3 pop3;
  pop3.SetIOHandler(std::make_unique<TPxSSLIOHandlerSocketOpenSSL>());
  pop3.SetUseTLS(TPxUseTLS::utUseRequireTLS);
  pop3.SetHost("127.0.0.1");
  pop3.SetPort(peer.Port());
  pop3.SetReadTimeout(5000);
  pop3.SetUsername("u");
  pop3.SetPassword("p");
  try {
    pop3.Connect();
    ADD_FAILURE() << "connected without TLS";
  } catch (const EPxTLSClientTLSNotAvailable& e) {
    EXPECT_EQ(e.Message(), "SSL is not available on this server.");
  }
  EXPECT_FALSE(pop3.Connected());
  peer.Join();
}

}  // namespace
}  // namespace Praxo
