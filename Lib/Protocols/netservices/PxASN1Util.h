// The small set of ASN.1 Basic Encoding Rules (X.690) routines that SNMP messages are built and
// read with: items, lengths, integers, object identifiers and strings, both ways.
//
// Buffers are bytes; positions are 0-based and passed by reference so that a caller can walk a
// buffer item by item. Text results (strings, numbers, dotted object identifiers) are the
// library's UTF-8 text; string contents map byte b to character U+00b (the 8-bit encoding) and
// back. Nothing here raises, and decoding never reads past the end of the buffer it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "system/PxTextEncoding.h"

namespace Praxo::PxASN1Util {

/// Tags of the items SNMP uses (its value types are the same numbers).
inline constexpr int ASN1_INT = 0x02;
inline constexpr int ASN1_OCTSTR = 0x04;
inline constexpr int ASN1_NULL = 0x05;
inline constexpr int ASN1_OBJID = 0x06;
inline constexpr int ASN1_SEQ = 0x30;
inline constexpr int ASN1_IPADDR = 0x40;
inline constexpr int ASN1_COUNTER = 0x41;
inline constexpr int ASN1_GAUGE = 0x42;
inline constexpr int ASN1_TIMETICKS = 0x43;
inline constexpr int ASN1_OPAQUE = 0x44;
/// Bit 5 of a tag marks a constructed item, whose content is a run of further items.
inline constexpr int ASN1_CONSTRUCTED = 0x20;

/// What BerDecodeLength gives for a length it cannot represent (more than 4 length octets, or
/// length octets cut off by the end of the buffer).
inline constexpr std::size_t BerBadLength = static_cast<std::size_t>(-1);

using TPxBerBuffer = std::span<const std::uint8_t>;

/// The value in base 128, most significant group first, bit 7 set on every byte but the last.
TPxBytes BerEncodeOidSubId(std::uint32_t value);
/// One base-128 group sequence from pos (which moves past it). Values longer than 32 bits keep
/// their low 32 bits; a sequence cut by the end of the buffer ends there.
std::uint32_t BerDecodeOidSubId(std::size_t& pos, TPxBerBuffer buffer);

/// Short form below 128, else 0x80 plus the count of the fewest big-endian length bytes.
TPxBytes BerEncodeLength(std::size_t length);
/// The length at pos (which moves past it); BerBadLength when it cannot be represented.
std::size_t BerDecodeLength(std::size_t& pos, TPxBerBuffer buffer);

/// INTEGER content: the two's complement in the fewest big-endian bytes.
TPxBytes BerEncodeInteger(std::int32_t value);
/// Content of Counter, Gauge or TimeTicks: the value as a non-negative INTEGER.
TPxBytes BerEncodeUnsigned(std::uint32_t value);

/// The tag byte, the encoded length of the content, the content.
TPxBytes BerMakeItem(TPxBerBuffer content, int tag);
/// Appends the same item to out.
void BerAppendItem(TPxBytes& out, TPxBerBuffer content, int tag);

/// Reads the item at pos and gives it as text; its tag goes to tag (5, NULL, until one is read).
/// - Fewer than two bytes left: nothing is read, pos stays.
/// - An item whose length cannot be represented or whose content runs past the buffer: empty
///   text with the tag read; pos moves to the end of the buffer (nothing after a cut item can
///   be read in step with it).
/// - A constructed item: "$" and the tag in two upper-case hexadecimal digits ("$30"); pos stays
///   at the start of its content, so that the inner items are read next.
/// - Otherwise pos moves over the content and the text is: INTEGER in decimal (signed 32-bit);
///   NULL empty; OBJECT IDENTIFIER dotted; IpAddress the bytes in decimal joined by "."; Counter,
///   Gauge, TimeTicks unsigned in decimal (64-bit); any other tag (OCTET STRING, Opaque ...) the
///   content bytes as 8-bit text.
/// - A number that does not fit (an INTEGER beyond 32 bits, a Counter, Gauge or TimeTicks beyond
///   64 bits, an OBJECT IDENTIFIER sub-identifier beyond 32 bits): empty text, pos past the
///   item, and fits false in the second form. Leading bytes that only repeat the sign do not
///   count.
std::string BerReadItem(std::size_t& pos, TPxBerBuffer buffer, int& tag);
std::string BerReadItem(std::size_t& pos, TPxBerBuffer buffer, int& tag, bool& fits);

/// The text up to the first "." read as a decimal number (0 when it is not one); that part and
/// its "." are removed from oid (all of it when there is no ".").
std::uint32_t OidTakeComponent(std::string& oid);
/// OBJECT IDENTIFIER content of dotted text: 40 * a + b for the first two components a and b,
/// then one sub-identifier per further component.
TPxBytes OidTextToBer(std::string_view oid);
/// Dotted text of OBJECT IDENTIFIER content (1.3.6.1 ...); empty content, and content with a
/// sub-identifier beyond 32 bits (it would name another object), give empty text.
std::string BerToOidText(TPxBerBuffer content);

}  // namespace Praxo::PxASN1Util
