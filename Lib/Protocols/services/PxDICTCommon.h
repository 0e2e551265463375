// DICT (RFC 2229): the result model shared by the client and applications of the server:
// definitions, matches, databases and strategies.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/PxCollections.h"
#include "rtl/PxResString.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

namespace PxResourceStringsDICT {
inline constexpr TPxResourceString RSDICTInvalidParameter{
    "RSDICTInvalidParameter", "The DICT parameter holds a line break or NUL and cannot be sent"};
inline constexpr TPxResourceString RSDICTTextTooLarge{"RSDICTTextTooLarge",
                                                      "The DICT text exceeds %d bytes"};
inline constexpr TPxResourceString RSDICTTooManyItems{"RSDICTTooManyItems",
                                                      "The DICT answer holds more than %d items"};
}  // namespace PxResourceStringsDICT

PX_DECLARE_EXCEPTION(EPxDICTException, EPxException);
/// A value that cannot go into a command line.
PX_DECLARE_EXCEPTION(EPxDICTInvalidParameter, EPxDICTException);
/// An answer beyond the client's limits.
PX_DECLARE_EXCEPTION(EPxDICTLimitExceeded, EPxDICTException);

/// A name with its description (a database or a strategy of SHOW DB and SHOW STRAT).
class TPxGeneric : public TCollectionItem {
 public:
  explicit TPxGeneric(TCollection* collection = nullptr) noexcept : TCollectionItem(collection) {}

  const std::string& Name() const { return FName; }
  void SetName(std::string value) { FName = std::move(value); }
  const std::string& Desc() const { return FDesc; }
  void SetDesc(std::string value) { FDesc = std::move(value); }

  void Assign(const TPersistent& source) override;

 private:
  std::string FName;
  std::string FDesc;
};

/// A database: its name and description.
class TPxDBInfo : public TPxGeneric {
 public:
  using TPxGeneric::TPxGeneric;
};

/// A matching strategy: its name and description.
class TPxStrategy : public TPxGeneric {
 public:
  using TPxGeneric::TPxGeneric;
};

class TPxDBList : public TTypedCollection<TPxDBInfo> {};
class TPxStrategyList : public TTypedCollection<TPxStrategy> {};

/// One match: the database it was found in and the word.
class TPxMatchItem : public TCollectionItem {
 public:
  explicit TPxMatchItem(TCollection* collection = nullptr) noexcept
      : TCollectionItem(collection) {}

  const std::string& DB() const { return FDB; }
  void SetDB(std::string value) { FDB = std::move(value); }
  const std::string& Word() const { return FWord; }
  void SetWord(std::string value) { FWord = std::move(value); }

  void Assign(const TPersistent& source) override;

 private:
  std::string FDB;
  std::string FWord;
};

class TPxMatchList : public TTypedCollection<TPxMatchItem> {};

/// One definition: the word, its text and the database it came from (owned, in no collection).
class TPxDefinition : public TCollectionItem {
 public:
  explicit TPxDefinition(TCollection* collection = nullptr);
  ~TPxDefinition() override;

  const std::string& Word() const { return FWord; }
  void SetWord(std::string value) { FWord = std::move(value); }
  TStrings& Definition() { return FDefinition; }
  const TStrings& Definition() const { return FDefinition; }
  /// Copies the lines.
  void SetDefinition(const TStrings& value) { FDefinition.Assign(value); }
  TPxDBInfo& DB() { return *FDB; }
  const TPxDBInfo& DB() const { return *FDB; }
  /// Copies the name and description.
  void SetDB(const TPxDBInfo& value) { FDB->Assign(value); }

  void Assign(const TPersistent& source) override;

 private:
  std::string FWord;
  TStringList FDefinition;
  std::unique_ptr<TPxDBInfo> FDB;
};

class TPxDefinitions : public TTypedCollection<TPxDefinition> {};

namespace PxDICTCommon {

/// A command parameter in RFC 2229 form: the text itself when it is an atom (not empty, no
/// blank, control character, quote or backslash), otherwise a quoted string with quotes and
/// backslashes escaped by a backslash. Raises EPxDICTInvalidParameter for CR, LF or NUL, which
/// would end the command line.
std::string QuoteParam(std::string_view text);

/// Splits a command's parameter text into RFC 2229 atoms and quoted strings (quotes removed,
/// backslash escapes undone; single quotes as well as double quotes), at most maxParams of
/// them; blanks and tabs separate them. Never raises: an unclosed quote runs to the end.
void ParseParams(std::string_view text, TStrings& params, std::size_t maxParams = 64);

/// The text between the first two double quotes at or after from (empty when there are not
/// two); next is set just past the closing quote (the text's end when there is none).
std::string QuotedAt(std::string_view text, std::size_t from, std::size_t* next = nullptr);

}  // namespace PxDICTCommon

}  // namespace Praxo
