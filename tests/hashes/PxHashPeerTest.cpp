// The native digests and checksums against independent implementations on the same input:
// Python's hashlib and zlib, and openssl dgst.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Protocols/hashes/PxHashCRC.h"
#include "Protocols/hashes/PxHashElf.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/hashes/PxHashSHA.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "rtl/PxStreams.h"

namespace Praxo {
namespace {

// Random bytes carried in text, for the files the peers read.
std::string RandomBytes(std::size_t size, std::uint32_t seed) {
  return PxTest::Text(PxTest::RandomBytes(size, seed));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "<digest> *<file>" lines of openssl dgst -r: the digests in file order, upper case.
std::vector<std::string> OpenSSLDigests(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl", "dgst"};
  argv.insert(argv.end(), args.begin(), args.end());
  PxTest::ProcessResult result = PxTest::RunProcess(argv);
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  std::vector<std::string> digests;
  for (const std::string& line : Lines(result.Out)) {
    std::string digest = line.substr(0, line.find(' '));
    for (auto& ch : digest) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    digests.push_back(digest);
  }
  return digests;
}

// Every prefix of 0 to 1024 bytes of random data: MD5, SHA-1 and CRC-32 against Python's
// hashlib and zlib in one Python run; CRC-16 (ARC) and ELF against small Python versions written
// from their definitions. The lengths cover every padding boundary (55, 56, 63, 64, 65 ...).
TEST(PxHashPeer, EveryLengthUpTo1024AgreesWithPython) {
  std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  PxTest::TempDir dir;
  const std::string data = RandomBytes(1024, seed);
  PxTest::WriteFile(dir.File("data"), data);
  PxTest::ProcessResult python = PxTest::RunPython(R"(
import hashlib, sys, zlib
data = open(sys.argv[1], 'rb').read()
# CRC-16 and ELF are running values: one pass gives the value of every prefix.
crc16s, elfs = [0], [0]
v = h = 0
for x in data:
    v ^= x
    for _ in range(8):
        v = (v >> 1) ^ 0xA001 if v & 1 else v >> 1
    h = ((h << 4) + x) & 0xFFFFFFFF
    g = h & 0xF0000000
    if g:
        h ^= g >> 24
    h &= ~g & 0xFFFFFFFF
    crc16s.append(v)
    elfs.append(h)
for n in range(len(data) + 1):
    p = data[:n]
    print(hashlib.md5(p).hexdigest().upper(), hashlib.sha1(p).hexdigest().upper(),
          '%08X' % zlib.crc32(p), '%04X' % crc16s[n], '%08X' % elfs[n])
)",
                                                   {dir.File("data")});
  ASSERT_EQ(python.ExitCode, 0) << python.Err;
  std::vector<std::string> expected = Lines(python.Out);
  ASSERT_EQ(expected.size(), 1025u);

  TPxHashMessageDigest5 md5;
  TPxHashSHA1 sha1;
  TPxHashCRC32 crc32;
  TPxHashCRC16 crc16;
  TPxHashElf elf;
  for (std::size_t n = 0; n <= 1024; ++n) {
    TPxBytes prefix(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    std::string got;
    got = md5.HashBytesAsHex(prefix) + " ";
    PxHashSHA::SetSHA1UseProcessorInstructions(true);
    std::string sha1Processor = sha1.HashBytesAsHex(prefix);
    PxHashSHA::SetSHA1UseProcessorInstructions(false);
    std::string sha1Portable = sha1.HashBytesAsHex(prefix);
    PxHashSHA::SetSHA1UseProcessorInstructions(true);
    got += sha1Processor + " " + crc32.HashBytesAsHex(prefix) + " " + crc16.HashBytesAsHex(prefix) +
           " " + elf.HashBytesAsHex(prefix);
    ASSERT_EQ(got, expected[n]) << "length " << n;
    ASSERT_EQ(sha1Portable, sha1Processor) << "length " << n;
  }
}

// 16 MiB of random data read from a file stream, against Python and openssl dgst; MD4 against
// openssl's legacy provider (Python's hashlib no longer offers it) on files around the padding
// boundaries and on the large file.
TEST(PxHashPeer, LargeFileAndMD4AgreeWithOpenSSLAndPython) {
  std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  PxTest::TempDir dir;
  const std::string big = RandomBytes(16 * 1024 * 1024, seed);
  PxTest::WriteFile(dir.File("big"), big);
  std::vector<std::string> files;
  for (std::size_t n : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000}) {
    files.push_back(dir.File("f" + std::to_string(n)));
    PxTest::WriteFile(files.back(), big.substr(0, n));
  }
  files.push_back(dir.File("big"));

  PxTest::ProcessResult python = PxTest::RunPython(R"(
import hashlib, sys, zlib
data = open(sys.argv[1], 'rb').read()
print(hashlib.md5(data).hexdigest().upper(), hashlib.sha1(data).hexdigest().upper(),
      '%08X' % zlib.crc32(data))
)",
                                                   {dir.File("big")});
  ASSERT_EQ(python.ExitCode, 0) << python.Err;
  std::vector<std::string> md5s = OpenSSLDigests({"-md5", "-r", dir.File("big")});
  std::vector<std::string> sha1s = OpenSSLDigests({"-sha1", "-r", dir.File("big")});
  std::vector<std::string> md4Args{"-md4", "-provider", "legacy", "-provider", "default", "-r"};
  md4Args.insert(md4Args.end(), files.begin(), files.end());
  std::vector<std::string> md4s = OpenSSLDigests(md4Args);
  ASSERT_EQ(md5s.size(), 1u);
  ASSERT_EQ(sha1s.size(), 1u);
  ASSERT_EQ(md4s.size(), files.size());

  TPxHashMessageDigest5 md5;
  TPxHashSHA1 sha1;
  TPxHashCRC32 crc32;
  TFileStream stream(dir.File("big"), fmOpenRead);
  std::string fromStream = md5.HashStreamAsHex(stream, 0, -1) + " " +
                           sha1.HashStreamAsHex(stream, 0, -1) + " " +
                           crc32.HashStreamAsHex(stream, 0, -1);
  EXPECT_EQ(fromStream + "\n", python.Out);
  EXPECT_EQ(fromStream.substr(0, 32), md5s[0]);
  EXPECT_EQ(fromStream.substr(33, 40), sha1s[0]);
  // The same from memory, where whole blocks are taken from the array itself.
  EXPECT_EQ(md5.HashBytesAsHex(PxTest::Bytes(big)), md5s[0]);

  TPxHashMessageDigest4 md4;
  for (std::size_t i = 0; i < files.size(); ++i) {
    TFileStream file(files[i], fmOpenRead);
    EXPECT_EQ(md4.HashStreamAsHex(file), md4s[i]) << files[i];
  }
}

}  // namespace
}  // namespace Praxo
