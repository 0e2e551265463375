// The message coders against independent programs: uudecode, uuencode, uudeview and uuenview,
// hexbin, Python's binascii and the yenc and sabyenc3 modules (/usr/bin/python3).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "PxTestProcess.h"
#include "Protocols/hashes/PxHashCRC.h"
#include "Protocols/message/PxMessageCoderUUE.h"
#include "Protocols/message/PxMessageCoderYenc.h"

using namespace Praxo;

namespace {

// Equal arguments give equal bytes, because std::mt19937 yields a fixed sequence for a given seed;
// a failing size can be run again with the same data. The conversion to char keeps the low eight
// bits of each number.
std::string RandomData(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string b(n, '\0');
  for (auto& x : b) x = char(gen());
  return b;
}

// Runs a registered encoder over the data in memory and returns the complete encoded text, start
// and end lines included. The file name is set before Encode because it becomes part of the start
// line.
std::string Encode(std::string_view kind, const std::string& data, std::string_view name) {
  auto encoder = TPxMessageEncoderList::ByName(kind)->MessageEncoderClass()();
  encoder->SetFilename(name);
  TMemoryStream src, out;
  src.WriteBuffer(data.data(), std::int64_t(data.size()));
  // Writing leaves the position at the end of the data, so the stream is rewound before the
  // encoder reads it.
  src.SetPosition(0);
  encoder->Encode(&src, &out);
  return std::string(reinterpret_cast<const char*>(out.Memory()), std::size_t(out.Size()));
}

// Decodes an encoded body whose first line starts the data.
std::string Decode(const std::string& text) {
  // "=ybegin " itself contains "begin ", so a plain search for "begin " would land two characters
  // inside a yEnc start line. The shorter mark is therefore used only when "=ybegin" occurs
  // nowhere. With neither mark start is npos, and substr below throws std::out_of_range.
  const std::size_t start = text.find("begin ") != std::string::npos && text.find("=ybegin") == std::string::npos
                                ? text.find("begin ")
                                : text.find("=ybegin");
  const std::string body = text.substr(start);
  const std::string first = body.substr(0, body.find_first_of("\r\n"));
  auto decoder = TPxMessageDecoderList::CheckForStart(nullptr, first);
  if (!decoder) return "<no decoder>";
  auto src = std::make_unique<TMemoryStream>();
  src->WriteBuffer(body.data(), std::int64_t(body.size()));
  // CheckForStart has already taken the start line, so the decoder starts just after its line
  // feed.
  src->SetPosition(std::int64_t(body.find('\n') + 1));
  // The decoder takes the stream over and frees it, hence release().
  decoder->SetSourceStream(src.release());
  TMemoryStream out;
  bool end = false;
  decoder->ReadBody(&out, end);
  return std::string(reinterpret_cast<const char*>(out.Memory()), std::size_t(out.Size()));
}

// 45 bytes fill one UUE line, so 44, 45 and 46 stand on both sides of that limit. 0 gives framing
// without data, 1 and 14 leave an incomplete group of three, and 1 << 20 gives 23301 full lines
// and one of 31 bytes.
std::vector<std::size_t> Sizes() { return {0, 1, 14, 44, 45, 46, 100, 1 << 20}; }

// The only file a program wrote into a folder.
std::string OnlyFile(const PxTest::TempDir& dir, const std::string& except) {
  std::string found;
  if (DIR* d = opendir(dir.Path().c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == ".." || name == except) continue;
      found = dir.File(name);
    }
    closedir(d);
  }
  return found;
}

TEST(MessageCoderPeer, UudecodeAndBinasciiReadOurUUE) {
  for (std::size_t n : Sizes()) {
    SCOPED_TRACE(n);
    const std::string data = RandomData(n, unsigned(n) + 1);
    const std::string uue = Encode("UUE", data, "out.bin");
    PxTest::TempDir dir;
    PxTest::WriteFile(dir.File("in.uue"), uue);
    // The -o option names the output, so this step doesn't depend on the name in the begin line.
    const auto r = PxTest::RunProcess({"uudecode", "-o", dir.File("out.bin"), dir.File("in.uue")});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to a megabyte of binary data.
    EXPECT_TRUE(PxTest::ReadFile(dir.File("out.bin")) == data);
    // The script splits on CR LF, so bare line feeds would leave it no data lines to decode. The
    // result comes back as hex because binary bytes would not pass unchanged through text output.
    const auto py = PxTest::RunPython(
        "import sys, binascii\n"
        "lines = open(sys.argv[1], 'rb').read().split(b'\\r\\n')\n"
        "assert lines[0].startswith(b'begin 660 ')\n"
        "out = b''.join(binascii.a2b_uu(l) for l in lines[1:] if l and l != b'end')\n"
        "sys.stdout.write(out.hex())\n",
        {dir.File("in.uue")});
    ASSERT_EQ(py.ExitCode, 0) << py.Err;
    std::string hex;
    // The high half of the byte comes first: 0xAF gives "af". The loop variable is unsigned so
    // that bytes from 0x80 up can't give a negative index.
    for (unsigned char c : data) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    EXPECT_TRUE(py.Out == hex);
  }
}

TEST(MessageCoderPeer, UudeviewReadsOurUUEXXEAndYenc) {
  for (const char* kind : {"UUE", "XXE", "yEnc"}) {
    for (std::size_t n : Sizes()) {
      if (n == 0) continue;  // uudeview keeps no file of no bytes
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(n));
      const std::string data = RandomData(n, unsigned(n) + 2);
      PxTest::TempDir dir;
      // uudeview reads mail and news files: the data follows a header.
      PxTest::WriteFile(dir.File("in.txt"),
                        "Subject: peer test\r\n\r\n" + Encode(kind, data, "peer.bin"));
      const auto r = PxTest::RunProcess(
          {"uudeview", "-i", "-o", "-q", "-p", dir.Path() + "/", dir.File("in.txt")});
      ASSERT_EQ(r.ExitCode, 0) << r.Err << r.Out;
      if (PxTest::ReadFile(dir.File("peer.bin")) == data) continue;
      // uudeview misreads some XXE lines that hold '+' or '-' inside: then it misreads the
      // same bytes written by its own uuenview too, and our lines are the same as those.
      ASSERT_EQ(std::string(kind), "XXE") << "uudeview differs";
      // uudeview left its misread copy under this name; uuenview must encode the true data.
      PxTest::WriteFile(dir.File("peer.bin"), data);
      const auto own = PxTest::RunProcess({"uuenview", "-x", dir.File("peer.bin")});
      ASSERT_EQ(own.ExitCode, 0);
      // The start lines are dropped on both sides and just the lines after them are compared.
      std::string ownLines = own.Out.substr(own.Out.find('\n') + 1);
      std::string ourLines = Encode(kind, data, "peer.bin");
      ourLines = ourLines.substr(ourLines.find('\n') + 1);
      // Our lines end in CR LF and those of uuenview in LF; its output also has one more line feed
      // at the end, added in the comparison below.
      std::erase(ourLines, '\r');
      EXPECT_EQ(ourLines + "\n", ownLines);
      PxTest::WriteFile(dir.File("own.txt"), "Subject: peer test\n\n" + own.Out);
      ::unlink(dir.File("peer.bin").c_str());
      // The true copy has just been removed, so a match could come only from uudeview reading its
      // own format correctly. That would put the difference on our side, and the test fails.
      PxTest::RunProcess({"uudeview", "-i", "-o", "-q", "-p", dir.Path() + "/", dir.File("own.txt")});
      EXPECT_FALSE(PxTest::ReadFile(dir.File("peer.bin")) == data);
    }
  }
}

TEST(MessageCoderPeer, WeReadWhatUuencodeAndUuenviewWrite) {
  for (std::size_t n : Sizes()) {
    SCOPED_TRACE(n);
    const std::string data = RandomData(n, unsigned(n) + 3);
    PxTest::TempDir dir;
    PxTest::WriteFile(dir.File("f.bin"), data);
    // The first argument is the file to read, the second the name written into the begin line.
    const auto uu = PxTest::RunProcess({"uuencode", dir.File("f.bin"), "f.bin"});
    ASSERT_EQ(uu.ExitCode, 0) << uu.Err;
    EXPECT_TRUE(Decode(uu.Out) == data);
    // The options select UUE, XXE and yEnc in turn.
    for (const char* option : {"-u", "-x", "-y"}) {
      if (n == 0) continue;
      SCOPED_TRACE(option);
      const auto r = PxTest::RunProcess({"uuenview", option, dir.File("f.bin")});
      ASSERT_EQ(r.ExitCode, 0) << r.Err;
      EXPECT_TRUE(Decode(r.Out) == data);
    }
  }
}

TEST(MessageCoderPeer, PythonYencModulesReadOurYenc) {
  for (std::size_t n : Sizes()) {
    SCOPED_TRACE(n);
    const std::string data = RandomData(n, unsigned(n) + 4);
    PxTest::TempDir dir;
    const std::string encoded = Encode("yEnc", data, "y.bin");
    PxTest::WriteFile(dir.File("in.yenc"), encoded);
    std::uint32_t crc = 0;
    TPxHashCRC32 hash;
    // The three calls work on the same crc variable, which holds the finished value only after
    // HashEnd.
    hash.HashStart(crc);
    hash.HashBlock(crc, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    hash.HashEnd(crc);
    // yenc decodes the data lines; sabyenc3 reads the whole article with its trailer.
    const auto py = PxTest::RunPython(
        "import sys, zlib, yenc, sabyenc3\n"
        "raw = open(sys.argv[1], 'rb').read()\n"
        "lines = raw.split(b'\\r\\n')\n"
        "body = b'\\r\\n'.join(lines[1:-2])\n"
        "d = yenc.Decoder()\n"
        "d.feed(body)\n"
        "out = d.getDecoded()\n"
        "trailer = lines[-2].decode()\n"
        "assert trailer.startswith('=yend size=%d ' % len(out)), trailer\n"
        "assert int(trailer.split('crc32=')[1], 16) == zlib.crc32(out) == int(sys.argv[2], 16)\n"
        // sabyenc3 takes no article without data.
        "if out:\n"
        "    sab = sabyenc3.decode_usenet_chunks([raw])\n"
        "    assert sab[0] == out, 'sabyenc3 differs'\n"
        "    assert sab[1] == 'y.bin', sab[1]\n"
        "sys.stdout.write(out.hex())\n",
        {dir.File("in.yenc"), [&] {
           // Eight hex digits and the closing null character.
           char buf[9];
           std::snprintf(buf, sizeof buf, "%08x", crc);
           return std::string(buf);
         }()});
    ASSERT_EQ(py.ExitCode, 0) << py.Err;
    std::string hex;
    for (unsigned char c : data) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    EXPECT_TRUE(py.Out == hex);
  }
}

TEST(MessageCoderPeer, HexbinReadsOurBinHex) {
  for (std::size_t n : Sizes()) {
    SCOPED_TRACE(n);
    const std::string data = RandomData(n, unsigned(n) + 5);
    PxTest::TempDir dir;
    PxTest::WriteFile(dir.File("in.hqx"), Encode("binhex4", data, "hex.bin"));
    // hexbin writes into its current folder, so the shell changes there first. The path is passed
    // as $1 rather than pasted into the command, which keeps odd characters in it from being read
    // as shell syntax; the "sh" before it fills $0.
    const auto r = PxTest::RunProcess(
        {"sh", "-c", "cd \"$1\" && hexbin -3 in.hqx", "sh", dir.Path()});
    ASSERT_EQ(r.ExitCode, 0) << r.Err << r.Out;
    // With -3 the forks go to separate files, and the data fork is the one ending in .data.
    EXPECT_TRUE(PxTest::ReadFile(dir.File("hex.bin.data")) == data) << OnlyFile(dir, "in.hqx");
  }
}

}  // namespace
