/*
 * Turns DNS data into wire bytes and zone-file text: the message header, names, addresses and the
 * records of a zone. For a binary answer BinQueryRecord has the record's BuildRData encode its
 * data with the PxDNSCommon routines, then FormatRecord puts owner name, type, class, TTL and
 * length before it, and FAnswer keeps the result. For text, TextRecord joins the owner name with
 * the record's Mnemonic and DataText. The IPv6 routines share one expansion of "::", and
 * CreateInit resets a record, its kept answer included.
 */
#include "Protocols/dns/PxDNSCommon.h"

#include <vector>

#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/support/PxResourceStringsProtocols.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxRandom.h"
#include "system/PxStack.h"

namespace Praxo {

namespace RS = PxResourceStringsProtocols;
using PxDNSCommonDetail::AppendUInt16;
using PxDNSCommonDetail::AppendUInt32;

// ---------------------------------------------------------------------------------------------
// TDNSHeader

TDNSHeader::TDNSHeader() : FID(static_cast<std::uint16_t>(PxCryptoRandomUInt32() % 65535)) {}

// Any nonzero value sets the bit, not just 1; bit counts from 0, the least significant, to 15.
void TDNSHeader::SetBit(int bit, std::uint16_t value) {
  if (value != 0)
    FBitCode = static_cast<std::uint16_t>(FBitCode | (1u << bit));
  else
    FBitCode = static_cast<std::uint16_t>(FBitCode & ~(1u << bit));
}

void TDNSHeader::SetOpCode(std::uint16_t value) {
  // The operation code takes bits 11 to 14: value 2 sets 0x1000. Masking the value keeps a larger
  // one from spilling into the neighbouring flags.
  FBitCode = static_cast<std::uint16_t>((FBitCode & ~(0x0Fu << 11)) | ((value & 0x0Fu) << 11));
}

void TDNSHeader::SetRCode(std::uint16_t value) {
  FBitCode = static_cast<std::uint16_t>((FBitCode & ~0x0Fu) | (value & 0x0Fu));
}

// Writes the six fields in the order in which ParseQuery reads them back, at offsets 0 to 10.
TPxBytes TDNSHeader::GenerateBinaryHeader() const {
  TPxBytes result;
  result.reserve(12);
  for (std::uint16_t v : {FID, FBitCode, FQDCount, FANCount, FNSCount, FARCount})
    AppendUInt16(result, v);
  return result;
}

// Returns -1 and leaves the fields as they were when data is shorter than a header, else 0. Each
// field has its high byte first, so 0x12 0x34 reads as 0x1234; bytes after the twelfth are not
// looked at.
int TDNSHeader::ParseQuery(const TPxBytes& data) {
  if (data.size() < 12) return -1;
  auto at = [&](std::size_t i) { return static_cast<std::uint16_t>((data[i] << 8) | data[i + 1]); };
  FID = at(0);
  FBitCode = at(2);
  FQDCount = at(4);
  FANCount = at(6);
  FNSCount = at(8);
  FARCount = at(10);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Routines

namespace PxDNSCommon {

namespace {

// The groups of text cut at ":" from the left; cutting stops when no text is left, so an empty
// last group after a final ":" is dropped.
std::vector<std::string> CutGroups(std::string_view text) {
  std::vector<std::string> groups;
  while (!text.empty()) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
      groups.emplace_back(text);
      break;
    }
    // Two colons in a row, or one at the start, give an empty group: "a::b" is cut into "a", ""
    // and "b".
    groups.emplace_back(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  return groups;
}

std::string JoinGroups(const std::vector<std::string>& groups) {
  std::string result;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i) result += ':';
    result += groups[i];
  }
  return result;
}

// Pads on the left, "db8" to "0db8" and an empty group to "0000"; a group longer than four
// characters stays as it is.
std::string PadGroup(std::string group) {
  if (group.size() < 4) group.insert(0, 4 - group.size(), '0');
  return group;
}

// Counts matches that do not overlap, so ":::" holds "::" once. sub must not be empty, or the
// search would not move on.
std::size_t CountOf(std::string_view text, std::string_view sub) {
  std::size_t count = 0;
  for (std::size_t p = text.find(sub); p != std::string_view::npos; p = text.find(sub, p + sub.size()))
    ++count;
  return count;
}

// Steps shared by the IPv6 checks: "::" expanded into the zero groups it stands for.
std::vector<std::string> ExpandedGroups(std::string_view address) {
  // The marker shows where the zeros belong: "2001:db8::1" becomes the four groups "2001", "db8",
  // "Multi", "1". The marker turns into "0000" and four more are inserted, which makes eight.
  std::vector<std::string> groups = CutGroups(ReplaceAll(address, "::", ":Multi:"));
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (groups[i] != "Multi") continue;
    std::size_t n = groups.size();
    groups[i] = "0000";
    // The test also keeps the unsigned 8 - n from wrapping around when there are more than eight
    // groups.
    if (n < 8) groups.insert(groups.begin() + std::ptrdiff_t(i), 8 - n, "0000");
    // An address that starts with "::" has an empty group before the marker: "::1" gives "",
    // "Multi", "1", and the empty one counts as a zero group.
    if (groups[0].empty()) groups[0] = "0000";
    break;
  }
  return groups;
}

[[noreturn]] void RaiseInvalidName(std::string_view name) {
  throw EPxDNSInvalidName(PraxoFormat(LoadResString(RS::RSDNSInvalidDomainName), {name}));
}

}  // namespace

// The position is the response code, 0 to 5, so the order must not change; GetRCodeStr indexes by
// it. The texts are loaded at the first call and kept.
const std::array<std::string, 6>& cRCodeStrs() {
  static const std::array<std::string, 6> texts = {
      LoadResString(RS::RSCodeNoError),          LoadResString(RS::RSCodeQueryFormat),
      LoadResString(RS::RSCodeQueryServer),      LoadResString(RS::RSCodeQueryName),
      LoadResString(RS::RSCodeQueryNotImplemented), LoadResString(RS::RSCodeQueryQueryRefused)};
  return texts;
}

// Each label goes out after its length, and a zero byte ends the name: "a.bc" gives 1 'a' 2 'b'
// 'c' 0. "." gives the zero byte alone, an empty name no bytes at all. Raises EPxDNSInvalidName
// for a name that breaks the limits.
TPxBytes DomainNameToDNSStr(std::string_view name) {
  TPxBytes result;
  if (name.empty()) return result;
  if (name != ".") {
    std::string_view rest = name;
    while (!rest.empty()) {
      std::size_t dot = rest.find('.');
      std::string_view label = rest.substr(0, dot);
      // An empty label is only allowed as the root at the very end ("a.b." ends in the root).
      if (label.empty() || label.size() > 63) RaiseInvalidName(name);
      result.push_back(static_cast<std::uint8_t>(label.size()));
      result.insert(result.end(), label.begin(), label.end());
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  result.push_back(0);
  // The limit of 255 covers the length bytes and the closing zero, not just the characters of the
  // name.
  if (result.size() > 255) RaiseInvalidName(name);
  return result;
}

// One length byte and then the text. What goes beyond 255 bytes is cut off without an error, since
// the length has to fit in that byte.
TPxBytes NormalStrToDNSStr(std::string_view text) {
  std::size_t count = text.size() > 255 ? 255 : text.size();
  TPxBytes result;
  result.reserve(count + 1);
  result.push_back(static_cast<std::uint8_t>(count));
  result.insert(result.end(), text.begin(), text.begin() + std::ptrdiff_t(count));
  return result;
}

// Gives the four bytes of the address. A bad address raises nothing: the eight bytes of the error
// text come back in their place.
TPxBytes IPAddrToDNSStr(std::string_view address) {
  static const TPxBytes errorIP = {'E', 'r', 'r', 'o', 'r', ' ', 'I', 'P'};
  if (!PxGlobalProtocols::IsValidIP(address)) return errorIP;
  std::string rest = Trim(address);
  TPxBytes result;
  for (int i = 0; i < 4; ++i) {
    std::string piece = Fetch(rest, ".");
    int value = PraxoStrToInt(piece, -1);
    if (value < 0 || value > 255) return errorIP;
    result.push_back(static_cast<std::uint8_t>(value));
  }
  return result;
}

TPxBytes IPv6AAAAToDNSStr(std::string_view address) {
  TPxIPv6Address parsed{};
  bool error = false;
  TPxStack::IPv6ToPxIPv6Address(address, parsed, error);
  TPxBytes result;
  CopyTPxIPV6Address(parsed, result, 0);
  return result;
}

bool IsValidIPv6(std::string_view address) {
  if (CountOf(address, "::") > 1) return false;
  std::vector<std::string> groups = CutGroups(JoinGroups(ExpandedGroups(address)));
  std::string all;
  for (std::string& group : groups) {
    group = Trim(group);
    // Tested before padding, as PadGroup would let a group such as "12345" through unchanged.
    if (group.size() > 4) return false;
    all += PadGroup(group);
  }
  // ":" alone ends here: joined and cut again, its single empty group vanishes and no digits are
  // gathered.
  if (groups.size() > 8 || all.empty()) return false;
  return all.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

// Only expands "::" and checks nothing; the other groups keep their width: "2001:db8::1" becomes
// "2001:db8:0000:0000:0000:0000:0000:1".
std::string ConvertToValidv6IP(std::string_view address) {
  return JoinGroups(ExpandedGroups(address));
}

// Also brings short groups to four digits, so "2001:db8::1" ends in ":0001". The case of letters
// is kept, so callers comparing results must allow for it.
std::string ConvertToCanonical6IP(std::string_view address) {
  std::vector<std::string> groups = CutGroups(ConvertToValidv6IP(address));
  for (std::string& group : groups) group = PadGroup(Trim(group));
  return JoinGroups(groups);
}

std::string GetErrorStr(int code, int number) {
  switch (code) {
    case 1: return PraxoFormat(LoadResString(RS::RSQueryInvalidQueryCount), {number});
    case 2: return PraxoFormat(LoadResString(RS::RSQueryInvalidPacketSize), {number});
    case 3: return PraxoFormat(LoadResString(RS::RSQueryLessThanFour), {number});
    case 4: return PraxoFormat(LoadResString(RS::RSQueryInvalidHeaderID), {number});
    case 5: return PraxoFormat(LoadResString(RS::RSQueryLessThanTwelve), {number});
    case 6: return PraxoFormat(LoadResString(RS::RSQueryPackReceivedTooSmall), {number});
    default: return PraxoFormat(LoadResString(RS::RSQueryUnknownError), {code, number});
  }
}

std::string GetRCodeStr(int rcode) {
  if (rcode >= 0 && rcode <= 5) return cRCodeStrs()[std::size_t(rcode)];
  return LoadResString(RS::RSCodeQueryUnknownError);
}

std::string ReplaceSpecString(std::string_view text, std::string_view search,
                              std::string_view replacement, bool replaceAll) {
  // An empty search text would match at every position without moving on.
  if (search.empty() || search == replacement) return std::string(text);
  std::string result;
  std::size_t from = 0;
  for (std::size_t p = text.find(search); p != std::string_view::npos;
       p = text.find(search, from)) {
    result.append(text.substr(from, p - from));
    result.append(replacement);
    // The search goes on behind the match in the source, so replaced text is not searched again:
    // "a" to "aa" turns "aba" into "aabaa" and ends.
    from = p + search.size();
    if (!replaceAll) break;
  }
  result.append(text.substr(from));
  return result;
}

// Compares as unsigned, since a plain char may be signed and 0xA4 would then be negative. The pair
// 0xA4 0x40 passes: 164 lies in 129 to 254, 64 in 64 to 126.
bool IsBig5(char first, char second) {
  auto a = static_cast<unsigned char>(first);
  auto b = static_cast<unsigned char>(second);
  return a >= 129 && a <= 254 && ((b >= 64 && b <= 126) || (b >= 161 && b <= 254));
}

}  // namespace PxDNSCommon

// ---------------------------------------------------------------------------------------------
// Zone records

TPxTextModeResourceRecord::TPxTextModeResourceRecord() : TPxTextModeResourceRecord("", 0) {}

TPxTextModeResourceRecord::TPxTextModeResourceRecord(std::string_view rrName, int typeCode) {
  CreateInit(rrName, typeCode);
}

// Leaves the record without data or kept answer and with a TTL of 0, so TimeLeft gives 0 until
// SetTTL is called with a positive time.
void TPxTextModeResourceRecord::CreateInit(std::string_view rrName, int typeCode) {
  FRRName = std::string(rrName);
  FTypeCode = typeCode;
  FRRDatas.Clear();
  FAnswer.clear();
  SetTTL(0);
}

// Keeps the expiry twice: as wall-clock text, and on the steady clock, which TimeLeft uses so that
// setting the system clock does not change the result. The product is taken in 64 bits because
// milliseconds overflow an int after about 24 days.
void TPxTextModeResourceRecord::SetTTL(int seconds) {
  FTTL = seconds;
  FTimeOut = DateTimeToStr(AddMSecToTime(Now(), std::int64_t(seconds) * 1000));
  FExpires = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

std::uint32_t TPxTextModeResourceRecord::TimeLeft() const {
  auto left = std::chrono::duration_cast<std::chrono::seconds>(FExpires - std::chrono::steady_clock::now());
  // An expired record gives 0; without the test a negative count would turn into a huge unsigned
  // number.
  return left.count() > 0 ? static_cast<std::uint32_t>(left.count()) : 0;
}

std::string TPxTextModeResourceRecord::FormatQName(std::string_view name,
                                                   std::string_view fullName) {
  if (!name.empty() && name.back() == '.') return std::string(name);
  std::string result(name);
  result += '.';
  result += fullName;
  return result;
}

std::string TPxTextModeResourceRecord::FormatQNameFull(std::string_view fullName) const {
  std::string qualified = FormatQName(fullName);
  // "@" stands for the zone itself, as when the record is named "example.com" and fullName is
  // "example.com.".
  if (FRRName + "." == fullName || qualified == fullName) return "@";
  return qualified;
}

TPxBytes TPxTextModeResourceRecord::FormatRecord(std::string_view fullName,
                                                 const TPxBytes& rdata) const {
  TPxBytes result = PxDNSCommon::DomainNameToDNSStr(FormatQName(fullName));
  AppendUInt16(result, static_cast<std::uint32_t>(FTypeCode));
  // Class 1 is the Internet class, written as IN by TextRecord.
  AppendUInt16(result, 1);
  AppendUInt32(result, static_cast<std::uint32_t>(FTTL));
  AppendUInt16(result, static_cast<std::uint32_t>(rdata.size()));
  result.insert(result.end(), rdata.begin(), rdata.end());
  return result;
}

bool TPxTextModeResourceRecord::ifAddFullName(std::string_view fullName,
                                              std::string_view givenName) const {
  std::string_view name = givenName.empty() ? std::string_view(FRRName) : givenName;
  if (!name.empty() && name.back() == '.') return false;
  std::string_view full = fullName;
  if (!full.empty() && full.back() == '.') full.remove_suffix(1);
  return !(name.size() >= full.size() && name.substr(name.size() - full.size()) == full);
}

bool TPxTextModeResourceRecord::BuildRData(std::string_view, TPxBytes&) const {
  return false;
}

TPxBytes TPxTextModeResourceRecord::BinQueryRecord(std::string_view fullName) {
  // While FAnswer is filled it is returned whatever fullName says. A record without binary data
  // gives an empty result and keeps nothing.
  if (!FAnswer.empty()) return FAnswer;
  TPxBytes rdata;
  if (!BuildRData(fullName, rdata)) return {};
  FAnswer = FormatRecord(fullName, rdata);
  return FAnswer;
}

std::string TPxTextModeResourceRecord::TextRecord(std::string_view fullName) const {
  std::string mnemonic = Mnemonic();
  if (mnemonic.empty()) return {};
  return FormatQNameFull(fullName) + "\tIN\t" + mnemonic + "\t" + DataText() + "\r\n";
}

bool TPxRR_A::BuildRData(std::string_view, TPxBytes& rdata) const {
  rdata = PxDNSCommon::IPAddrToDNSStr(Address());
  return true;
}

bool TPxRR_SOA::BuildRData(std::string_view, TPxBytes& rdata) const {
  rdata = PxDNSCommon::DomainNameToDNSStr(MName());
  TPxBytes rname = PxDNSCommon::DomainNameToDNSStr(RName());
  rdata.insert(rdata.end(), rname.begin(), rname.end());
  // Five 32-bit numbers in the fixed order of the SOA record. They are converted in 64 bits
  // because a serial may exceed the range of a signed 32-bit integer.
  for (const std::string& number : {Serial(), Refresh(), Retry(), Expire(), Minimum()})
    AppendUInt32(rdata, static_cast<std::uint32_t>(PraxoStrToInt64(number)));
  return true;
}

std::string TPxRR_SOA::DataText() const {
  return MName() + " " + RName() + " " + Serial() + " " + Refresh() + " " + Retry() + " " +
         Expire() + " " + Minimum();
}

// Two strings, each with its own length byte, CPU first; the order tells them apart.
bool TPxRR_HINFO::BuildRData(std::string_view, TPxBytes& rdata) const {
  rdata = PxDNSCommon::NormalStrToDNSStr(CPU());
  TPxBytes os = PxDNSCommon::NormalStrToDNSStr(OS());
  rdata.insert(rdata.end(), os.begin(), os.end());
  return true;
}

std::string TPxRR_HINFO::DataText() const {
  return "\"" + CPU() + "\" \"" + OS() + "\"";
}

bool TPxRR_MINFO::BuildRData(std::string_view, TPxBytes& rdata) const {
  rdata = PxDNSCommon::DomainNameToDNSStr(Responsible_Mail());
  TPxBytes error = PxDNSCommon::DomainNameToDNSStr(ErrorHandle_Mail());
  rdata.insert(rdata.end(), error.begin(), error.end());
  return true;
}

std::string TPxRR_MINFO::DataText() const {
  return Responsible_Mail() + " " + ErrorHandle_Mail();
}

// The 16-bit preference comes before the host. A host without a final dot is completed with
// fullName, so "mail" in "example.com." goes out as "mail.example.com."; DataText shows it as
// stored.
bool TPxRR_MX::BuildRData(std::string_view fullName, TPxBytes& rdata) const {
  rdata.clear();
  AppendUInt16(rdata, static_cast<std::uint32_t>(PraxoStrToInt(Preference())));
  TPxBytes exchange = PxDNSCommon::DomainNameToDNSStr(FormatQName(Exchange(), fullName));
  rdata.insert(rdata.end(), exchange.begin(), exchange.end());
  return true;
}

std::string TPxRR_MX::DataText() const {
  return Preference() + " " + Exchange();
}

// The text goes out as a single string, so NormalStrToDNSStr limits it to 255 bytes.
bool TPxRR_TXT::BuildRData(std::string_view, TPxBytes& rdata) const {
  rdata = PxDNSCommon::NormalStrToDNSStr(TXT());
  return true;
}

bool TPxRR_AAAA::BuildRData(std::string_view, TPxBytes& rdata) const {
  rdata = PxDNSCommon::IPv6AAAAToDNSStr(Address());
  return true;
}

// The new record pushes the old one to index + 1, where it is deleted, so the items after it keep
// their positions. An item must already exist at index.
void TPxTextModeRRs::SetItem(int index, std::shared_ptr<TPxTextModeResourceRecord> record) {
  Insert(index, std::move(record));
  Delete(index + 1);
}

}  // namespace Praxo
