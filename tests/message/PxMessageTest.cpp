// The Internet message component: its state after creation and Clear, the boundary stack, the
// header guard, and the header lines it generates and reads.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Protocols/message/PxAttachmentFile.h"
#include "Protocols/message/PxAttachmentMemory.h"
#include "Protocols/message/PxHeaderGuard.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxText.h"
#include "PxTestEnv.h"
#include "rtl/PxDateTime.h"

using namespace Praxo;

namespace {

// The generated header text as it goes on the wire, split into lines at CR LF.
std::vector<std::string> WireLines(const TStrings& lines) {
  // The entries are joined and split again because one entry may hold a fold: "a\r\n b" gives two
  // lines here, as it does on the wire. The join ends each entry with CR LF, so find has a match
  // as long as at is inside the text.
  std::string text;
  for (const auto& entry : lines.Entries()) text += entry.Str + "\r\n";
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    out.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// The names of the header lines on the wire: each line is a header of its own or the
// continuation of the one before it (a blank or a tab, then text); anything else fails.
std::vector<std::string> HeaderNames(const TStrings& lines) {
  std::vector<std::string> names;
  for (const std::string& line : WireLines(lines)) {
    // The length of 3 is needed to get the NUL into the search set. Complete CR LF pairs were used
    // up by the split, so what this finds is a stray CR or LF, or a NUL.
    EXPECT_EQ(line.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << line;
    EXPECT_FALSE(line.empty());
    // Continuation lines add no name. They must hold some text, since a line of blanks can be
    // taken for the end of the block, and they need a header before them.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "a line of blanks";
      EXPECT_FALSE(names.empty()) << "a continuation line opens the block";
      continue;
    }
    const std::size_t colon = line.find(": ");
    EXPECT_NE(colon, std::string::npos) << line;
    // The checks above do not stop the function. Without ": " the position is npos and the whole
    // line is stored as the name, so the caller's comparison of names fails as well.
    names.push_back(line.substr(0, colon));
  }
  return names;
}

TEST(HeaderGuard, KeepsFoldsAndBlanksOtherLineBreaks) {
  using PxHeaderGuard::PxGuardHeaderText;
  // A character that has to go is replaced by one blank, so the length stays the same: CR LF
  // before "Bcc" gives two blanks, and CR LF, blank, CR LF gives five. A CR LF is kept when a
  // blank or tab follows it and text comes after that on the same line.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\r\n b", "a\r\n b"},                // a fold stays
      {"a\r\n\tb", "a\r\n\tb"},              // a fold with a tab too
      {"a\r\nBcc: x@y", "a  Bcc: x@y"},      // a new header line would begin
      {"a\nBcc: x", "a Bcc: x"},             // bare LF
      {"a\rBcc: x", "a Bcc: x"},             // bare CR
      {"a\r\n\r\nbody", "a    body"},        // the end of the block
      {"a\r\n \r\nBcc: x", "a     Bcc: x"},  // a fold onto a line of blanks alone
      {"a\r\n ", "a   "},                    // a fold with nothing after it
      {std::string("a\0b", 3), "a b"},       // NUL
      {"\r\n x", "\r\n x"},                  // a fold at the start is still a fold
      {"a\n\r\n b", "a \r\n b"},             // the LF goes, the fold after it stays
  };
  for (const auto& c : cases) EXPECT_EQ(PxGuardHeaderText(c.in), c.out) << c.in;
}

TEST(HeaderGuard, QuotedParametersEscapeQuotesAndBackslashes) {
  using PxHeaderGuard::PxQuoteHeaderParam;
  // The result includes the surrounding quotes, so callers add none of their own.
  EXPECT_EQ(PxQuoteHeaderParam("report.pdf"), "\"report.pdf\"");
  EXPECT_EQ(PxQuoteHeaderParam("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(PxQuoteHeaderParam("c:\\dir\\x"), "\"c:\\\\dir\\\\x\"");
  // A quote cannot close the string to add a parameter, and a line break cannot add a header.
  EXPECT_EQ(PxQuoteHeaderParam("x\"; name=\"evil"), "\"x\\\"; name=\\\"evil\"");
  // The value also passes the header guard: CR LF becomes two blanks before the quotes are put
  // round it.
  EXPECT_EQ(PxQuoteHeaderParam("x\r\nBcc: y"), "\"x  Bcc: y\"");
  EXPECT_EQ(PxQuoteHeaderParam(""), "\"\"");
}

TEST(HeaderGuard, AppendedLinesDropEmptyOnes) {
  TStringList source;
  source.Add("X-One: 1");
  // An empty line would end the header block, and a line of blanks could be read as its end, so
  // both are dropped. Of the five source lines three are left, which with the From line already
  // there makes four.
  source.Add("");
  source.Add(" \t ");
  source.Add("X-Two: a\r\nBcc: evil@example.com");
  // A line that begins with a tab is kept as it is, as the continuation of the line before it.
  source.Add("\tcontinued");
  TStringList destination;
  destination.Add("From: a@example.com");
  PxHeaderGuard::PxAppendGuardedHeaderLines(source, destination);
  ASSERT_EQ(destination.Count(), 4);
  EXPECT_EQ(destination[1], "X-One: 1");
  EXPECT_EQ(destination[2], "X-Two: a  Bcc: evil@example.com");
  EXPECT_EQ(destination[3], "\tcontinued");
}

TEST(MIMEBoundary, StackWithParentParts) {
  TPxMIMEBoundary stack;
  EXPECT_EQ(stack.Count(), 0);
  // An empty stack answers with an empty boundary and parent -1 instead of failing, so callers can
  // ask without checking Count first.
  EXPECT_EQ(stack.Boundary(), "");
  EXPECT_EQ(stack.ParentPart(), -1);
  stack.Pop();  // nothing to pop
  stack.Push("outer", -1);
  // A boundary and its parent index are pushed and popped as a pair; after the Pop below, both
  // "outer" and its -1 are back on top.
  stack.Push("inner", 3);
  EXPECT_EQ(stack.Count(), 2);
  EXPECT_EQ(stack.Boundary(), "inner");
  EXPECT_EQ(stack.ParentPart(), 3);
  stack.Pop();
  EXPECT_EQ(stack.Boundary(), "outer");
  EXPECT_EQ(stack.ParentPart(), -1);
  stack.Push("x", 0);
  stack.Clear();
  EXPECT_EQ(stack.Count(), 0);
  EXPECT_EQ(stack.Boundary(), "");
}

// Multipart parts nested very deep (a message of a few MiB) load in time that grows with the
// depth, not with its square: each level's boundary is pushed and popped at the top.
TEST(MIMEBoundary, DeeplyNestedPartsLoad) {
  // The message declares b0, and the part opened by b0 declares b1, and so on up to b20000, which
  // encloses the text. That makes 20000 multipart parts and one text part, so the text has index
  // 20000 and its parent index 19999.
  constexpr int kDepth = 20000;
  std::string text = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
  for (int i = 0; i < kDepth; ++i)
    text += "--b" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=\"b" +
            std::to_string(i + 1) + "\"\r\n\r\n";
  const std::string last = "b" + std::to_string(kDepth);
  // Of all the boundaries the innermost alone gets a closing line; the outer ones are still open
  // when the line with the single dot ends the message. The load has to cope with that, and the
  // dot must not end up in the text.
  text += "--" + last + "\r\nContent-Type: text/plain\r\n\r\nhello\r\n--" + last + "--\r\n.\r\n";
  TMemoryStream stream;
  stream.WriteBuffer(text.data(), std::int64_t(text.size()));
  stream.SetPosition(0);
  TPxMessage message;
  message.LoadFromStream(stream);
  const TPxMessageParts& parts = message.MessageParts();
  ASSERT_EQ(parts.Count(), kDepth + 1);
  const auto* leaf = dynamic_cast<const TPxText*>(parts.Items(kDepth));
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->Body().Text(), "hello\r\n");
  EXPECT_EQ(leaf->ParentPart(), kDepth - 1);
}

TEST(Message, NewMessageAndClear) {
  TPxMessage message;
  EXPECT_EQ(message.Priority(), TPxMessagePriority::mpNormal);
  EXPECT_TRUE(message.UseNowForDate());
  EXPECT_EQ(message.Encoding(), TPxMessageEncoding::meDefault);
  EXPECT_EQ(message.AttachmentEncoding(), "MIME");
  EXPECT_TRUE(message.ConvertPreamble());
  EXPECT_FALSE(message.NoEncode());
  EXPECT_FALSE(message.NoDecode());
  EXPECT_EQ(message.MaxHeaderSize(), 16 * 1024 * 1024);
  EXPECT_EQ(message.ContentType(), "");
  EXPECT_EQ(message.FromList().Count(), 0);
  // The table is indexed by the numeric value of the flag, so its order has to follow the order of
  // the enumeration. Two entries are sampled here.
  EXPECT_EQ(PxMessage::MessageFlags[static_cast<int>(TPxMessageFlags::mfAnswered)], "\\Answered");
  EXPECT_EQ(PxMessage::MessageFlags[static_cast<int>(TPxMessageFlags::mfRecent)], "\\Recent");

  // Everything Clear resets, and what it leaves.
  message.SetSubject("s");
  message.SetOrganization("o");
  message.SetReferences("<r@x>");
  message.SetMsgId("id@x");
  message.SetUID("7");
  message.SetContentType("text/html; charset=utf-8");
  message.SetContentTransferEncoding("8bit");
  message.SetContentDisposition("inline");
  message.SetDate(40000);
  message.SetPriority(TPxMessagePriority::mpLow);
  message.SetFlags({TPxMessageFlags::mfSeen});
  message.From().SetAddress("a@example.com");
  message.Recipients().Add()->SetAddress("b@example.com");
  message.CCList().Add()->SetAddress("c@example.com");
  message.BccList().Add()->SetAddress("d@example.com");
  message.ReplyTo().Add()->SetAddress("e@example.com");
  message.Sender().SetText("f@example.com");
  message.ReceiptRecipient().SetText("g@example.com");
  message.NewsGroups().Add("comp.lang.c");
  message.Headers().Add("X-A: 1");
  message.ExtraHeaders().Add("X-B: 2");
  message.MIMEBoundary().Push("b", -1);
  message.Body().Add("body");
  TPxText::Create(message.MessageParts());
  message.SetConvertPreamble(false);
  message.SetInReplyTo("parent@x");
  message.SetNoEncode(true);
  message.SetNoDecode(true);
  message.SetAttachmentTempDirectory("/tmp/attachments/");
  message.SetAttachmentEncoding("UUE");
  message.SetMaxHeaderSize(1000);
  message.SetSavingToFile(true);
  message.SetIsMsgSinglePartMime(true);
  message.SetEncoding(TPxMessageEncoding::meMIME);
  // Set again after SetEncoding on purpose: SetEncoding puts the default of the chosen form in
  // place of the attachment encoding, so the "UUE" from above is lost by now and would not show
  // what Clear keeps.
  message.SetAttachmentEncoding("yEnc");

  message.Clear();
  EXPECT_EQ(message.Subject(), "");
  EXPECT_EQ(message.Organization(), "");
  EXPECT_EQ(message.References(), "");
  EXPECT_EQ(message.MsgId(), "");
  EXPECT_EQ(message.UID(), "");
  EXPECT_EQ(message.ContentType(), "");
  EXPECT_EQ(message.CharSet(), "");
  EXPECT_EQ(message.ContentTransferEncoding(), "");
  EXPECT_EQ(message.ContentDisposition(), "");
  EXPECT_TRUE(message.UseNowForDate());
  EXPECT_EQ(message.Priority(), TPxMessagePriority::mpNormal);
  EXPECT_TRUE(message.Flags().Empty());
  // All five address lists got an entry above, the From list by way of From(), which creates its
  // first item on demand.
  for (const TPxEMailAddressList* list :
       {&message.FromList(), &message.Recipients(), &message.CCList(), &message.BccList(),
        &message.ReplyTo()})
    EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(message.Sender().Text(), "");
  EXPECT_EQ(message.ReceiptRecipient().Text(), "");
  EXPECT_EQ(message.NewsGroups().Count(), 0);
  EXPECT_EQ(message.Headers().Count(), 0);
  EXPECT_EQ(message.ExtraHeaders().Count(), 0);
  EXPECT_EQ(message.MIMEBoundary().Count(), 0);
  EXPECT_EQ(message.Body().Count(), 0);
  EXPECT_EQ(message.MessageParts().Count(), 0);
  EXPECT_TRUE(message.ConvertPreamble());
  EXPECT_FALSE(message.SavingToFile());
  EXPECT_FALSE(message.IsMsgSinglePartMime());
  EXPECT_EQ(message.Encoding(), TPxMessageEncoding::meDefault);
  // Kept by Clear.
  EXPECT_EQ(message.InReplyTo(), "<parent@x>");
  EXPECT_TRUE(message.NoEncode());
  EXPECT_TRUE(message.NoDecode());
  EXPECT_EQ(message.AttachmentTempDirectory(), "/tmp/attachments");
  // Encoding is back at meDefault, but the attachment encoding is not back at the "MIME" of a new
  // message: Clear leaves the application's choice alone.
  EXPECT_EQ(message.AttachmentEncoding(), "yEnc");
  EXPECT_EQ(message.MaxHeaderSize(), 1000);
}

TEST(Message, PropertySetters) {
  TPxMessage message;
  // UseNowForDate and Date belong together.
  message.SetUseNowForDate(false);
  EXPECT_NE(message.Date(), 0);
  // TDateTime counts in days, so the tolerance of 1/24 is one hour.
  EXPECT_NEAR(message.Date(), Now(), 1.0 / 24);
  message.SetUseNowForDate(true);
  EXPECT_EQ(message.Date(), 0);

  // Brackets are ensured on message ids.
  message.SetMsgId("abc@example.com");
  EXPECT_EQ(message.MsgId(), "<abc@example.com>");
  message.SetInReplyTo("<p@example.com>");
  EXPECT_EQ(message.InReplyTo(), "<p@example.com>");

  // The content type keeps its charset apart.
  message.SetContentType("");
  EXPECT_EQ(message.ContentType(), "text/plain");
  EXPECT_EQ(message.CharSet(), "us-ascii");
  // Just the charset is taken out, without its quotes; format=flowed stays part of the type.
  message.SetContentType("text/html; charset=\"iso-8859-2\"; format=flowed");
  EXPECT_EQ(message.ContentType(), "text/html; format=flowed");
  EXPECT_EQ(message.CharSet(), "iso-8859-2");
  message.SetContentType("application/pdf");  // no charset: CharSet unchanged
  EXPECT_EQ(message.CharSet(), "iso-8859-2");
  message.SetCharSet("");
  message.SetContentType("text/plain");  // a text type takes us-ascii while CharSet is empty
  EXPECT_EQ(message.CharSet(), "us-ascii");
  message.SetCharSet("");
  message.BeginLoading();  // read from a stored form: CharSet is left alone
  message.SetContentType("text/plain; charset=utf-8");
  message.EndLoading();
  // The charset parameter is still cut from the type while loading, but its value is not stored,
  // so utf-8 appears in neither property.
  EXPECT_EQ(message.ContentType(), "text/plain");
  EXPECT_EQ(message.CharSet(), "");

  message.SetEncoding(TPxMessageEncoding::mePlainText);
  EXPECT_EQ(message.AttachmentEncoding(), "UUE");
  message.SetEncoding(TPxMessageEncoding::meMIME);
  EXPECT_EQ(message.AttachmentEncoding(), "MIME");

  message.SetAttachmentTempDirectory("/var/tmp/");
  EXPECT_EQ(message.AttachmentTempDirectory(), "/var/tmp");
  // The root keeps its slash: without it the path would be empty and no longer name a directory.
  message.SetAttachmentTempDirectory("/");
  EXPECT_EQ(message.AttachmentTempDirectory(), "/");

  // From is created on demand and copied into.
  EXPECT_EQ(message.FromList().Count(), 0);
  TPxEMailAddressItem from("Ann <ann@example.com>");
  message.SetFrom(from);
  // Asking for From() on an empty list adds an item, so the count is read before the next lines
  // call it.
  EXPECT_EQ(message.FromList().Count(), 1);
  EXPECT_EQ(message.From().Name(), "Ann");
  EXPECT_EQ(message.From().Address(), "ann@example.com");

  EXPECT_TRUE(message.IsBodyEmpty());
  // Lines of blanks and empty lines do not count as body text. GenerateHeader depends on this when
  // it decides whether a message with one part is a single-part message.
  message.Body().Add(" \t");
  message.Body().Add("");
  EXPECT_TRUE(message.IsBodyEmpty());
  EXPECT_FALSE(message.IsBodyEncodingRequired());
  message.Body().Add("caf\xC3\xA9");
  EXPECT_FALSE(message.IsBodyEmpty());
  // The two bytes of the accented letter lie outside ASCII, and that is what makes an encoding
  // necessary.
  EXPECT_TRUE(message.IsBodyEncodingRequired());
}

TEST(Message, HeaderSizeCheck) {
  TPxMessage message;
  message.SetMaxHeaderSize(100);
  // The limit is inclusive: 100 bytes pass and 101 raise.
  EXPECT_NO_THROW(message.CheckHeaderSize(100));
  // Caught by hand because the text is checked too: it names the limit, 100, not the size that was
  // found.
  try {
    message.CheckHeaderSize(101);
    FAIL() << "no exception";
  } catch (const EPxMessageException& e) {
    EXPECT_STREQ(e.what(), "Header block exceeds 100 bytes");
  }
  // The static form takes the size and the limit as arguments and needs no message.
  EXPECT_THROW(TPxMessage::CheckHeaderSize(TPxMessage::PxDefaultMaxHeaderSize + 1,
                                           TPxMessage::PxDefaultMaxHeaderSize),
               EPxMessageException);
}

TEST(Message, CreateAttachmentFromEventOrAsFile) {
  TPxMessage message;
  TStringList headers;
  headers.Add("Content-Type: application/octet-stream");
  TPxAttachment* attachment = nullptr;
  // The new attachment comes back through the second argument. Without a handler it is a file
  // attachment, already added to the message's parts.
  message.DoCreateAttachment(headers, attachment);
  ASSERT_NE(attachment, nullptr);
  EXPECT_NE(dynamic_cast<TPxAttachmentFile*>(attachment), nullptr);
  EXPECT_EQ(attachment->FileName(), "");
  EXPECT_EQ(message.MessageParts().Count(), 1);

  std::string seen;
  message.OnCreateAttachment = [&](TPxMessage* msg, const TStrings& h, TPxAttachment*& v) {
    seen = h[0];
    // The handler picks the class by assigning to v, which is a reference. It creates the part in
    // the message's own collection, which is why the count below rises to 2.
    v = TPxAttachmentMemory::Create(msg->MessageParts());
  };
  message.DoCreateAttachment(headers, attachment);
  // The variable still held the file attachment from the first call, so this cast also shows that
  // the handler's part took its place.
  EXPECT_NE(dynamic_cast<TPxAttachmentMemory*>(attachment), nullptr);
  EXPECT_EQ(seen, "Content-Type: application/octet-stream");
  EXPECT_EQ(message.MessageParts().Count(), 2);
}

// The locale and time zone that header generation reads, pinned for one test: the C locale
// (UTF-8 words in 'B' form) and Central European time.
struct PinnedLocale {
  // LC_ALL has precedence over LC_CTYPE and LANG, so the language settings of the machine that
  // runs the tests do not reach the encoded words.
  PxTest::ScopedEnv all{"LC_ALL", "C"};
  PxTest::ScopedEnv ctype{"LC_CTYPE", nullptr};
  PxTest::ScopedEnv lang{"LANG", nullptr};
  PxTest::ScopedTimeZone zone{"Europe/Berlin"};
};

// 2024-03-05 14:30:00 local time.
TDateTime FixedDate() {
  // Berlin is on winter time on this day, one hour ahead of UTC. The generated Date therefore ends
  // in +0100, and a header that says 13:30 +0000 is read back as this same value.
  return EncodeDateTime(2024, 3, 5, 14, 30, 0, 0);
}

TEST(MessageGenerateHeader, PlainMessageInOrder) {
  PinnedLocale pinned;
  TPxMessage message;
  message.From().SetText("Ann Example <ann@example.com>");
  message.SetSubject("Quarterly report");
  message.Recipients().SetEMailAddresses("bob@example.com, Carl <carl@example.com>");
  message.CCList().SetEMailAddresses("dora@example.com");
  // Set here but missing from the expected lines below: blind copies are left out of an ordinary
  // header.
  message.BccList().SetEMailAddresses("hidden@example.com");
  message.NewsGroups().Add("comp.mail.misc");
  message.NewsGroups().Add("alt.test");
  message.SetContentType("text/plain");
  message.SetCharSet("");
  message.SetContentTransferEncoding("7bit");
  message.Sender().SetText("secretary@example.com");
  message.ReplyTo().SetEMailAddresses("replies@example.com");
  message.SetOrganization("Example Ltd");
  // One recipient gives two header lines, Disposition-Notification-To and Return-Receipt-To, with
  // the same address.
  message.ReceiptRecipient().SetText("receipts@example.com");
  message.SetReferences("<a@example.com> <b@example.com>");
  message.SetDate(FixedDate());
  // One priority gives three header lines: Priority, X-Priority and Importance.
  message.SetPriority(TPxMessagePriority::mpHigh);
  message.SetMsgId("1234@example.com");
  message.SetInReplyTo("b@example.com");
  message.ExtraHeaders().AddValue("X-Mailer", "Praxo");
  message.Body().Add("Hello.");
  message.GenerateHeader();

  // The encoding was never set. Generating the header settles meDefault, here as plain text
  // because there are no parts, and stores the result in the message.
  EXPECT_EQ(message.Encoding(), TPxMessageEncoding::mePlainText);
  EXPECT_EQ(message.CharSet(), "");  // the header says us-ascii, the property stays empty
  const std::vector<std::string> expected = {
      "From: \"Ann Example\" <ann@example.com>",
      "Subject: Quarterly report",
      "To: bob@example.com, \"Carl\" <carl@example.com>",
      "Cc: dora@example.com",
      "Newsgroups: comp.mail.misc,alt.test",
      "Content-Type: text/plain; charset=us-ascii",
      "Content-Transfer-Encoding: 7bit",
      "Sender: secretary@example.com",
      "Reply-To: replies@example.com",
      "Organization: Example Ltd",
      "Disposition-Notification-To: receipts@example.com",
      "Return-Receipt-To: receipts@example.com",
      "References: <a@example.com> <b@example.com>",
      "Date: Tue, 5 Mar 2024 14:30:00 +0100",
      "Priority: urgent",
      "X-Priority: 2",
      "Importance: high",
      "Message-ID: <1234@example.com>",
      "In-Reply-To: <b@example.com>",
      "X-Mailer: Praxo",
  };
  // The whole list is compared, so this fixes the order of the headers too, which is not the order
  // of the setters above.
  EXPECT_EQ(WireLines(message.LastGeneratedHeaders()), expected);

  // Bcc only while the message is written to a file.
  message.SetSavingToFile(true);
  message.GenerateHeader();
  EXPECT_EQ(message.LastGeneratedHeaders().Values("Bcc"), "hidden@example.com");
  // From, Subject, To and Cc hold indexes 0 to 3, so Bcc comes right after the other recipients.
  EXPECT_EQ(message.LastGeneratedHeaders().IndexOfName("Bcc"), 4);
}

TEST(MessageGenerateHeader, NewMessageAndRawHeadersFirst) {
  PinnedLocale pinned;
  TPxMessage message;
  message.From().SetAddress("ann@example.com");
  message.SetCharSet("utf-8");  // no Content-Type without ContentType, whatever CharSet holds
  message.SetDate(FixedDate());
  message.GenerateHeader();
  // A missing display name is written (and kept) as the address.
  EXPECT_EQ(WireLines(message.LastGeneratedHeaders()),
            (std::vector<std::string>{"From: \"ann@example.com\" <ann@example.com>",
                                      "Date: Tue, 5 Mar 2024 14:30:00 +0100"}));
  EXPECT_EQ(message.From().Name(), "ann@example.com");

  // The raw lines of a message that was read keep their place; generated values replace theirs.
  message.Headers().Add("Received: from relay by mx; Tue, 5 Mar 2024 14:29:00 +0100");
  message.Headers().Add("Subject: old");
  message.Headers().Add("X-Original: kept");
  message.SetSubject("new");
  // The copy of the raw headers comes first: "Subject: old" gets its new value where it stands, at
  // index 1, while From, which has no raw line, is added after the last one, at index 3.
  message.GenerateHeader();
  const std::vector<std::string> lines = WireLines(message.LastGeneratedHeaders());
  // Stops the test before lines[3] could be read past the end.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Received: from relay by mx; Tue, 5 Mar 2024 14:29:00 +0100");
  EXPECT_EQ(lines[1], "Subject: new");
  EXPECT_EQ(lines[2], "X-Original: kept");
  EXPECT_EQ(lines[3], "From: \"ann@example.com\" <ann@example.com>");

  // Now is taken while Date is 0.
  message.SetUseNowForDate(true);
  message.GenerateHeader();
  // The time of the run cannot be predicted, so the check is limited to the header having a value.
  EXPECT_FALSE(message.LastGeneratedHeaders().Values("Date").empty());
}

// The generated lines with the message's boundary written as "<B>".
std::vector<std::string> WithBoundaryMarked(const TPxMessage& message) {
  std::vector<std::string> lines = WireLines(message.LastGeneratedHeaders());
  // The boundary changes with each call, so exact comparison needs a fixed mark in its place. An
  // empty boundary has to be skipped: find would match it at position 0 and put "<B>" in front of
  // every line.
  const std::string boundary = message.MIMEBoundary().Boundary();
  for (std::string& line : lines)
    if (const std::size_t at = line.find(boundary); !boundary.empty() && at != std::string::npos)
      line.replace(at, boundary.size(), "<B>");
  return lines;
}

TEST(MessageGenerateHeader, MIMEFormsAndTheirOrder) {
  PinnedLocale pinned;
  const auto prepare = [](TPxMessage& message) {
    message.From().SetText("Ann <ann@example.com>");
    message.SetSubject("Parts");
    message.Recipients().SetEMailAddresses("bob@example.com");
    message.SetDate(FixedDate());
    message.SetMsgId("m@example.com");
  };
  // Text parts alone are taken as alternatives of one another, while a single attachment is enough
  // for multipart/mixed, whatever the number of texts.
  const struct {
    int texts, attachments;
    const char* contentType;  // as the message sets it when empty
  } cases[] = {
      {2, 0, "multipart/alternative"},
      {1, 1, "multipart/mixed"},
      {2, 1, "multipart/mixed"},
      {0, 2, "multipart/mixed"},
  };
  for (const auto& c : cases) {
    TPxMessage message;
    prepare(message);
    for (int i = 0; i < c.texts; ++i) TPxText::Create(message.MessageParts());
    for (int i = 0; i < c.attachments; ++i)
      TPxAttachmentMemory::Create(message.MessageParts(), "data");
    message.SetContentTransferEncoding("base64");  // no transfer encoding above parts
    message.GenerateHeader();
    EXPECT_EQ(message.Encoding(), TPxMessageEncoding::meMIME);
    // The choices made while generating are written back to the message: its type, its encoding
    // and the emptied transfer encoding can be read from the properties afterwards.
    EXPECT_EQ(message.ContentType(), c.contentType);
    EXPECT_EQ(message.ContentTransferEncoding(), "");
    EXPECT_FALSE(message.IsMsgSinglePartMime());
    ASSERT_EQ(message.MIMEBoundary().Count(), 1);
    EXPECT_EQ(message.MIMEBoundary().ParentPart(), -1);
    // The length alone can be checked, since the text differs from call to call.
    EXPECT_EQ(message.MIMEBoundary().Boundary().size(), 34u);
    const std::vector<std::string> expected = {
        "From: \"Ann\" <ann@example.com>",
        "Subject: Parts",
        "To: bob@example.com",
        std::string("Content-Type: ") + c.contentType + "; boundary=\"<B>\"",
        "MIME-Version: 1.0",
        "Date: Tue, 5 Mar 2024 14:30:00 +0100",
        "Message-ID: <m@example.com>",
    };
    // The header list folds only outside quotes: the quoted boundary keeps its line.
    EXPECT_EQ(WithBoundaryMarked(message), expected) << c.contentType;
  }

  // A fresh boundary on every call, and the stack holds just that one.
  TPxMessage message;
  prepare(message);
  TPxText::Create(message.MessageParts());
  TPxText::Create(message.MessageParts());
  message.GenerateHeader();
  const std::string first = message.MIMEBoundary().Boundary();
  message.GenerateHeader();
  EXPECT_NE(message.MIMEBoundary().Boundary(), first);
  EXPECT_EQ(message.MIMEBoundary().Count(), 1);
  // The boundary in the header and the one on the stack must be the same. GetParam gives the value
  // without its quotes, so the two compare directly.
  EXPECT_EQ(message.LastGeneratedHeaders().GetParam("Content-Type", "boundary"),
            message.MIMEBoundary().Boundary());

  // A content type of the application's keeps its parameters and gets the charset and boundary.
  TPxMessage related;
  prepare(related);
  TPxText::Create(related.MessageParts());
  TPxAttachmentMemory::Create(related.MessageParts(), "image")->SetContentID("<i@x>");
  related.SetContentType("multipart/related; type=\"text/html\"");
  related.GenerateHeader();
  EXPECT_EQ(related.LastGeneratedHeaders().GetParam("Content-Type", "type"), "text/html");
  EXPECT_EQ(related.LastGeneratedHeaders().GetParam("Content-Type", "boundary"),
            related.MIMEBoundary().Boundary());
  // The application's type names no charset and is not a text type, so CharSet stayed empty and
  // the parameter is left out. GetParam answers with an empty string for a parameter that is not
  // there.
  EXPECT_EQ(related.LastGeneratedHeaders().GetParam("Content-Type", "charset"), "");
}

TEST(MessageGenerateHeader, SinglePartMIMEAndBodyOnlyMIME) {
  PinnedLocale pinned;
  // One part and no body text: the part's own headers stand for the message's.
  TPxMessage single;
  single.From().SetText("ann@example.com");
  single.SetDate(FixedDate());
  single.Headers().Add("Content-Type: text/html");  // read earlier: removed
  single.Headers().Add("Content-Disposition: inline");
  TPxText::Create(single.MessageParts());
  // Blanks do not count as body text, so the message still has one part and nothing beside it.
  single.Body().Add("  ");
  single.GenerateHeader();
  EXPECT_TRUE(single.IsMsgSinglePartMime());
  // The type comes from the part, which has none of its own and resolves to the MIME default; the
  // text/html line read earlier has no influence.
  EXPECT_EQ(single.ContentType(), "text/plain");
  EXPECT_EQ(
      WireLines(single.LastGeneratedHeaders()),
      (std::vector<std::string>{"From: \"ann@example.com\" <ann@example.com>", "MIME-Version: 1.0",
                                "Date: Tue, 5 Mar 2024 14:30:00 +0100"}));
  // With body text beside the part it is a multipart message again.
  single.Body().Add("preamble");
  // The same message is generated a second time, so the single-part state from the first call has
  // to be recomputed and not carried over.
  single.GenerateHeader();
  EXPECT_FALSE(single.IsMsgSinglePartMime());
  // Index 0 is the place of the Content-Type line added to Headers above. The first call removed
  // that line from the generated list, not from Headers, so it is there again and gets the new
  // value.
  EXPECT_EQ(single.LastGeneratedHeaders().IndexOfName("Content-Type"), 0);
  EXPECT_EQ(single.LastGeneratedHeaders().GetParam("Content-Type", "charset"), "us-ascii");
  EXPECT_EQ(single.LastGeneratedHeaders().GetParam("Content-Type", "boundary"),
            single.MIMEBoundary().Boundary());

  // MIME chosen without parts: the charset, no boundary.
  TPxMessage bodyOnly;
  bodyOnly.SetEncoding(TPxMessageEncoding::meMIME);
  bodyOnly.SetContentType("text/plain; charset=utf-8");
  bodyOnly.SetContentTransferEncoding("quoted-printable");  // kept: no parts
  bodyOnly.SetDate(FixedDate());
  bodyOnly.GenerateHeader();
  EXPECT_EQ(
      WireLines(bodyOnly.LastGeneratedHeaders()),
      (std::vector<std::string>{"Content-Type: text/plain; charset=utf-8", "MIME-Version: 1.0",
                                "Content-Transfer-Encoding: quoted-printable",
                                "Date: Tue, 5 Mar 2024 14:30:00 +0100"}));
}

TEST(MessageGenerateHeader, PartTransferEncodingsTheFormCanWrite) {
  PinnedLocale pinned;
  // MIME cannot use x-gzip or UUE and falls back to base64; the plain form cannot use base64 and
  // falls back to UUE. An accepted name keeps the spelling it was given, and an empty one stays
  // empty, leaving the choice open.
  const struct {
    TPxMessageEncoding encoding;
    const char *given, *written;
  } cases[] = {
      {TPxMessageEncoding::meMIME, "x-gzip", "base64"},
      {TPxMessageEncoding::meMIME, "Quoted-Printable", "Quoted-Printable"},
      {TPxMessageEncoding::meMIME, "binhex40", "binhex40"},
      {TPxMessageEncoding::meMIME, "7bit", "7bit"},
      {TPxMessageEncoding::meMIME, "UUE", "base64"},
      {TPxMessageEncoding::meMIME, "", ""},
      {TPxMessageEncoding::mePlainText, "base64", "UUE"},
      {TPxMessageEncoding::mePlainText, "xxe", "xxe"},
      {TPxMessageEncoding::mePlainText, "UUE", "UUE"},
      {TPxMessageEncoding::mePlainText, "", ""},
  };
  for (const auto& c : cases) {
    TPxMessage message;
    message.SetEncoding(c.encoding);
    TPxAttachmentMemory* part = TPxAttachmentMemory::Create(message.MessageParts(), "x");
    part->SetContentTransfer(c.given);
    message.GenerateHeader();
    // The replacement is made in the part itself, so the property shows the encoding that will be
    // used.
    EXPECT_EQ(part->ContentTransfer(), c.written) << c.given;
  }
}

TEST(MessageGenerateHeader, PriorityTable) {
  PinnedLocale pinned;
  const struct {
    TPxMessagePriority priority;
    const char *priorityText, *xPriority, *importance;
  } cases[] = {
      {TPxMessagePriority::mpHighest, "urgent", "1", "high"},
      {TPxMessagePriority::mpHigh, "urgent", "2", "high"},
      {TPxMessagePriority::mpNormal, "", "", ""},
      {TPxMessagePriority::mpLow, "non-urgent", "4", "low"},
      {TPxMessagePriority::mpLowest, "non-urgent", "5", "low"},
  };
  // One message serves all rounds, so values from the round before must not linger. Normal comes
  // third, right after two urgent rounds, and has to remove their three lines.
  TPxMessage message;
  message.Headers().Add("X-Priority: 3");  // a read value is replaced, or removed for normal
  for (const auto& c : cases) {
    message.SetPriority(c.priority);
    message.GenerateHeader();
    const TPxHeaderList& headers = message.LastGeneratedHeaders();
    EXPECT_EQ(headers.Values("Priority"), c.priorityText);
    EXPECT_EQ(headers.Values("X-Priority"), c.xPriority);
    EXPECT_EQ(headers.Values("Importance"), c.importance);
    // Values gives an empty string both for a missing header and for one without text, so the
    // index is needed to prove the line is gone. The right-hand side is true when the expected
    // text is not empty.
    EXPECT_EQ(headers.IndexOfName("X-Priority") >= 0, *c.xPriority != 0);
  }
}

// Outside text in any header value never makes a header line of its own or ends the block.
TEST(MessageGenerateHeader, InjectionNeverAddsAHeaderLine) {
  PinnedLocale pinned;
  // The NUL case needs an explicit length, because building the string from the bare literal would
  // stop after "x". The last entry is the one that may keep its line break.
  const std::string attacks[] = {
      "x\r\nBcc: evil@example.com",      "x\nBcc: evil@example.com",
      "x\rBcc: evil@example.com",        "x\r\n\r\nbody text",
      "x\r\n \r\nBcc: evil@example.com", std::string("x\0Bcc: evil@example.com", 24),
      "x\r\n\tBcc: folded@example.com",  // a fold: stays a continuation of its header
  };
  for (const std::string& attack : attacks) {
    TPxMessage message;
    message.SetDate(FixedDate());
    message.From().SetName(attack);
    message.From().SetAddress("ann@example.com");
    message.SetSubject(attack);
    // Added to a real address, so the recipient has a usable beginning and the line break sits
    // inside the address.
    message.Recipients().Add()->SetAddress("bob@example.com" + attack);
    message.SetOrganization(attack);
    message.SetReferences(attack);
    message.SetMsgId(attack);
    message.SetInReplyTo(attack);
    message.SetContentType("text/plain; format=" + attack);
    message.SetCharSet(attack);
    message.SetContentTransferEncoding(attack);
    message.NewsGroups().Add(attack);
    message.Sender().SetAddress(attack);
    message.ExtraHeaders().Add("X-Extra: " + attack);
    // An empty entry would end the header block and turn X-After into body text; it has to vanish
    // while X-After stays. The empty raw header below is the same case for the other list.
    message.ExtraHeaders().Add("");
    message.ExtraHeaders().Add("X-After: 1");
    message.Headers().Add("X-Read: " + attack);  // raw lines of a message read earlier
    message.Headers().Add("");
    message.GenerateHeader();
    // HeaderNames also checks the form of the lines, so a stray line break or an empty line fails
    // here before the names are compared.
    const std::vector<std::string> names = HeaderNames(message.LastGeneratedHeaders());
    const std::set<std::string> expected = {
        "From",       "Subject",      "To",
        "Newsgroups", "Content-Type", "Content-Transfer-Encoding",
        "Sender",     "Organization", "References",
        "Date",       "Message-ID",   "In-Reply-To",
        "X-Extra",    "X-After",      "X-Read"};
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected) << attack;
    // The set comparison finds a foreign or a missing name, but hides a name that occurs twice;
    // the count of 15 covers that.
    EXPECT_EQ(names.size(), expected.size()) << attack;
  }
}

TEST(MessageGenerateHeader, HeaderEncodingFromTheLocaleAndTheApplication) {
  PinnedLocale pinned;
  // The locale decides the charset. It is not simply copied: the Japanese EUC locale gives
  // ISO-2022-JP, and the C locale gives UTF-8.
  const struct {
    const char* locale;
    char encoding;
    const char* charSet;
  } cases[] = {
      {"C", 'B', "UTF-8"},
      {"de_DE.UTF-8", 'B', "UTF-8"},
      {"ja_JP.eucJP", 'B', "ISO-2022-JP"},
      {"ru_RU.KOI8-R", 'B', "KOI8-R"},
      {"zh_CN.GB2312", 'B', "GB2312"},
  };
  for (const auto& c : cases) {
    // Overrides the pinned LC_ALL for one round. It has to be in place before InitializeISO is
    // called, which reads the locale.
    PxTest::ScopedEnv locale("LC_ALL", c.locale);
    TPxMessage message;
    char encoding = 0;
    std::string charSet;
    message.InitializeISO(encoding, charSet);
    EXPECT_EQ(encoding, c.encoding) << c.locale;
    EXPECT_EQ(charSet, c.charSet) << c.locale;
  }
  // The application's choice is what the header is encoded with.
  TPxMessage message;
  // The handler gets both values by reference and replaces what the locale suggested. The letter,
  // C3 A9 in UTF-8, is the single byte E9 in ISO-8859-1 and so appears as "=E9" in the encoded
  // word.
  message.OnInitializeISO = [](char& encoding, std::string& charSet) {
    encoding = 'Q';
    charSet = "ISO-8859-1";
  };
  message.SetSubject("caf\xC3\xA9");
  message.SetDate(FixedDate());
  message.GenerateHeader();
  EXPECT_EQ(message.LastGeneratedHeaders().Values("Subject"), "=?ISO-8859-1?Q?caf=E9?=");
}

TEST(MessageProcessHeaders, PriorityFromTheFirstHeaderThatHasOne) {
  // A word in the value beats its number: "2" alone is high, but "2 (High)" is highest. 4294967298
  // is 2 to the power of 32 plus 2, which would wrap to 2 in 32 bits. The headers are tried in a
  // fixed order, not in that of the message: X-Priority wins although Importance stands before it,
  // and an empty X-Priority passes on to the next header.
  const struct {
    std::vector<std::string> headers;
    TPxMessagePriority priority;
  } cases[] = {
      {{}, TPxMessagePriority::mpNormal},
      {{"X-Priority: 1 (Highest)"}, TPxMessagePriority::mpHighest},
      {{"X-Priority: 2"}, TPxMessagePriority::mpHigh},
      {{"X-Priority: 2 (High)"}, TPxMessagePriority::mpHighest},  // words come first
      {{"X-Priority: 4"}, TPxMessagePriority::mpLow},
      {{"X-Priority: 9"}, TPxMessagePriority::mpNormal},
      {{"X-Priority: 4294967298"}, TPxMessagePriority::mpNormal},  // not 2 after an overflow
      {{"X-Priority: soon"}, TPxMessagePriority::mpNormal},
      {{"Importance: low"}, TPxMessagePriority::mpLowest},
      {{"Importance: High"}, TPxMessagePriority::mpHighest},
      {{"Priority: non-urgent"}, TPxMessagePriority::mpLowest},
      {{"Priority: urgent"}, TPxMessagePriority::mpHighest},
      {{"X-MSMail-Priority: Low"}, TPxMessagePriority::mpLowest},
      {{"Importance: low", "X-Priority: 1"}, TPxMessagePriority::mpHighest},
      {{"X-Priority: ", "Priority: urgent"}, TPxMessagePriority::mpHighest},
  };
  for (const auto& c : cases) {
    TPxMessage message;
    for (const std::string& line : c.headers) message.AddHeader(line);
    message.ProcessHeaders();
    // The first case has no headers, so headers[0] may not be used for its label.
    EXPECT_EQ(message.Priority(), c.priority) << (c.headers.empty() ? "" : c.headers[0]);
  }
}

// The plain form writes a multipart type only with the boundary its body uses: parts go out as
// text and UUE blocks, so the message is then text.
TEST(MessageGenerateHeader, PlainFormMultipartTypeKeepsItsBoundaryOrBecomesText) {
  PinnedLocale pinned;
  // The boundary survives when there are no parts and the body has a line made of "--" and that
  // boundary; the closing form with "--" at the end counts too. In the other multipart cases the
  // type would promise parts that the body does not have. Quotes are written where the boundary
  // needs them, as for the blank in "a=_b c", and left off for b1.
  const struct {
    const char* name;
    const char* contentType;  // the header read (without MIME-Version)
    bool withPart;
    const char* bodyLine;
    const char* written;
  } cases[] = {
      {"parts written as blocks", "multipart/mixed; boundary=\"b1\"", true, "",
       "text/plain; charset=us-ascii"},
      {"body kept whole with its boundary lines", "multipart/mixed; boundary=\"b1\"", false,
       "--b1", "multipart/mixed; boundary=b1"},
      {"a boundary that needs quotes", "multipart/mixed; boundary=\"a=_b c\"", false,
       "--a=_b c--", "multipart/mixed; boundary=\"a=_b c\""},
      {"boundary lines of another boundary", "multipart/mixed; boundary=\"b1\"", false, "--b2",
       "text/plain; charset=us-ascii"},
      {"no boundary at all", "multipart/alternative", false, "--b1",
       "text/plain; charset=us-ascii"},
      {"not multipart", "text/html; charset=utf-8", true, "", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPxMessage message;
    message.AddHeader(std::string("Content-Type: ") + c.contentType);
    // Reading moves the boundary from the type to the boundary stack, so GenerateHeader has to put
    // it back. In the last case of this test the type is set directly and still carries its
    // boundary.
    message.ProcessHeaders();
    // There is no MIME-Version line, and that makes the message plain text even with a multipart
    // type. The cases mean nothing in MIME form, so the test stops here otherwise.
    ASSERT_EQ(message.Encoding(), TPxMessageEncoding::mePlainText);
    if (c.withPart) TPxText::Create(message.MessageParts())->Body().Add("part");
    message.Body().Add("text");
    // An empty string means the case has no boundary line; adding it would put an empty line in
    // the body.
    if (*c.bodyLine) message.Body().Add(c.bodyLine);
    message.SetDate(FixedDate());
    message.GenerateHeader();
    EXPECT_EQ(message.LastGeneratedHeaders().Values("Content-Type"), c.written);
  }
  // A multipart type that the caller gives with its boundary is written as it stands.
  TPxMessage message;
  message.SetEncoding(TPxMessageEncoding::mePlainText);
  message.SetContentType("multipart/mixed; boundary=own");
  // The part goes out as text here as well, yet the type keeps its boundary because the caller
  // wrote it there. The same combination read from a header becomes text/plain in the first case
  // above.
  TPxText::Create(message.MessageParts())->Body().Add("part");
  message.GenerateHeader();
  EXPECT_EQ(message.LastGeneratedHeaders().Values("Content-Type"), "multipart/mixed; boundary=own");
}

// A name written as a comment after the address is read and written back as the display name.
TEST(MessageProcessHeaders, CommentNameSurvivesGenerating) {
  PinnedLocale pinned;
  TPxMessage message;
  message.AddHeader("From: bbb@ddd.com (John X. Doe)");
  // The comment mixes plain text with an encoded word, so decoding has to work on a piece of the
  // comment and not just on the whole.
  message.AddHeader("To: ccc@ddd.com (Jane =?utf-8?q?Ren=C3=A9?=)");
  message.ProcessHeaders();
  EXPECT_EQ(message.From().Name(), "John X. Doe");
  EXPECT_EQ(message.Recipients().Items(0)->Name(), "Jane Ren\xC3\xA9");
  message.SetDate(FixedDate());
  message.GenerateHeader();
  // The name changes its form on the way out: the comment after the address becomes a quoted name
  // before it.
  EXPECT_EQ(message.LastGeneratedHeaders().Values("From"), "\"John X. Doe\" <bbb@ddd.com>");
}

TEST(MessageProcessHeaders, FieldsFromTheHeaderLines) {
  PinnedLocale pinned;
  TPxMessage message;
  // Overwritten below, because the headers include In-Reply-To. A message without that header
  // would keep this value.
  message.SetInReplyTo("<stays@x>");  // replaced only by a header
  for (const char* line : {
           "From: =?utf-8?q?Ren=C3=A9?= <rene@example.com>",
           "To: bob@example.com, \"Carl C.\" <carl@example.com>",
           "Cc: dora@example.com",
           "Bcc: eve@example.com",
           "Reply-To: replies@example.com",
           "Sender: =?utf-8?q?S?= <s@example.com>",
           "Subject: =?iso-8859-1?q?caf=E9?= time",
           "Date: Tue, 5 Mar 2024 13:30:00 +0000",
           "Message-ID: id@example.com",
           "In-Reply-To: <parent@example.com>",
           "References: <a@example.com>",
           "Organization: =?utf-8?q?not_decoded?=",
           "Newsgroups: comp.mail.misc, alt.test",
           "Return-Receipt-To: rr@example.com",
           "MIME-Version: 1.0",
           "Content-Type: multipart/mixed; boundary=\"==b1==\"; charset=utf-8",
           "Content-Transfer-Encoding: 7bit",
           "Content-Disposition: inline",
       })
    message.AddHeader(line);
  message.ProcessHeaders();
  EXPECT_EQ(message.From().Name(), "Ren\xC3\xA9");
  EXPECT_EQ(message.From().Address(), "rene@example.com");
  ASSERT_EQ(message.Recipients().Count(), 2);
  EXPECT_EQ(message.Recipients().Items(1)->Name(), "Carl C.");
  EXPECT_EQ(message.CCList().Items(0)->Address(), "dora@example.com");
  EXPECT_EQ(message.BccList().Items(0)->Address(), "eve@example.com");
  EXPECT_EQ(message.ReplyTo().Items(0)->Address(), "replies@example.com");
  EXPECT_EQ(message.Sender().Name(), "=?utf-8?q?S?=");  // the Sender is not decoded
  EXPECT_EQ(message.Subject(), "caf\xC3\xA9 time");
  // 13:30 in UTC is 14:30 in Berlin, so the date is stored in local time and equals FixedDate
  // exactly.
  EXPECT_EQ(message.Date(), FixedDate());
  // The header gives the id without brackets; they are added while reading, as the setter does.
  EXPECT_EQ(message.MsgId(), "<id@example.com>");
  EXPECT_EQ(message.InReplyTo(), "<parent@example.com>");
  EXPECT_EQ(message.References(), "<a@example.com>");
  // Like the Sender name, the organization keeps its encoded word as raw text, while the From name
  // and the subject are decoded.
  EXPECT_EQ(message.Organization(), "=?utf-8?q?not_decoded?=");
  EXPECT_EQ(message.NewsGroups().CommaText(), "comp.mail.misc,alt.test");
  // Return-Receipt-To is used because this message has no Disposition-Notification-To. The plain
  // message below has both, and there Disposition-Notification-To wins.
  EXPECT_EQ(message.ReceiptRecipient().Address(), "rr@example.com");
  EXPECT_EQ(message.Encoding(), TPxMessageEncoding::meMIME);
  // The parameters have left the type: the charset is in CharSet and the boundary on the stack,
  // without its quotes.
  EXPECT_EQ(message.ContentType(), "multipart/mixed");
  EXPECT_EQ(message.CharSet(), "utf-8");
  EXPECT_EQ(message.MIMEBoundary().Count(), 1);
  EXPECT_EQ(message.MIMEBoundary().Boundary(), "==b1==");
  EXPECT_EQ(message.MIMEBoundary().ParentPart(), -1);
  EXPECT_EQ(message.ContentTransferEncoding(), "7bit");
  EXPECT_EQ(message.ContentDisposition(), "inline");

  // Without Content-Type or MIME-Version: plain text in us-ascii.
  TPxMessage plain;
  plain.AddHeader("Disposition-Notification-To: dnt@example.com");
  plain.AddHeader("Return-Receipt-To: rr@example.com");
  plain.AddHeader("Content-Type: text/html");
  plain.ProcessHeaders();
  EXPECT_EQ(plain.ContentType(), "text/html");
  // The header names no charset, so the text type supplies us-ascii.
  EXPECT_EQ(plain.CharSet(), "us-ascii");
  EXPECT_EQ(plain.Encoding(), TPxMessageEncoding::mePlainText);
  EXPECT_EQ(plain.AttachmentEncoding(), "UUE");
  EXPECT_EQ(plain.ReceiptRecipient().Address(), "dnt@example.com");
  // A missing Message-ID stays empty and does not turn into a pair of brackets; a missing Date
  // gives 0.
  EXPECT_EQ(plain.MsgId(), "");
  EXPECT_EQ(plain.Date(), 0);
  TPxMessage none;
  // With no header lines at all the defaults still apply, so callers find a type and a charset
  // after ProcessHeaders even for a bare body.
  none.ProcessHeaders();
  EXPECT_EQ(none.ContentType(), "text/plain");
  EXPECT_EQ(none.CharSet(), "us-ascii");
}

}  // namespace
