/*
 * Copies result items by value and converts parameters between plain text and their form in a
 * command line. QuoteParam writes what the client sends, ParseParams takes such text apart for the
 * server, and QuotedAt picks quoted fields out of reply lines.
 */
#include "Protocols/services/PxDICTCommon.h"

#include "Protocols/support/PxGlobalProtocolsText.h"

namespace Praxo {

// The cast also accepts derived classes, so a database entry can take its values from a strategy
// entry. Other sources go to the inherited Assign.
void TPxGeneric::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TPxGeneric*>(&source)) {
    FName = other->FName;
    FDesc = other->FDesc;
    return;
  }
  TCollectionItem::Assign(source);
}

void TPxMatchItem::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TPxMatchItem*>(&source)) {
    FDB = other->FDB;
    FWord = other->FWord;
    return;
  }
  TCollectionItem::Assign(source);
}

// FDB is created here and never replaced, which is why DB() and Assign dereference it without a
// check.
TPxDefinition::TPxDefinition(TCollection* collection)
    : TCollectionItem(collection), FDB(std::make_unique<TPxDBInfo>()) {}

TPxDefinition::~TPxDefinition() = default;

void TPxDefinition::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TPxDefinition*>(&source)) {
    FWord = other->FWord;
    FDefinition.Assign(other->FDefinition);
    FDB->Assign(*other->FDB);
    return;
  }
  TCollectionItem::Assign(source);
}

namespace PxDICTCommon {

namespace {

// RFC 2229 2.2: an atom holds no blank, control character, quote or backslash.
bool IsAtomChar(unsigned char c) {
  // The unsigned type matters: bytes of UTF-8 text from 0x80 up compare above the blank and count
  // as atom characters.
  return c > ' ' && c != 0x7f && c != '"' && c != '\'' && c != '\\';
}

}  // namespace

std::string QuoteParam(std::string_view text) {
  if (PxGlobalProtocols::HasLineBreakOrNul(text))
    throw EPxDICTInvalidParameter(LoadResString(PxResourceStringsDICT::RSDICTInvalidParameter));
  // Empty text must be sent as "" because otherwise the parameters after it would move up one
  // place.
  bool atom = !text.empty();
  for (char c : text)
    if (!IsAtomChar(static_cast<unsigned char>(c))) {
      atom = false;
      break;
    }
  if (atom) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    // For example, a"b goes out as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

void ParseParams(std::string_view text, TStrings& params, std::size_t maxParams) {
  std::size_t at = 0;
  // Once maxParams is reached, the remaining text is ignored.
  while (static_cast<std::size_t>(params.Count()) < maxParams) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size()) break;
    std::string word;
    // A parameter may join atoms and quoted pieces ("a"b is ab), as RFC 2229's examples allow.
    while (at < text.size() && text[at] != ' ' && text[at] != '\t') {
      const char c = text[at];
      if (c == '"' || c == '\'') {
        ++at;
        while (at < text.size() && text[at] != c) {
          // The character after a backslash is taken literally, so an escaped quote does not end
          // the piece. A backslash at the very end is kept.
          if (text[at] == '\\' && at + 1 < text.size()) ++at;
          word += text[at++];
        }
        if (at < text.size()) ++at;  // the closing quote
      } else {
        if (c == '\\' && at + 1 < text.size()) ++at;
        word += text[at++];
      }
    }
    params.Add(word);
  }
}

// In wn "WordNet" searched from 2, the quotes are at 3 and 11: the result has 11 - 3 - 1 = 7
// characters and next becomes 12.
std::string QuotedAt(std::string_view text, std::size_t from, std::size_t* next) {
  const std::size_t open = text.find('"', from);
  const std::size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
  if (close == std::string_view::npos) {
    if (next) *next = text.size();
    return {};
  }
  if (next) *next = close + 1;
  return std::string(text.substr(open + 1, close - open - 1));
}

}  // namespace PxDICTCommon

}  // namespace Praxo
