// The message coder framework and registries, and the UUE, XXE, quoted-printable, BinHex and
// yEnc message coders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "Protocols/coders/PxCoderBinHex4.h"
#include "Protocols/coders/PxCoderQuotedPrintable.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageCoderUUE.h"
#include "Protocols/message/PxMessageCoderYenc.h"

using namespace Praxo;

namespace {

// The same size and seed give the same bytes again, and with one seed a shorter result is the
// start of a longer one.
TPxBytes RandomBytes(std::size_t n, unsigned seed = 1) {
  std::mt19937 gen(seed);
  TPxBytes b(n);
  for (auto& x : b) x = std::uint8_t(gen());
  return b;
}

std::string AsString(const TPxBytes& b) { return std::string(b.begin(), b.end()); }

// Copies the whole content whatever the current position is, so the result outlives the stream.
std::string StreamText(TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), std::size_t(s.Size()));
}

// Rewound after writing, so a reader starts at the first byte. The caller owns the stream and may
// release it to a decoder.
std::unique_ptr<TMemoryStream> StreamOf(std::string_view text) {
  auto s = std::make_unique<TMemoryStream>();
  s->WriteBuffer(text.data(), std::int64_t(text.size()));
  s->SetPosition(0);
  return s;
}

// Makes a fresh encoder through the registry, so no state passes from one call to the next. Encode
// borrows both streams. Exceptions, such as the one BinHex raises for an empty name, reach the
// caller.
std::string EncodeWith(std::string_view kind, const TPxBytes& data, std::string_view name) {
  auto encoder = TPxMessageEncoderList::ByName(kind)->MessageEncoderClass()();
  encoder->SetFilename(name);
  auto src = StreamOf(AsString(data));
  TMemoryStream out;
  encoder->Encode(src.get(), &out);
  return StreamText(out);
}

// Decodes a body: the first line through CheckForStart, the rest through the decoder.
struct Decoded {
  // CodingType is filled for UUE and XXE bodies and stays empty for yEnc.
  std::string Name, CodingType;
  TPxBytes Bytes;
};
// Exceptions from ReadBody pass through to the caller, which the tests of damaged bodies rely on.
// The text needs a line feed after its start line: without one, npos + 1 wraps to 0 and the
// decoder would read the start line again as data.
Decoded DecodeBody(const std::string& text) {
  auto src = StreamOf(text);
  const std::string first = text.substr(0, text.find_first_of("\r\n"));
  auto decoder = TPxMessageDecoderList::CheckForStart(nullptr, first);
  if (!decoder) throw std::runtime_error("no decoder for " + first);
  src->SetPosition(std::int64_t(text.find('\n') + 1));
  decoder->SetSourceStream(src.release());
  TMemoryStream out;
  bool end = false;
  // A null result is expected for all bodies used here. EXPECT_EQ records a failure but lets the
  // decoding results be collected.
  EXPECT_EQ(decoder->ReadBody(&out, end), nullptr);
  Decoded d;
  d.Name = decoder->Filename();
  // UUE and XXE share the same begin line, so the format is asked for after the body has been
  // read.
  if (auto* uue = dynamic_cast<TPxMessageDecoderUUE*>(decoder.get())) d.CodingType = uue->CodingType();
  d.Bytes.assign(out.Memory(), out.Memory() + out.Size());
  return d;
}

TEST(MessageCoderRegistry, NamesAndOrder) {
  for (const char* name : {"uue", "UUE", "xxe", "QP", "qp", "BinHex4", "yenc", "YENC"})
    EXPECT_NE(TPxMessageEncoderList::ByName(name), nullptr) << name;
  // Beyond finding an entry, the casts check that the name leads to the entry of the right class.
  EXPECT_NE(dynamic_cast<TPxMessageEncoderInfoUUE*>(TPxMessageEncoderList::ByName("Uue")), nullptr);
  EXPECT_NE(dynamic_cast<TPxMessageDecoderInfoYenc*>(TPxMessageDecoderList::ByName("yEnc")),
            nullptr);
  try {
    TPxMessageEncoderList::ByName("x-none");
    FAIL();
  } catch (const EPxException& e) {
    EXPECT_STREQ(e.what(), "Message encoder not found: x-none");
  }
  try {
    TPxMessageDecoderList::ByName("x-none");
    FAIL();
  } catch (const EPxException& e) {
    EXPECT_STREQ(e.what(), "Message decoder not found: x-none");
  }

  // The begin line is matched without regard to case and needs a mode of exactly three digits, so
  // "0644" and "64" are refused; its name may hold spaces or be empty. "=ybegin" with nothing
  // after it starts nothing.
  const struct {
    const char* Line;
    bool UUE, Yenc;
    const char* Name;
  } lines[] = {
      {"begin 644 photo.jpg", true, false, "photo.jpg"},
      {"BEGIN 600 Photo Album.jpg", true, false, "Photo Album.jpg"},
      {"begin 644 ", true, false, ""},
      {"begin 0644 photo.jpg", false, false, ""},
      {"begin 64 photo.jpg", false, false, ""},
      {"begin", false, false, ""},
      {"=ybegin line=128 size=3 name=My File.bin", false, true, "My File.bin"},
      {"=YBEGIN part=1 line=128 size=3 name=x", false, true, "x"},
      {"=ybegin", false, false, ""},
      {"plain text", false, false, ""},
      {"", false, false, ""},
  };
  for (const auto& c : lines) {
    SCOPED_TRACE(c.Line);
    auto decoder = TPxMessageDecoderList::CheckForStart(nullptr, c.Line);
    // A dynamic_cast of a null pointer gives null, so lines that start nothing pass through the
    // same two checks with both flags false.
    EXPECT_EQ(dynamic_cast<TPxMessageDecoderUUE*>(decoder.get()) != nullptr, c.UUE);
    EXPECT_EQ(dynamic_cast<TPxMessageDecoderYenc*>(decoder.get()) != nullptr, c.Yenc);
    if (decoder) {
      EXPECT_EQ(decoder->Filename(), c.Name);
      EXPECT_EQ(decoder->PartType(), TPxMessageCoderPartType::mcptAttachment);
    }
  }
  // The size is beyond 4294967295, so it would be cut if it were held in 32 bits.
  auto yenc = TPxMessageDecoderList::CheckForStart(
      nullptr, "=ybegin part=2 total=3 line=128 size=123456789012 name=big");
  auto* y = dynamic_cast<TPxMessageDecoderYenc*>(yenc.get());
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->Size(), 123456789012);
  EXPECT_EQ(y->Part(), 2);
  EXPECT_EQ(y->Line(), 128);
  // A malformed number raises instead of being treated as a line that starts nothing.
  EXPECT_THROW(TPxMessageDecoderList::CheckForStart(nullptr, "=ybegin size=12x name=a"),
               EConvertError);
  // The value is decimal 660, whose digits are written as they stand into "begin 660"; it is not
  // an octal constant.
  EXPECT_EQ(TPxMessageEncoderUUE().PermissionCode(), 660);
}

TEST(MessageDecoder, ReadsLinesFromPlainStreams) {
  TPxMessageDecoderUUE decoder;
  decoder.SetSourceStream(
      StreamOf("one\r\ntwo\n..three\n...four\n.\n\nlast without end").release());
  // Lines may end in CR LF or LF. A leading double dot loses one dot, while a dot alone sets the
  // end flag and is still returned. Reading can go on after it.
  const struct {
    const char* Line;
    bool End;
  } expected[] = {{"one", false},  {"two", false}, {".three", false}, {"..four", false},
                  {".", true},     {"", false},    {"last without end", false}};
  for (const auto& e : expected) {
    // Preset to the opposite of the expected value, so a ReadLnRFC that leaves the flag alone
    // fails the check.
    bool end = !e.End;
    EXPECT_EQ(decoder.ReadLnRFC(end), e.Line);
    EXPECT_EQ(end, e.End);
  }
  EXPECT_EQ(decoder.ReadLn(), "");  // at the end: empty, nothing moves
  EXPECT_EQ(decoder.SourceStream()->Position(), decoder.SourceStream()->Size());
  // The end of a plain stream ends the message, so that no decoder waits for an end line.
  bool end = false;
  EXPECT_EQ(decoder.ReadLnRFC(end), "");
  EXPECT_TRUE(end);

  // The stream is left just after each line, and moving it is seen.
  TPxMessageDecoderUUE other;
  TMemoryStream stream;
  stream.WriteBuffer("ab||cd||ef", 10);
  stream.SetPosition(0);
  // The stream lives on the stack, so the decoder must not free it.
  other.SetFreeSourceStream(false);
  other.SetSourceStream(&stream);
  // "ab||" takes four characters, so the position moves to 4, past the delimiter. Offset 8 below
  // is where "ef" starts, and the read there ends at the end of the stream without a delimiter.
  EXPECT_EQ(other.ReadLn("||"), "ab");
  EXPECT_EQ(stream.Position(), 4);
  stream.SetPosition(8);
  EXPECT_EQ(other.ReadLn("||"), "ef");
  stream.SetPosition(0);
  // An empty delimiter splits nothing, so the rest of the stream comes back as one line.
  EXPECT_EQ(other.ReadLn(""), "ab||cd||ef");
}

TEST(MessageDecoder, FreesItsSourceStreamOnlyWhenAsked) {
  TMemoryStream kept;
  {
    // The inner block destroys the decoder while the stream still exists, so the write after it
    // shows whether the stream was left alone.
    TPxMessageDecoderYenc decoder;
    decoder.SetFreeSourceStream(false);
    decoder.SetSourceStream(&kept);
  }
  kept.WriteBuffer("x", 1);  // still alive (the sanitizer would see a use after free)
  EXPECT_EQ(kept.Size(), 1);
}

// Round trips through every coder, sizes around the line lengths.
TEST(MessageCoders, RoundTrips) {
  // The sizes stand on both sides of 45, the data bytes in a full UUE line, and of 128, the line
  // length used for yEnc.
  for (std::size_t n : {0u, 1u, 14u, 44u, 45u, 46u, 100u, 127u, 128u, 129u, 1u << 20}) {
    SCOPED_TRACE(n);
    const TPxBytes data = RandomBytes(n, unsigned(n));
    for (const char* kind : {"UUE", "XXE", "yEnc"}) {
      SCOPED_TRACE(kind);
      const Decoded d = DecodeBody(EncodeWith(kind, data, "file.bin"));
      EXPECT_TRUE(d.Bytes == data);
      EXPECT_EQ(d.Name, "file.bin");
      if (std::string_view(kind) != "yEnc") {
        EXPECT_EQ(d.CodingType, kind);
      }
    }
    // Quoted-printable (of text: its line breaks are CR LF) and BinHex through their byte
    // decoders.
    {
      TPxBytes text = data;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') text[i] = 'x';
        if (i % 70 == 69 && i + 1 < text.size()) {
          text[i] = '\r';
          text[i + 1] = '\n';
        }
      }
      const std::string qp = EncodeWith("QP", text, "");
      TPxDecoderQuotedPrintable decoder;
      TMemoryStream out;
      decoder.DecodeBegin(&out);
      decoder.Decode(qp);
      decoder.DecodeEnd();
      // Every line comes out ending in CR LF, the last one too.
      std::string expected = AsString(text);
      // std::min keeps a one-byte text from giving a start position below zero: size 1 compares
      // from offset 0, finds no CR LF and has it added. Empty text stays empty.
      if (!expected.empty() && expected.substr(expected.size() - std::min<std::size_t>(2, expected.size())) != "\r\n")
        expected += "\r\n";
      EXPECT_TRUE(StreamText(out) == expected);
    }
    {
      const std::string hqx = EncodeWith("binhex4", data, "file.bin");
      TPxDecoderBinHex4 decoder;
      TMemoryStream out;
      // DecodeBegin names the output, Decode takes the encoded text in one call, and the output is
      // compared only after DecodeEnd. The name stored in the BinHex header must not appear in it.
      decoder.DecodeBegin(&out);
      decoder.Decode(hqx);
      decoder.DecodeEnd();
      EXPECT_TRUE(StreamText(out) == AsString(data));
    }
  }
  // The BinHex header carries the file name, so this format refuses an empty one where the others
  // encode it.
  EXPECT_THROW(EncodeWith("binhex4", RandomBytes(3), ""), EPxMissingFileName);
}

TEST(MessageCoders, UUEAndXXELayout) {
  const std::string uue = EncodeWith("UUE", RandomBytes(100), "f");
  std::vector<std::string> lines;
  // Cuts at each CR LF and relies on the last line ending in one too.
  for (std::size_t at = 0; at < uue.size();) {
    const auto end = uue.find("\r\n", at);
    lines.push_back(uue.substr(at, end - at));
    at = end + 2;
  }
  // 100 bytes split into 45, 45 and 10, which with the begin line, the zero-length line and "end"
  // makes six lines.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "begin 660 f");
  // The first character is the byte count plus 32: 45 gives 77, 'M', and 10 gives 42, '*'. A count
  // of zero is written as "`" rather than as a space.
  EXPECT_EQ(lines[1][0], 'M');
  EXPECT_EQ(lines[2][0], 'M');
  EXPECT_EQ(lines[3][0], '*');  // 10 bytes
  EXPECT_EQ(lines[4], "`");
  EXPECT_EQ(lines[5], "end");
  const std::string xxe = EncodeWith("XXE", RandomBytes(100), "f");
  // "+" is the XXE digit for zero, so it stands where UUE has "`".
  EXPECT_EQ(xxe.substr(xxe.size() - 8), "+\r\nend\r\n");

  // Empty files of both formats decode as empty; a short XXE file is XXE, not UUE.
  for (const char* kind : {"UUE", "XXE"}) {
    // Short files give the decoder few characters to tell the two alphabets apart by.
    for (std::size_t n : {0u, 1u, 2u, 5u}) {
      const Decoded d = DecodeBody(EncodeWith(kind, RandomBytes(n, 7), "e"));
      EXPECT_EQ(d.Bytes.size(), n) << kind;
      EXPECT_EQ(d.CodingType, kind) << n;
    }
  }
  // A body cut off before its "end" line gives what it holds.
  EXPECT_EQ(AsString(DecodeBody("begin 644 a\n#86)C\n").Bytes), "abc");
  // yEnc is stricter than UUE about a body that is cut off: three characters can't make up the
  // nine bytes the start line announces.
  EXPECT_THROW(DecodeBody("=ybegin line=128 size=9 name=a\r\nabc\r\n"),
               EPxMessageYencInvalidSizeException);
  // Blank data lines and the fill character alone are skipped; another first character raises.
  EXPECT_EQ(AsString(DecodeBody("begin 644 a\n#86)C\n   \n`\nend\n").Bytes), "abc");
  EXPECT_THROW(DecodeBody("begin 644 a\n~bad\nend\n"), EPxException);
}

std::string Yenc(const TPxBytes& data) { return EncodeWith("yEnc", data, "y.bin"); }

TEST(MessageCoders, YencLinesAndChecks) {
  // yEnc adds 42 modulo 256. 214 becomes 0, which may not appear in a line, so "=" is written and
  // then 0 + 64, "@".
  EXPECT_NE(Yenc({214}).find("\r\n=@\r\n"), std::string::npos);
  // 4 becomes 46, a dot. At the start of a line it could be taken for the end mark or a doubled
  // dot, so it is escaped as "=" and 46 + 64 = 110, "n".
  EXPECT_NE(Yenc({4}).find("\r\n=n\r\n"), std::string::npos);
  EXPECT_NE(Yenc({0}).find("\r\n*\r\n"), std::string::npos);
  // 'a' - 42 encodes to a plain 'a', so 128 of them fill one line with no escapes. The full line
  // is closed at once, and the break before the trailer then leaves an empty line.
  TPxBytes plain(128, 'a' - 42);
  const std::string full = Yenc(plain);
  // The checksum is copied from the output itself, so this checks its place and width; its value
  // is tested by the decoding below.
  EXPECT_EQ(full, "=ybegin line=128 size=128 name=y.bin\r\n" + std::string(128, 'a') +
                      "\r\n\r\n=yend size=128 crc32=" +
                      full.substr(full.size() - 10, 8) + "\r\n");

  const TPxBytes data = RandomBytes(1000, 3);
  std::string body = Yenc(data);
  EXPECT_TRUE(DecodeBody(body).Bytes == data);
  // A changed byte, a missing line, a lone "=" at a line end.
  std::string changed = body;
  // Flipping the lowest bit of the fifth data character changes the checksum but not the length. A
  // '<' would turn into '=', which opens an escape and would alter the byte count too, so 'x'
  // replaces it.
  changed[changed.find('\n') + 5] ^= 1;
  if (changed[changed.find('\n') + 5] == '=') changed[changed.find('\n') + 5] = 'x';
  EXPECT_THROW(DecodeBody(changed), EPxMessageYencInvalidCRCException);
  std::string missing = body;
  // second is the line feed that ends the first data line. The erase removes the next line with
  // its own line feed, so the lines around it stay whole. Both size and checksum are then wrong,
  // and the size error is the one expected.
  const auto second = missing.find('\n', missing.find('\n') + 1);
  missing.erase(second + 1, missing.find('\n', second + 1) - second);
  EXPECT_THROW(DecodeBody(missing), EPxMessageYencInvalidSizeException);
  EXPECT_THROW(DecodeBody("=ybegin line=128 size=1 name=a\r\nab=\r\n=yend size=1\r\n"),
               EPxMessageYencCorruptionException);
  try {
    DecodeBody("=ybegin line=128 size=1 name=a\r\nab=\r\n=yend size=1\r\n");
  } catch (const EPxMessageYencException& e) {
    EXPECT_STREQ(e.what(), "File corrupted.");
  }

  // A part is compared against its own size and its pcrc32, wherever that stands on the line;
  // "=yend" inside a data line ends nothing.
  const TPxBytes piece = RandomBytes(1000, 9);
  std::string encoded = Yenc(piece);
  const std::string crc = encoded.substr(encoded.rfind("crc32=") + 6, 8);
  // The data lines alone, from after the start line up to but not including the line break before
  // the trailer, so they can be set between other headers.
  const std::string data1 = encoded.substr(encoded.find('\n') + 1,
                                           encoded.rfind("\r\n=yend") - encoded.find('\n') - 1);
  // "pcrc32=" contains "crc32=", so a careless search could pick up the wrong value; both orders
  // are tried. The crc32 of zeros belongs to the whole file and must not be compared with this
  // part, nor may the 5000 in the start line.
  for (const std::string& trailer :
       {"=yend size=1000 part=1 pcrc32=" + crc + " crc32=00000000",
        "=yend size=1000 part=1 crc32=00000000 pcrc32=" + crc}) {
    const std::string multi = "=ybegin part=1 line=128 size=5000 name=m\r\n"
                              "=ypart begin=1 end=1000\r\n" + data1 + "\r\n" + trailer + "\r\n";
    EXPECT_TRUE(DecodeBody(multi).Bytes == piece) << trailer;
  }
  // The reverse case: crc32 matches this part but pcrc32 does not, and the mismatch must still
  // raise.
  const std::string wrongPart = "=ybegin part=1 line=128 size=5000 name=m\r\n"
                                "=ypart begin=1 end=1000\r\n" + data1 +
                                "\r\n=yend size=1000 part=1 pcrc32=00000000 crc32=" + crc + "\r\n";
  EXPECT_THROW(DecodeBody(wrongPart), EPxMessageYencInvalidCRCException);
  // No check value: only the size counts.
  EXPECT_EQ(DecodeBody("=ybegin line=128 size=6 name=a\r\n+\r\nx=yend\r\n=yend size=6\r\n")
                .Bytes.size(),
            6u);
}

// File names from a peer never name another place or carry controls.
TEST(MessageCoders, FileNamesAreSanitised) {
  // Controls and characters such as ':', '|', '?', '"' and '*' become underscores, and so does a
  // name that is just "." or "..". Cutting the path off "dir/.." leaves "..", which then becomes
  // "_". Bytes from 0x80 up, as in the UTF-8 name, are kept.
  const struct {
    const char* Name;
    const char* Replaced;   // path delimiters replaced (the default)
    const char* Truncated;  // path cut off
  } names[] = {
      {"photo.jpg", "photo.jpg", "photo.jpg"},
      {"../../etc/passwd", ".._.._etc_passwd", "passwd"},
      {"..\\..\\boot.ini", ".._.._boot.ini", "boot.ini"},
      {"c:\\x|y?.txt", "c__x_y_.txt", "x_y_.txt"},
      {"a\x01" "b\x7f" "c\x1b.txt", "a_b_c_.txt", "a_b_c_.txt"},
      {"..", "_", "_"},
      {".", "_", "_"},
      {"dir/..", "dir_..", "_"},
      {"<\"*\">", "_____", "_____"},
      {"Caf\xC3\xA9.txt", "Caf\xC3\xA9.txt", "Caf\xC3\xA9.txt"},
  };
  for (auto action : {TPxMIMEFilenamePathDelimiterAction::actReplaceWithUnderscore,
                      TPxMIMEFilenamePathDelimiterAction::actTruncatePath}) {
    // This setting is global, and both SanitizeFilename and the decoders made below follow it.
    DecodeFilenamePathDelimiterAction = action;
    const bool truncate = action == TPxMIMEFilenamePathDelimiterAction::actTruncatePath;
    for (const auto& c : names) {
      SCOPED_TRACE(c.Name);
      const std::string expected = truncate ? c.Truncated : c.Replaced;
      EXPECT_EQ(PxMessageCoder::SanitizeFilename(c.Name), expected);
      // The same result is required through the UUE and yEnc start lines, so neither decoder may
      // hand out the raw name.
      EXPECT_EQ(TPxMessageDecoderList::CheckForStart(nullptr, std::string("begin 644 ") + c.Name)
                    ->Filename(),
                expected);
      EXPECT_EQ(TPxMessageDecoderList::CheckForStart(
                    nullptr, std::string("=ybegin line=128 size=1 name=") + c.Name)
                    ->Filename(),
                expected);
    }
  }
  // Restores the default for tests that run later in the same process. Failed EXPECT checks don't
  // leave the function, so this line is still reached after them.
  DecodeFilenamePathDelimiterAction = TPxMIMEFilenamePathDelimiterAction::actReplaceWithUnderscore;
}

}  // namespace
