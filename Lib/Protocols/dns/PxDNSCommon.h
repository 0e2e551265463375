// The shared DNS message layer: the message header, names, addresses and character strings in
// their wire form (RFC 1035, RFC 3596), IPv6 text checks, the resolver's error and response-code
// texts, and the zone records with their wire and master-file forms.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Protocols/support/PxContainers.h"
#include "core/PxExceptionCore.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"

namespace Praxo {

/// The DNS server's role for a zone.
enum class TDNSServerTypes { stPrimary, stSecondary };

/// Record types, declared for applications.
enum class TDNSQueryRecordTypes {
  DqtA,
  DqtNS,
  DqtMD,
  DqtMF,
  DqtName,
  DqtSOA,
  DqtMB,
  DqtMG,
  DqtMR,
  DqtNull,
  DqtWKS,
  DqtPTR,
  DqtHINFO,
  DqtMINFO,
  DqtMX,
  DqtTXT,
  DqtNSAP,
  DqtNSAP_PTR,
  DqtLOC,
  DqtIXFR,
  DqtAXFR,
  DqtSTAR,
  DqtAAAA
};

PX_DECLARE_EXCEPTION(EPxDNSServerSyncException, EPxSilentException);
PX_DECLARE_EXCEPTION(EPxDNSServerSettingException, EPxSilentException);
/// A name that cannot be written as a wire name (a label over 63 octets, an empty label inside
/// the name, more than 255 octets in all). A resolver error, so that callers of lookups catch it.
PX_DECLARE_EXCEPTION(EPxDNSInvalidName, EPxDnsResolverError);

/// The 12-byte message header. BitCode holds the flags: QR (bit 15), OPCODE (11-14), AA (10),
/// TC (9), RD (8), RA (7), the reserved bits 4-6 (never touched by a setter) and RCODE (0-3).
class TDNSHeader {
 public:
  /// A header with a random ID (0..65534) and every other field 0.
  TDNSHeader();
  /// The header of a message (its first 12 bytes; all 0 when it is shorter).
  explicit TDNSHeader(const TPxBytes& message) { ParseQuery(message); }

  std::uint16_t ID() const { return FID; }
  void SetID(std::uint16_t value) { FID = value; }
  std::uint16_t BitCode() const { return FBitCode; }
  void SetBitCode(std::uint16_t value) { FBitCode = value; }
  std::uint16_t QDCount() const { return FQDCount; }
  void SetQDCount(std::uint16_t value) { FQDCount = value; }
  std::uint16_t ANCount() const { return FANCount; }
  void SetANCount(std::uint16_t value) { FANCount = value; }
  std::uint16_t NSCount() const { return FNSCount; }
  void SetNSCount(std::uint16_t value) { FNSCount = value; }
  std::uint16_t ARCount() const { return FARCount; }
  void SetARCount(std::uint16_t value) { FARCount = value; }

  std::uint16_t GetQr() const { return GetBit(15); }
  void SetQr(std::uint16_t value) { SetBit(15, value); }
  std::uint16_t GetOpCode() const { return (FBitCode >> 11) & 0x0F; }
  void SetOpCode(std::uint16_t value);
  std::uint16_t GetAA() const { return GetBit(10); }
  void SetAA(std::uint16_t value) { SetBit(10, value); }
  std::uint16_t GetTC() const { return GetBit(9); }
  void SetTC(std::uint16_t value) { SetBit(9, value); }
  std::uint16_t GetRD() const { return GetBit(8); }
  void SetRD(std::uint16_t value) { SetBit(8, value); }
  std::uint16_t GetRA() const { return GetBit(7); }
  void SetRA(std::uint16_t value) { SetBit(7, value); }
  std::uint16_t GetRCode() const { return FBitCode & 0x0F; }
  void SetRCode(std::uint16_t value);

  void ClearByteCode() { FBitCode = 0; }
  /// The 12-byte wire header, every field big-endian.
  TPxBytes GenerateBinaryHeader() const;
  /// Reads the six fields from the first 12 bytes; -1 without any change when fewer are given.
  int ParseQuery(const TPxBytes& data);

 private:
  std::uint16_t GetBit(int bit) const { return (FBitCode >> bit) & 1; }
  void SetBit(int bit, std::uint16_t value);

  std::uint16_t FID = 0;
  std::uint16_t FBitCode = 0;
  std::uint16_t FQDCount = 0;
  std::uint16_t FANCount = 0;
  std::uint16_t FNSCount = 0;
  std::uint16_t FARCount = 0;
};

namespace PxDNSCommon {

/// The texts of response codes 0..5.
const std::array<std::string, 6>& cRCodeStrs();

/// The wire name of a dotted name: its labels and a zero octet ("." alone is the root, a final
/// "." adds nothing); empty text gives no bytes. Raises EPxDNSInvalidName for a label over 63
/// octets, an empty label inside the name, or a wire name over 255 octets.
TPxBytes DomainNameToDNSStr(std::string_view name);
/// One character string: the text's bytes cut to 255, behind their count.
TPxBytes NormalStrToDNSStr(std::string_view text);
/// 4 octets of a dotted IPv4 address; the 8 octets of "Error IP" for any other text.
TPxBytes IPAddrToDNSStr(std::string_view address);
/// 16 octets of an IPv6 address (all zero for text that is not one).
TPxBytes IPv6AAAAToDNSStr(std::string_view address);
bool IsValidIPv6(std::string_view address);
/// The text with its "::" expanded into zero groups.
std::string ConvertToValidv6IP(std::string_view address);
/// The expanded text with every group padded to 4 digits.
std::string ConvertToCanonical6IP(std::string_view address);
std::string GetErrorStr(int code, int number);
std::string GetRCodeStr(int rcode);
std::string ReplaceSpecString(std::string_view text, std::string_view search,
                              std::string_view replacement, bool replaceAll = true);
bool IsBig5(char first, char second);

}  // namespace PxDNSCommon

// ---------------------------------------------------------------------------------------------
// Zone records

/// A record of a zone or of the server's cache: owner name, type, TTL and data as NAME=VALUE
/// lines, with its wire form (built once and then reused) and its master-file line.
class TPxTextModeResourceRecord {
 public:
  TPxTextModeResourceRecord();
  TPxTextModeResourceRecord(std::string_view rrName, int typeCode);
  TPxTextModeResourceRecord(const TPxTextModeResourceRecord&) = delete;
  TPxTextModeResourceRecord& operator=(const TPxTextModeResourceRecord&) = delete;
  virtual ~TPxTextModeResourceRecord() = default;

  void CreateInit(std::string_view rrName, int typeCode);

  int TypeCode() const { return FTypeCode; }
  const std::string& RRName() const { return FRRName; }
  void SetRRName(std::string_view value) { FRRName = std::string(value); }
  const TStrings& RRDatas() const { return FRRDatas; }
  void SetRRDatas(const TStrings& lines) { FRRDatas.Assign(lines); }
  int TTL() const { return FTTL; }
  /// Sets the TTL and TimeOut (now plus the TTL, as date-time text).
  void SetTTL(int seconds);
  const std::string& TimeOut() const { return FTimeOut; }
  void SetTimeOut(std::string_view value) { FTimeOut = std::string(value); }
  /// Whole seconds left of the TTL set last, by the steady clock (0 once it has run out).
  std::uint32_t TimeLeft() const;

  std::string GetValue(std::string_view key) const { return FRRDatas.Values(key); }
  void SetValue(std::string_view key, std::string_view value) { FRRDatas.SetValues(key, value); }
  int ItemCount() const { return FRRDatas.Count(); }
  /// Forgets the stored wire form.
  void ClearAnswer() { FAnswer.clear(); }

  /// RRName qualified with the full name (names ending in "." stay as they are).
  std::string FormatQName(std::string_view fullName) const { return FormatQName(FRRName, fullName); }
  static std::string FormatQName(std::string_view name, std::string_view fullName);
  /// "@" for the record at the full name itself, else FormatQName.
  std::string FormatQNameFull(std::string_view fullName) const;
  /// One wire resource record: owner, TYPE, CLASS IN, TTL, RDLENGTH, RDATA.
  TPxBytes FormatRecord(std::string_view fullName, const TPxBytes& rdata) const;
  /// Whether the name (RRName when empty) still needs the full name appended.
  bool ifAddFullName(std::string_view fullName, std::string_view givenName = {}) const;

  /// The wire form (the stored one when there is one, whatever the full name).
  TPxBytes BinQueryRecord(std::string_view fullName);
  /// The master-file line, ended by CR LF; empty for classes without data.
  std::string TextRecord(std::string_view fullName) const;

 protected:
  /// The RDATA of the class and its master-file mnemonic and data text (none in the base).
  virtual bool BuildRData(std::string_view fullName, TPxBytes& rdata) const;
  virtual std::string Mnemonic() const { return {}; }
  virtual std::string DataText() const { return {}; }

 private:
  TPxBytes FAnswer;
  std::string FRRName;
  TStringList FRRDatas;
  int FTTL = 0;
  int FTypeCode = 0;
  std::string FTimeOut;
  std::chrono::steady_clock::time_point FExpires;
};

namespace PxDNSCommonDetail {
/// Big-endian numbers appended to wire data.
inline void AppendUInt16(TPxBytes& bytes, std::uint32_t value) {
  bytes.push_back(std::uint8_t(value >> 8));
  bytes.push_back(std::uint8_t(value));
}
inline void AppendUInt32(TPxBytes& bytes, std::uint32_t value) {
  AppendUInt16(bytes, value >> 16);
  AppendUInt16(bytes, value & 0xFFFF);
}
/// A record class with its type code, initial name and master-file mnemonic.
template <int Code>
class TPxRRBase : public TPxTextModeResourceRecord {
 public:
  static constexpr int cTypeCode = Code;
  explicit TPxRRBase(std::string_view name) : TPxTextModeResourceRecord(name, Code) {}
};
}  // namespace PxDNSCommonDetail

#define PX_DNS_RR_PROPERTY(Name, Key)                                  \
  std::string Name() const { return GetValue(Key); }                  \
  void Set##Name(std::string_view value) { SetValue(Key, value); }

class TPxRR_A : public PxDNSCommonDetail::TPxRRBase<1> {
 public:
  TPxRR_A() : TPxRRBase("A") {}
  PX_DNS_RR_PROPERTY(Address, "A")
 protected:
  bool BuildRData(std::string_view fullName, TPxBytes& rdata) const override;
  std::string Mnemonic() const override { return "A"; }
  std::string DataText() const override { return Address(); }
};

/// Records whose data is one domain name, written as stored.
template <int Code, const char* Key, const char* Name, const char* Text>
class TPxRRName : public PxDNSCommonDetail::TPxRRBase<Code> {
 public:
  TPxRRName() : PxDNSCommonDetail::TPxRRBase<Code>(Name) {}
 protected:
  bool BuildRData(std::string_view, TPxBytes& rdata) const override {
    rdata = PxDNSCommon::DomainNameToDNSStr(this->GetValue(Key));
    return true;
  }
  std::string Mnemonic() const override { return Text; }
  std::string DataText() const override { return this->GetValue(Key); }
};

namespace PxDNSCommonDetail {
inline constexpr char cNSDNAME[] = "NSDNAME", cNS[] = "NS";
inline constexpr char cCName[] = "CName", cCNAME[] = "CNAME";
inline constexpr char cMADNAME[] = "MADNAME", cMB[] = "MB";
inline constexpr char cMGMNAME[] = "MGMNAME", cMG[] = "MG";
inline constexpr char cNewName[] = "NewName", cMR[] = "MR";
inline constexpr char cPTRDNAME[] = "PTRDNAME", cPTR[] = "PTR";
}  // namespace PxDNSCommonDetail

class TPxRR_NS : public TPxRRName<2, PxDNSCommonDetail::cNSDNAME, PxDNSCommonDetail::cNS,
                                  PxDNSCommonDetail::cNS> {
 public:
  PX_DNS_RR_PROPERTY(NSDName, "NSDNAME")
};
class TPxRR_CName : public TPxRRName<5, PxDNSCommonDetail::cCName, PxDNSCommonDetail::cCName,
                                     PxDNSCommonDetail::cCNAME> {
 public:
  PX_DNS_RR_PROPERTY(CName, "CName")
};
class TPxRR_MB : public TPxRRName<7, PxDNSCommonDetail::cMADNAME, PxDNSCommonDetail::cMB,
                                  PxDNSCommonDetail::cMB> {
 public:
  PX_DNS_RR_PROPERTY(MADName, "MADNAME")
};
class TPxRR_MG : public TPxRRName<8, PxDNSCommonDetail::cMGMNAME, PxDNSCommonDetail::cMG,
                                  PxDNSCommonDetail::cMG> {
 public:
  PX_DNS_RR_PROPERTY(MGMName, "MGMNAME")
};
class TPxRR_MR : public TPxRRName<9, PxDNSCommonDetail::cNewName, PxDNSCommonDetail::cMR,
                                  PxDNSCommonDetail::cMR> {
 public:
  PX_DNS_RR_PROPERTY(NewName, "NewName")
};
class TPxRR_PTR : public TPxRRName<12, PxDNSCommonDetail::cPTRDNAME, PxDNSCommonDetail::cPTR,
                                   PxDNSCommonDetail::cPTR> {
 public:
  PX_DNS_RR_PROPERTY(PTRDName, "PTRDNAME")
};

class TPxRR_SOA : public PxDNSCommonDetail::TPxRRBase<6> {
 public:
  TPxRR_SOA() : TPxRRBase("SOA") {}
  PX_DNS_RR_PROPERTY(MName, "MNAME")
  PX_DNS_RR_PROPERTY(RName, "RNAME")
  PX_DNS_RR_PROPERTY(Serial, "SERIAL")
  PX_DNS_RR_PROPERTY(Refresh, "REFRESH")
  PX_DNS_RR_PROPERTY(Retry, "RETRY")
  PX_DNS_RR_PROPERTY(Expire, "EXPIRE")
  PX_DNS_RR_PROPERTY(Minimum, "MINIMUM")
 protected:
  bool BuildRData(std::string_view fullName, TPxBytes& rdata) const override;
  std::string Mnemonic() const override { return "SOA"; }
  std::string DataText() const override;
};

/// Well-known services: declared, without data of its own.
class TPxRR_WKS : public PxDNSCommonDetail::TPxRRBase<11> {
 public:
  TPxRR_WKS() : TPxRRBase("WKS") {}
};

class TPxRR_HINFO : public PxDNSCommonDetail::TPxRRBase<13> {
 public:
  TPxRR_HINFO() : TPxRRBase("HINFO") {}
  PX_DNS_RR_PROPERTY(CPU, "CPU")
  PX_DNS_RR_PROPERTY(OS, "OS")
 protected:
  bool BuildRData(std::string_view fullName, TPxBytes& rdata) const override;
  std::string Mnemonic() const override { return "HINFO"; }
  std::string DataText() const override;
};

class TPxRR_MINFO : public PxDNSCommonDetail::TPxRRBase<14> {
 public:
  TPxRR_MINFO() : TPxRRBase("MINFO") {}
  PX_DNS_RR_PROPERTY(Responsible_Mail, "RMAILBX")
  PX_DNS_RR_PROPERTY(ErrorHandle_Mail, "EMAILBX")
 protected:
  bool BuildRData(std::string_view fullName, TPxBytes& rdata) const override;
  std::string Mnemonic() const override { return "MINFO"; }
  std::string DataText() const override;
};

class TPxRR_MX : public PxDNSCommonDetail::TPxRRBase<15> {
 public:
  TPxRR_MX() : TPxRRBase("MX") {}
  PX_DNS_RR_PROPERTY(Preference, "PREF")
  PX_DNS_RR_PROPERTY(Exchange, "EXCHANGE")
 protected:
  bool BuildRData(std::string_view fullName, TPxBytes& rdata) const override;
  std::string Mnemonic() const override { return "MX"; }
  std::string DataText() const override;
};

class TPxRR_TXT : public PxDNSCommonDetail::TPxRRBase<16> {
 public:
  TPxRR_TXT() : TPxRRBase("TXT") {}
  PX_DNS_RR_PROPERTY(TXT, "TXT")
 protected:
  bool BuildRData(std::string_view fullName, TPxBytes& rdata) const override;
  std::string Mnemonic() const override { return "TXT"; }
  std::string DataText() const override { return "\"" + TXT() + "\""; }
};

class TPxRR_AAAA : public PxDNSCommonDetail::TPxRRBase<28> {
 public:
  TPxRR_AAAA() : TPxRRBase("AAAA") {}
  PX_DNS_RR_PROPERTY(Address, "AAAA")
 protected:
  bool BuildRData(std::string_view fullName, TPxBytes& rdata) const override;
  std::string Mnemonic() const override { return "AAAA"; }
  std::string DataText() const override { return Address(); }
};

/// Marks a name that has no records.
class TPxRR_Error : public PxDNSCommonDetail::TPxRRBase<0> {
 public:
  TPxRR_Error() : TPxRRBase("") {}
};

#undef PX_DNS_RR_PROPERTY

/// The records of a zone-tree node, owned, with the name each one is filed under (line i of
/// ItemNames belongs to record i).
class TPxTextModeRRs : public TPxObjectList<TPxTextModeResourceRecord> {
 public:
  TPxTextModeRRs() = default;
  TStrings& ItemNames() { return FItemNames; }
  const TStrings& ItemNames() const { return FItemNames; }
  void SetItemNames(const TStrings& lines) { FItemNames.Assign(lines); }
  TPxTextModeResourceRecord* GetItem(int index) const { return Items(index); }
  void SetItem(int index, std::shared_ptr<TPxTextModeResourceRecord> record);

 private:
  TStringList FItemNames;
};

}  // namespace Praxo
