// The message builders: the parts each builder makes (content type, parent, disposition) and
// the message's content headers, for plain text, HTML with its files, and RTF, with and
// without attachments; and the saved messages as other programs read them: Python's email
// package (/usr/bin/python3) walks them to the documented nesting and munpack extracts the
// attachments byte for byte; RTF parts as Python's email package and reformime decode them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "PxStoredMessage.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "Protocols/message/PxAttachmentFile.h"
#include "Protocols/message/PxAttachmentMemory.h"
#include "Protocols/message/PxMessageBuilder.h"
#include "Protocols/message/PxText.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;

namespace {

using Strings = std::vector<std::string>;

// One line per part: content type, parent index, disposition, and the body's text (text parts)
// or the file name (attachments).
Strings Tree(TPxMessage& message) {
  Strings out;
  TPxMessageParts& parts = message.MessageParts();
  for (int i = 0; i < parts.Count(); ++i) {
    TPxMessagePart* part = parts.Items(i);
    // The parent is an index into this same part list, and -1 marks a part directly under the
    // message. In "text/html|2|" the parent is the third part of the list.
    std::string line = part->ContentType() + "|" + std::to_string(part->ParentPart()) + "|" +
                       part->ContentDisposition() + "|";
    // Trim drops the line break that Text() puts after the last line, so one-line bodies compare
    // equal to their source. Container parts leave this last field empty.
    if (auto* text = dynamic_cast<TPxText*>(part))
      line += Trim(text->Body().Text());
    else
      line += part->FileName();
    out.push_back(line);
  }
  return out;
}

// Fields that are not set stay empty between the bars, so "text/plain||" means a content type
// without a charset or transfer encoding.
std::string Headers(const TPxMessage& message) {
  return message.ContentType() + "|" + message.CharSet() + "|" +
         message.ContentTransferEncoding();
}

// The cases pass an empty string here to leave a text out: html("Hi", "") must build the same kind
// of message as a plain text alone.
TStringList Lines(std::string_view text) {
  TStringList list;
  list.SetText(text);
  return list;
}

// Files and streams the cases attach.
struct TInputs {
  // Members are initialised in the order of declaration, so Dir has to stay ahead of Image and
  // Document, which call Dir.File() in their initialisers.
  PxTest::TempDir Dir;
  std::string Image = Dir.File("logo.png");
  std::string Document = Dir.File("report.pdf");
  std::string ImageBytes = PxTest::Text(PxTest::RandomBytes(3000, 1));
  std::string DocumentBytes = PxTest::Text(PxTest::RandomBytes(200000, 2));
  std::string DataBytes = PxTest::Text(PxTest::RandomBytes(4097, 3));
  // Attachment entries refer to this stream instead of copying it, so a TInputs object must
  // outlive each builder that was given its Data.
  TMemoryStream Data;
  // The files must exist on disk before a case attaches them by path. Writing leaves the position
  // of Data at its end, which does no harm because the stream is copied from its start when the
  // parts are made.
  TInputs() {
    PxTest::WriteFile(Image, ImageBytes);
    PxTest::WriteFile(Document, DocumentBytes);
    Data.WriteBuffer(DataBytes.data(), std::int64_t(DataBytes.size()));
  }
};

// Prints the part tree of the message in the file: each part's content type, its children in
// parentheses after it; then, one per line, the text of every text/plain and text/html part.
const char* const PythonTree = R"PY(
import sys, email
from email import policy
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
def tree(part):
    kids = part.get_payload() if part.is_multipart() else []
    return part.get_content_type() + ('(' + ','.join(tree(k) for k in kids) + ')' if kids else '')
print(tree(msg))
for part in msg.walk():
    if part.get_content_type() in ('text/plain', 'text/html'):
        print(part.get_content_type() + '=' + part.get_content().rstrip('\r\n').replace('\n', '|'))
for part in msg.walk():
    if part.defects:
        print('defect ' + repr(part.defects))
)PY";

// Saves the builder's new message as a plain mail file; returns its stored form.
std::string SaveAsMailFile(TPxCustomMessageBuilder& builder, const std::string& mailFile) {
  std::unique_ptr<TPxMessage> message = builder.NewMessage();
  // The builder supplies only the content, so subject, sender and recipient are added to the
  // finished message before it is saved.
  message->SetSubject("Built");
  message->From().SetText("Sender <sender@example.com>");
  message->Recipients().SetEMailAddresses("rcpt@example.com");
  TMemoryStream saved;
  message->SaveToStream(saved);
  const std::string stored = PxTest::StreamText(saved);
  // The file gets the form that mail programs read, while the caller gets the stored form, which
  // the tests use only in their failure output.
  PxTest::WriteFile(mailFile, PxTest::MailForm(stored));
  return stored;
}

}  // namespace

// Each row pairs a builder set up by Make with the expected message headers, message body and part
// list. A message that needs no multipart keeps its text in its own body and has no parts;
// otherwise the body is empty and the texts are parts.
TEST(PxMessageBuilder, BuildsTheDocumentedTrees) {
  struct TCase {
    const char* What;
    // Make takes the inputs as an argument because they are created anew for each case, and the
    // builder it returns refers to them.
    std::function<std::unique_ptr<TPxCustomMessageBuilder>(TInputs&)> Make;
    std::string Headers;
    std::string Body;
    Strings Parts;
  };
  // This helper and the two after it return the concrete builder type, so that a case can still
  // call the setters of that type. The conversion to the base class pointer happens when
  // std::function returns the result.
  const auto plain = [](std::string_view text) {
    auto b = std::make_unique<TPxMessageBuilderPlain>();
    b->SetPlainText(Lines(text));
    return b;
  };
  const auto html = [](std::string_view plainText, std::string_view htmlText) {
    auto b = std::make_unique<TPxMessageBuilderHtml>();
    b->SetPlainText(Lines(plainText));
    b->SetHtml(Lines(htmlText));
    return b;
  };
  const auto rtf = [](std::string_view plainText, std::string_view rtfText) {
    auto b = std::make_unique<TPxMessageBuilderRtf>();
    b->SetPlainText(Lines(plainText));
    b->SetRtf(Lines(rtfText));
    return b;
  };
  const TCase cases[] = {
      {"nothing", [&](TInputs&) { return plain(""); }, "text/plain||", "", {}},
      {"plain text", [&](TInputs&) { return plain("Hello"); },
       "text/plain|utf-8|quoted-printable", "Hello", {}},
      {"plain text in its own charset and transfer encoding",
       [&](TInputs&) {
         // Both values replace defaults, which the case before shows: utf-8 and quoted-printable.
         auto b = plain("Hello");
         b->SetPlainTextCharSet("iso-8859-1");
         b->SetPlainTextContentTransfer("8bit");
         return b;
       },
       "text/plain|iso-8859-1|8bit", "Hello", {}},
      {"plain text and an attachment",
       [&](TInputs& in) {
         // The attachment turns the message into multipart/mixed, and the text moves from the
         // message body into a first part of its own.
         auto b = plain("Hello");
         b->Attachments().Add(in.Document);
         return b;
       },
       "multipart/mixed||", "",
       {"text/plain|-1||Hello", "application/pdf|-1||report.pdf"}},
      {"one attachment alone",
       [&](TInputs& in) {
         // A single attachment without text needs no multipart: the message takes the content type
         // of the attachment, yet the data still sits in a part with parent -1.
         auto b = plain("");
         b->Attachments().Add(&in.Data, "application/zip")->SetWantedFileName("data.zip");
         return b;
       },
       "application/zip||", "", {"application/zip|-1||data.zip"}},
      {"HTML alone without a viewer text",
       [&](TInputs&) {
         // With the viewer text emptied there is no alternative left to offer, so the HTML becomes
         // the message body. With the default text, as in the next case, the same HTML gives a
         // multipart/alternative.
         auto b = html("", "<p>Hi</p>");
         b->SetHtmlViewerNeededMsg("");
         return b;
       },
       "text/html|utf-8|quoted-printable", "<p>Hi</p>", {}},
      {"HTML alone with the viewer text", [&](TInputs&) { return html("", "<p>Hi</p>"); },
       "multipart/alternative||", "",
       {"text/plain|-1||An HTML viewer is required to see this message",
        "text/html|-1||<p>Hi</p>"}},
      {"plain text and HTML", [&](TInputs&) { return html("Hi", "<p>Hi</p>"); },
       "multipart/alternative||", "", {"text/plain|-1||Hi", "text/html|-1||<p>Hi</p>"}},
      {"HTML with an inline image and an attachment",
       [&](TInputs& in) {
         // This is the deepest nesting: the alternative is part 0, its children are the plain text
         // and the related part at index 2, and the HTML and its image have parent 2. The
         // attachment stays outside with parent -1. A parent comes before its children in the
         // list, so the indexes depend on the order in which the parts are made.
         auto b = html("", "<img src=\"cid:logo.png\">");
         b->HtmlFiles().Add(in.Image);
         b->Attachments().Add(in.Document);
         return b;
       },
       "multipart/mixed||", "",
       {"multipart/alternative|-1||",
        "text/plain|0||An HTML viewer is required to see this message",
        "multipart/related; type=\"text/html\"|0||", "text/html|2||<img src=\"cid:logo.png\">",
        "image/png|2|inline|logo.png", "application/pdf|-1||report.pdf"}},
      {"plain text, HTML and its files without attachments",
       [&](TInputs& in) {
         // Without attachments the message itself is the multipart/alternative, so its children
         // have parent -1 and the related part moves up to index 1. The zip data has neither a
         // disposition nor a file name, since it is no image and was given only a content ID.
         auto b = html("Hi", "<p>Hi</p>");
         b->HtmlFiles().Add(in.Image);
         b->HtmlFiles().Add(&in.Data, "application/zip", "data");
         return b;
       },
       "multipart/alternative||", "",
       {"text/plain|-1||Hi", "multipart/related; type=\"text/html\"|-1||",
        "text/html|1||<p>Hi</p>", "image/png|1|inline|logo.png", "application/zip|1||"}},
      {"HTML builder with plain text only", [&](TInputs&) { return html("Hi", ""); },
       "text/plain|utf-8|quoted-printable", "Hi", {}},
      {"HTML builder with attachments only",
       [&](TInputs& in) {
         // No text means no text part at all, only the files in the order they were added. The
         // image that is inline among the HTML files has no disposition here.
         auto b = html("", "");
         b->Attachments().Add(in.Document);
         b->Attachments().Add(in.Image);
         return b;
       },
       "multipart/mixed||", "",
       {"application/pdf|-1||report.pdf", "image/png|-1||logo.png"}},
      {"RTF alone with the viewer text", [&](TInputs&) { return rtf("", "{\\rtf1 Hi}"); },
       "multipart/alternative||", "",
       {"text/plain|-1||An RTF viewer is required to see this message",
        "text/rtf|-1||{\\rtf1 Hi}"}},
      {"enriched text alone without a viewer text",
       [&](TInputs&) {
         // RtfType selects the content type only; the text is passed on as given. Unlike plain
         // text and HTML, this message shows no charset or transfer encoding after the build.
         auto b = rtf("", "<bold>Hi</bold>");
         b->SetRtfViewerNeededMsg("");
         b->SetRtfType(TPxMessageBuilderRtfType::pxMsgBldrRtfEnriched);
         return b;
       },
       "text/enriched||", "<bold>Hi</bold>", {}},
      {"plain text, rich text and an attachment",
       [&](TInputs& in) {
         auto b = rtf("Hi", "Hi");
         b->SetRtfType(TPxMessageBuilderRtfType::pxMsgBldrRtfRichtext);
         b->Attachments().Add(in.Document);
         return b;
       },
       "multipart/mixed||", "",
       {"multipart/alternative|-1||", "text/plain|0||Hi", "text/richtext|0||Hi",
        "application/pdf|-1||report.pdf"}},
  };
  for (const TCase& c : cases) {
    // Declared before the builder so that it is destroyed after it: the builder may still refer to
    // the stream and the files in here.
    TInputs inputs;
    auto builder = c.Make(inputs);
    TPxMessage message;
    builder->FillMessage(&message);
    EXPECT_EQ(Headers(message), c.Headers) << c.What;
    EXPECT_EQ(Trim(message.Body().Text()), c.Body) << c.What;
    EXPECT_EQ(Tree(message), c.Parts) << c.What;
  }
}

// Each text part has its own settings, and a value that was not set keeps its default. Only the
// charset is set for the plain text and only the transfer encoding for the HTML, so a mix-up
// between the two parts would show in the four checks.
TEST(PxMessageBuilder, TextPartsTakeTheirCharsetsAndTransferEncodings) {
  TPxMessageBuilderHtml builder;
  builder.SetPlainText(Lines("Hi"));
  builder.SetPlainTextCharSet("iso-8859-1");
  builder.SetHtml(Lines("<p>Hi</p>"));
  builder.SetHtmlContentTransfer("base64");
  TPxMessage message;
  builder.FillMessage(&message);
  // Items 0 and 1 are read next, so a wrong count has to end the test here.
  ASSERT_EQ(message.MessageParts().Count(), 2);
  const TPxMessagePart* plain = message.MessageParts().Items(0);
  const TPxMessagePart* html = message.MessageParts().Items(1);
  EXPECT_EQ(plain->CharSet(), "iso-8859-1");
  EXPECT_EQ(plain->ContentTransfer(), "quoted-printable");
  EXPECT_EQ(html->CharSet(), "utf-8");
  EXPECT_EQ(html->ContentTransfer(), "base64");
}

TEST(PxMessageBuilder, AttachmentEntriesAndTheirParts) {
  TInputs in;
  TPxMessageBuilderAttachments entries;
  // An entry needs a file or a stream, so Add without arguments returns null and leaves the
  // collection as it was. A null stream is treated as a programming error and raises an exception.
  EXPECT_EQ(entries.Add(), nullptr);
  EXPECT_EQ(entries.Count(), 0);
  EXPECT_THROW(entries.Add(nullptr, "text/plain"), EAssertionFailed);

  // From a path alone, the last component becomes both the content ID and the wanted file name,
  // while FileName keeps the full path from which the data is read.
  TPxMessageBuilderAttachment* file = entries.Add(in.Document);
  EXPECT_EQ(file->ContentID(), "report.pdf");
  EXPECT_EQ(file->FileName(), in.Document);
  EXPECT_EQ(file->WantedFileName(), "report.pdf");
  // The part carries its content ID in angle brackets: "report.pdf" gains them, and an ID that
  // already has them, like this one, is not wrapped twice.
  TPxMessageBuilderAttachment* shown = entries.Add(in.Image, "<logo@example>");
  // Only the last component of the wanted name reaches the part, here "shown.png". The data still
  // comes from in.Image, as StoredPathName shows further down.
  shown->SetWantedFileName("/elsewhere/shown.png");
  shown->SetName("Logo");
  in.Data.SetPosition(5);  // copied whole, from its start
  // The empty content type is settled when the part is made, from the extension of the file name
  // set on the next line: ".zip" gives application/zip. The empty content ID stays empty.
  TPxMessageBuilderAttachment* data = entries.Add(&in.Data, "", "");
  data->SetFileName("/some/dir/archive.zip");

  TPxMessage message;
  // The second argument is stored as the parent of each new part. No part with index 3 exists in
  // this message, so the test checks only that the number is carried over.
  entries.AddToMessage(message, 3);
  TPxMessageParts& parts = message.MessageParts();
  ASSERT_EQ(parts.Count(), 3);
  EXPECT_EQ(parts.Items(0)->ContentID(), "<report.pdf>");
  EXPECT_EQ(parts.Items(0)->Name(), "report.pdf");
  EXPECT_EQ(parts.Items(0)->ContentDisposition(), "");  // not an image
  EXPECT_EQ(parts.Items(0)->ParentPart(), 3);
  // An entry made from a path becomes a file attachment and one made from a stream becomes a
  // memory attachment. The cast gives null for another class, and the assertion then stops the
  // test before the pointer is used.
  auto* image = dynamic_cast<TPxAttachmentFile*>(parts.Items(1));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->FileName(), "shown.png");
  EXPECT_EQ(image->StoredPathName(), in.Image);
  EXPECT_EQ(image->Name(), "Logo");
  EXPECT_EQ(image->ContentID(), "<logo@example>");
  EXPECT_EQ(image->ContentDisposition(), "inline");
  auto* memory = dynamic_cast<TPxAttachmentMemory*>(parts.Items(2));
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->FileName(), "archive.zip");
  EXPECT_EQ(memory->ContentID(), "");
  EXPECT_EQ(memory->ContentType(), "application/zip");  // from the file name
  TMemoryStream& stored = memory->DataStream();
  EXPECT_TRUE(PxTest::StreamText(stored) == in.DataBytes);

  // Copies carry all the values, the stream by reference.
  TPxMessageBuilderAttachments copy;
  copy.Assign(entries);
  ASSERT_EQ(copy.Count(), 3);
  EXPECT_EQ(copy.Attachment(1)->WantedFileName(), "/elsewhere/shown.png");
  EXPECT_EQ(copy.Attachment(1)->Name(), "Logo");
  EXPECT_EQ(copy.Attachment(2)->Data(), &in.Data);
}

// The message starts with a part, a body line and a content type that the plain builder does not
// produce, so anything left over from before would show up in the checks.
TEST(PxMessageBuilder, FillMessageReplacesWhatTheMessageHeld) {
  TPxMessage message;
  TPxText::Create(message.MessageParts(), nullptr);
  message.Body().Add("old body");
  message.SetContentType("multipart/mixed");
  message.SetEncoding(TPxMessageEncoding::meMIME);

  TPxMessageBuilderPlain builder;
  builder.SetPlainText(Lines("new"));
  builder.FillMessage(&message);
  EXPECT_EQ(message.MessageParts().Count(), 0);
  EXPECT_EQ(Trim(message.Body().Text()), "new");
  // Its content headers make it a MIME message, so that MIME-Version goes out with them.
  EXPECT_EQ(message.Encoding(), TPxMessageEncoding::meMIME);
  EXPECT_EQ(Headers(message), "text/plain|utf-8|quoted-printable");
  builder.FillMessage(nullptr);  // nothing

  // Filling a message does not use up the builder: NewMessage gives a second message with the same
  // text.
  auto made = builder.NewMessage();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Trim(made->Body().Text()), "new");
}

// Clear empties texts, files, attachments and charsets, so a builder can be used again, but
// settings that describe how to build remain in force.
TEST(PxMessageBuilder, ClearKeepsTheViewerTextsAndTheRtfType) {
  TInputs in;
  TPxMessageBuilderHtml html;
  html.SetPlainText(Lines("a"));
  html.SetPlainTextCharSet("x");
  html.SetHtml(Lines("<p>"));
  html.SetHtmlCharSet("y");
  html.HtmlFiles().Add(in.Image);
  html.Attachments().Add(in.Document);
  html.SetHtmlViewerNeededMsg("View it");
  html.Clear();
  // Counts cannot be negative, so the sum is 0 only if both lists are empty. The joined charsets
  // below work the same way.
  EXPECT_EQ(html.PlainText().Count() + html.Html().Count(), 0);
  EXPECT_EQ(html.HtmlFiles().Count() + html.Attachments().Count(), 0);
  EXPECT_EQ(html.PlainTextCharSet() + html.HtmlCharSet(), "");
  EXPECT_EQ(html.HtmlViewerNeededMsg(), "View it");

  TPxMessageBuilderRtf rtf;
  rtf.SetRtf(Lines("{\\rtf1}"));
  rtf.SetRtfType(TPxMessageBuilderRtfType::pxMsgBldrRtfEnriched);
  rtf.Clear();
  EXPECT_EQ(rtf.Rtf().Count(), 0);
  EXPECT_EQ(rtf.RtfType(), TPxMessageBuilderRtfType::pxMsgBldrRtfEnriched);
  // The viewer text was not set on this builder, so Clear must leave the default in place and not
  // an empty string, which would drop the plain alternative.
  EXPECT_EQ(rtf.RtfViewerNeededMsg(), "An RTF viewer is required to see this message");
}

// Each message is built, saved and written as a mail file, then read by two independent programs.
// Python reports the nesting and the decoded texts, and munpack writes out the attachments for
// comparison with their sources.
TEST(PxMessageBuilderPeer, SavedMessagesNestAsDocumentedAndUnpackByteEqual) {
  struct TCase {
    const char* What;
    std::function<std::unique_ptr<TPxCustomMessageBuilder>(TInputs&)> Make;
    std::string Tree;
    // Each entry is a content type, "=" and the decoded text with its line breaks shown as "|".
    // Only text/plain and text/html are printed, so an RTF part appears in Tree but not here.
    std::vector<std::string> Texts;
    std::vector<std::string> Unpacked;  // names munpack writes, each compared with its source
  };
  const TCase cases[] = {
      {"plain text",
       [](TInputs&) {
         auto b = std::make_unique<TPxMessageBuilderPlain>();
         // The line that begins with a dot must not gain or lose one between saving and reading,
         // and the two bytes of the UTF-8 letter must survive the transfer encoding.
         b->SetPlainText(Lines("Hello\r\n.a line with a dot\r\nCaf\xc3\xa9"));
         return b;
       },
       "text/plain", {"text/plain=Hello|.a line with a dot|Caf\xc3\xa9"}, {}},
      {"plain text and attachments",
       [](TInputs& f) {
         auto b = std::make_unique<TPxMessageBuilderPlain>();
         b->SetPlainText(Lines("See the files."));
         b->Attachments().Add(f.Document);
         // A stream has no name of its own, so this sets the name under which munpack writes the
         // data.
         b->Attachments().Add(&f.Data, "application/octet-stream")->SetWantedFileName("s.bin");
         return b;
       },
       "multipart/mixed(text/plain,application/pdf,application/octet-stream)",
       {"text/plain=See the files."}, {"report.pdf", "s.bin"}},
      {"HTML with an inline image and an attachment",
       [](TInputs& f) {
         auto b = std::make_unique<TPxMessageBuilderHtml>();
         b->SetPlainText(Lines("Hi"));
         b->SetHtml(Lines("<p>Hi <img src=\"cid:logo.png\"></p>"));
         b->HtmlFiles().Add(f.Image);
         b->Attachments().Add(f.Document);
         return b;
       },
       "multipart/mixed(multipart/alternative(text/plain,multipart/related(text/html,image/png)),"
       "application/pdf)",
       {"text/plain=Hi", "text/html=<p>Hi <img src=\"cid:logo.png\"></p>"},
       {"logo.png", "report.pdf"}},
      {"HTML alone with the viewer text",
       [](TInputs&) {
         auto b = std::make_unique<TPxMessageBuilderHtml>();
         b->SetHtml(Lines("<b>bold</b>"));
         return b;
       },
       "multipart/alternative(text/plain,text/html)",
       {"text/plain=An HTML viewer is required to see this message", "text/html=<b>bold</b>"},
       {}},
      {"HTML and its image without attachments",
       [](TInputs& f) {
         auto b = std::make_unique<TPxMessageBuilderHtml>();
         b->SetPlainText(Lines("Hi"));
         b->SetHtml(Lines("<img src=\"cid:logo.png\">"));
         b->HtmlFiles().Add(f.Image);
         return b;
       },
       "multipart/alternative(text/plain,multipart/related(text/html,image/png))",
       {"text/plain=Hi", "text/html=<img src=\"cid:logo.png\">"}, {"logo.png"}},
      {"RTF and an attachment",
       [](TInputs& f) {
         auto b = std::make_unique<TPxMessageBuilderRtf>();
         b->SetRtf(Lines("{\\rtf1 Hi}"));
         b->Attachments().Add(f.Image);
         return b;
       },
       "multipart/mixed(multipart/alternative(text/plain,text/rtf),image/png)",
       {"text/plain=An RTF viewer is required to see this message"}, {"logo.png"}},
      {"one attachment alone",
       [](TInputs& f) {
         auto b = std::make_unique<TPxMessageBuilderPlain>();
         b->Attachments().Add(f.Document);
         return b;
       },
       "application/pdf", {}, {"report.pdf"}},
  };
  for (const TCase& c : cases) {
    TInputs files;
    auto builder = c.Make(files);
    const std::string mailFile = files.Dir.File("message.eml");
    const std::string stored = SaveAsMailFile(*builder, mailFile);

    const auto python = PxTest::RunPython(PythonTree, {mailFile});
    ASSERT_EQ(python.ExitCode, 0) << c.What << ": " << python.Err;
    std::vector<std::string> lines;
    // Splits the output into lines without an empty one after the final line break: "a\nb\n" gives
    // "a" and "b". If the last line has no break, substr simply takes what is left and the loop
    // ends.
    for (std::size_t at = 0; at < python.Out.size();) {
      const std::size_t end = python.Out.find('\n', at);
      lines.push_back(python.Out.substr(at, end - at));
      at = end == std::string::npos ? python.Out.size() : end + 1;
    }
    ASSERT_FALSE(lines.empty()) << c.What;
    EXPECT_EQ(lines[0], c.Tree) << c.What << "\n" << stored.substr(0, 4000);
    // The script prints parser defects after the texts, so a message that Python finds malformed
    // fails here through the extra lines.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.Texts) << c.What;

    // The directory has to exist before munpack is told to work in it. It lies in the temporary
    // directory of this case, so files from other cases cannot be mistaken for its own.
    const std::string unpacked = files.Dir.File("unpacked");
    ::mkdir(unpacked.c_str(), 0700);
    const auto munpack = PxTest::RunProcess({"munpack", "-q", "-C", unpacked, mailFile});
    EXPECT_EQ(munpack.ExitCode, 0) << c.What << ": " << munpack.Err;
    for (const std::string& name : c.Unpacked) {
      // Any name other than these two is compared with DataBytes. A new case that unpacks another
      // file needs its own branch here.
      const std::string expected = name == "logo.png"     ? files.ImageBytes
                                   : name == "report.pdf" ? files.DocumentBytes
                                                          : files.DataBytes;
      EXPECT_TRUE(PxTest::ReadFile(unpacked + "/" + name) == expected) << c.What << ": " << name;
    }
  }
}

namespace {

// Each RTF part's charset and transfer encoding as Python's email package (policy default) and
// reformime read them, with its text decoded by that charset: "rtf|charset|transfer|text".
const char* const PythonRtfParts = R"PY(
import sys, email
from email import policy
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)
for part in msg.walk():
    if part.get_content_type() == 'text/rtf':
        print('email|%s|%s|%s' % (part.get_content_charset() or '',
                                  part.get('Content-Transfer-Encoding', '').lower(),
                                  part.get_content().rstrip('\r\n')))
        if part.defects:
            print('defect ' + repr(part.defects))
)PY";

// Runs reformime once to list the sections of the message, then once more for each text/rtf
// section to get its decoded body. The results have the same layout as the lines of the Python
// script, apart from the first field.
std::vector<std::string> ReformimeRtfParts(const std::string& mailFile) {
  // The shell is there only to redirect the file to standard input. The path is passed as $0 and
  // not pasted into the command, so spaces or quotes in it need no escaping.
  const auto info =
      PxTest::RunProcess({"/bin/sh", "-c", "exec reformime -i < \"$0\"", mailFile});
  EXPECT_EQ(info.ExitCode, 0) << info.Err;
  std::vector<std::string> out;
  // Sections are blocks of "name: value" lines separated by empty lines.
  std::string section, type, charset, transfer;
  // Closes the current section: an RTF section is extracted and recorded, others are dropped.
  auto flush = [&] {
    if (type == "text/rtf") {
      const auto body = PxTest::RunProcess(
          {"/bin/sh", "-c", "exec reformime -e -s \"$1\" < \"$0\"", mailFile, section});
      EXPECT_EQ(body.ExitCode, 0) << body.Err;
      std::string text = body.Out;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      // The bytes as the charset gives them (only UTF-8 and ASCII occur here).
      out.push_back("reformime|" + charset + "|" + transfer + "|" + text);
    }
    // The reset happens for every section, so that one without a charset or transfer encoding does
    // not inherit the values of the section before it.
    section = type = charset = transfer = "";
  };
  std::size_t from = 0;
  // The "<=" lets the empty rest after a final line break count as an empty line, which closes the
  // last section. For "a\n" the second round starts at 2, the size, finds an empty line, and sets
  // from to 3, which ends the loop.
  while (from <= info.Out.size()) {
    std::size_t end = info.Out.find('\n', from);
    if (end == std::string::npos) end = info.Out.size();
    const std::string line = info.Out.substr(from, end - from);
    from = end + 1;
    if (line.empty()) {
      flush();
      continue;
    }
    const std::size_t colon = line.find(": ");
    // Lines without ": " carry no value and are passed over.
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon), value = line.substr(colon + 2);
    if (name == "section") section = value;
    if (name == "content-type") type = value;
    if (name == "charset") charset = LowerCase(value);
    if (name == "content-transfer-encoding") transfer = LowerCase(value);
  }
  // Needed when the output ends without a line break, as the loop then never meets an empty line.
  // After a section has already been closed, type is empty and this call adds nothing.
  flush();
  return out;
}

}  // namespace

// The RTF part's charset and transfer encoding match its bytes, alone and inside a multipart:
// "€" and Latin-1 letters survive, and an RTF text in plain ASCII stays as it was.
TEST(PxMessageBuilderPeer, RtfPartsCarryTheCharsetOfTheirBytes) {
  // The euro sign takes three bytes in UTF-8 and the accented letter two. Latin-1 has no euro
  // sign, so a part labelled with that charset could not give this text back.
  const std::string euro = "{\\rtf1 Preis: 5 \xe2\x82\xac, caf\xc3\xa9}";
  struct TCase {
    const char* What;
    std::string Rtf;
    // Plain adds a text beside the RTF and Attachment adds the image. With Viewer false the viewer
    // text is emptied, so the RTF stands alone unless another text is set.
    bool Plain, Attachment, Viewer;
    // An empty Transfer means that the part has no Content-Transfer-Encoding header, as for the
    // ASCII text that needs no encoding.
    std::string Charset, Transfer;  // as both readers see them
  };
  const TCase cases[] = {
      {"alone", euro, false, false, false, "utf-8", "quoted-printable"},
      {"beside plain text", euro, true, false, true, "utf-8", "quoted-printable"},
      {"beside the viewer text and an attachment", euro, false, true, true, "utf-8",
       "quoted-printable"},
      {"plain ASCII alone", "{\\rtf1 plain}", false, false, false, "us-ascii", ""},
  };
  for (const TCase& c : cases) {
    TInputs files;
    TPxMessageBuilderRtf builder;
    builder.SetRtf(Lines(c.Rtf));
    if (c.Plain) builder.SetPlainText(Lines("Preis: 5 \xe2\x82\xac"));
    if (!c.Viewer) builder.SetRtfViewerNeededMsg("");
    if (c.Attachment) builder.Attachments().Add(files.Image);
    const std::string mailFile = files.Dir.File("message.eml");
    const std::string stored = SaveAsMailFile(builder, mailFile);

    const auto python = PxTest::RunPython(PythonRtfParts, {mailFile});
    ASSERT_EQ(python.ExitCode, 0) << c.What << ": " << python.Err;
    const std::string seen = c.Charset + "|" + c.Transfer + "|" + c.Rtf;
    // The whole output is compared, so a second RTF part or a reported defect fails the test as
    // well as a wrong field would.
    EXPECT_EQ(python.Out, "email|" + seen + "\n") << c.What << "\n" << stored;
    // reformime reports a part without a Content-Transfer-Encoding as 8bit.
    const std::string reformimeSeen =
        c.Charset + "|" + (c.Transfer.empty() ? "8bit" : c.Transfer) + "|" + c.Rtf;
    EXPECT_EQ(ReformimeRtfParts(mailFile), std::vector<std::string>{"reformime|" + reformimeSeen})
        << c.What << "\n" << stored;
  }
}
