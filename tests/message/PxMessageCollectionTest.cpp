// Message lists, mailbox state, and message files in the stored and the raw form.
#include <gtest/gtest.h>

#include <string>

#include "PxTestData.h"
#include "PxTestProcess.h"
#include "Protocols/message/PxAttachmentFile.h"
#include "Protocols/message/PxAttachmentMemory.h"
#include "Protocols/message/PxMailBox.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageCollection.h"
#include "Protocols/message/PxMessageHelper.h"
#include "Protocols/message/PxText.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

// Startup runs before each test of this fixture, and the tests build their messages only
// afterwards. Tests declared with plain TEST have no such step and call it themselves when they
// copy or save messages.
class MessageFiles : public ::testing::Test {
 protected:
  void SetUp() override { PxProtocolsPackage::Startup(); }
};

// With dots set, the message is written in the stored form, where a leading dot is doubled and a
// "." line ends the message; without it, lines go out unchanged. The other flag stays false here
// and in Load, so two results differ by the dot handling alone.
std::string Save(TPxMessage& message, bool dots) {
  TMemoryStream stream;
  TPxMessageHelper::SaveToStream(message, stream, false, dots);
  return PxTest::StreamText(stream);
}

void Load(TPxMessage& message, const std::string& stored, bool dots) {
  TMemoryStream stream;
  PxTest::Fill(stream, stored);
  TPxMessageHelper::LoadFromStream(message, stream, false, dots);
}

TEST_F(MessageFiles, RawAndDotTransparentFormsAcrossEachOther) {
  TPxMessage message;
  message.SetSubject("dots");
  // Each line is a separate case: one leading dot, two leading dots, a lone dot that looks like
  // the end of a stored message, and a line without dots that shows whether reading went on past
  // it.
  message.Body().SetText(".one\r\n..two\r\n.\r\nlast\r\n");
  const std::string raw = Save(message, false);
  const std::string stuffed = Save(message, true);
  // The raw form holds the lines as they are and no "." line; the stored form doubles them.
  EXPECT_NE(raw.find("\r\n\r\n.one\r\n..two\r\n.\r\nlast\r\n"), std::string::npos) << raw;
  // Saving adds an empty line after the body. Reading drops it again when it is the last thing
  // before the end, which is why the matching round trips below expect the body to stop at "last".
  EXPECT_TRUE(raw.ends_with("last\r\n\r\n")) << raw;
  EXPECT_NE(stuffed.find("\r\n\r\n..one\r\n...two\r\n..\r\nlast\r\n"), std::string::npos);
  EXPECT_TRUE(stuffed.ends_with("\r\n.\r\n"));

  // The form written and the form read are combined in all four ways. In the last case ".one"
  // keeps its dot, because only a doubled dot is shortened, "..two" becomes ".two", and the "."
  // line stops reading, so "last" is lost.
  struct Case {
    const std::string* stored;
    bool loadWithDots;
    const char* body;
  } cases[] = {
      {&raw, false, ".one\r\n..two\r\n.\r\nlast\r\n"},
      {&stuffed, true, ".one\r\n..two\r\n.\r\nlast\r\n"},
      // Stored form read raw: the doubled dots stay and the "." line is a body line.
      {&stuffed, false, "..one\r\n...two\r\n..\r\nlast\r\n\r\n.\r\n"},
      // Raw form read as stored: one dot less, and its "." line ends the message.
      {&raw, true, ".one\r\n.two\r\n"},
  };
  for (const Case& c : cases) {
    TPxMessage loaded;
    Load(loaded, *c.stored, c.loadWithDots);
    EXPECT_EQ(loaded.Subject(), "dots");
    // The case holds a pointer, so comparing it with the address of raw is enough to name the form
    // in a failure.
    EXPECT_EQ(loaded.Body().Text(), c.body) << (c.stored == &raw ? "raw" : "stuffed") << " read "
                                            << (c.loadWithDots ? "with" : "without") << " dots";
  }
}

TEST_F(MessageFiles, ARawFileWithoutFinalLineBreakLoadsCompletely) {
  // Both CRLF and bare LF input must give a body with CRLF line ends, and the unfinished last line
  // gets a line break of its own.
  for (const char* stored : {"Subject: a\r\n\r\n.first\r\n..last", "Subject: a\n\n.first\n..last"}) {
    TPxMessage message;
    Load(message, stored, false);
    EXPECT_EQ(message.Body().Text(), ".first\r\n..last\r\n") << stored;
  }
}

TEST_F(MessageFiles, AttachmentsSurviveTheRawFormToo) {
  TPxMessage message;
  TPxText::Create(message.MessageParts())->Body().Add(".dot");
  TPxAttachmentMemory* file = TPxAttachmentMemory::Create(message.MessageParts());
  file->SetDataString("0123456789abcd");
  file->SetFileName("f.bin");
  TPxMessage plain;
  // In a plain text message the attachment is written as a UUE block within the text instead of as
  // a MIME part, so the raw form is tested on both ways of carrying data.
  plain.SetEncoding(TPxMessageEncoding::mePlainText);
  TPxAttachmentMemory* block = TPxAttachmentMemory::Create(plain.MessageParts());
  // The data length matters: a UUE line starts with the character 32 plus its byte count, and 14
  // bytes give 46, which is ".". Data of another length would no longer test a leading dot here.
  block->SetDataString("0123456789abcd");  // its UUE line begins with "."
  block->SetFileName("f.bin");
  for (TPxMessage* original : {&message, &plain}) {
    const std::string raw = Save(*original, false);
    // Neither message has a line that begins with two dots, so finding one would mean that the raw
    // form had doubled a dot.
    EXPECT_EQ(raw.find("\n.."), std::string::npos) << raw;
    TPxMessage loaded;
    Load(loaded, raw, false);
    int attachments = 0;
    for (int i = 0; i < loaded.MessageParts().Count(); ++i) {
      if (auto* a = dynamic_cast<TPxAttachment*>(loaded.MessageParts().Items(i))) {
        TMemoryStream data;
        a->SaveToStream(data);
        EXPECT_EQ(PxTest::StreamText(data), "0123456789abcd");
        ++attachments;
      } else if (auto* t = dynamic_cast<TPxText*>(loaded.MessageParts().Items(i))) {
        // Any text part must hold exactly ".dot", so leftover UUE lines read as a text part of the
        // second message would fail here.
        EXPECT_EQ(t->Body().Text(), ".dot\r\n");
      }
    }
    // Without this count the loop would also pass if no attachment had been recognised at all.
    EXPECT_EQ(attachments, 1) << raw;
  }
}

TEST_F(MessageFiles, RawFilesAndTheirErrors) {
  PxTest::TempDir dir;
  TPxMessage message;
  message.SetSubject("file");
  message.BccList().Add()->SetText("hidden@example.com");
  message.Body().Add(".line");
  TPxMessageHelper::SaveToFile(message, dir.File("raw.eml"), false, false);
  const std::string stored = PxTest::ReadFile(dir.File("raw.eml"));
  // A message saved to a file keeps its Bcc header, unlike one saved with the message's own
  // SaveToStream in the collection test below.
  EXPECT_NE(stored.find("Bcc: hidden@example.com"), std::string::npos) << stored;
  EXPECT_NE(stored.find("\r\n.line\r\n"), std::string::npos) << stored;
  TPxMessage loaded;
  TPxMessageHelper::LoadFromFile(loaded, dir.File("raw.eml"), false, false);
  EXPECT_EQ(loaded.Body().Text(), ".line\r\n");
  // The exception is caught by hand because its contents are checked: the text must name the full
  // path, and the underlying cause must be attached as the inner exception.
  try {
    TPxMessageHelper::LoadFromFile(loaded, dir.File("missing.eml"), false, false);
    FAIL() << "no exception";
  } catch (const EPxMessageCannotLoad& e) {
    EXPECT_EQ(e.Message(), "Cannot load message from file " + dir.File("missing.eml"));
    EXPECT_TRUE(e.InnerException());
  }
}

TEST(MessageCollection, ItemsOwnTheirMessages) {
  TPxMessageCollection list;
  TPxMessageItem* item = list.Add();
  EXPECT_EQ(item->Attempt(), 0);
  EXPECT_FALSE(item->Queued());
  item->Msg().SetSubject("first");
  EXPECT_EQ(list.GetPxMessage(0).Subject(), "first");
  auto replacement = std::make_unique<TPxMessage>();
  replacement->SetSubject("second");
  // Ownership moves into the list, leaving replacement empty. A reference to the old message taken
  // before this call must not be used afterwards.
  list.SetPxMessage(0, std::move(replacement));  // the first message is freed (no leak)
  EXPECT_EQ(list.GetPxMessage(0).Subject(), "second");
  list.Delete(0);
  EXPECT_EQ(list.Count(), 0);
}

// A copy goes through the stored form, which leaves Bcc out unless it is being saved to a file:
// the copy must still have its hidden recipients.
TEST(MessageCollection, CopiedMessagesKeepTheirBccRecipients) {
  PxProtocolsPackage::Startup();
  TPxMessageCollection list;
  TPxMessage& original = list.Add()->Msg();
  original.SetSubject("hidden copy");
  original.Recipients().Add()->SetText("to@example.com");
  original.BccList().Add()->SetText("hidden@example.com");
  original.Body().Add("b");
  TPxMessageCollection copy;
  copy.Assign(list);
  ASSERT_EQ(copy.Count(), 1);
  // A copy made from the stored form alone would have an empty Bcc list here, while the ordinary
  // recipient would still be present.
  EXPECT_EQ(copy.GetPxMessage(0).BccList().EMailAddresses(), "hidden@example.com");
  EXPECT_EQ(copy.GetPxMessage(0).Recipients().EMailAddresses(), "to@example.com");
  // Sent on, neither the original nor the copy shows them.
  for (TPxMessage* message : {&original, &copy.GetPxMessage(0)}) {
    TMemoryStream stored;
    message->SaveToStream(stored);
    EXPECT_EQ(PxTest::StreamText(stored).find("hidden@example.com"), std::string::npos);
  }
}

TEST(MailBox, NewAndClearedStateAndADeepCopy) {
  PxProtocolsPackage::Startup();
  TPxMailBox box;
  EXPECT_EQ(box.State(), TPxMailBoxState::msReadOnly);
  EXPECT_EQ(box.Attributes(), TPxMailBoxAttributes::maNoselect);
  // The escaped literal is a single backslash followed by the name.
  EXPECT_EQ(PxMailBox::MailBoxAttributes[1], "\\Noselect");

  box.SetName("INBOX");
  box.SetState(TPxMailBoxState::msReadWrite);
  box.SetTotalMsgs(2);
  box.SetUIDValidity("42");
  box.DeletedMsgs = {3, 5};
  // The values set here sit at different levels: the attempt count on the list item, the UID and
  // flags on the message, and the data in a part. The copy has to carry over each of them.
  TPxMessageItem* item = box.MessageList().Add();
  item->SetAttempt(2);
  item->Msg().SetSubject("kept");
  item->Msg().SetUID("7");
  item->Msg().SetFlags(TPxMessageFlagsSet{TPxMessageFlags::mfSeen});
  TPxAttachmentMemory* file = TPxAttachmentMemory::Create(item->Msg().MessageParts());
  file->SetDataString("data");
  file->SetFileName("d.bin");

  TPxMailBox copy;
  copy.Assign(box);
  // The source is changed after the copy, so a message or number list shared between the two
  // mailboxes would show up in the checks that follow.
  box.MessageList().GetPxMessage(0).SetSubject("changed after the copy");
  box.DeletedMsgs.push_back(9);
  EXPECT_EQ(copy.Name(), "INBOX");
  EXPECT_EQ(copy.State(), TPxMailBoxState::msReadWrite);
  EXPECT_EQ(copy.TotalMsgs(), 2);
  EXPECT_EQ(copy.UIDValidity(), "42");
  EXPECT_EQ(copy.DeletedMsgs, (TUInt32Array{3, 5}));
  // The count must hold before the first item is accessed, so a failure ends the test here.
  ASSERT_EQ(copy.MessageList().Count(), 1);
  EXPECT_EQ(copy.MessageList().Items(0)->Attempt(), 2);
  TPxMessage& copied = copy.MessageList().GetPxMessage(0);
  EXPECT_EQ(copied.Subject(), "kept");
  EXPECT_EQ(copied.UID(), "7");
  EXPECT_TRUE(copied.Flags().Contains(TPxMessageFlags::mfSeen));
  ASSERT_EQ(copied.MessageParts().Count(), 1);
  // Equal contents are not enough: the copy must have a part object of its own.
  EXPECT_NE(copied.MessageParts().Items(0), box.MessageList().GetPxMessage(0).MessageParts().Items(0));
  TMemoryStream data;
  static_cast<TPxAttachment*>(copied.MessageParts().Items(0))->SaveToStream(data);
  EXPECT_EQ(PxTest::StreamText(data), "data");

  // Clearing must bring back the same state and attributes that a new mailbox had at the start of
  // the test, besides emptying both lists.
  copy.Clear();
  EXPECT_EQ(copy.MessageList().Count(), 0);
  EXPECT_TRUE(copy.DeletedMsgs.empty());
  EXPECT_EQ(copy.State(), TPxMailBoxState::msReadOnly);
  EXPECT_EQ(copy.Attributes(), TPxMailBoxAttributes::maNoselect);
}

}  // namespace
