#include "Protocols/netservices/PxASN1Util.h"

#include <algorithm>
#include <charconv>

#include "rtl/PxConvert.h"

namespace Praxo::PxASN1Util {

namespace {

// Appends the fewest big-endian bytes of value (at least one).
void AppendBigEndian(TPxBytes& out, std::uint64_t value) {
  int bytes = 1;
  while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void AppendDecimal(std::string& out, std::uint64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

TPxBytes BerEncodeOidSubId(std::uint32_t value) {
  TPxBytes out;
  int groups = 1;
  while (groups < 5 && (value >> (7 * groups)) != 0) ++groups;
  for (int i = groups - 1; i >= 0; --i) {
    auto group = static_cast<std::uint8_t>((value >> (7 * i)) & 0x7F);
    out.push_back(i > 0 ? static_cast<std::uint8_t>(group | 0x80) : group);
  }
  return out;
}

namespace {

// One sub-identifier from pos (which moves past it); false when it is beyond 32 bits.
bool DecodeSubId(std::size_t& pos, TPxBerBuffer buffer, std::uint32_t& value) {
  std::uint64_t wide = 0;
  bool fits = true;
  while (pos < buffer.size()) {
    std::uint8_t b = buffer[pos++];
    wide = (wide << 7) | (b & 0x7Fu);
    if (wide > 0xFFFFFFFFu) {
      fits = false;
      wide &= 0xFFFFFFFFu;  // keeps the walk bounded; the value is refused anyway
    }
    if ((b & 0x80) == 0) break;
  }
  value = static_cast<std::uint32_t>(wide);
  return fits;
}

// Dotted text of OBJECT IDENTIFIER content; false (and empty text) when a sub-identifier is
// beyond 32 bits: such an identifier names no object this side can name.
bool OidText(TPxBerBuffer content, std::string& result) {
  result.clear();
  std::size_t pos = 0;
  if (content.empty()) return true;
  std::uint32_t v = 0;
  bool fits = DecodeSubId(pos, content, v);
  if (v < 80) {
    AppendDecimal(result, v / 40);
    result.push_back('.');
    AppendDecimal(result, v % 40);
  } else {
    result = "2.";
    AppendDecimal(result, v - 80);
  }
  while (fits && pos < content.size()) {
    fits = DecodeSubId(pos, content, v);
    result.push_back('.');
    AppendDecimal(result, v);
  }
  if (!fits) result.clear();
  return fits;
}

// Content bytes without the leading ones that only repeat the sign (00 before a byte whose top
// bit is clear, FF before one whose top bit is set): what is left is the number's size.
TPxBerBuffer SignificantInteger(TPxBerBuffer content) {
  std::size_t skip = 0;
  while (content.size() - skip > 1 &&
         ((content[skip] == 0x00 && (content[skip + 1] & 0x80) == 0) ||
          (content[skip] == 0xFF && (content[skip + 1] & 0x80) != 0)))
    ++skip;
  return content.subspan(skip);
}

}  // namespace

std::uint32_t BerDecodeOidSubId(std::size_t& pos, TPxBerBuffer buffer) {
  std::uint32_t value = 0;
  DecodeSubId(pos, buffer, value);  // an over-long value keeps its low 32 bits
  return value;
}

TPxBytes BerEncodeLength(std::size_t length) {
  TPxBytes out;
  if (length < 128) {
    out.push_back(static_cast<std::uint8_t>(length));
  } else {
    out.push_back(0);
    AppendBigEndian(out, length);
    out[0] = static_cast<std::uint8_t>(0x80 + out.size() - 1);
  }
  return out;
}

std::size_t BerDecodeLength(std::size_t& pos, TPxBerBuffer buffer) {
  if (pos >= buffer.size()) return BerBadLength;
  std::uint8_t first = buffer[pos++];
  if (first < 0x80) return first;
  std::size_t count = first & 0x7Fu;
  // At most four length octets; more (or the indefinite form, 0x80) cannot be a length of a
  // message that fits a datagram.
  if (count == 0 || count > 4 || count > buffer.size() - pos) {
    pos = std::min(pos + count, buffer.size());
    return BerBadLength;
  }
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) length = (length << 8) | buffer[pos++];
  return length;
}

TPxBytes BerEncodeInteger(std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  int bytes = 4;
  // Drop leading bytes that only repeat the sign of the next one.
  while (bytes > 1) {
    std::uint32_t top = (bits >> (8 * (bytes - 1))) & 0xFF;
    bool nextNegative = ((bits >> (8 * (bytes - 2))) & 0x80) != 0;
    if ((top == 0x00 && !nextNegative) || (top == 0xFF && nextNegative)) {
      --bytes;
    } else {
      break;
    }
  }
  TPxBytes out;
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return out;
}

TPxBytes BerEncodeUnsigned(std::uint32_t value) {
  TPxBytes out;
  AppendBigEndian(out, value);
  if (out[0] & 0x80) out.insert(out.begin(), 0);
  return out;
}

void BerAppendItem(TPxBytes& out, TPxBerBuffer content, int tag) {
  out.push_back(static_cast<std::uint8_t>(tag));
  TPxBytes length = BerEncodeLength(content.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), content.begin(), content.end());
}

TPxBytes BerMakeItem(TPxBerBuffer content, int tag) {
  TPxBytes out;
  out.reserve(content.size() + 6);
  BerAppendItem(out, content, tag);
  return out;
}

std::string BerReadItem(std::size_t& pos, TPxBerBuffer buffer, int& tag) {
  bool fits = true;
  return BerReadItem(pos, buffer, tag, fits);
}

std::string BerReadItem(std::size_t& pos, TPxBerBuffer buffer, int& tag, bool& fits) {
  fits = true;
  tag = ASN1_NULL;
  if (pos >= buffer.size() || buffer.size() - pos < 2) return {};
  std::size_t at = pos;
  tag = buffer[at++];
  std::size_t length = BerDecodeLength(at, buffer);
  if (length == BerBadLength || length > buffer.size() - at) {
    pos = buffer.size();
    return {};
  }
  if (tag & ASN1_CONSTRUCTED) {
    pos = at;
    std::string result(1, '$');
    result += IntToHex(static_cast<unsigned>(tag), 2);
    return result;
  }
  TPxBerBuffer content = buffer.subspan(at, length);
  pos = at + length;
  std::string result;
  switch (tag) {
    case ASN1_INT: {
      TPxBerBuffer number = SignificantInteger(content);
      if (number.size() > 4) {
        fits = false;  // beyond 32 bits: no low part of it is the value
        break;
      }
      std::uint32_t value = (!number.empty() && (number[0] & 0x80)) ? 0xFFFFFFFFu : 0;
      for (std::uint8_t b : number) value = (value << 8) | b;
      result = IntToStr(static_cast<std::int32_t>(value));
      break;
    }
    case ASN1_NULL:
      break;
    case ASN1_OBJID:
      fits = OidText(content, result);
      break;
    case ASN1_IPADDR:
      for (std::size_t i = 0; i < content.size(); ++i) {
        if (i > 0) result.push_back('.');
        AppendDecimal(result, content[i]);
      }
      break;
    case ASN1_COUNTER:
    case ASN1_GAUGE:
    case ASN1_TIMETICKS: {
      std::size_t skip = 0;
      while (skip < content.size() && content[skip] == 0) ++skip;
      if (content.size() - skip > 8) {
        fits = false;  // beyond 64 bits
        break;
      }
      std::uint64_t value = 0;
      for (std::uint8_t b : content.subspan(skip)) value = (value << 8) | b;
      AppendDecimal(result, value);
      break;
    }
    default:
      result = PraxoTextEncoding_8Bit()->GetString(content.data(), content.size());
      break;
  }
  return result;
}

std::uint32_t OidTakeComponent(std::string& oid) {
  std::size_t dot = oid.find('.');
  std::string_view part(oid.data(), dot == std::string::npos ? oid.size() : dot);
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size() || part.empty()) value = 0;
  oid.erase(0, dot == std::string::npos ? oid.size() : dot + 1);
  return value;
}

TPxBytes OidTextToBer(std::string_view oid) {
  std::string rest(oid);
  std::uint32_t first = OidTakeComponent(rest);
  std::uint32_t second = OidTakeComponent(rest);
  TPxBytes out = BerEncodeOidSubId(40 * first + second);
  while (!rest.empty()) {
    TPxBytes sub = BerEncodeOidSubId(OidTakeComponent(rest));
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

std::string BerToOidText(TPxBerBuffer content) {
  std::string result;
  OidText(content, result);
  return result;
}

}  // namespace Praxo::PxASN1Util
