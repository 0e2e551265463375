// Message parts, text parts and attachments in files and in memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "PxTestProcess.h"
#include "Protocols/message/PxAttachmentFile.h"
#include "Protocols/message/PxAttachmentMemory.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxText.h"

using namespace Praxo;

namespace {

// Uses lstat, so it reports on the directory entry itself: a symbolic link counts as existing even
// when its target is gone.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

TEST(MessageParts, ContentHeadersAndTheirParameters) {
  TPxMessage message;
  TPxText* text = TPxText::Create(message.MessageParts());
  // The setter takes the parameters out of the value: charset and name go to properties of their
  // own, the quotes are dropped, and ContentType reads back as the bare type.
  text->SetContentType("text/plain; charset=utf-8; name=\"notes.txt\"");
  EXPECT_EQ(text->ContentType(), "text/plain");
  EXPECT_EQ(text->CharSet(), "utf-8");
  EXPECT_EQ(text->Name(), "notes.txt");
  text->SetContentType("text/html");  // no parameters: the properties stay
  EXPECT_EQ(text->CharSet(), "utf-8");

  // The file name is an encoded word inside a quoted parameter. It is decoded on the way in, so
  // "=C3=A9" comes back as the two UTF-8 bytes of one letter.
  text->SetContentDisposition("attachment; filename=\"=?utf-8?q?r=C3=A9sum=C3=A9.pdf?=\"");
  EXPECT_EQ(text->ContentDisposition(), "attachment");
  EXPECT_EQ(text->FileName(), "r\xC3\xA9sum\xC3\xA9.pdf");

  text->SetContentID("<part1@example.com>");
  EXPECT_EQ(text->Headers().Values("Content-ID"), "<part1@example.com>");
  // An empty value removes the header line instead of leaving one without a value, hence the index
  // of -1.
  text->SetContentID("");
  EXPECT_EQ(text->Headers().IndexOfName("Content-ID"), -1);
  text->SetContentTransfer("base64");
  text->SetContentDescription("d");
  text->SetContentLocation("l");
  EXPECT_EQ(text->ContentTransfer(), "base64");
  EXPECT_EQ(text->ContentDescription(), "d");
  EXPECT_EQ(text->ContentLocation(), "l");
  // The static form works on a raw header value, without a part.
  EXPECT_EQ(TPxMessagePart::GetCharSet("text/plain; charset=\"koi8-r\""), "koi8-r");
  EXPECT_EQ(text->MessageParts(), &message.MessageParts());
  EXPECT_EQ(text->OwnerMessage(), &message);
  // -1 stands for no parent; a new part is at the top level until SetParentPart is called.
  EXPECT_EQ(text->ParentPart(), -1);
}

TEST(MessageParts, CountsResolvesAndCopies) {
  TPxMessage message;
  TPxMessageParts& parts = message.MessageParts();
  // The plain Add of the collection makes no part, and the count stays 0. Parts enter through the
  // Create functions of their classes, which take the collection.
  EXPECT_EQ(parts.Add(), nullptr);
  EXPECT_EQ(parts.Count(), 0);
  TPxText* alternative = TPxText::Create(parts);
  alternative->SetContentType("multipart/alternative");
  TStringList lines;
  lines.Add("hello");
  TPxText* plain = TPxText::Create(parts, &lines);
  // The parent is given as an index in the collection: 0 is the multipart part created first. The
  // digest check below depends on this link.
  plain->SetParentPart(0);
  TPxText::Create(parts)->SetParentPart(0);
  TPxAttachmentMemory* attachment = TPxAttachmentMemory::Create(parts, std::string_view("data"));
  attachment->SetContentID("<a@b>");
  parts.CountParts();
  // The multipart container is a TPxText as well, so indexes 0, 1 and 2 make three. The
  // attachment, the one part with a content ID, gives the related count of 1.
  EXPECT_EQ(parts.TextPartCount(), 3);
  EXPECT_EQ(parts.AttachmentCount(), 1);
  EXPECT_EQ(parts.RelatedPartCount(), 1);
  EXPECT_EQ(plain->Body()[0], "hello");

  // Only a MIME message gives content types to parts without one.
  EXPECT_EQ(plain->ResolveContentType(""), "");
  message.SetEncoding(TPxMessageEncoding::meMIME);
  EXPECT_EQ(plain->ResolveContentType(""), "text/plain");
  EXPECT_EQ(plain->ResolveContentType("image/png"), "image/png");
  alternative->SetContentType("multipart/digest");
  // The default depends on the parent's type: inside multipart/digest it is message/rfc822. The
  // container has no parent, so its own default stays text/plain.
  EXPECT_EQ(plain->ResolveContentType(""), "message/rfc822");
  EXPECT_EQ(alternative->ResolveContentType(""), "text/plain");

  // A copy of the collection keeps each part's class and data.
  TPxMessageParts copy;
  copy.Assign(parts);
  // Has to stop the test on failure, since the casts below index up to 3 and rely on the order of
  // creation.
  ASSERT_EQ(copy.Count(), 4);
  EXPECT_NE(dynamic_cast<TPxText*>(copy.Items(1)), nullptr);
  EXPECT_EQ(static_cast<TPxText*>(copy.Items(1))->Body()[0], "hello");
  EXPECT_EQ(static_cast<TPxAttachmentMemory*>(copy.Items(3))->ContentID(), "<a@b>");

  EXPECT_EQ(parts.AttachmentEncoding(), "MIME");
  parts.SetAttachmentEncoding("yEnc");
  EXPECT_NE(parts.MessageEncoderInfo(), nullptr);
  // An unknown name raises and leaves the previous encoding in place.
  EXPECT_THROW(parts.SetAttachmentEncoding("x-none"), EPxException);
  EXPECT_EQ(parts.AttachmentEncoding(), "yEnc");
  // Choosing the form of the message also replaces the attachment encoding, here yEnc, by the
  // default of that form.
  message.SetEncoding(TPxMessageEncoding::mePlainText);
  EXPECT_EQ(message.AttachmentEncoding(), "UUE");
}

TEST(Attachments, MemoryAttachmentsKeepTheirBytes) {
  TPxMessageParts parts;
  TPxAttachmentMemory* a = TPxAttachmentMemory::Create(parts, std::string_view("caf\xC3\xA9 data"));
  EXPECT_EQ(a->DataString(), "caf\xC3\xA9 data");
  TMemoryStream saved;
  a->SaveToStream(saved);
  TPxAttachmentMemory* b = TPxAttachmentMemory::Create(parts);
  b->LoadFromStream(saved);
  EXPECT_EQ(b->DataString(), a->DataString());
  EXPECT_EQ(b->DataStream().Position(), 0);

  TMemoryStream source;
  source.WriteBuffer("skip-keep", 9);
  // Creating from a stream starts at its current position: of the 9 bytes "skip-keep", the 4 from
  // offset 5 on are taken.
  source.SetPosition(5);
  EXPECT_EQ(TPxAttachmentMemory::Create(parts, source)->DataString(), "keep");
}

TEST(Attachments, FileAttachmentsUseExclusivePrivateTempFiles) {
  PxTest::TempDir dir;
  TPxMessage message;
  message.SetAttachmentTempDirectory(dir.Path() + "/");
  EXPECT_EQ(message.AttachmentTempDirectory(), dir.Path());
  std::string stored;
  {
    // The message's collection owns the part. Clear at the end of the block destroys it, so the
    // pointer must not be used after that.
    TPxAttachmentFile* a = TPxAttachmentFile::Create(message.MessageParts());
    TMemoryStream data;
    data.WriteBuffer("attachment bytes", 16);
    a->LoadFromStream(data);
    stored = a->StoredPathName();
    // rfind with position 0 can match at the start alone, which makes it a test for the prefix.
    EXPECT_EQ(stored.rfind(dir.Path() + "/Praxo", 0), 0u) << stored;
    EXPECT_EQ(stored.substr(stored.size() - 4), ".tmp");
    EXPECT_TRUE(a->FileIsTempFile());
    EXPECT_FALSE(a->AttachmentBlocked());
    struct stat info {};
    ASSERT_EQ(::stat(stored.c_str(), &info), 0);
    // The mask drops the file type bits; what remains is read and write for the owner and nothing
    // for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(PxTest::ReadFile(stored), "attachment bytes");
    a->SaveToFile(dir.File("copy.bin"));
    EXPECT_EQ(PxTest::ReadFile(dir.File("copy.bin")), "attachment bytes");
    TMemoryStream back;
    a->SaveToStream(back);
    EXPECT_EQ(back.Size(), 16);
    // Loading again makes a new file and removes the old one.
    a->LoadFromStream(data);
    EXPECT_FALSE(Exists(stored));
    stored = a->StoredPathName();
    // The directory above the target does not exist, so the copy cannot be created.
    EXPECT_THROW(a->SaveToFile(dir.File("no/such/dir")), EPxException);
    message.MessageParts().Clear();
  }
  EXPECT_FALSE(Exists(stored));  // the part deleted its temporary file

  // A file attachment over the caller's file leaves it alone.
  PxTest::WriteFile(dir.File("mine.pdf"), "pdf");
  {
    TPxMessageParts parts;
    // The path supplies both the file name, without its directory, and the content type, from the
    // extension.
    TPxAttachmentFile* a = TPxAttachmentFile::Create(parts, dir.File("mine.pdf"));
    EXPECT_EQ(a->FileName(), "mine.pdf");
    EXPECT_EQ(a->ContentType(), "application/pdf");
    EXPECT_FALSE(a->FileIsTempFile());
  }
  EXPECT_TRUE(Exists(dir.File("mine.pdf")));

  // The names are made exclusively: a link planted under a name is never followed.
  std::string path;
  auto first = PxAttachmentFile::CreateTempFile(dir.Path(), path);
  std::string second;
  // The first file still exists while the second is made, so the same name cannot be handed out
  // twice.
  auto other = PxAttachmentFile::CreateTempFile(dir.Path(), second);
  EXPECT_NE(path, second);
  ::unlink(path.c_str());
  ::unlink(second.c_str());
}

// A file removed between writing and finishing is "blocked": the part stays, and raises only
// when the message asks for it or there is no message.
TEST(Attachments, BlockedAttachments) {
  PxTest::TempDir dir;
  // Mode 0 is a message that does not ask for the exception, mode 1 one that does, and mode 2 a
  // collection without a message.
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    TPxMessage message;
    message.SetAttachmentTempDirectory(dir.Path());
    message.SetExceptionOnBlockedAttachments(mode == 1);
    TPxMessageParts freeParts;
    TPxAttachmentFile* a =
        TPxAttachmentFile::Create(mode == 2 ? freeParts : message.MessageParts());
    // The path is known as soon as the stream is prepared, so the file can be deleted while the
    // stream is still open. FinishTempStream then finds it gone.
    TStream* temp = a->PrepareTempStream();
    temp->WriteBuffer("x", 1);
    ASSERT_EQ(::unlink(a->StoredPathName().c_str()), 0);
    if (mode == 0) {
      a->FinishTempStream();
      EXPECT_TRUE(a->AttachmentBlocked());
      EXPECT_EQ(message.MessageParts().Count(), 1);
    } else {
      try {
        a->FinishTempStream();
        FAIL();
      } catch (const EPxMessageCannotLoad& e) {
        EXPECT_EQ(std::string(e.what()), "Attachment " + a->StoredPathName() + " is blocked.");
      }
    }
  }
}

}  // namespace
