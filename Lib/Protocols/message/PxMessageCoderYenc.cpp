/*
 * Turns yEnc text in a message body into bytes, and bytes into yEnc text. A line beginning
 * "=ybegin " makes CheckForStart create a decoder and fill in its fields; ReadBody then consumes
 * the following lines up to the trailer. Both directions run the CRC-32 over the unencoded bytes
 * and work in blocks of about kChunk, so neither collects the whole attachment in memory here.
 */
#include "Protocols/message/PxMessageCoderYenc.h"

#include <array>
#include <vector>

#include "Protocols/coders/PxCoder.h"
#include "Protocols/hashes/PxHashCRC.h"
#include "Protocols/message/PxResourceStringsMessage.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace {

constexpr std::size_t kChunk = 4096;

bool StartsWithText(std::string_view line, std::string_view prefix) noexcept {
  return line.size() >= prefix.size() && TextIsSame(line.substr(0, prefix.size()), prefix);
}

// An absent parameter counts as 0, so a single-part header leaves FPart at 0.
std::int64_t NumberParam(std::string_view line, std::string_view key) {
  const std::string value = PxMessageCoderYenc::YencParam(line, key);
  return value.empty() ? 0 : PraxoStrToInt64(value);
}

}  // namespace

std::string PxMessageCoderYenc::YencParam(std::string_view line, std::string_view key) {
  const std::string lower = LowerCase(line);
  const std::string needle = LowerCase(key) + "=";
  for (std::size_t at = lower.find(needle); at != std::string::npos;
       at = lower.find(needle, at + 1)) {
    // A hit inside a longer key is passed over: in "=yend size=5 pcrc32=ab crc32=cd" the key
    // "crc32" first matches within "pcrc32", after a "p", and the search goes on to "cd".
    if (at != 0 && lower[at - 1] != ' ') continue;
    const std::size_t start = at + needle.size();
    const std::size_t end = line.find(' ', start);
    return std::string(line.substr(start, end == std::string_view::npos ? end : end - start));
  }
  return {};
}

std::unique_ptr<TPxMessageDecoder> TPxMessageDecoderInfoYenc::CheckForStart(TPxMessage* sender,
                                                                            std::string_view line) {
  if (!StartsWithText(line, "=ybegin ")) return nullptr;
  auto decoder = std::make_unique<TPxMessageDecoderYenc>(sender);
  decoder->FSize = NumberParam(line, "size");
  decoder->FLine = NumberParam(line, "line");
  decoder->FPart = NumberParam(line, "part");
  // The name runs to the end of the line, blanks included, in its own case.
  const std::string lower = LowerCase(line);
  // YencParam would cut "my file.bin" to "my", so its search is repeated here and everything after
  // the 5 characters of "name=" is taken.
  for (std::size_t at = lower.find("name="); at != std::string::npos;
       at = lower.find("name=", at + 1)) {
    if (at != 0 && lower[at - 1] != ' ') continue;
    decoder->FFilename =
        PxMessageCoder::SanitizeFilename(PxMessageCoder::FileNameFromLine(line.substr(at + 5)));
    break;
  }
  decoder->FPartType = TPxMessageCoderPartType::mcptAttachment;
  return decoder;
}

std::unique_ptr<TPxMessageDecoder> TPxMessageDecoderYenc::ReadBody(TStream* destStream,
                                                                   bool& vMsgEnd) {
  vMsgEnd = false;
  std::int64_t expected = FSize;
  bool sawPart = false;
  TPxHashCRC32 crc;
  std::uint32_t crcValue = 0;
  crc.HashStart(crcValue);
  std::vector<std::uint8_t> out;
  out.reserve(kChunk);
  std::int64_t decoded = 0;
  auto flush = [&] {
    // The sum and the count advance even when destStream is null, so the checks after the loop
    // still work.
    crc.HashBlock(crcValue, out.data(), out.size());
    decoded += std::int64_t(out.size());
    if (destStream) PxCoder::WriteBytes(destStream, out.data(), out.size());
    out.clear();
  };

  std::string last;
  for (;;) {
    // Lines are taken as bytes (the 8-bit reading of the body).
    const std::string line = ReadRawLnRFC(vMsgEnd);
    const std::string_view raw(line);
    // Without a "=yend" line, last stays empty: the size is still checked, but no CRC is found to
    // compare.
    if (vMsgEnd) break;
    if (StartsWithText(raw, "=yend")) {
      last = raw;
      break;
    }
    if (StartsWithText(raw, "=ypart ")) {
      // Both ends are inclusive and count from 1: begin=1001 end=1500 expects 500 bytes instead of
      // the whole file's size.
      expected = NumberParam(raw, "end") - NumberParam(raw, "begin") + 1;
      sawPart = true;
      continue;
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
      auto c = static_cast<std::uint8_t>(line[i]);
      if (c == '=') {
        if (++i >= line.size())
          throw EPxMessageYencCorruptionException(
              LoadResString(PxResourceStringsMessage::RSYencFileCorrupted));
        // Undoes the escape before the shift, both modulo 256: "=}" gives 125 - 64 = 61, then 61 -
        // 42 = 19.
        c = std::uint8_t(static_cast<std::uint8_t>(line[i]) - 64);
      }
      out.push_back(std::uint8_t(c - 42));
      if (out.size() == kChunk) flush();
    }
  }
  flush();
  crc.HashEnd(crcValue);
  // By now the decoded bytes have been written, so a failed check leaves them in destStream.
  if (decoded != expected)
    throw EPxMessageYencInvalidSizeException(
        LoadResString(PxResourceStringsMessage::RSYencInvalidSize));
  // In a multipart post "crc32" may cover the whole file, so a part is compared with "pcrc32".
  const std::string sum = PxMessageCoderYenc::YencParam(last, sawPart ? "pcrc32" : "crc32");
  if (!sum.empty() && std::uint32_t(PraxoStrToInt64("$" + sum)) != crcValue)
    throw EPxMessageYencInvalidCRCException(
        LoadResString(PxResourceStringsMessage::RSYencInvalidCRC));
  return nullptr;
}

void TPxMessageEncoderYenc::Encode(TStream* src, TStream* dest) {
  // Taken before the first Read moves the position; only the bytes from the current position on
  // are encoded. The name ends the header line because the decoder reads it to the end of the
  // line.
  const std::int64_t size = src->Size() - src->Position();
  TPxHashCRC32 crc;
  std::uint32_t crcValue = 0;
  crc.HashStart(crcValue);
  const std::string header = "=ybegin line=128 size=" + std::to_string(size < 0 ? 0 : size) +
                             " name=" + Filename() + "\r\n";
  dest->WriteBuffer(header.data(), std::int64_t(header.size()));

  std::array<std::uint8_t, kChunk> in{};
  std::vector<std::uint8_t> out;
  out.reserve(kChunk + 8);
  int column = 0;
  for (;;) {
    const std::int64_t got = src->Read(in.data(), std::int64_t(in.size()));
    if (got <= 0) break;
    crc.HashBlock(crcValue, in.data(), std::size_t(got));
    for (std::int64_t i = 0; i < got; ++i) {
      std::uint8_t c = std::uint8_t(in[std::size_t(i)] + 42);
      // NUL, tab, LF, CR, "." and "=" are escaped after the shift: source byte 214 wraps to 0 and
      // becomes "=@". No escape yields "=y", so data cannot pass for a control line.
      if (c == 0 || c == 9 || c == 10 || c == 13 || c == 46 || c == 61) {
        out.push_back('=');
        c = std::uint8_t(c + 64);
        ++column;
      }
      out.push_back(c);
      // Tested only after a whole escape pair, so a pair is never split: at column 127 an escaped
      // byte makes a line of 129 characters.
      if (++column >= 128) {
        out.push_back('\r');
        out.push_back('\n');
        column = 0;
      }
      if (out.size() >= kChunk) {
        dest->WriteBuffer(out.data(), std::int64_t(out.size()));
        out.clear();
      }
    }
  }
  crc.HashEnd(crcValue);
  const std::string trailer = "\r\n=yend size=" + std::to_string(size < 0 ? 0 : size) +
                              " crc32=" + LowerCase(IntToHex(crcValue, 8)) + "\r\n";
  out.insert(out.end(), trailer.begin(), trailer.end());
  dest->WriteBuffer(out.data(), std::int64_t(out.size()));
}

TPxMessageEncoderInfoYenc::TPxMessageEncoderInfoYenc() {
  FMessageEncoderClass = [] { return std::make_unique<TPxMessageEncoderYenc>(); };
}

}  // namespace Praxo
