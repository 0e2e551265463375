// The message client: the text form written for a message, and messages read back from it
// (round trips through the stored form, dot transparency, nesting of multiparts, header lines
// that values cannot break, bounded header blocks).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PxStoredMessage.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "Protocols/message/PxAttachmentFile.h"
#include "Protocols/message/PxAttachmentMemory.h"
#include "Protocols/message/PxIOHandlerStreamMsg.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageClient.h"
#include "Protocols/message/PxText.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerStream.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

std::string Saved(TPxMessage& message, bool headersOnly = false) {
  TMemoryStream stream;
  message.SaveToStream(stream, headersOnly);
  return PxTest::StreamText(stream);
}

void Load(TPxMessage& message, const std::string& stored, bool headersOnly = false) {
  TMemoryStream stream;
  PxTest::Fill(stream, stored);
  message.LoadFromStream(stream, headersOnly);
}

std::string AttachmentData(TPxAttachment& attachment) {
  TMemoryStream data;
  attachment.SaveToStream(data);
  return PxTest::StreamText(data);
}

// The tree of a message: its body lines, then per part its kind, content type, parent, file
// name and content (text lines or attachment bytes).
std::string Tree(TPxMessage& message) {
  std::string out = "body[" + message.Body().Text() + "]";
  TPxMessageParts& parts = message.MessageParts();
  for (int i = 0; i < parts.Count(); ++i) {
    TPxMessagePart* part = parts.Items(i);
    // A received container keeps its boundary parameter, which a new save replaces.
    const std::string type = PxGlobalProtocols::RemoveHeaderEntry(
        part->ContentType(), "boundary", TPxHeaderQuotingType::QuoteMIME);
    out += "\n" + std::to_string(i) + (dynamic_cast<TPxText*>(part) ? " T " : " A ") + type +
           " parent=" + std::to_string(part->ParentPart());
    if (!part->FileName().empty()) out += " file=" + part->FileName();
    if (auto* text = dynamic_cast<TPxText*>(part))
      out += " [" + text->Body().Text() + "]";
    else if (auto* attachment = dynamic_cast<TPxAttachment*>(part))
      out += " [" + AttachmentData(*attachment) + "]";
  }
  return out;
}

TPxText* AddText(TPxMessage& message, std::initializer_list<std::string_view> lines,
                 std::string_view contentType = "text/plain", int parent = -1) {
  TPxText* text = TPxText::Create(message.MessageParts());
  for (std::string_view line : lines) text->Body().Add(line);
  text->SetContentType(contentType);
  text->SetParentPart(parent);
  return text;
}

TPxAttachmentMemory* AddAttachment(TPxMessage& message, const std::string& data,
                                   std::string_view fileName, int parent = -1) {
  TMemoryStream bytes;
  PxTest::Fill(bytes, data);
  TPxAttachmentMemory* attachment = TPxAttachmentMemory::Create(message.MessageParts(), bytes);
  attachment->SetFileName(fileName);
  attachment->SetParentPart(parent);
  return attachment;
}

// Fourteen bytes: the UUE line for them begins with "." (its length character).
const std::string Fourteen = "0123456789abcd";

std::string Binary() { return PxTest::Text(PxTest::RandomBytes(1000, 7)); }

// A client whose IO handler writes into a memory stream.
struct TSinkClient {
  TMemoryStream Sink;
  TPxIOHandlerStream Handler{nullptr, &Sink};
  TPxMessageClient Client;
  TSinkClient() {
    Handler.Open();
    Client.SetIOHandler(&Handler);
  }
  ~TSinkClient() { Client.SetIOHandler(static_cast<TPxIOHandler*>(nullptr)); }
  TSinkClient(const TSinkClient&) = delete;
  TSinkClient& operator=(const TSinkClient&) = delete;
};

struct RoundTrip {
  const char* name;
  std::function<void(TPxMessage&)> build;
  // The tree expected after loading; empty: the tree of the message as built, with the
  // preamble line that a multipart message without body gets.
  std::string expected;
};

class MessageClientRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { PxProtocolsPackage::Startup(); }
};

TEST_F(MessageClientRoundTrip, MessagesComeBackWithTheirTreeAndBytes) {
  const std::vector<RoundTrip> cases = {
      {"plain body with dot lines",
       [](TPxMessage& m) {
         m.Body().SetText(".starts with a dot\r\n..two dots\r\n.\r\nlast\r\n");
       },
       "body[.starts with a dot\r\n..two dots\r\n.\r\nlast\r\n]"},
      {"plain body with a 14-byte UUE attachment",
       [](TPxMessage& m) {
         m.SetEncoding(TPxMessageEncoding::mePlainText);
         m.Body().Add("see the file");
         AddAttachment(m, Fourteen, "f.bin");
       },
       "body[see the file\r\n]\n0 A  parent=-1 file=f.bin [0123456789abcd]"},
      {"plain body with an XXE attachment",
       [](TPxMessage& m) {
         m.SetEncoding(TPxMessageEncoding::mePlainText);
         m.SetAttachmentEncoding("XXE");
         m.Body().Add("x");
         AddAttachment(m, Binary(), "data.bin");
       },
       "body[x\r\n]\n0 A  parent=-1 file=data.bin [" + Binary() + "]"},
      {"MIME: 14-byte attachment and a text part with dot lines",
       [](TPxMessage& m) {
         AddText(m, {".dot", "..dots", "."});
         AddAttachment(m, Fourteen, "f.bin");
       },
       ""},
      {"MIME: two alternatives",
       [](TPxMessage& m) {
         AddText(m, {"plain"});
         AddText(m, {"<p>html</p>"}, "text/html");
       },
       ""},
      {"MIME: mixed[alternative, alternative]",
       [](TPxMessage& m) {
         m.SetContentType("multipart/mixed");
         AddText(m, {}, "multipart/alternative");
         AddText(m, {"one"}, "text/plain", 0);
         AddText(m, {"<b>one</b>"}, "text/html", 0);
         AddText(m, {}, "multipart/alternative");
         AddText(m, {"two"}, "text/plain", 3);
         AddText(m, {"<b>two</b>"}, "text/html", 3);
         AddAttachment(m, Binary(), "after.bin");
       },
       ""},
      {"MIME: mixed[related[alternative[text, html], image], file]",
       [](TPxMessage& m) {
         m.SetContentType("multipart/mixed");
         AddText(m, {}, "multipart/related");
         AddText(m, {}, "multipart/alternative", 0);
         AddText(m, {"text"}, "text/plain", 1);
         AddText(m, {"<img>"}, "text/html", 1);
         AddAttachment(m, Binary(), "image.png", 0)->SetContentType("image/png");
         AddAttachment(m, Fourteen, "file.bin");
       },
       ""},
      {"MIME: a body beside an attachment becomes the first text part",
       [](TPxMessage& m) {
         m.Body().Add("the body");
         AddAttachment(m, Binary(), "a.bin");
       },
       "body[This is a multi-part message in MIME format\r\n]\n"
       "0 T text/plain parent=-1 [the body\r\n]\n"
       "1 A application/octet-stream parent=-1 file=a.bin [" +
           Binary() + "]"},
      {"MIME: one text part and no body",
       [](TPxMessage& m) { AddText(m, {"alone", ".dot"}); },
       "body[alone\r\n.dot\r\n]"},
      {"MIME: one attachment and no body",
       [](TPxMessage& m) { AddAttachment(m, Binary(), "only.bin"); },
       "body[]\n0 A application/octet-stream parent=-1 file=only.bin [" + Binary() + "]"},
      {"an encoded single body",
       [](TPxMessage& m) {
         m.SetContentTransferEncoding("base64");
         m.SetContentType("text/plain");
         m.Body().Add(".encoded");
       },
       "body[.encoded\r\n]"},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    TPxMessage built;
    c.build(built);
    const std::string stored = Saved(built);
    std::string expected = c.expected;
    if (expected.empty()) {
      expected = Tree(built);
      expected.replace(0, 6, "body[This is a multi-part message in MIME format\r\n]");
    }
    TPxMessage loaded;
    Load(loaded, stored);
    EXPECT_EQ(Tree(loaded), expected) << stored;
    // Saved again, the received message keeps its tree.
    TPxMessage again;
    Load(again, Saved(loaded));
    EXPECT_EQ(Tree(again), Tree(loaded));
  }
}

// A 7bit or quoted-printable attachment reads back with a line break after its last line; the
// writer puts no empty line after it that a further load would add to the data.
TEST_F(MessageClientRoundTrip, LineAttachmentsKeepTheirSizeThroughFurtherRounds) {
  const struct {
    const char* transfer;
    std::string data;
    std::string loaded;  // the data after the first load and every further one
  } cases[] = {
      {"7bit", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"7bit", "one\r\ntwo", "one\r\ntwo\r\n"},
      {"7bit", "one\r\n\r\n", "one\r\n\r\n"},
      {"7bit", "", ""},
      {"quoted-printable", "caf\xE9\r\ntwo\r\n", "caf\xE9\r\ntwo\r\n"},
      // The encoder ends the last line with a hard line break.
      {"quoted-printable", "one\r\ntwo", "one\r\ntwo\r\n"},
      {"quoted-printable", "", ""},
      {"8bit", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"base64", "one\r\ntwo", "one\r\ntwo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.transfer) + " [" + c.data + "]");
    TPxMessage built;
    AddAttachment(built, c.data, "data.txt")->SetContentTransfer(c.transfer);
    AddText(built, {"after"});
    std::string stored = Saved(built);
    for (int round = 1; round <= 3; ++round) {
      TPxMessage loaded;
      Load(loaded, stored);
      ASSERT_EQ(loaded.MessageParts().Count(), 2) << stored;
      auto* attachment = dynamic_cast<TPxAttachment*>(loaded.MessageParts().Items(0));
      ASSERT_NE(attachment, nullptr);
      EXPECT_EQ(AttachmentData(*attachment), c.loaded) << "round " << round << "\n" << stored;
      stored = Saved(loaded);
    }
  }
}

TEST_F(MessageClientRoundTrip, TheUUELineOfFourteenBytesIsDotStuffedOnTheWire) {
  TPxMessage message;
  message.SetEncoding(TPxMessageEncoding::mePlainText);
  AddAttachment(message, Fourteen, "f.bin");
  const std::string stored = Saved(message);
  EXPECT_NE(stored.find("\r\n..,#$R,S0U-C<X.6%B8V0`\r\n"), std::string::npos) << stored;
  EXPECT_TRUE(stored.ends_with("\r\nend\r\n\r\n.\r\n")) << stored;
}

// The file name of a UUE "begin" line is written as UTF-8 and read back as UTF-8 when its bytes
// are valid UTF-8; other bytes keep their 8-bit reading.
TEST_F(MessageClientRoundTrip, UUEFileNamesKeepTheirCharacters) {
  for (const char* name : {"Caf\xC3\xA9 \xE2\x82\xAC.txt", "plain.txt"}) {
    SCOPED_TRACE(name);
    TPxMessage built;
    built.SetEncoding(TPxMessageEncoding::mePlainText);
    AddAttachment(built, Fourteen, name);
    std::string stored = Saved(built);
    EXPECT_NE(stored.find(std::string("begin 660 ") + name + "\r\n"), std::string::npos) << stored;
    for (int round = 1; round <= 2; ++round) {
      TPxMessage loaded;
      Load(loaded, stored);
      ASSERT_EQ(loaded.MessageParts().Count(), 1);
      EXPECT_EQ(loaded.MessageParts().Items(0)->FileName(), name) << "round " << round;
      stored = Saved(loaded);
    }
  }
  const struct {
    const char* stored;  // the name's bytes on the line
    const char* name;
  } read[] = {
      {"Caf\xE9.txt", "Caf\xC3\xA9.txt"},             // Latin-1 bytes: the 8-bit reading
      {"\xC3\xA9t\xE9.txt", "\xC3\x83\xC2\xA9t\xC3\xA9.txt"},  // not all UTF-8
      {"a/\xC3\xA9:b", "a_\xC3\xA9_b"},                 // through the file-name sanitiser
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.stored);
    TPxMessage loaded;
    Load(loaded, std::string("Subject: x\r\n\r\nbegin 644 ") + c.stored +
                     "\r\n.,#$R,S0U-C<X.6%B8V0`\r\n`\r\nend\r\n.\r\n");
    ASSERT_EQ(loaded.MessageParts().Count(), 1);
    EXPECT_EQ(loaded.MessageParts().Items(0)->FileName(), c.name);
  }
}

TEST_F(MessageClientRoundTrip, YEncFileNamesAreReadAsTheirCharacters) {
  const struct {
    const char* stored;  // the name's bytes on the "=ybegin" line
    const char* name;
  } read[] = {
      {"Caf\xC3\xA9 \xE2\x82\xAC.txt", "Caf\xC3\xA9 \xE2\x82\xAC.txt"},  // UTF-8 bytes
      {"Caf\xE9.txt", "Caf\xC3\xA9.txt"},  // Latin-1 bytes: the 8-bit reading
      {"a/\xC3\xA9:b", "a_\xC3\xA9_b"},     // through the file-name sanitiser
  };
  for (const auto& c : read) {
    SCOPED_TRACE(c.stored);
    TPxMessage loaded;
    // "abc" is the yEnc form of the bytes "789" (each byte plus 42).
    Load(loaded, std::string("Subject: x\r\n\r\n=ybegin line=128 size=3 name=") + c.stored +
                     "\r\nabc\r\n=yend size=3\r\n.\r\n");
    ASSERT_EQ(loaded.MessageParts().Count(), 1);
    EXPECT_EQ(loaded.MessageParts().Items(0)->FileName(), c.name);
  }
}

TEST_F(MessageClientRoundTrip, HeaderLinesBeginningWithADotSurvive) {
  TPxMessage message;
  message.Body().Add("b");
  message.ExtraHeaders().Add("X-Note: one");
  message.ExtraHeaders().Add(".not a header but kept");
  TPxMessage loaded;
  Load(loaded, Saved(message));
  EXPECT_GE(loaded.Headers().IndexOf(".not a header but kept"), 0);
  EXPECT_EQ(loaded.Body().Text(), "b\r\n");
}

TEST_F(MessageClientRoundTrip, AContainerAfterADeeperPartIsWrittenAtItsOwnLevel) {
  // mixed[alternative[a, b], alternative[c, d]]: the second container closes the first one's
  // level before it opens its own.
  TPxMessage message;
  message.SetContentType("multipart/mixed");
  AddText(message, {}, "multipart/alternative");
  AddText(message, {"a"}, "text/plain", 0);
  AddText(message, {"b"}, "text/plain", 0);
  AddText(message, {}, "multipart/alternative");
  AddText(message, {"c"}, "text/plain", 3);
  const std::string stored = Saved(message);
  const std::size_t secondContainer = stored.rfind("Content-Type: multipart/alternative;");
  ASSERT_NE(secondContainer, std::string::npos);
  // One closing line before it (the first alternative's), and three after it.
  auto closings = [&](std::size_t from, std::size_t to) {
    int n = 0;
    for (std::size_t at = stored.find("--\r\n", from); at < to; at = stored.find("--\r\n", at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(closings(0, secondContainer), 1) << stored;
  EXPECT_EQ(closings(secondContainer, stored.size()), 2) << stored;
}

TEST_F(MessageClientRoundTrip, APartWhoseParentIsNoOpenContainerIsWrittenAtTheTopLevel) {
  // The writer closes levels until the part's parent is open; the top level is never closed,
  // so a parent index that names no container cannot make it loop.
  TPxMessage message;
  message.SetContentType("multipart/mixed");
  AddText(message, {}, "multipart/alternative");
  AddText(message, {"inside"}, "text/plain", 0);
  AddText(message, {"stray"}, "text/plain", 7);
  TPxMessage loaded;
  Load(loaded, Saved(message));
  ASSERT_EQ(loaded.MessageParts().Count(), 3);
  EXPECT_EQ(loaded.MessageParts().Items(2)->ParentPart(), -1);
  EXPECT_EQ(static_cast<TPxText*>(loaded.MessageParts().Items(2))->Body().Text(), "stray\r\n");
}

TEST_F(MessageClientRoundTrip, ATextPartWithEightBitTextIsDeclaredEightBit) {
  // The part's own text decides, whatever the message's body holds.
  TPxMessage message;
  TPxText* text = AddText(message, {"caf\xC3\xA9"});
  text->SetCharSet("utf-8");
  text->SetContentTransfer("7bit");
  AddText(message, {"plain"})->SetContentTransfer("7bit");
  const std::string stored = Saved(message);
  EXPECT_NE(stored.find("Content-Transfer-Encoding: 8bit\r\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("Content-Transfer-Encoding: 7bit\r\n"), std::string::npos) << stored;
  TPxMessage loaded;
  Load(loaded, stored);
  ASSERT_EQ(loaded.MessageParts().Count(), 2);
  EXPECT_EQ(static_cast<TPxText*>(loaded.MessageParts().Items(0))->Body().Text(),
            "caf\xC3\xA9\r\n");
}

TEST_F(MessageClientRoundTrip, SendingReportsWorkAndWhatIsEncoded) {
  TPxMessage message;
  AddText(message, {"text"});
  AddAttachment(message, Fourteen, "f.bin");
  TSinkClient out;
  TPxMessageClient& client = out.Client;
  int begun = 0, ended = 0;
  std::vector<std::string> statuses;
  client.OnWorkBegin = [&](TPxBaseComponent*, TPxWorkMode mode, std::int64_t) {
    if (mode == TPxWorkMode::wmWrite) ++begun;
  };
  client.OnWorkEnd = [&](TPxBaseComponent*, TPxWorkMode mode) {
    if (mode == TPxWorkMode::wmWrite) ++ended;
  };
  client.OnStatus = [&](TPxBaseComponent*, TPxStatus, const std::string& text) {
    statuses.push_back(text);
  };
  client.SendMsg(message);
  EXPECT_EQ(begun, 1);  // SendBody's phase nests inside SendMsg's
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Encoding text", "Encoding attachment"}));

  // SendBody on its own refuses parts beside an encoded body, before writing any of it.
  TPxMessage encoded;
  encoded.SetContentTransferEncoding("base64");
  AddText(encoded, {"part"});
  out.Sink.Clear();
  try {
    client.SendBody(encoded);
    FAIL() << "no exception";
  } catch (const EPxException& e) {
    EXPECT_EQ(e.Message(),
              "Message parts cannot be used in a message which has a ContentTransferEncoding "
              "value.");
  }
  EXPECT_EQ(out.Sink.Size(), 0);
}

TEST_F(MessageClientRoundTrip, AHeaderEndedByAnAlternativeTerminatorSkipsEmptyLines) {
  TMemoryStream source;
  PxTest::Fill(source, "Subject: one\r\n\r\nX-More: two\r\n)\r\nafter\r\n");
  TPxIOHandlerStreamMsg handler(&source);
  handler.Open();
  TPxMessageClient client;
  client.SetIOHandler(&handler);
  TPxMessage message;
  EXPECT_EQ(client.ReceiveHeader(message, ")"), ")");
  EXPECT_EQ(message.Subject(), "one");
  EXPECT_EQ(message.Headers().Values("X-More"), "two");
  client.SetIOHandler(static_cast<TPxIOHandler*>(nullptr));
}

TEST_F(MessageClientRoundTrip, PartHeaderValuesNeverStartAHeaderLineOfTheirOwn) {
  struct Case {
    const char* name;
    std::function<void(TPxMessagePart&)> set;
  } cases[] = {
      {"file name", [](TPxMessagePart& p) { p.SetFileName("a\r\nX-Injected: 1.txt"); }},
      {"file name with quotes",
       [](TPxMessagePart& p) { p.SetFileName("a\"\r\nX-Injected: 1\\\".txt"); }},
      {"charset", [](TPxMessagePart& p) { p.SetCharSet("utf-8\"\nX-Injected: 1"); }},
      {"content ID", [](TPxMessagePart& p) { p.SetContentID("<id>\rX-Injected: 1"); }},
      {"description", [](TPxMessagePart& p) { p.SetContentDescription("d\nX-Injected: 1"); }},
      {"extra header", [](TPxMessagePart& p) { p.ExtraHeaders().Add("X-A: 1\r\nX-Injected: 1"); }},
      {"transfer encoding",
       [](TPxMessagePart& p) { p.Headers().Add("Content-Transfer-Encoding: 7bit\nX-Injected: 1"); }},
  };
  for (const Case& c : cases) {
    for (bool attachment : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (attachment ? " (attachment)" : " (text)"));
      TPxMessage message;
      AddText(message, {"t"});
      TPxMessagePart* part = attachment
                                 ? static_cast<TPxMessagePart*>(AddAttachment(message, "x", "x"))
                                 : AddText(message, {"u"});
      c.set(*part);
      const std::string stored = Saved(message);
      EXPECT_EQ(stored.find("\nX-Injected"), std::string::npos) << stored;
      EXPECT_EQ(stored.find("\rX-Injected"), std::string::npos) << stored;
      TPxMessage loaded;
      Load(loaded, stored);
      ASSERT_EQ(loaded.MessageParts().Count(), 2) << stored;
      EXPECT_EQ(loaded.MessageParts().Items(1)->Headers().IndexOfName("X-Injected"), -1);
      EXPECT_EQ(loaded.MessageParts().Items(1)->ExtraHeaders().IndexOfName("X-Injected"), -1);
    }
  }
}

TEST_F(MessageClientRoundTrip, AHeaderBlockBeyondMaxHeaderSizeIsRefused) {
  std::string stored = "Subject: big\r\n";
  for (int i = 0; i < 200; ++i) stored += "X-Filler: " + std::string(90, 'x') + "\r\n";
  stored += "\r\nbody\r\n.\r\n";
  TPxMessage message;
  message.SetMaxHeaderSize(4096);
  EXPECT_THROW(Load(message, stored), EPxMessageException);
  // One line longer than the whole limit is refused too, without reading it to its end.
  TPxMessage oneLine;
  oneLine.SetMaxHeaderSize(4096);
  EXPECT_THROW(Load(oneLine, "Subject: " + std::string(100000, 'y') + "\r\n\r\n.\r\n"),
               EPxMessageException);
  TPxMessage fits;
  fits.SetMaxHeaderSize(1 << 20);
  Load(fits, stored);
  EXPECT_EQ(fits.Body().Text(), "body\r\n");
}

TEST_F(MessageClientRoundTrip, StoredFormsWithoutTheEndLineLoadCompletely) {
  struct Case {
    const char* stored;
    const char* body;
  } cases[] = {
      {"Subject: a\r\n\r\nline one\r\nlast", "line one\r\nlast\r\n"},
      {"Subject: a\r\n\r\nline one\r", "line one\r\n"},
      {"Subject: a\n\nline one\n", "line one\r\n"},
      {"Subject: a\r\n.\r\n", ""},  // a header that ends with "." has no body
      {"Subject: a\r\n\r\n.\r\n", ""},
  };
  for (const Case& c : cases) {
    TPxMessage message;
    Load(message, c.stored);
    EXPECT_EQ(message.Subject(), "a") << c.stored;
    EXPECT_EQ(message.Body().Text(), c.body) << c.stored;
    EXPECT_EQ(message.MessageParts().Count(), 0);
  }
}

TEST_F(MessageClientRoundTrip, HeadersOnlyWritesTheHeaderAndItsEmptyLine) {
  TPxMessage message;
  message.SetSubject("only");
  message.Body().Add("not written");
  const std::string stored = Saved(message, true);
  EXPECT_NE(stored.find("Subject: only\r\n"), std::string::npos) << stored;
  EXPECT_TRUE(stored.ends_with("\r\n\r\n")) << stored;
  EXPECT_EQ(stored.find("\r\n\r\n"), stored.size() - 4) << stored;
  EXPECT_EQ(stored.find("not written"), std::string::npos);
  TPxMessage loaded;
  Load(loaded, Saved(message), true);
  EXPECT_EQ(loaded.Subject(), "only");
  EXPECT_EQ(loaded.Body().Count(), 0);
}

TEST_F(MessageClientRoundTrip, NoEncodeWritesHeadersAndBodyAsTheyAre) {
  TPxMessage message;
  message.SetNoEncode(true);
  message.Headers().Add("Subject: raw");
  message.Headers().Add("X-Any: thing");
  message.Body().Add(".dotted");
  message.Body().Add("plain");
  EXPECT_EQ(Saved(message), "Subject: raw\r\nX-Any: thing\r\n\r\n..dotted\r\nplain\r\n.\r\n");
}

TEST_F(MessageClientRoundTrip, NoDecodeKeepsTheWholeBodyWithItsBoundaries) {
  TPxMessage built;
  AddText(built, {"a"});
  AddText(built, {".b"});
  const std::string stored = Saved(built);
  TPxMessage raw;
  raw.SetNoDecode(true);
  Load(raw, stored);
  EXPECT_EQ(raw.MessageParts().Count(), 0);
  const std::string body = raw.Body().Text();
  EXPECT_NE(body.find("--" + std::string(raw.MIMEBoundary().Boundary())), std::string::npos);
  EXPECT_NE(body.find("\r\n=2Eb\r\n"), std::string::npos) << body;
}

TEST_F(MessageClientRoundTrip, FilesKeepTheStoredFormAndAMissingFileIsReported) {
  PxTest::TempDir dir;
  TPxMessage message;
  message.SetSubject("file");
  AddAttachment(message, Fourteen, "f.bin");
  message.SaveToFile(dir.File("m.eml"));
  TPxMessage loaded;
  loaded.LoadFromFile(dir.File("m.eml"));
  EXPECT_EQ(loaded.Subject(), "file");
  ASSERT_EQ(loaded.MessageParts().Count(), 1);
  EXPECT_EQ(AttachmentData(*static_cast<TPxAttachment*>(loaded.MessageParts().Items(0))), Fourteen);
  try {
    loaded.LoadFromFile(dir.File("missing.eml"));
    FAIL() << "no exception";
  } catch (const EPxMessageCannotLoad& e) {
    EXPECT_EQ(e.Message(), "Cannot load message from file " + dir.File("missing.eml"));
  }
}

TEST(MessageClient, WriteFoldedLineKeepsEveryCharacterAndTheFold) {
  struct Case {
    std::string line;
    int length;
    std::string written;
  } cases[] = {
      {"short line", 79, "short line\r\n"},
      {"aaaa bbbb cccc dddd", 10, "aaaa bbbb\r\n\tcccc dddd\r\n"},
      {"aaaa bbbb cccc ddddd", 10, "aaaa bbbb\r\n\tcccc\r\n\tddddd\r\n"},
      {"abcdefghijklmnop qr", 10, "abcdefghij\r\n\tklmnop qr\r\n"},  // no blank: cut
      {"aaaa bbbb   ", 6, "aaaa\r\n\tbbbb \r\n"},
  };
  for (const Case& c : cases) {
    TSinkClient out;
    out.Client.SetMsgLineLength(c.length);
    out.Client.WriteFoldedLine(c.line);
    EXPECT_EQ(PxTest::StreamText(out.Sink), c.written) << c.line;
  }
  // A long line with blanks: the first line at most 79 characters, every other one TAB-led.
  std::string line;
  for (int i = 0; i < 20; ++i) line += "word" + std::to_string(i) + " ";
  TSinkClient out;
  out.Client.WriteFoldedLine(line);
  TStringList written;
  written.SetText(PxTest::StreamText(out.Sink));
  ASSERT_GE(written.Count(), 2);
  std::string joined;
  for (int i = 0; i < written.Count(); ++i) {
    EXPECT_LE(written[i].size(), 79u);
    if (i > 0) {
      EXPECT_EQ(written[i][0], '\t');
      EXPECT_NE(written[i][1], '\t');
      joined += " " + written[i].substr(1);
    } else {
      joined = written[i];
    }
  }
  EXPECT_EQ(joined, line);
}

TEST_F(MessageClientRoundTrip, BodiesReadOverAConnectionKeepItsLineLengthLimit) {
  // A base64 attachment read through a client's IO handler (as the mail clients read): its
  // lines are taken as they are held, and still none passes the handler's MaxLineLength.
  TPxMessage built;
  built.Body().Add("text");
  AddAttachment(built, Binary() + Binary() + Binary(), "data.bin");
  const std::string stored = Saved(built);
  for (const bool longLine : {false, true}) {
    SCOPED_TRACE(longLine);
    std::string data = stored;
    if (longLine) {
      // Two base64 lines of the attachment made one line of 152 characters.
      const std::size_t at = data.find("\r\n", data.find("filename=\"data.bin\"\r\n\r\n") + 24);
      data.erase(at, 2);
    }
    TMemoryStream source;
    PxTest::Fill(source, data);
    TPxIOHandlerStream handler(&source);
    handler.SetMaxLineLength(100);
    TPxMessageClient client;
    client.SetIOHandler(&handler);
    handler.Open();
    TPxMessage message;
    if (longLine) {
      EXPECT_THROW(client.ProcessMessage(message, false), EPxReadLnMaxLineLengthExceeded);
    } else {
      client.ProcessMessage(message, false);
      // The body went out as a text part of its own, the attachment after it.
      ASSERT_EQ(message.MessageParts().Count(), 2);
      auto* attachment = dynamic_cast<TPxAttachment*>(message.MessageParts().Items(1));
      ASSERT_NE(attachment, nullptr);
      EXPECT_EQ(AttachmentData(*attachment), Binary() + Binary() + Binary());
    }
    client.SetIOHandler(static_cast<TPxIOHandler*>(nullptr));
  }
}

// ---- messages of other writers, read and written again -------------------------------------

// Python's reading of a mail file (policy default): per part of the walk its content type, its
// defects, and its preamble (a multipart) or its decoded payload, one line each.
constexpr const char* PythonWalk = R"(
import email, email.policy, sys
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
for part in msg.walk():
    text = repr(part.preamble) if part.is_multipart() else repr(part.get_payload(decode=True))
    print(part.get_content_type(), [type(d).__name__ for d in part.defects], text)
)";

std::string PythonWalkOf(const std::string& mail) {
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("m.eml"), mail);
  const auto python = PxTest::RunPython(PythonWalk, {dir.File("m.eml")});
  EXPECT_EQ(python.ExitCode, 0) << python.Err;
  return python.Out;
}

// Mail text with CR LF line ends from lines joined by LF.
std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(MessageClientRoundTrip, NestedMultipartsKeepTheirHeadersAndTextAsPythonReadsThem) {
  // The nested multipart is the only part (without boundary; with a boundary but no parts) or
  // holds parts after a text of its own: saved again, Python reads every part as it read the
  // original, and the message itself without defects.
  const char* fixtures[] = {
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"O\"\n\n--O\n"
      "Content-Type: multipart/alternative\n\nnested line 1\nnested line 2\n\n--O--\n",
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"O\"\n\n--O\n"
      "Content-Type: multipart/alternative; boundary=\"I\"\n\nnested text\n--I--\n\n--O--\n",
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"O\"\n\n--O\n"
      "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; "
      "boundary=\"I\"\n\nThis is an OpenPGP/MIME encrypted message (RFC 4880 and 3156)\n--I\n"
      "Content-Type: application/pgp-encrypted\nContent-Transfer-Encoding: 8bit\n\n"
      "Version: 1\n\n--I\nContent-Type: application/octet-stream\n\n"
      "-----BEGIN PGP MESSAGE-----\nabc\n-----END PGP MESSAGE-----\n\n--I--\n\n--O--\n",
  };
  for (const char* fixture : fixtures) {
    SCOPED_TRACE(fixture);
    const std::string original = Crlf(fixture);
    TPxMessage message;
    Load(message, original);
    const std::string saved = PxTest::MailForm(Saved(message));
    const std::string walk = PythonWalkOf(saved);
    EXPECT_EQ(walk.substr(0, walk.find('\n')).substr(0, 22), "multipart/mixed [] 'Th") << saved;
    EXPECT_EQ(walk.substr(walk.find('\n')), [&] {
      const std::string before = PythonWalkOf(original);
      return before.substr(before.find('\n'));
    }()) << saved;
    // Further rounds write the same tree.
    TPxMessage second, third;
    Load(second, Saved(message));
    Load(third, Saved(second));
    EXPECT_EQ(Tree(third), Tree(second));
  }
}

TEST_F(MessageClientRoundTrip, AReadPreambleStaysAPreamble) {
  // Two parts and no text part (RFC 1847 multipart/encrypted): the writer's preamble line,
  // read back into Body, is written again as the preamble, not as a new first part.
  TPxMessage message;
  Load(message, Crlf("MIME-Version: 1.0\nContent-Type: multipart/encrypted; "
                     "protocol=\"application/pgp-encrypted\"; boundary=\"B\"\n\n--B\n"
                     "Content-Type: application/pgp-encrypted\n\nVersion: 1\n\n--B\n"
                     "Content-Type: application/octet-stream\n\nsecret\n\n--B--\n"));
  for (int round = 0; round < 3; ++round) {
    TPxMessage next;
    Load(next, Saved(message));
    ASSERT_EQ(next.MessageParts().Count(), 2) << round;
    EXPECT_EQ(next.Body().Text(), "This is a multi-part message in MIME format\r\n");
    EXPECT_EQ(next.ContentType().substr(0, 19), "multipart/encrypted");
    message.Clear();
    Load(message, Saved(next));
  }
}

TEST_F(MessageClientRoundTrip, BytesNotValidInTheCharsetAreWrittenBackUnchanged) {
  // The bytes of the body as read, and the text the saved form holds for them.
  const struct {
    const char* Message;
    std::vector<std::string> Kept;
  } cases[] = {
      // No MIME and no charset: us-ascii.
      {"Subject: x\n\ncaf\xE9 au lait\n", {"\r\n\r\ncaf\xE9 au lait\r\n"}},
      {"MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n"
       "Content-Transfer-Encoding: 8bit\n\ncaf\xE9 na\xEFve\n",
       {"\r\n\r\ncaf\xE9 na\xEFve\r\n"}},
      // Bad UTF-8: a lone byte, a surrogate's form, a cut four-byte form, beside good text.
      {"MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
       "Content-Transfer-Encoding: 8bit\n\ngood \xC3\xA9 bad \xE9 \xED\xA0\x80 end \xF0\x9F\x98\n",
       {"\r\n\r\ngood \xC3\xA9 bad \xE9 \xED\xA0\x80 end \xF0\x9F\x98\r\n"}},
      // A quoted-printable text part of a multipart.
      {"MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"B\"\n\n--B\n"
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
       "caf=E9 =C3=A9\n--B\nContent-Type: text/plain; charset=us-ascii\n"
       "Content-Transfer-Encoding: 8bit\n\nna\xEFve\n--B--\n",
       {"\r\n\r\ncaf=E9 =C3=A9\r\n", "\r\n\r\nna\xEFve\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    TPxMessage message;
    Load(message, Crlf(c.Message));
    const std::string saved = Saved(message);
    // And again after a further round.
    TPxMessage again;
    Load(again, saved);
    for (const std::string& stored : {saved, Saved(again)})
      for (const std::string& kept : c.Kept)
        EXPECT_NE(stored.find(kept), std::string::npos) << stored;
  }
}

}  // namespace
