// Listings of an IE-FTP mailbox gateway, whose entries are messages ("._IE" files): the long,
// short, file-name and library styles.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

// One message of the long style. Its three own fields come from the second, third and fourth words
// of the line; name, size and date go to the base class.
class TPxIEFTPGatewayLsLongListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
  const std::string& SenderAcct() const { return FSenderAcct; }
  void SetSenderAcct(std::string_view value) { FSenderAcct = value; }
  const std::string& SenderUserID() const { return FSenderUserID; }
  void SetSenderUserID(std::string_view value) { FSenderUserID = value; }
  const std::string& MClass() const { return FMClass; }
  void SetMClass(std::string_view value) { FMClass = value; }

 private:
  std::string FSenderAcct;
  std::string FSenderUserID;
  std::string FMClass;
};

// Adds no fields: a line of the short style holds nothing but the message's file name.
class TPxIEFTPGatewayLsShortListItem : public TPxMinimalFTPListItem {
 public:
  using TPxMinimalFTPListItem::TPxMinimalFTPListItem;
};

// Carries two names for one message: the "._IE" name in the base class's file name, and the name
// that follows it on the line.
class TPxIEFTPGatewayLsFileNameListItem : public TPxMinimalFTPListItem {
 public:
  using TPxMinimalFTPListItem::TPxMinimalFTPListItem;
  const std::string& OrigFileName() const { return FOrigFileName; }
  void SetOrigFileName(std::string_view value) { FOrigFileName = value; }

 private:
  // Held without its quotes, which the parser strips before storing it.
  std::string FOrigFileName;
};

// Adds the account to the owner and permission fields; the parser reads it from the word right
// after the owner.
class TPxIEFTPGatewayLSLibraryListItem : public TPxUnixPermFTPListItem {
 public:
  using TPxUnixPermFTPListItem::TPxUnixPermFTPListItem;
  const std::string& Account() const { return FAccount; }
  void SetAccount(std::string_view value) { FAccount = value; }

 private:
  std::string FAccount;
};

// Detection rests on the title line, so only IsHeader and the line parser are supplied here.
class TPxFTPLPIEFTPGatewayLSLong
    : public TPxFTPListParser<TPxFTPListBaseHeader, TPxIEFTPGatewayLsLongListItem,
                              "IE-FTPListStyleLong"> {
 public:
  bool IsHeader(std::string_view line) const override;

 protected:
  // Expects all seven columns and does not tolerate a shortened line, unlike the library style,
  // which reads missing words as empty ones.
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

// Overrides detection alone; the lines themselves are read by what it inherits from TPxFTPLPNList.
class TPxFTPLPIEFTPGatewayLSShort
    : public TPxFTPListParser<TPxFTPLPNList, TPxIEFTPGatewayLsShortListItem,
                              "IE-FTPListStyleShort"> {
 public:
  /// Every line a message file name.
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
};

class TPxFTPLPIEFTPGatewayLSFileName
    : public TPxFTPListParser<TPxFTPListBase, TPxIEFTPGatewayLsFileNameListItem,
                              "IE-FTPListStyleFileName"> {
 public:
  // Every line has to hold a message name and some further text; one line that does not rejects
  // the whole listing.
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

// Shares the title-line detection of the long style, but its lines mix a fixed-width access field
// with blank-separated words.
class TPxFTPLPIEFTPGatewayLSLibrary
    : public TPxFTPListParser<TPxFTPListBaseHeader, TPxIEFTPGatewayLSLibraryListItem,
                              "IE-FTPListStyleLibrary"> {
 public:
  bool IsHeader(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
