// The listing parsers' frame: the parser bases, the registry that sniffs a listing with the
// parsers in registration order (the first that accepts wins), and the two parsers of this
// unit: NLST name lists and MLSD/MLST fact lines (RFC 3659).
//
// Parsers hold no state: each parser class has one shared instance (PxFTPListParserOf<T>()),
// whose const virtual operations stand for the class methods, and the registry holds those
// instances. The FTP client uses the registry only; it never names a parser of ftp/listing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/ftp/PxFTPList.h"
#include "Protocols/ftp/PxFTPListTypes.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxFTPListParseError, EPxException);

class TPxFTPListBase {
 public:
  virtual ~TPxFTPListBase() = default;

  /// The item for one line, added to the collection (here a plain TPxFTPListItem).
  virtual TPxFTPListItem* MakeNewItem(TPxFTPListItems& dir) const;
  /// Fills the item from its Data; path is the directory a recursive listing names (empty
  /// outside one).
  bool ParseLine(TPxFTPListItem& item, std::string_view path = {}) const {
    return ParseLineImpl(item, path);
  }
  /// The parser's identifier (empty here).
  virtual std::string GetIdent() const;
  /// Whether the parser takes the listing: sysDescript is the SYST reply text, details whether
  /// a detailed listing (LIST) rather than names (NLST) was asked for. False here.
  virtual bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                            bool details) const;
  /// An item for every non-empty line (ParseLine's result ignored); true.
  virtual bool ParseListing(const TStrings& listing, TPxFTPListItems& dir) const;

 protected:
  virtual bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const;
};

/// What the registry holds: a parser class, as its shared instance.
using TPxFTPListParseClass = const TPxFTPListBase*;

/// The shared instance of a parser class.
template <class T>
const T& PxFTPListParserOf() {
  static const T instance;
  return instance;
}

namespace detail {

/// A parser's ident as a template argument: the text of a string literal.
template <std::size_t N>
struct TPxFTPListIdent {
  // Implicit, so that a parser names its ident as a plain literal.
  constexpr TPxFTPListIdent(const char (&text)[N]) { std::copy_n(text, N, Text); }
  char Text[N];
};

}  // namespace detail

/// What every parser class declares alike: it derives from TBase, its lines become items of
/// class TItem, and Ident is its name in the registry. A parser class states only the tests
/// and the line reader that are its own.
template <class TBase, class TItem, detail::TPxFTPListIdent Ident>
class TPxFTPListParser : public TBase {
 public:
  TPxFTPListItem* MakeNewItem(TPxFTPListItems& dir) const override { return dir.Add<TItem>(); }
  std::string GetIdent() const override { return std::string(Ident.Text, sizeof Ident.Text - 1); }
};

/// Listings with header and footer lines.
class TPxFTPListBaseHeader : public TPxFTPListBase {
 public:
  virtual bool IsHeader(std::string_view line) const;
  virtual bool IsFooter(std::string_view line) const;
  /// IsHeader of the first line that is neither white space nor a rule line.
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  /// Header, blank and rule lines skipped at the top; then an item for each line that is not
  /// blank, a rule line or a footer.
  bool ParseListing(const TStrings& listing, TPxFTPListItems& dir) const override;
};

/// Listings whose header is optional: CheckListingAlt decides when the header test fails.
class TPxFTPListBaseHeaderOpt : public TPxFTPListBaseHeader {
 public:
  virtual bool CheckListingAlt(const TStrings& listing, std::string_view sysDescript,
                               bool details) const;
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
};

/// Parsers whose items carry an owner.
class TPxFTPLineOwnedList : public TPxFTPListBase {
 public:
  TPxFTPListItem* MakeNewItem(TPxFTPListItems& dir) const override;
};

/// DOS-style parsers.
class TPxFTPLPBaseDOS : public TPxFTPListBase {
 public:
  /// Not empty and only 'R', 'A', 'S' and 'H'.
  virtual bool IsValidAttr(std::string_view text) const;
};

/// Name lists (NLST): each line is a name.
class TPxFTPLPNList : public TPxFTPListBase {
 public:
  std::string GetIdent() const override;
  /// Any listing that is not a detailed one.
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

/// MLSD and MLST fact lines; chosen by its ident only.
class TPxFTPLPMList : public TPxFTPListBase {
 public:
  TPxFTPListItem* MakeNewItem(TPxFTPListItems& dir) const override;
  std::string GetIdent() const override;
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

/// The registry of parser classes in registration order.
class TPxFTPRegParseList {
 public:
  void Add(TPxFTPListParseClass parser);
  void Remove(TPxFTPListParseClass parser);

  /// The idents of every class but NLST and MLST, in order.
  void EnumFTPListParsers(TStrings& data) const;
  /// Parses with the class of that ident (exactly); true and no items when none has it.
  bool ParseListing(const TStrings& listing, TPxFTPListItems& dir,
                    std::string_view formatID) const;
  /// The ident of the first class that takes the listing; empty when none does.
  std::string CheckListing(const TStrings& listing, std::string_view sysDescript,
                           bool details) const;
  bool CheckListParse(const TStrings& listing, TPxFTPListItems& dir, std::string& format,
                      std::string_view sysDescript, bool details) const;
  /// The FTP client's entry point: sniffs and parses; raises EPxFTPListParseError for a
  /// detailed listing while only NLST and MLST are registered.
  bool CheckListParseCapa(const TStrings& listing, TPxFTPListItems& dir, std::string& format,
                          TPxFTPListParseClass& parserClass, std::string_view sysDescript,
                          bool details) const;
  TPxFTPListParseClass FindParserByIdent(std::string_view ident) const;
  TPxFTPListParseClass FindParserByListing(const TStrings& listing, std::string_view sysDescript,
                                           bool details) const;
  std::vector<TPxFTPListParseClass> Parsers() const;

 private:
  std::vector<TPxFTPListParseClass> FParsers;
};

namespace PxFTPListParseBase {

/// The one registry (NLST and MLST registered first); lookups run the package start-up first,
/// which registers the parsers of ftp/listing in their order.
TPxFTPRegParseList& Registry();

void RegisterFTPListParser(TPxFTPListParseClass parser);
void UnregisterFTPListParser(TPxFTPListParseClass parser);
bool ParseListing(const TStrings& listing, TPxFTPListItems& dir, std::string_view formatID);
std::string CheckListing(const TStrings& listing, std::string_view sysDescript = {},
                         bool details = true);
bool CheckListParse(const TStrings& listing, TPxFTPListItems& dir, std::string& format,
                    std::string_view sysDescript = {}, bool details = true);
bool CheckListParseCapa(const TStrings& listing, TPxFTPListItems& dir, std::string& format,
                        TPxFTPListParseClass& parserClass, std::string_view sysDescript = {},
                        bool details = true);
void EnumFTPListParsers(TStrings& data);

}  // namespace PxFTPListParseBase

}  // namespace Praxo
