// The vCard reader: one person record (versions 2.1 to 4) read from text lines into names,
// addresses, labels, telephones, e-mail addresses, business data, notes, embedded objects and
// dates, and the ISO 8601 date and time readers it uses for BDAY and REV.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/PxCollections.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxFlags.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"
#include "system/PxException.h"

namespace Praxo {

/// An embedded object (PHOTO, LOGO, SOUND, KEY) larger than MaxEmbeddedObjectSize: raised by
/// ReadFromStrings once the rest of the card is read.
PX_DECLARE_EXCEPTION(EPxVCardObjectTooLarge, EPxException);

/// Telephone kinds; the parameter words are "HOME", "MSG", "WORK", "PREF", "VOICE", "FAX",
/// "CELL", "VIDEO", "BBS", "MODEM", "CAR", "ISDN", "PCS", "PAGER" (any case).
enum class TPxPhoneAttribute {
  tpaHome,
  tpaVoiceMessaging,
  tpaWork,
  tpaPreferred,
  tpaVoice,
  tpaFax,
  tpaCellular,
  tpaVideo,
  tpaBBS,
  tpaModem,
  tpaCar,
  tpaISDN,
  tpaPCS,
  tpaPager
};
using TPxPhoneAttributes = TPxFlags<TPxPhoneAttribute>;

/// Address kinds; the parameter words are "HOME", "DOM", "INTL", "POSTAL", "PARCEL", "WORK",
/// "PREF" (any case).
enum class TPxCardAddressAttribute {
  tatHome,
  tatDomestic,
  tatInternational,
  tatPostal,
  tatParcel,
  tatWork,
  tatPreferred
};
using TPxCardAddressAttributes = TPxFlags<TPxCardAddressAttribute>;

/// E-mail systems; the parameter words are "AOL", "APPLELINK", "ATTMAIL", "CIS", "EWORLD",
/// "INTERNET", "IBMMAIL", "MCIMAIL", "POWERSHARE", "PRODIGY", "TLX", "X400" (upper case only).
enum class TPxVCardEMailType {
  ematAOL,
  ematAppleLink,
  ematATT,
  ematCIS,
  emateWorld,
  ematInternet,
  ematIBMMail,
  ematMCIMail,
  ematPowerShare,
  ematProdigy,
  ematTelex,
  ematX400
};

/// The parts of an ISO 8601 date (0 where the text gives none).
struct TPxISO8601DateComps {
  std::uint16_t Year = 0;
  std::uint16_t Month = 0;
  std::uint16_t Day = 0;
};

/// The parts of an ISO 8601 time and its zone text ("Z", "+01:00" ...; empty without a zone).
struct TPxISO8601TimeComps {
  std::uint16_t Hour = 0;
  std::uint16_t Min = 0;
  std::uint16_t Sec = 0;
  std::uint16_t MSec = 0;
  std::string UTCOffset;
};

/// The names of the card's person (FN, N, NICKNAME, SORT-STRING).
class TPxVCardName : public TPersistent {
 public:
  void Assign(const TPersistent& source) override;

  const std::string& FirstName() const noexcept { return FFirstName; }
  void SetFirstName(std::string_view value) { FFirstName = value; }
  const std::string& SurName() const noexcept { return FSurName; }
  void SetSurName(std::string_view value) { FSurName = value; }
  TStrings& OtherNames() noexcept { return FOtherNames; }
  const TStrings& OtherNames() const noexcept { return FOtherNames; }
  void SetOtherNames(const TStrings& value) { FOtherNames.Assign(value); }
  const std::string& Prefix() const noexcept { return FPrefix; }
  void SetPrefix(std::string_view value) { FPrefix = value; }
  const std::string& Suffix() const noexcept { return FSuffix; }
  void SetSuffix(std::string_view value) { FSuffix = value; }
  const std::string& FormattedName() const noexcept { return FFormattedName; }
  void SetFormattedName(std::string_view value) { FFormattedName = value; }
  const std::string& SortName() const noexcept { return FSortName; }
  void SetSortName(std::string_view value) { FSortName = value; }
  TStrings& NickNames() noexcept { return FNickNames; }
  const TStrings& NickNames() const noexcept { return FNickNames; }
  void SetNickNames(const TStrings& value) { FNickNames.Assign(value); }

 private:
  std::string FFirstName;
  std::string FSurName;
  TStringList FOtherNames;
  std::string FPrefix;
  std::string FSuffix;
  std::string FFormattedName;
  std::string FSortName;
  TStringList FNickNames;
};

/// The person's work (TITLE, ROLE, ORG).
class TPxVCardBusinessInfo : public TPersistent {
 public:
  void Assign(const TPersistent& source) override;

  const std::string& Title() const noexcept { return FTitle; }
  void SetTitle(std::string_view value) { FTitle = value; }
  const std::string& Role() const noexcept { return FRole; }
  void SetRole(std::string_view value) { FRole = value; }
  const std::string& Organization() const noexcept { return FOrganization; }
  void SetOrganization(std::string_view value) { FOrganization = value; }
  TStrings& Divisions() noexcept { return FDivisions; }
  const TStrings& Divisions() const noexcept { return FDivisions; }
  void SetDivisions(const TStrings& value) { FDivisions.Assign(value); }

 private:
  std::string FTitle;
  std::string FRole;
  std::string FOrganization;
  TStringList FDivisions;
};

/// A photo, logo, sound or key: a URL, or data lines kept as they stand (not decoded).
class TPxVCardEmbeddedObject : public TPersistent {
 public:
  void Assign(const TPersistent& source) override;

  const std::string& ObjectType() const noexcept { return FObjectType; }
  void SetObjectType(std::string_view value) { FObjectType = value; }
  const std::string& ObjectURL() const noexcept { return FObjectURL; }
  void SetObjectURL(std::string_view value) { FObjectURL = value; }
  bool Base64Encoded() const noexcept { return FBase64Encoded; }
  void SetBase64Encoded(bool value) noexcept { FBase64Encoded = value; }
  TStrings& EmbeddedData() noexcept { return FEmbeddedData; }
  const TStrings& EmbeddedData() const noexcept { return FEmbeddedData; }
  void SetEmbeddedData(const TStrings& value) { FEmbeddedData.Assign(value); }

 private:
  std::string FObjectType;
  std::string FObjectURL;
  bool FBase64Encoded = false;
  TStringList FEmbeddedData;
};

/// Where the person is (GEO) and the time zone (TZ).
class TPxVCardGeog : public TPersistent {
 public:
  void Assign(const TPersistent& source) override;

  double Latitude() const noexcept { return FLatitude; }
  void SetLatitude(double value) noexcept { FLatitude = value; }
  double Longitude() const noexcept { return FLongitude; }
  void SetLongitude(double value) noexcept { FLongitude = value; }
  const std::string& TimeZoneStr() const noexcept { return FTimeZoneStr; }
  void SetTimeZoneStr(std::string_view value) { FTimeZoneStr = value; }

 private:
  double FLatitude = 0;
  double FLongitude = 0;
  std::string FTimeZoneStr;
};

/// One postal address (ADR).
class TPxCardAddressItem : public TCollectionItem {
 public:
  explicit TPxCardAddressItem(TCollection* collection = nullptr) noexcept
      : TCollectionItem(collection) {}
  void Assign(const TPersistent& source) override;

  TPxCardAddressAttributes AddressAttributes() const noexcept { return FAddressAttributes; }
  void SetAddressAttributes(TPxCardAddressAttributes value) noexcept { FAddressAttributes = value; }
  const std::string& POBox() const noexcept { return FPOBox; }
  void SetPOBox(std::string_view value) { FPOBox = value; }
  const std::string& ExtendedAddress() const noexcept { return FExtendedAddress; }
  void SetExtendedAddress(std::string_view value) { FExtendedAddress = value; }
  const std::string& StreetAddress() const noexcept { return FStreetAddress; }
  void SetStreetAddress(std::string_view value) { FStreetAddress = value; }
  const std::string& Locality() const noexcept { return FLocality; }
  void SetLocality(std::string_view value) { FLocality = value; }
  const std::string& Region() const noexcept { return FRegion; }
  void SetRegion(std::string_view value) { FRegion = value; }
  const std::string& PostalCode() const noexcept { return FPostalCode; }
  void SetPostalCode(std::string_view value) { FPostalCode = value; }
  const std::string& Nation() const noexcept { return FNation; }
  void SetNation(std::string_view value) { FNation = value; }

 private:
  TPxCardAddressAttributes FAddressAttributes;
  std::string FPOBox;
  std::string FExtendedAddress;
  std::string FStreetAddress;
  std::string FLocality;
  std::string FRegion;
  std::string FPostalCode;
  std::string FNation;
};

/// One mailing label (LABEL): the lines printed on an envelope.
class TPxVCardMailingLabelItem : public TCollectionItem {
 public:
  explicit TPxVCardMailingLabelItem(TCollection* collection = nullptr) noexcept
      : TCollectionItem(collection) {}
  void Assign(const TPersistent& source) override;

  TPxCardAddressAttributes AddressAttributes() const noexcept { return FAddressAttributes; }
  void SetAddressAttributes(TPxCardAddressAttributes value) noexcept { FAddressAttributes = value; }
  TStrings& MailingLabel() noexcept { return FMailingLabel; }
  const TStrings& MailingLabel() const noexcept { return FMailingLabel; }
  void SetMailingLabel(const TStrings& value) { FMailingLabel.Assign(value); }

 private:
  TPxCardAddressAttributes FAddressAttributes;
  TStringList FMailingLabel;
};

/// One telephone number (TEL).
class TPxCardPhoneNumber : public TCollectionItem {
 public:
  explicit TPxCardPhoneNumber(TCollection* collection = nullptr) noexcept
      : TCollectionItem(collection) {}
  void Assign(const TPersistent& source) override;

  TPxPhoneAttributes PhoneAttributes() const noexcept { return FPhoneAttributes; }
  void SetPhoneAttributes(TPxPhoneAttributes value) noexcept { FPhoneAttributes = value; }
  const std::string& Number() const noexcept { return FNumber; }
  void SetNumber(std::string_view value) { FNumber = value; }

 private:
  TPxPhoneAttributes FPhoneAttributes;
  std::string FNumber;
};

/// One e-mail address (EMAIL).
class TPxVCardEMailItem : public TCollectionItem {
 public:
  explicit TPxVCardEMailItem(TCollection* collection = nullptr) noexcept
      : TCollectionItem(collection) {}
  void Assign(const TPersistent& source) override;

  TPxVCardEMailType EMailType() const noexcept { return FEMailType; }
  void SetEMailType(TPxVCardEMailType value) noexcept { FEMailType = value; }
  bool Preferred() const noexcept { return FPreferred; }
  void SetPreferred(bool value) noexcept { FPreferred = value; }
  const std::string& Address() const noexcept { return FAddress; }
  void SetAddress(std::string_view value) { FAddress = value; }

 private:
  TPxVCardEMailType FEMailType = TPxVCardEMailType::ematInternet;
  bool FPreferred = false;
  std::string FAddress;
};

/// The card's addresses.
class TPxVCardAddresses : public TTypedCollection<TPxCardAddressItem, TOwnedCollection> {
 public:
  explicit TPxVCardAddresses(TPersistent* owner = nullptr)
      : TTypedCollection<TPxCardAddressItem, TOwnedCollection>(owner) {}
};

/// The card's mailing labels.
class TPxVCardMailingLabels
    : public TTypedCollection<TPxVCardMailingLabelItem, TOwnedCollection> {
 public:
  explicit TPxVCardMailingLabels(TPersistent* owner = nullptr)
      : TTypedCollection<TPxVCardMailingLabelItem, TOwnedCollection>(owner) {}
};

/// The card's telephone numbers.
class TPxVCardTelephones : public TTypedCollection<TPxCardPhoneNumber, TOwnedCollection> {
 public:
  explicit TPxVCardTelephones(TPersistent* owner = nullptr)
      : TTypedCollection<TPxCardPhoneNumber, TOwnedCollection>(owner) {}
};

/// The card's e-mail addresses.
class TPxVCardEMailAddresses : public TTypedCollection<TPxVCardEMailItem, TOwnedCollection> {
 public:
  explicit TPxVCardEMailAddresses(TPersistent* owner = nullptr)
      : TTypedCollection<TPxVCardEMailItem, TOwnedCollection>(owner) {}
};

/// Reads one vCard from text lines. Reading does not clear what an earlier card left: lists
/// and collections grow, single values are replaced.
class TPxVCard : public TPxBaseComponent {
 public:
  TPxVCard();

  /// Reads the first card of the lines (from BEGIN:VCARD to its END:VCARD, nested cards
  /// included) into RawForm and the properties. Properties that are not understood are
  /// skipped, and a value that cannot be read leaves its property as it was (a date 0). A nested
  /// card is an agent's: its text goes to Agents and none of its properties to this card's. An
  /// embedded object larger than MaxEmbeddedObjectSize is left as it was and, once the rest of
  /// the card is read, EPxVCardObjectTooLarge is raised.
  void ReadFromStrings(const TStrings& strings);

  TPxVCardName& FullName() noexcept { return FFullName; }
  const TPxVCardName& FullName() const noexcept { return FFullName; }
  void SetFullName(const TPxVCardName& value) { FFullName.Assign(value); }
  TPxVCardAddresses& Addresses() noexcept { return FAddresses; }
  const TPxVCardAddresses& Addresses() const noexcept { return FAddresses; }
  void SetAddresses(const TPxVCardAddresses& value) { FAddresses.Assign(value); }
  TPxVCardMailingLabels& MailingLabels() noexcept { return FMailingLabels; }
  const TPxVCardMailingLabels& MailingLabels() const noexcept { return FMailingLabels; }
  void SetMailingLabels(const TPxVCardMailingLabels& value) { FMailingLabels.Assign(value); }
  TPxVCardTelephones& Telephones() noexcept { return FTelephones; }
  const TPxVCardTelephones& Telephones() const noexcept { return FTelephones; }
  void SetTelephones(const TPxVCardTelephones& value) { FTelephones.Assign(value); }
  TPxVCardEMailAddresses& EMailAddresses() noexcept { return FEMailAddresses; }
  const TPxVCardEMailAddresses& EMailAddresses() const noexcept { return FEMailAddresses; }
  void SetEMailAddresses(const TPxVCardEMailAddresses& value) { FEMailAddresses.Assign(value); }
  const std::string& EMailProgram() const noexcept { return FEMailProgram; }
  void SetEMailProgram(std::string_view value) { FEMailProgram = value; }
  TPxVCardBusinessInfo& BusinessInfo() noexcept { return FBusinessInfo; }
  const TPxVCardBusinessInfo& BusinessInfo() const noexcept { return FBusinessInfo; }
  void SetBusinessInfo(const TPxVCardBusinessInfo& value) { FBusinessInfo.Assign(value); }
  TStrings& Categories() noexcept { return FCategories; }
  const TStrings& Categories() const noexcept { return FCategories; }
  void SetCategories(const TStrings& value) { FCategories.Assign(value); }
  TStrings& Comments() noexcept { return FComments; }
  const TStrings& Comments() const noexcept { return FComments; }
  void SetComments(const TStrings& value) { FComments.Assign(value); }
  TStrings& URLs() noexcept { return FURLs; }
  const TStrings& URLs() const noexcept { return FURLs; }
  void SetURLs(const TStrings& value) { FURLs.Assign(value); }
  TPxVCardEmbeddedObject& Photo() noexcept { return FPhoto; }
  const TPxVCardEmbeddedObject& Photo() const noexcept { return FPhoto; }
  void SetPhoto(const TPxVCardEmbeddedObject& value) { FPhoto.Assign(value); }
  TPxVCardEmbeddedObject& Logo() noexcept { return FLogo; }
  const TPxVCardEmbeddedObject& Logo() const noexcept { return FLogo; }
  void SetLogo(const TPxVCardEmbeddedObject& value) { FLogo.Assign(value); }
  TPxVCardEmbeddedObject& Sound() noexcept { return FSound; }
  const TPxVCardEmbeddedObject& Sound() const noexcept { return FSound; }
  void SetSound(const TPxVCardEmbeddedObject& value) { FSound.Assign(value); }
  TPxVCardEmbeddedObject& Key() noexcept { return FKey; }
  const TPxVCardEmbeddedObject& Key() const noexcept { return FKey; }
  void SetKey(const TPxVCardEmbeddedObject& value) { FKey.Assign(value); }
  TDateTime BirthDay() const noexcept { return FBirthDay; }
  void SetBirthDay(TDateTime value) noexcept { FBirthDay = value; }
  const std::string& ProductID() const noexcept { return FProductID; }
  void SetProductID(std::string_view value) { FProductID = value; }
  const std::string& UniqueID() const noexcept { return FUniqueID; }
  void SetUniqueID(std::string_view value) { FUniqueID = value; }
  const std::string& Classification() const noexcept { return FClassification; }
  void SetClassification(std::string_view value) { FClassification = value; }
  double VCardVersion() const noexcept { return FVCardVersion; }
  void SetVCardVersion(double value) noexcept { FVCardVersion = value; }

  /// One entry per AGENT property: the text of the agent's card (its lines, each ended by CR LF,
  /// to be read by a card of its own), or the value as given (a URI).
  TStrings& Agents() noexcept { return FAgents; }
  const TStrings& Agents() const noexcept { return FAgents; }
  void SetAgents(const TStrings& value) { FAgents.Assign(value); }
  /// The largest embedded object read, in bytes of its text (data lines or URL); 16 MiB unless
  /// set.
  std::int64_t MaxEmbeddedObjectSize() const noexcept { return FMaxEmbeddedObjectSize; }
  void SetMaxEmbeddedObjectSize(std::int64_t value) noexcept { FMaxEmbeddedObjectSize = value; }

  /// The lines of the card as read (empty lines left out).
  TStrings& RawForm() noexcept { return FRawForm; }
  const TStrings& RawForm() const noexcept { return FRawForm; }

 protected:
  TDateTime FLastRevised = 0;  ///< REV
  TPxVCardGeog FGeography;     ///< GEO and TZ

 private:
  void ReadProperties();

  TPxVCardName FFullName;
  TPxVCardAddresses FAddresses{this};
  TPxVCardMailingLabels FMailingLabels{this};
  TPxVCardTelephones FTelephones{this};
  TPxVCardEMailAddresses FEMailAddresses{this};
  std::string FEMailProgram;
  TPxVCardBusinessInfo FBusinessInfo;
  TStringList FCategories;
  TStringList FComments;
  TStringList FURLs;
  TPxVCardEmbeddedObject FPhoto;
  TPxVCardEmbeddedObject FLogo;
  TPxVCardEmbeddedObject FSound;
  TPxVCardEmbeddedObject FKey;
  TDateTime FBirthDay = 0;
  std::string FProductID;
  std::string FUniqueID;
  std::string FClassification;
  double FVCardVersion = 0;
  TStringList FAgents;
  std::int64_t FMaxEmbeddedObjectSize = 16 * 1024 * 1024;
  TStringList FRawForm;
};

namespace PxVCard {

/// YYYY-MM-DD, YYYYMMDD, YYYY-MM (day 1), YYYY (month and day 1), and without a year --MM-DD,
/// --MMDD, ---DD (month 1), --MM (day 1). The form must cover the whole text.
bool ParseISO8601Date(std::string_view text, TPxISO8601DateComps& date);
/// HH:MM:SS, HHMMSS, HH:MM, HHMM, HH, and without an hour -MM:SS, -MMSS, --SS, -MM; then a
/// fraction ("." or "," and 1 to 9 digits) of the last unit given, then a zone ("Z", or "+" or
/// "-" with HH:MM, HHMM or HH). The form must cover the whole text.
bool ParseISO8601Time(std::string_view text, TPxISO8601TimeComps& time);
/// A date, "T" and a time; both must be read.
bool ParseISO8601DateTime(std::string_view text, TPxISO8601DateComps& date,
                          TPxISO8601TimeComps& time);
/// With a "T": the date before it (when there is text before it) and the time after it;
/// without one: a date.
bool ParseISO8601DateAndOrTime(std::string_view text, TPxISO8601DateComps& date,
                               TPxISO8601TimeComps& time);
/// A date, "T" and a time, as ParseISO8601DateTime.
bool ParseISO8601DateTimeStamp(std::string_view text, TPxISO8601DateComps& date,
                               TPxISO8601TimeComps& time);
/// The date and time of a time stamp (its zone not applied), 0 when it cannot be read or is no
/// date the platform holds.
TDateTime ParseDateTimeStamp(std::string_view text);

}  // namespace PxVCard

}  // namespace Praxo
