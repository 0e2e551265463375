// The MIME part decoder and encoder: part headers, bodies in every transfer encoding up to their
// boundary, BinHex parts, file names, the base64 encoder and boundary strings.
#include <gtest/gtest.h>

#include <set>

#include "Protocols/coders/PxCoderBinHex4.h"
#include "Protocols/message/PxAttachmentMemory.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageCoderMIME.h"
#include "Protocols/message/PxText.h"
#include "PxTestData.h"
#include "PxTestProcess.h"

using namespace Praxo;

namespace {

using PxTest::StreamText;

std::string RandomData(std::size_t n, unsigned seed) {
  return PxTest::Text(PxTest::RandomBytes(n, seed));
}

// Writing leaves the position at the end, so the stream is rewound before it is returned. The
// caller gets a heap object: it either keeps ownership and calls SetFreeSourceStream(false) on the
// decoder, as ReadPart does, or passes the pointer straight to SetSourceStream.
TMemoryStream* StreamOf(std::string_view text) {
  auto* s = new TMemoryStream;
  s->WriteBuffer(text.data(), std::int64_t(text.size()));
  s->SetPosition(0);
  return s;
}

// Everything is copied out by value, because the decoder and the stream it read from are gone once
// ReadPart returns.
struct TPart {
  std::string Data;
  bool Next = false;    // a delimiter line ended the part
  bool MsgEnd = false;  // the message's "." line (or the stream's end) ended it
  TPxMessageCoderPartType Type = TPxMessageCoderPartType::mcptText;
  std::string Filename;
  std::vector<std::string> Headers;
  std::string Rest;  // what the stream holds after the part
  std::string NextBoundary;
};

// One part read from its header block on, its boundary "b1", with no message around it.
TPart ReadPart(std::string_view text, std::string_view boundary = "b1") {
  // With no message there is no boundary stack to consult, so the boundary has to be set by hand
  // before any reading.
  TPxMessageDecoderMIME decoder(nullptr);
  decoder.MIMEBoundary = boundary;
  TMemoryStream* src = StreamOf(text);
  decoder.SetSourceStream(src);
  // The stream is owned by the unique_ptr on the next line. Without this call the decoder could
  // free it as well. The pointer is declared after the decoder, so the stream is destroyed first
  // and the decoder must not need it any more by then.
  decoder.SetFreeSourceStream(false);
  std::unique_ptr<TMemoryStream> owned(src);
  TPart part;
  // The header has to be read before the body: it leaves the stream at the first body line, and
  // the type, file name and transfer encoding come from it.
  decoder.ReadHeader();
  part.Type = decoder.PartType();
  part.Filename = decoder.Filename();
  for (int i = 0; i < decoder.Headers().Count(); ++i) part.Headers.push_back(decoder.Headers()[i]);
  TMemoryStream out;
  auto next = decoder.ReadBody(&out, part.MsgEnd);
  part.Next = next != nullptr;
  // The boundary has to be copied here, as the decoder for the next part is destroyed when this
  // function ends. The cast relies on a MIME decoder handing over only to another MIME decoder.
  if (next) part.NextBoundary = static_cast<TPxMessageDecoderMIME&>(*next).MIMEBoundary;
  part.Data = StreamText(out);
  // Where the position stands after ReadBody shows how much the part consumed. The bytes from here
  // to the stream's size become Rest.
  const std::int64_t at = src->Position();
  part.Rest =
      std::string(reinterpret_cast<const char*>(src->Memory()) + at, std::size_t(src->Size() - at));
  return part;
}

// Three endings are told apart by two flags: "--b1" gives Next, "--b1--" gives neither, and the
// "." line or the end of the stream gives MsgEnd. The bodies also show who owns the last line
// break: 7bit text keeps it as data, while 8bit and binary treat the CR LF before the boundary as
// part of the delimiter.
TEST(MessageDecoderMIME, BodyTable) {
  // The header ends in its blank line, so a case only has to append body text and a delimiter.
  const std::string qpText =
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  const std::string b64 = "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  const struct {
    const char* Name;
    std::string Text;
    std::string Data;
    bool Next, MsgEnd;
  } cases[] = {
      {"7bit: CR LF after every line, the last included",
       "Content-Type: text/plain\r\n\r\nline 1\r\nline 2\r\n--b1\r\nContent-Type: x/y\r\n",
       "line 1\r\nline 2\r\n", true, false},
      {"8bit: no CR LF before the boundary line",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\nline 1\r\nline "
       "2\r\n--b1--\r\n",
       "line 1\r\nline 2", false, false},
      {"8bit keeps bare LF and CR inside lines",
       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
       "a\nb\rc\xC3\xA9\r\n--b1\r\n",
       "a\nb\rc\xC3\xA9", true, false},
      {"binary is read like 8bit",
       "Content-Transfer-Encoding: binary\r\n\r\n\x01\x02\n\r\n--b1\r\n", "\x01\x02\n", true,
       false},
      {"octet-stream without encoding is read like 8bit",
       "Content-Type: application/octet-stream\r\n\r\nab\ncd\r\n--b1\r\n", "ab\ncd", true, false},
      {"the boundary in other letter case", "Content-Type: text/plain\r\n\r\nx\r\n--B1\r\n",
       "x\r\n", true, false},
      {"a blank after the boundary is data",
       "Content-Type: text/plain\r\n\r\n--b1 \r\n--b1x\r\n--b1\r\n", "--b1 \r\n--b1x\r\n", true,
       false},
      {"the closing line in other letter case", "Content-Type: text/plain\r\n\r\nx\r\n--B1--\r\n",
       "x\r\n", false, false},
      {"dot-stuffed lines lose one dot", "Content-Type: text/plain\r\n\r\n..x\r\n.y\r\n--b1\r\n",
       ".x\r\n.y\r\n", true, false},
      {"a part reaching the message's end line",
       "Content-Type: text/plain\r\n\r\ntext\r\n.\r\nafter\r\n", "text\r\n", false, true},
      {"a part reaching the stream's end", "Content-Type: text/plain\r\n\r\ntext\r\n", "text\r\n",
       false, true},
      {"quoted-printable soft line break joins lines",
       qpText + "abc=\r\ndef=3D\r\nnext   \r\n--b1\r\n", "abcdef=\r\nnext\r\n", true, false},
      {"base64 whole groups", b64 + "QUJD\r\nREVG\r\n--b1\r\n", "ABCDEF", true, false},
      {"base64 partial groups", b64 + "QU\r\nJDR\r\nEVG\r\n--b1\r\n", "ABCDEF", true, false},
      {"base64 with trailing blanks, tabs and blank lines",
       b64 + "QUJD  \t\r\n   \r\n\r\nRE VG\t\r\n--b1\r\n", "ABCDEF", true, false},
      {"base64 with an unpadded end", b64 + "QUJDRA\r\n--b1\r\n", "ABCD", true, false},
      {"base64 padding", b64 + "QUI=\r\n--b1\r\n", "AB", true, false},
  };
  // The checks are EXPECT, not ASSERT, so one wrong case does not hide the ones after it. The
  // trace names the case in the failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TPart part = ReadPart(c.Text);
    EXPECT_EQ(part.Data, c.Data);
    EXPECT_EQ(part.Next, c.Next);
    EXPECT_EQ(part.MsgEnd, c.MsgEnd);
  }
  // The next part keeps the boundary, and its header is left in the stream.
  const TPart first = ReadPart(cases[0].Text);
  // ReadBody consumes the boundary line with its line break and nothing more, so the next decoder
  // can begin with ReadHeader at once.
  EXPECT_EQ(first.Rest, "Content-Type: x/y\r\n");
  EXPECT_EQ(first.NextBoundary, "b1");
}

// With an empty boundary the line "--b1" is ordinary data. Only the "." line ends the body here,
// and it is not part of the data.
TEST(MessageDecoderMIME, WithoutBoundaryTheBodyRunsToTheEnd) {
  const TPart part = ReadPart("Content-Type: text/plain\r\n\r\n--b1\r\nx\r\n.\r\n", "");
  EXPECT_EQ(part.Data, "--b1\r\nx\r\n");
  EXPECT_TRUE(part.MsgEnd);
}

TEST(MessageDecoderMIME, HeaderLines) {
  // Headers are stored as Name=Value. The blank before the first colon is dropped, CR LF plus tab
  // becomes one space, a line with no colon is kept whole, and an empty value leaves "X-Empty=".
  const TPart part = ReadPart(
      "Content-Type : multipart/alternative;\r\n\tboundary=\"in ner\"\r\n"
      "X-No-Colon\r\nX-Empty:\r\nContent-Disposition:inline\r\n\r\n--in ner\r\n");
  EXPECT_EQ(part.Headers,
            (std::vector<std::string>{"Content-Type=multipart/alternative; boundary=\"in ner\"",
                                      "X-No-Colon", "X-Empty=", "Content-Disposition=inline"}));
  // A multipart part is text, and its body ends at its own boundary.
  EXPECT_EQ(part.Type, TPxMessageCoderPartType::mcptText);
  // ReadPart set "b1", yet the body ends at "--in ner": ReadHeader replaced the boundary with the
  // one from the part's own Content-Type, blank included.
  EXPECT_TRUE(part.Next);
  EXPECT_EQ(part.NextBoundary, "in ner");
  // A continuation line with nothing before it is a header of its own.
  EXPECT_EQ(ReadPart("  Content-Type: text/html\r\n\r\n").Headers,
            std::vector<std::string>{"Content-Type=text/html"});
  // The message's end line inside the header block.
  EXPECT_EQ(ReadPart("Content-Type: text/html\r\n.\r\n").Type, TPxMessageCoderPartType::mcptEOF);
}

// A part counts as text only when its type is text and no attachment disposition contradicts it; a
// lone "inline" without a type is an attachment. A filename in Content-Disposition wins over a
// name in Content-Type. Encoded words are decoded before the name is cleaned, so a line feed or
// question mark hidden in one still turns into an underscore: "a=0Ab=3F.gif" gives "a_b_.gif".
TEST(MessageDecoderMIME, PartTypesAndFileNames) {
  const struct {
    std::string Headers;
    TPxMessageCoderPartType Type;
    std::string Filename;
  } cases[] = {
      {"Content-Type: text/plain", TPxMessageCoderPartType::mcptText, ""},
      {"Content-Type: text/plain\r\nContent-Disposition: attachment; filename=notes.txt",
       TPxMessageCoderPartType::mcptAttachment, "notes.txt"},
      {"Content-Disposition: inline", TPxMessageCoderPartType::mcptAttachment, ""},
      {"Content-Type: application/pdf; name=\"a b.pdf\"", TPxMessageCoderPartType::mcptAttachment,
       "a b.pdf"},
      {"Content-Type: application/pdf; name=other.pdf\r\nContent-Disposition: attachment; "
       "filename=\"first.pdf\"",
       TPxMessageCoderPartType::mcptAttachment, "first.pdf"},
      {"Content-Type: image/gif; name=\"C:\\\\dir\\\\x.gif\"",
       TPxMessageCoderPartType::mcptAttachment, "C__dir_x.gif"},
      {"Content-Type: image/gif; name=\"../../etc/passwd\"",
       TPxMessageCoderPartType::mcptAttachment, ".._.._etc_passwd"},
      {"Content-Type: image/gif; name=\"..\"", TPxMessageCoderPartType::mcptAttachment, "_"},
      {"Content-Type: image/gif; name=\"=?UTF-8?B?w6l0w6kuZ2lm?=\"",
       TPxMessageCoderPartType::mcptAttachment, "\xC3\xA9t\xC3\xA9.gif"},
      {"Content-Type: image/gif; name=\"=?UTF-8?Q?a=0Ab=3F.gif?=\"",
       TPxMessageCoderPartType::mcptAttachment, "a_b_.gif"},
      {"Content-Type: image/gif; name=\"\xC3\xA9t\xC3\xA9.gif\"",
       TPxMessageCoderPartType::mcptAttachment, "\xC3\xA9t\xC3\xA9.gif"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Headers);
    // The boundary line follows the blank line directly, which makes the body empty and leaves
    // only the header results to compare.
    const TPart part = ReadPart(c.Headers + "\r\n\r\n--b1\r\n");
    EXPECT_EQ(part.Type, c.Type);
    EXPECT_EQ(part.Filename, c.Filename);
  }
  // The action is a process-wide setting, so its value is kept and put back below. Otherwise the
  // last check here, and tests run later in the same process, would see truncated paths.
  const auto saved = DecodeFilenamePathDelimiterAction.load();
  DecodeFilenamePathDelimiterAction = TPxMIMEFilenamePathDelimiterAction::actTruncatePath;
  // Truncation keeps what follows the last path delimiter, where the default turned the same name
  // into "C__dir_x.gif".
  EXPECT_EQ(PxMessageCoderMIME::GetAttachmentFilename("image/gif; name=\"C:\\\\dir\\\\x.gif\"", ""),
            "x.gif");
  // The path is cut first, leaving "c:d", and then the colon, which is not allowed in a name,
  // becomes an underscore.
  EXPECT_EQ(PxMessageCoderMIME::RemoveInvalidCharsFromFilename("a/b/c:d"), "c_d");
  DecodeFilenamePathDelimiterAction = saved;
  // With the saved action back, both slashes become underscores, and the six characters after "c"
  // are replaced one for one.
  EXPECT_EQ(PxMessageCoderMIME::RemoveInvalidCharsFromFilename("a/b\\c*?\"<>|"), "a_b_c______");
}

TEST(MessageDecoderMIME, IgnoreDecoder) {
  TPxMessageDecoderMIMEIgnore ignore(nullptr);
  ignore.ReadHeader();
  EXPECT_EQ(ignore.PartType(), TPxMessageCoderPartType::mcptIgnore);
  // Starts as true so that the check below proves ReadBody itself stores false. The null
  // destination is fine because this decoder writes nothing.
  bool end = true;
  EXPECT_EQ(ignore.ReadBody(nullptr, end), nullptr);
  EXPECT_FALSE(end);
}

TEST(MessageDecoderInfoMIME, BoundaryLines) {
  TPxMessage message;
  // The second argument is the index of the parent part, with -1 for the message itself, which has
  // no part above it. The boundary pushed last is the one that counts.
  message.MIMEBoundary().Push("outer", -1);
  message.MIMEBoundary().Push("Inner=_x", 0);
  // The top boundary only, whole lines in any case.
  EXPECT_EQ(TPxMessageDecoderList::CheckForStart(&message, "--outer"), nullptr);
  // The whole line must match apart from letter case, so one trailing blank, or one character too
  // few as in the next check, is enough to refuse it.
  EXPECT_EQ(TPxMessageDecoderList::CheckForStart(&message, "--inner=_x "), nullptr);
  EXPECT_EQ(TPxMessageDecoderList::CheckForStart(&message, "--inner=_"), nullptr);
  auto part = TPxMessageDecoderList::CheckForStart(&message, "--INNER=_X");
  // Checked with ASSERT because the static casts that follow are valid only if the object really
  // is a MIME decoder.
  ASSERT_NE(dynamic_cast<TPxMessageDecoderMIME*>(part.get()), nullptr);
  // The decoder carries the spelling from the stack, not the capitals of the line that matched.
  EXPECT_EQ(static_cast<TPxMessageDecoderMIME&>(*part).MIMEBoundary, "Inner=_x");
  EXPECT_FALSE(static_cast<TPxMessageDecoderMIME&>(*part).BodyEncoded);
  // An opening line leaves the stack alone, since more parts with the same boundary may follow.
  // Only the closing line below pops its entry, which brings "outer" back to the top.
  EXPECT_EQ(message.MIMEBoundary().Count(), 2);
  auto closing = TPxMessageDecoderList::CheckForStart(&message, "--inner=_x--");
  ASSERT_NE(dynamic_cast<TPxMessageDecoderMIMEIgnore*>(closing.get()), nullptr);
  EXPECT_EQ(message.MIMEBoundary().Boundary(), "outer");
  // Without a boundary and without an encoded body, nothing is claimed.
  TPxMessage plain;
  EXPECT_EQ(TPxMessageDecoderList::CheckForStart(&plain, "--outer"), nullptr);
  EXPECT_EQ(TPxMessageDecoderList::CheckForStart(nullptr, "--outer"), nullptr);
}

// A message whose own body is encoded: the first body line starts the decoder, which reads the
// message's content headers in place of a part header.
TEST(MessageDecoderInfoMIME, EncodedMessageBody) {
  // The text is split over two calls: "SGVsbG8gd29y" goes to CheckForStart and "bGQ=" stays in the
  // stream. In base64 they are "Hello wor" and "ld", so a result of "Hello world" proves that the
  // decoder kept the line it was started with and put it before the rest.
  const struct {
    const char* ContentType;
    const char* Encoding;
    const char* Disposition;
    bool Claimed;
    TPxMessageCoderPartType Type;
    const char* Data;
  } cases[] = {
      {"text/plain", "base64", "", true, TPxMessageCoderPartType::mcptText, "Hello world"},
      {"text/plain", "Quoted-Printable", "", true, TPxMessageCoderPartType::mcptText,
       "SGVsbG8gd29y\r\nbGQ"},  // the "=" at the end is a soft line break
      {"application/pdf", "base64", "attachment; filename=\"r.pdf\"", true,
       TPxMessageCoderPartType::mcptAttachment, "Hello world"},
      {"multipart/mixed", "base64", "", false, TPxMessageCoderPartType::mcptText, ""},
      {"text/plain", "8bit", "", false, TPxMessageCoderPartType::mcptText, ""},
      {"text/plain", "", "", false, TPxMessageCoderPartType::mcptText, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ContentType) + " " + c.Encoding);
    TPxMessage message;
    message.SetContentType(c.ContentType);
    message.SetContentTransferEncoding(c.Encoding);
    message.SetContentDisposition(c.Disposition);
    auto decoder = TPxMessageDecoderList::CheckForStart(&message, "SGVsbG8gd29y");
    // Must be an ASSERT, because a decoder that is missing when one was expected would be
    // dereferenced below. The cases that are rightly refused leave the loop on the next line.
    ASSERT_EQ(decoder != nullptr, c.Claimed);
    if (!decoder) continue;
    auto& mime = dynamic_cast<TPxMessageDecoderMIME&>(*decoder);
    EXPECT_TRUE(mime.BodyEncoded);
    // No pointer to this stream is kept here, so unlike in ReadPart the decoder is not told to
    // leave it alone.
    decoder->SetSourceStream(StreamOf("bGQ=\r\n.\r\n"));
    decoder->ReadHeader();
    EXPECT_EQ(decoder->PartType(), c.Type);
    // No header is taken from the stream in this mode. If one were, the line "bGQ=" would be
    // swallowed and the last two letters of the text lost.
    EXPECT_EQ(decoder->Headers().Count(), 0);
    TMemoryStream out;
    bool end = false;
    EXPECT_EQ(decoder->ReadBody(&out, end), nullptr);
    EXPECT_TRUE(end);
    EXPECT_EQ(StreamText(out), c.Data);
    if (c.Type == TPxMessageCoderPartType::mcptAttachment) {
      // The name can only have come from the message's own Content-Disposition, as the part has no
      // headers.
      EXPECT_EQ(decoder->Filename(), "r.pdf");
    }
  }
}

// A whole multipart body with a nested multipart part, read as the message reader reads it:
// each decoder hands over to the next; after a closing line, lines are offered to CheckForStart.
TEST(MessageDecoderMIME, NestedPartsWithTheBoundaryStack) {
  const std::string body =
      "--outer\r\n"
      "Content-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
      "--inner\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
      "--inner\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
      "--inner--\r\nbetween\r\n"
      "--outer\r\nContent-Type: application/zip; name=a.zip\r\nContent-Transfer-Encoding: "
      "base64\r\n\r\n"
      "UEsDBA==\r\n--outer--\r\nepilogue\r\n.\r\n";
  TPxMessage message;
  // Stands in for what the message's own Content-Type would have pushed; without it the first
  // "--outer" line would be plain text.
  message.MIMEBoundary().Push("outer", -1);
  TMemoryStream* src = StreamOf(body);
  std::unique_ptr<TMemoryStream> owned(src);
  std::vector<std::string> seen;
  std::vector<int> depth;
  bool end = false;
  std::unique_ptr<TPxMessageDecoder> decoder;
  // The guard stops the loop after 50 rounds if a decoder ever hands over without consuming input,
  // so a mistake shows as a failed comparison and not as a hang.
  for (int guard = 0; guard < 50 && !end; ++guard) {
    if (!decoder) {
      // The reader's own line loop, as far as it matters here.
      std::string line;
      // Bytes are read one at a time so that the stream stands just after the line feed when a
      // decoder takes over. Reading ahead would steal part of the header.
      char c;
      while (src->Read(&c, 1) == 1 && c != '\n') line += c;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // An empty line is also what the end of the stream yields, so it has to stop the loop too.
      if (line == "." || line.empty()) break;
      decoder = TPxMessageDecoderList::CheckForStart(&message, line);
      if (!decoder) seen.push_back("text: " + line);
      continue;
    }
    // A decoder handed over by ReadBody has no source of its own yet, so each round sets it again.
    // The stream outlives them all and must not be freed by any.
    decoder->SetSourceStream(src);
    decoder->SetFreeSourceStream(false);
    decoder->ReadHeader();
    // Taken after ReadHeader, because that is where a multipart part pushes its boundary. The
    // first part therefore already counts 2, and the zip part counts 1, since "--inner--" has
    // popped the inner entry by then.
    depth.push_back(message.MIMEBoundary().Count());
    TMemoryStream out;
    auto next = decoder->ReadBody(&out, end);
    // The type is cut to 15 characters, which shortens "multipart/alternative" to
    // "multipart/alter" and leaves "application/zip" whole.
    if (decoder->PartType() != TPxMessageCoderPartType::mcptIgnore)
      seen.push_back(decoder->Headers().Values("Content-Type").substr(0, 15) + ": " +
                     StreamText(out));
    decoder = std::move(next);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"multipart/alter: ", "text/plain: plain\r\n",
                                            "text/html: <p>html</p>\r\n", "text: between",
                                            "application/zip: PK\x03\x04", "text: epilogue"}));
  EXPECT_EQ(depth, (std::vector<int>{2, 2, 2, 1}));
  // The closing "--outer--" popped the last entry, which is also why "epilogue" was offered to
  // CheckForStart and came back as text.
  EXPECT_EQ(message.MIMEBoundary().Count(), 0);
}

// The parent index that is pushed equals the number of parts the message holds at that moment,
// which is 2 after the two texts. The decoders are given no boundary by hand, so the second one
// has to take "rel" from the top of the stack.
TEST(MessageDecoderMIME, MultipartPartPushesItsBoundaryWithThePartCount) {
  TPxMessage message;
  message.MIMEBoundary().Push("outer", -1);
  TPxText::Create(message.MessageParts());
  TPxText::Create(message.MessageParts());
  for (const char* header :
       {"Content-Type: multipart/related; boundary=rel", "Content-Type: multipart/mixed"}) {
    TPxMessageDecoderMIME decoder(&message);
    decoder.SetSourceStream(StreamOf(std::string(header) + "\r\n\r\n"));
    decoder.ReadHeader();
    EXPECT_EQ(message.MIMEBoundary().ParentPart(), 2);
  }
  // The part without a boundary parameter pushed the one it had again.
  EXPECT_EQ(message.MIMEBoundary().Boundary(), "rel");
  // Two pops are needed to reach "outer" again, which proves that the second part added an entry
  // even though it named no boundary.
  message.MIMEBoundary().Pop();
  EXPECT_EQ(message.MIMEBoundary().Boundary(), "rel");
  message.MIMEBoundary().Pop();
  EXPECT_EQ(message.MIMEBoundary().Boundary(), "outer");
}

// A part header block is bounded by the message's MaxHeaderSize (line breaks counted).
TEST(MessageDecoderMIME, HeaderBlockIsBounded) {
  TPxMessage message;
  message.SetMaxHeaderSize(64);
  const std::string line30 = "X-A: " + std::string(23, 'a') + "\r\n";  // 30 bytes
  // Two lines make 60 bytes, and 62 with the blank line, which fits into 64. Three lines make 90
  // and must raise.
  for (const auto& [lines, raises] : {std::pair{2, false}, std::pair{3, true}}) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += line30;
    TPxMessageDecoderMIME decoder(&message);
    decoder.SetSourceStream(StreamOf(text + "\r\nbody\r\n"));
    if (raises)
      EXPECT_THROW(decoder.ReadHeader(), EPxMessageException);
    else
      EXPECT_NO_THROW(decoder.ReadHeader());
  }
  // A folded line counts too: continuation lines cannot grow one header without bound.
  std::string folded = "X-A: a\r\n";
  // The first line has 8 bytes and each continuation 13, so the limit of 64 is passed at the fifth
  // continuation: 8 + 5 * 13 = 73.
  for (int i = 0; i < 10; ++i) folded += " " + std::string(10, 'b') + "\r\n";
  TPxMessageDecoderMIME decoder(&message);
  decoder.SetSourceStream(StreamOf(folded + "\r\n"));
  EXPECT_THROW(decoder.ReadHeader(), EPxMessageException);
}

// A header folded over very many lines within the limit is joined once, not copied again for
// every line (which would take hours for a hostile part of a few MiB).
TEST(MessageDecoderMIME, HeaderFoldedOverManyLines) {
  constexpr int kLines = 300000;
  std::string text = "X-A: a\r\n";
  for (int i = 0; i < kLines; ++i) text += " x\r\n";
  const TPart part = ReadPart(text + "Content-Type: text/plain\r\n\r\nbody\r\n--b1\r\n");
  // An ASSERT, since the lines below index both headers.
  ASSERT_EQ(part.Headers.size(), 2u);
  // Every continuation " x" adds its blank and its letter while the line break goes, so the value
  // grows by 2 * 300000 characters on top of "X-A=a".
  EXPECT_EQ(part.Headers[0].size(), std::string("X-A=a").size() + 2 * std::size_t(kLines));
  EXPECT_EQ(part.Headers[0].substr(0, 9), "X-A=a x x");
  EXPECT_EQ(part.Headers[1], "Content-Type=text/plain");
  EXPECT_EQ(part.Data, "body\r\n");
}

// The type follows from what the message holds. A text alone gives alternative, an attachment
// turns it into mixed, and an attachment with a Content-ID next to a text gives related, with the
// alternative kept as its type parameter. A message without parts gets nothing.
TEST(MessageEncoderInfoMIME, InitializeHeaders) {
  const struct {
    int Texts, Attachments;
    bool Related;
    std::string Expected;
  } cases[] = {
      {0, 0, false, ""},
      {1, 0, false, "multipart/alternative"},
      {2, 1, false, "multipart/mixed"},
      {0, 1, false, "multipart/mixed"},
      {1, 1, true, "multipart/related; type=\"multipart/alternative\""},
  };
  TPxMessageEncoderInfo* info = TPxMessageEncoderList::ByName("MIME");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    TPxMessage message;
    for (int i = 0; i < c.Texts; ++i) TPxText::Create(message.MessageParts());
    for (int i = 0; i < c.Attachments; ++i) {
      auto* a = TPxAttachmentMemory::Create(message.MessageParts(), "data");
      if (c.Related) a->SetContentID("<img@x>");
    }
    // The counts have to be brought up to date after the parts are added and before
    // InitializeHeaders chooses a type by them.
    message.MessageParts().CountParts();
    info->InitializeHeaders(message);
    EXPECT_EQ(message.ContentType(), c.Expected);
  }
  // A content type that is already set is kept, although the single text would otherwise give
  // multipart/alternative.
  TPxMessage set;
  TPxText::Create(set.MessageParts());
  set.MessageParts().CountParts();
  set.SetContentType("multipart/x-own");
  info->InitializeHeaders(set);
  EXPECT_EQ(set.ContentType(), "multipart/x-own");
}

std::string EncodeMIME(const std::string& data) {
  auto encoder = TPxMessageEncoderList::ByName("MIME")->MessageEncoderClass()();
  TMemoryStream src, out;
  src.WriteBuffer(data.data(), std::int64_t(data.size()));
  encoder->Encode(&src, &out);  // the source is rewound by the encoder
  return StreamText(out);
}

TEST(MessageEncoderMIME, LinesAndRoundTrip) {
  EXPECT_EQ(EncodeMIME(""), "");
  EXPECT_EQ(EncodeMIME("ABCDEF"), "QUJDREVG\r\n");
  // The sizes lie around the 57 data bytes of a full line: just under, exact, one over, two full
  // lines, and two large bodies of which neither is a multiple of 57.
  for (std::size_t n : {1u, 56u, 57u, 58u, 114u, 57u * 1024u + 3u, 1u << 20}) {
    SCOPED_TRACE(n);
    const std::string data = RandomData(n, unsigned(n));
    const std::string text = EncodeMIME(data);
    std::size_t lines = 0;
    // The line counter goes up in the loop header, so inside the body it is the index of the
    // current line.
    for (std::size_t at = 0; at < text.size(); ++lines) {
      const std::size_t end = text.find("\r\n", at);
      // Without this stop, a missing line break would make end + 2 wrap round to 1, and the loop
      // would never finish.
      ASSERT_NE(end, std::string::npos);
      const std::size_t expected = std::min<std::size_t>(57, n - lines * 57);
      EXPECT_EQ(end - at, (expected + 2) / 3 * 4);
      at = end + 2;
    }
    EXPECT_EQ(lines, (n + 56) / 57);
    const TPart part = ReadPart(
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        text + "--b1--\r\n");
    // Compared inside EXPECT_TRUE so that a failure does not print up to a megabyte of binary
    // data.
    EXPECT_TRUE(part.Data == data);
  }
}

// A part read from a file (read ahead in blocks, the stream lent to the decoder for the whole
// body) leaves the file just after its boundary line, also when decoding fails midway.
TEST(MessageDecoderMIME, FileSourceIsLeftAfterThePart) {
  const std::string data = RandomData(300000, 3);
  PxTest::TempDir dir;
  const std::string good =
      "Content-Transfer-Encoding: base64\r\n\r\n" + EncodeMIME(data) + "--b1\r\nnext line\r\n";
  // A valid opening colon and a long run of BinHex characters, but no closing colon before the
  // boundary line. The decoder can tell only after reading the whole part.
  const std::string bad =
      "Content-Type: application/mac-binhex40\r\n\r\n:" + std::string(100000, '!') +
      "\r\n--b1\r\nnext line\r\n";
  for (const std::string* text : {&good, &bad}) {
    PxTest::WriteFile(dir.File("part.txt"), *text);
    TFileStream file(dir.File("part.txt"), fmOpenRead);
    TPxMessageDecoderMIME decoder(nullptr);
    decoder.MIMEBoundary = "b1";
    decoder.SetSourceStream(&file);
    // The file lives on the stack, so the decoder must never free it.
    decoder.SetFreeSourceStream(false);
    decoder.ReadHeader();
    TMemoryStream out;
    bool end = false;
    if (text == &good) {
      EXPECT_NE(decoder.ReadBody(&out, end), nullptr);
      EXPECT_TRUE(StreamText(out) == data);
    } else {
      EXPECT_THROW(decoder.ReadBody(&out, end), EPxMissingColon);
    }
    // The position is the text's size less the 11 bytes of "next line" and its line break. It has
    // to hold in the failing case too, so that a reader can go on with the next part after
    // catching the error.
    EXPECT_EQ(file.Position(), std::int64_t(text->size() - std::string("next line\r\n").size()));
  }
}

// Base64 bodies longer than a read-ahead block (64 KiB), from memory and from a file: whole
// lines go to the decoder many at a time, so lines that start with "-" or "." and are neither
// a boundary nor the end line stay data, and the boundary, the end line and the stream's end
// are found on both sides of a block's edge, leaving the stream just after the line that ended
// the part. Blanks and the characters "-" and "." are not base64 and are skipped.
TEST(MessageDecoderMIME, LongBase64Bodies) {
  const std::string data = RandomData(140000, 5);
  const std::string head = "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string crlf = EncodeMIME(data);
  std::string lf, mixed;
  const char* const others[] = {"-", "----", "..", "-- \t", ". ."};
  for (std::size_t at = 0, n = 0; at < crlf.size(); ++n) {
    const std::size_t end = crlf.find("\r\n", at);
    lf.append(crlf, at, end - at).append("\n");
    mixed.append(crlf, at, end + 2 - at);
    if (n % 97 == 5) mixed.append(others[n % 5]).append("\r\n");
    at = end + 2;
  }
  PxTest::TempDir dir;
  // Runs one body from memory and from a file and expects the same data from both. The rest
  // argument is the text that must remain unread, and its length gives the position expected at
  // the end.
  const auto check = [&](const std::string& body, const std::string& tail, bool next,
                         bool msgEnd, const std::string& rest) {
    const std::string text = head + body + tail;
    PxTest::WriteFile(dir.File("part.txt"), text);
    std::unique_ptr<TMemoryStream> memory(StreamOf(text));
    TFileStream file(dir.File("part.txt"), fmOpenRead);
    for (TStream* src : {static_cast<TStream*>(memory.get()), static_cast<TStream*>(&file)}) {
      SCOPED_TRACE(src == &file ? "file" : "memory");
      TPxMessageDecoderMIME decoder(nullptr);
      decoder.MIMEBoundary = "b1";
      decoder.SetSourceStream(src);
      decoder.SetFreeSourceStream(false);
      decoder.ReadHeader();
      TMemoryStream out;
      bool end = false;
      EXPECT_EQ(decoder.ReadBody(&out, end) != nullptr, next);
      EXPECT_EQ(end, msgEnd);
      EXPECT_TRUE(StreamText(out) == data);
      EXPECT_EQ(src->Position(), std::int64_t(text.size() - rest.size()));
    }
  };
  {
    SCOPED_TRACE("LF line ends");
    check(lf, "--b1\nnext\n", true, false, "next\n");
  }
  {
    SCOPED_TRACE("lines starting with - or . among the data");
    check(mixed, "--b1--\r\nafter\r\n", false, false, "after\r\n");
  }
  // A line of blanks puts the line after the body at the third block's edge, and around it.
  const std::size_t edge = 3 * 65536;
  // Keeps the unsigned subtraction below from wrapping. It needs room for the 2 bytes of the line
  // break and for a shift of -3. Head and body take 191619 bytes here, well under the edge at
  // 196608.
  ASSERT_LT(head.size() + crlf.size() + 8, edge);
  // The lines "----" and ".." count as data although they begin like a delimiter or an end line;
  // they hold no base64 characters, so the decoded result stays the same.
  const struct {
    const char* Name;
    std::string Tail, Rest;
    bool Next, MsgEnd;
  } tails[] = {
      {"boundary", "--b1\r\nnext\r\n", "next\r\n", true, false},
      {"closing boundary after a data line", "----\r\n--b1--\r\nafter\r\n", "after\r\n", false,
       false},
      {"end line", ".\r\nafter\r\n", "after\r\n", false, true},
      {"dot-stuffed data line, then the stream's end", "..\r\n", "", false, true},
  };
  for (const auto& t : tails) {
    // At -3 the line after the body begins three bytes before the edge, so "--b" lies in one block
    // and "1" in the next. At 0 it begins exactly on the edge.
    for (int shift = -3; shift <= 3; ++shift) {
      SCOPED_TRACE(std::string(t.Name) + " at the edge " + std::to_string(shift));
      // Chosen so that head, body, blanks and the line break after them add up to edge + shift.
      // For shift 0 that is 196608 - 191619 - 2 = 4987 blanks.
      const std::size_t blanks = edge + std::size_t(shift) - head.size() - crlf.size() - 2;
      check(crlf + std::string(blanks, ' ') + "\r\n", t.Tail, t.Next, t.MsgEnd, t.Rest);
    }
  }
}

// A destination that refuses writes (a full disk) makes ReadBody raise, whether the body fails
// midway or only at its last bytes.
TEST(MessageDecoderMIME, DestinationWriteErrorsReachTheCaller) {
  // Write reports 0 bytes taken, which a stream may do without raising, so it is up to the code
  // that writes to notice.
  struct TFullStream : TStream {
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
  };
  // "QUI" is an unfinished base64 group that is decoded only when the body ends, so the short body
  // meets the error at its last bytes and the long one in the middle.
  for (const std::string& body :
       {std::string("QUI\r\n"), EncodeMIME(RandomData(200000, 9)) + "QUI\r\n"}) {
    for (const char* type : {"base64", "quoted-printable", "8bit"}) {
      SCOPED_TRACE(type);
      TPxMessageDecoderMIME decoder(nullptr);
      // The header is added directly and ReadHeader is not called, so the stream can start with
      // the body.
      decoder.Headers().Add(std::string("Content-Transfer-Encoding=") + type);
      decoder.SetSourceStream(StreamOf(body + ".\r\n"));
      TFullStream full;
      bool end = false;
      EXPECT_ANY_THROW(decoder.ReadBody(&full, end));
    }
  }
}

TEST(MIMEBoundaryStrings, FormAndRandomness) {
  std::set<std::string> seen;
  std::set<char> chars;
  for (int i = 0; i < 2000; ++i) {
    const std::string b = TPxMIMEBoundaryStrings::GenerateBoundary();
    // 32 random characters and the two of "=_", which may stand at any place from 0 to 32.
    ASSERT_EQ(b.size(), 34u);
    const std::size_t p = b.find("=_");
    // An ASSERT, because the position is used below to leave out the marker.
    ASSERT_NE(p, std::string::npos) << b;
    EXPECT_LE(p, 32u);
    for (std::size_t k = 0; k < b.size(); ++k) {
      if (k == p || k == p + 1) continue;
      const char c = b[k];
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) << b;
      chars.insert(c);
    }
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 2000u);
  // Digits and both letter cases make 10 + 26 + 26 = 62. With 2000 * 32 = 64000 characters drawn,
  // each is expected about a thousand times, so one that is absent points to a wrong range and not
  // to chance.
  EXPECT_EQ(chars.size(), 62u);  // every character of the range occurs
}

// BinHex parts. Bodies are written as the BinHex encoder writes them, and then altered.
std::string BinHexPart(const std::string& encoded) {
  // The boundary follows directly, so the encoded text has to end in a line break or "--b1" would
  // not stand on a line of its own.
  return "Content-Type: application/mac-binhex40\r\n\r\n" + encoded + "--b1\r\n";
}

std::string BinHexOf(const std::string& data) {
  TPxEncoderBinHex4 encoder;
  encoder.SetFileName("f.bin");
  std::unique_ptr<TMemoryStream> src(StreamOf(data));
  TMemoryStream out;
  encoder.Encode(src.get(), &out);
  return StreamText(out);
}

TEST(MessageDecoderMIME, BinHexParts) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 100u, 70000u}) {
    SCOPED_TRACE(n);
    std::string data = RandomData(n, unsigned(n) + 7);
    // 0x90 marks a run in BinHex, so as data it must be escaped by the encoder and restored by the
    // decoder. As many bytes go in as come out, which keeps the size at n.
    if (n == 70000) data.replace(100, 300, 300, '\x90');  // literal run markers
    const TPart part = ReadPart(BinHexPart(BinHexOf(data)));
    EXPECT_TRUE(part.Data == data);
    EXPECT_TRUE(part.Next);
  }
}

TEST(MessageDecoderMIME, BinHexErrorsPassThrough) {
  const std::string good = BinHexOf("hello world");
  const std::size_t colon = good.find(':');
  std::string noEnd = good;
  // Removes the closing colon and leaves the opening one, so the data has a start and no end.
  noEnd.erase(noEnd.rfind(':'), 1);
  std::string damaged = good;
  // Both letters belong to the BinHex alphabet and the new one always differs from the old. The
  // text therefore still decodes, and only the CRC can reveal the change.
  damaged[colon + 40] = damaged[colon + 40] == 'A' ? 'B' : 'A';  // inside the data fork
  std::string damagedHeader = good;
  damagedHeader[colon + 3] = damagedHeader[colon + 3] == 'A' ? 'B' : 'A';
  // The closing colon is put back after the cut, so the error has to come from data that ends too
  // early and not from a missing colon.
  const std::string shortened = good.substr(0, colon + 30) + ":\r\n";
  const struct {
    std::string Body;
    std::string Error;
  } cases[] = {
      {"no colon at all\r\n", "EPxMissingColon"}, {noEnd, "EPxMissingColon"},
      {damaged, "EPxInvalidBinHex4Data"},         {damagedHeader, "EPxInvalidBinHex4Data"},
      {shortened, "EPxInvalidBinHex4Data"},       {":\x90\x05:\r\n", "EPxInvalidBinHex4Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Body);
    std::string error, data;
    try {
      data = ReadPart(BinHexPart(c.Body)).Data;
    } catch (const Exception& e) {
      // The name of the class is compared and not a catch by type, so a base or sibling exception
      // does not pass for the expected one.
      error = e.ClassName();
    }
    EXPECT_EQ(error, c.Error);
    // Nothing of a damaged header is written.
    if (&c == &cases[3]) {
      EXPECT_EQ(data, "");
    }
  }
  // The byte decoder gives the same verdicts.
  for (const auto& c : cases) {
    // The same texts go straight to the decoder, without a part header or boundary around them, so
    // both paths have to agree on the class of error.
    std::string error;
    try {
      TPxDecoderBinHex4::DecodeString(c.Body);
    } catch (const Exception& e) {
      error = e.ClassName();
    }
    EXPECT_EQ(error, c.Error) << c.Body;
  }
}

// BinHex text of run-length coded bytes, unpadded, between colons.
std::string BinHexText(const TPxBytes& coded) {
  const std::string_view table = PxCoderBinHex4::GBinHex4CodeTable;
  std::string text = ":";
  for (std::size_t at = 0; at < coded.size(); at += 3) {
    const std::size_t n = std::min<std::size_t>(3, coded.size() - at);
    std::uint32_t bits = 0;
    // Bytes missing at the end count as zero, which keeps the shifts below the same for a short
    // group.
    for (std::size_t k = 0; k < 3; ++k) bits = (bits << 8) | (k < n ? coded[at + k] : 0);
    // A group of n bytes gives n + 1 characters: three bytes make four, two make three and one
    // makes two. No padding is added.
    for (std::size_t k = 0; k <= n; ++k) text += table[(bits >> (18 - 6 * k)) & 63];
  }
  return text + ":\r\n";
}

// A file "f" whose data fork is declared as 10 bytes, followed by the coded data given.
TPxBytes BinHexHeader() {
  // The layout is the length of the name, the name and a version byte, then type and creator as
  // eight blanks, two bytes of flags, the data fork's length of 10 and the resource fork's length
  // of 0, both with the high byte first.
  TPxBytes h = {1, 'f', 0};
  h.insert(h.end(), 8, ' ');
  h.insert(h.end(), {0, 0, 0, 0, 0, 10, 0, 0, 0, 0});
  // Computed before its own two bytes are appended, as the CRC covers only the 21 bytes in front
  // of it.
  const std::uint16_t crc = TPxEncoderBinHex4::GetCRC(h, 0, h.size());
  h.push_back(std::uint8_t(crc >> 8));
  h.push_back(std::uint8_t(crc));
  return h;
}

TEST(MessageDecoderMIME, BinHexRunsAreExpandedWithinTheForkLength) {
  const TPxBytes tenX(10, 'x');
  const std::uint16_t crc = TPxEncoderBinHex4::GetCRC(tenX, 0, tenX.size());
  TPxBytes coded = BinHexHeader();
  // The triple 'x', 0x90, 10 stands for ten times 'x', the first one counted. The fork's CRC
  // follows, and the two zeros are the CRC of the empty resource fork.
  coded.insert(coded.end(), {'x', 0x90, 10, std::uint8_t(crc >> 8), std::uint8_t(crc), 0, 0});
  EXPECT_EQ(ReadPart(BinHexPart(BinHexText(coded))).Data, std::string(10, 'x'));
  // A run beyond the fork runs into its CRC, which then fails; the data written stays within
  // the declared length.
  TPxBytes hostile = BinHexHeader();
  // Each triple expands to 255 bytes, so the thousand of them would give 255000 where the header
  // declares 10.
  for (int k = 0; k < 1000; ++k) hostile.insert(hostile.end(), {'x', 0x90, 0xFF});
  TMemoryStream out;
  TPxMessageDecoderMIME decoder(nullptr);
  decoder.MIMEBoundary = "b1";
  decoder.SetSourceStream(StreamOf(BinHexPart(BinHexText(hostile))));
  decoder.ReadHeader();
  bool end = false;
  EXPECT_THROW(decoder.ReadBody(&out, end), EPxInvalidBinHex4Data);
  // What was written before the error stays in the destination, but the declared length bounds it
  // however far the runs go.
  EXPECT_LE(out.Size(), 10);
}

TEST(MessageDecoderMIME, ClamavBinHexSampleAgreesWithHexbin) {
  const std::string sample = "/usr/share/clamav-testfiles/clam.exe.binhex";
  const std::string hqx = PxTest::ReadFile(sample);
  // The sample file and the hexbin tool must be installed. If either is missing the test fails
  // here or at the exit code; it is not skipped.
  ASSERT_FALSE(hqx.empty()) << sample;
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("in.hqx"), hqx);
  // The directory is passed as an argument and read as "$1", so no character in the path is taken
  // as shell syntax. The second "sh" only fills "$0".
  const auto r =
      PxTest::RunProcess({"sh", "-c", "cd \"$1\" && hexbin -3 in.hqx", "sh", dir.Path()});
  ASSERT_EQ(r.ExitCode, 0) << r.Err << r.Out;
  const std::string expected = PxTest::ReadFile(dir.File("clam.exe.data"));
  ASSERT_FALSE(expected.empty());
  // The file's lines end in LF; in a message they end in CR LF.
  std::string body;
  // A CR is put in front of each LF, and the LF itself is copied by the line that follows.
  for (char c : hqx) {
    if (c == '\n') body += '\r';
    body += c;
  }
  const TPart part = ReadPart(
      "Content-Type: application/mac-binhex40; name=\"clam.exe.hqx\"\r\n"
      "Content-Disposition: attachment\r\n\r\n" +
      body + "--b1--\r\n");
  EXPECT_EQ(part.Type, TPxMessageCoderPartType::mcptAttachment);
  // The name comes from the part's Content-Type. The one stored inside the BinHex data, under
  // which hexbin wrote its output, is not used.
  EXPECT_EQ(part.Filename, "clam.exe.hqx");
  EXPECT_TRUE(part.Data == expected) << part.Data.size() << " bytes against " << expected.size();
}

}  // namespace
