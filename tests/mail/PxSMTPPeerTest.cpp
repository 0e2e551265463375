// The SMTP client against real servers: aiosmtpd (its handler sees the envelope and the DATA
// bytes; STARTTLS, AUTH LOGIN and SASL; a refused recipient) and postfix's smtp-sink (refused
// commands by its switches, a pipelined transaction in one write).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PxAiosmtpdPeer.h"
#include "PxSmtpSinkPeer.h"
#include "Protocols/auth/PxSASLLogin.h"
#include "Protocols/auth/PxSASLPlain.h"
#include "Protocols/auth/PxUserPassProvider.h"
#include "Protocols/mail/PxSMTP.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageHelper.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxIntercept.h"
#include "rtl/PxStreams.h"

namespace {

using namespace Praxo;
using PxTest::AiosmtpdPeer;
using PxTest::SmtpSinkPeer;

/// A message with lines beginning "." and 8-bit text, to two recipients.
void FillMessage(TPxMessage& message) {
  message.From().SetText("Ann Sender <ann@example.org>");
  message.Recipients().SetEMailAddresses("bob@example.org");
  message.CCList().SetEMailAddresses("Carl <carl@example.org>");
  message.SetSubject("Greetings");
  message.SetCharSet("utf-8");
  message.SetContentTransferEncoding("8bit");
  message.SetDate(46000.5);
  message.SetMsgId("<fixed@example.org>");
  message.Body().Add("First line");
  message.Body().Add(".a line that begins with a dot");
  message.Body().Add(".");
  message.Body().Add("8-bit: \xc3\xa9t\xc3\xa9 \xe2\x82\xac");
}

/// The message as the server must see it: its text form without dot-stuffing or "." line.
std::string RawForm(TPxMessage& message) {
  TStringStream out;
  TPxMessageHelper::SaveToStream(message, out, false, false);
  return out.DataString();
}

void UseTLS(TPxSMTP& smtp, const AiosmtpdPeer& peer, TPxUseTLS mode) {
  auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
  handler->SSLOptions().SetRootCertFile(peer.CAFile());
  smtp.SetIOHandler(std::move(handler));
  smtp.SetUseTLS(mode);
}

void Point(TPxSMTP& smtp, std::uint16_t port) {
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(port);
  smtp.SetReadTimeout(10000);
}

// The handler's envelope and DATA bytes are the message's text form with the dot-stuffing
// undone, pipelined or not.
TEST(SMTPPeer, AiosmtpdReceivesEnvelopeAndData) {
  AiosmtpdPeer peer;
  for (bool pipelined : {false, true}) {
    TPxSMTP smtp;
    Point(smtp, peer.Port());
    smtp.SetPipeLine(pipelined);
    smtp.SetMailAgent("Praxo test");
    TPxMessage message;
    FillMessage(message);
    smtp.Connect();
    smtp.Send(message);
    smtp.Disconnect();
    AiosmtpdPeer::Delivery got;
    ASSERT_TRUE(peer.Next(got)) << pipelined;
    EXPECT_EQ(got.MailFrom, "ann@example.org");
    EXPECT_EQ(got.Recipients, (std::vector<std::string>{"bob@example.org", "carl@example.org"}));
    EXPECT_EQ(got.Data, RawForm(message)) << pipelined;
    EXPECT_NE(got.Data.find("\r\n.a line that begins with a dot\r\n.\r\n"), std::string::npos);
    EXPECT_NE(got.Data.find("X-Mailer: Praxo test\r\n"), std::string::npos);
    EXPECT_NE(got.Data.find("\xc3\xa9t\xc3\xa9 \xe2\x82\xac"), std::string::npos);
    EXPECT_FALSE(got.TLS);
  }
}

// STARTTLS when TLS is required or explicit (the server refuses mail before it), then the
// message over TLS; AUTH LOGIN with and without the capability check, and SASL PLAIN and LOGIN;
// two sends authenticate once, and again after reconnecting.
TEST(SMTPPeer, AiosmtpdStartTLSAndAuthentication) {
  AiosmtpdPeer::Options options;
  options.TLS = true;
  options.RequireStartTLS = true;
  options.User = "dora";
  options.Password = "p\xc3\xa4ss word";
  AiosmtpdPeer peer(options);
  struct Case {
    const char* Name;
    TPxUseTLS Mode;
    TPxSMTPAuthenticationType Auth;
    bool Validate;
    const char* Mechanism;  // for SASL
  };
  using A = TPxSMTPAuthenticationType;
  const Case cases[] = {
      {"required TLS, AUTH LOGIN checked", TPxUseTLS::utUseRequireTLS, A::satDefault, true, ""},
      {"explicit TLS, AUTH LOGIN unchecked", TPxUseTLS::utUseExplicitTLS, A::satDefault, false,
       ""},
      {"SASL PLAIN", TPxUseTLS::utUseRequireTLS, A::satSASL, true, "PLAIN"},
      {"SASL LOGIN", TPxUseTLS::utUseExplicitTLS, A::satSASL, true, "LOGIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPxSMTP smtp;
    UseTLS(smtp, peer, c.Mode);
    Point(smtp, peer.Port());
    smtp.SetUsername(options.User);
    smtp.SetPassword(options.Password);
    smtp.SetValidateAuthLoginCapability(c.Validate);
    TPxUserPassProvider credentials;
    credentials.SetUsername(options.User);
    credentials.SetPassword(options.Password);
    TPxSASLPlain plain;
    TPxSASLLogin login;
    plain.SetUserPassProvider(&credentials);
    login.SetUserPassProvider(&credentials);
    if (c.Auth == A::satSASL) {
      smtp.SASLMechanisms().Add()->SetSASL(std::string(c.Mechanism) == "PLAIN"
                                               ? static_cast<TPxSASL*>(&plain)
                                               : static_cast<TPxSASL*>(&login));
    }
    smtp.SetAuthType(c.Auth);
    for (int round = 0; round < 2; ++round) {
      smtp.Connect();
      EXPECT_FALSE(smtp.DidAuthenticate());
      for (int i = 0; i < 2; ++i) {
        TPxMessage message;
        FillMessage(message);
        smtp.Send(message);
        EXPECT_TRUE(smtp.DidAuthenticate());
        AiosmtpdPeer::Delivery got;
        ASSERT_TRUE(peer.Next(got));
        EXPECT_TRUE(got.TLS);
        EXPECT_EQ(got.Login, options.User);
        EXPECT_EQ(got.Data, RawForm(message));
      }
      smtp.Disconnect();
      EXPECT_FALSE(smtp.DidAuthenticate());
    }
  }
}

// The first of two recipients refused: without a handler nothing is delivered and the 550 with
// its enhanced code is raised; with a handler that goes on, the other gets it.
TEST(SMTPPeer, AiosmtpdRefusedFirstRecipient) {
  AiosmtpdPeer::Options options;
  options.Refused = {"gone@example.org"};
  AiosmtpdPeer peer(options);
  for (bool handler : {false, true}) {
    for (bool pipelined : {false, true}) {
      SCOPED_TRACE(std::string(handler ? "handler" : "no handler") +
                   (pipelined ? ", pipelined" : ""));
      TPxSMTP smtp;
      Point(smtp, peer.Port());
      smtp.SetPipeLine(pipelined);
      std::vector<std::string> refused;
      if (handler)
        smtp.OnFailedRecipient = [&](TPxBaseComponent*, const std::string& address,
                                     const std::string& code, const std::string&, bool&) {
          refused.push_back(address + " " + code);
        };
      TPxMessage message;
      FillMessage(message);
      message.Recipients().SetEMailAddresses("gone@example.org, bob@example.org");
      message.CCList().Clear();
      smtp.Connect();
      if (!handler) {
        try {
          smtp.Send(message);
          ADD_FAILURE() << "no error";
        } catch (const EPxSMTPReplyError& e) {
          EXPECT_EQ(e.ErrorCode(), 550);
          EXPECT_EQ(e.EnhancedCode().ReplyAsStr(), "5.1.1");
          EXPECT_EQ(e.Message(), "No such user here\r\n");
        }
        AiosmtpdPeer::Delivery got;
        EXPECT_FALSE(peer.Next(got, std::chrono::milliseconds(300)));
      } else {
        smtp.Send(message);
        EXPECT_EQ(refused, std::vector<std::string>{"gone@example.org 550"});
        AiosmtpdPeer::Delivery got;
        ASSERT_TRUE(peer.Next(got));
        EXPECT_EQ(got.Recipients, std::vector<std::string>{"bob@example.org"});
      }
      // aiosmtpd offers no PIPELINING: PipeLine sends one command at a time, and the connection
      // goes on after RSET.
      EXPECT_TRUE(smtp.Connected());
      smtp.Disconnect();
    }
  }
}

// Counts the writes that reach the socket.
class WriteCounter : public TPxConnectionIntercept {
 public:
  int Writes = 0;
  void Send(TPxBytes& buffer) override {
    ++Writes;
    TPxConnectionIntercept::Send(buffer);
  }
};

// smtp-sink refusing MAIL: raised at once, no RSET; refusing RCPT: raised after RSET. A
// pipelined three-recipient transaction leaves in one write, the message and "." in another.
TEST(SMTPPeer, SmtpSinkRefusalsAndPipelinedWrites) {
  {
    SmtpSinkPeer sink({"-f", "MAIL"});
    TPxSMTP smtp;
    Point(smtp, sink.Port());
    TPxMessage message;
    FillMessage(message);
    smtp.Connect();
    try {
      smtp.Send(message);
      ADD_FAILURE() << "no error";
    } catch (const EPxSMTPReplyError& e) {
      EXPECT_EQ(e.ErrorCode(), 500);
      EXPECT_EQ(e.EnhancedCode().ReplyAsStr(), "5.3.0");
    }
    smtp.Disconnect();
    sink.Stop();
    const std::vector<std::string> commands = sink.Commands();
    ASSERT_GE(commands.size(), 2u) << sink.Log();
    EXPECT_EQ(commands[1], "MAIL FROM:<ann@example.org>");
    EXPECT_EQ(commands.size(), 3u) << sink.Log();  // ehlo, mail, quit: no RSET
  }
  {
    SmtpSinkPeer sink({"-f", "RCPT"});
    TPxSMTP smtp;
    Point(smtp, sink.Port());
    TPxMessage message;
    FillMessage(message);
    smtp.OnFailedRecipient = [](TPxBaseComponent*, const std::string&, const std::string&,
                                const std::string&, bool&) {};  // go on: every one fails
    smtp.Connect();
    EXPECT_THROW(smtp.Send(message), EPxSMTPReplyError);
    smtp.Disconnect();
    sink.Stop();
    const std::vector<std::string> expected = {"EHLO", "MAIL", "RCPT", "RCPT", "RSET", "QUIT"};
    std::vector<std::string> words;
    for (const std::string& command : sink.Commands()) words.push_back(command.substr(0, 4));
    EXPECT_EQ(words, expected) << sink.Log();
  }
  {
    SmtpSinkPeer sink({}, true);
    TPxSMTP smtp;
    Point(smtp, sink.Port());
    smtp.SetPipeLine(true);
    TPxMessage message;
    FillMessage(message);
    message.BccList().SetEMailAddresses("dan@example.org");
    smtp.Connect();
    WriteCounter counter;
    smtp.IOHandler()->SetIntercept(&counter);
    smtp.Send(message);
    EXPECT_EQ(counter.Writes, 2);  // MAIL, 3 x RCPT, DATA; then the message with "."
    smtp.IOHandler()->SetIntercept(nullptr);
    smtp.Disconnect();
    sink.Stop();
    const std::vector<std::string> dumps = sink.Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    for (const char* rcpt : {"<bob@example.org>", "<carl@example.org>", "<dan@example.org>"})
      EXPECT_NE(dumps[0].find(std::string("X-Rcpt-Args: ") + rcpt), std::string::npos);
  }
}

}  // namespace
