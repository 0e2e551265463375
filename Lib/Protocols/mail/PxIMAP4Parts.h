// What the IMAP4 client reads out of FETCH and SEARCH responses (RFC 3501 7.2.5, 7.4.2): the
// line structure of one FETCH line, envelopes, body structures as a flat list of numbered parts,
// and the search result; the search criteria the client writes.
//
// Envelopes and body structures are read as the server wrote them: a quoted string is unescaped
// once, a literal is one whole string, NIL is NIL in any case, and lists nest at most
// MaxNesting deep (a deeper or unbalanced structure raises EPxReplyIMAP4Error), so that no
// quote, parenthesis or literal inside a subject or a name shifts the fields after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/mail/PxReplyIMAP4.h"
#include "Protocols/message/PxMailBox.h"
#include "Protocols/message/PxMessage.h"
#include "rtl/PxCollections.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStrings.h"

namespace Praxo {

class TPxMessageParts;

/// One FETCH line taken apart (overwritten by every parse).
struct TPxIMAPLineStruct {
  bool HasStar = false;        ///< the line began with "*"
  std::string MessageNumber;   ///< the message sequence number, when present
  std::string Command;         ///< the response word (FETCH ...)
  std::string UID;             ///< value of the UID item
  TPxMessageFlagsSet Flags;    ///< system flags of the FLAGS item
  std::string FlagsStr;        ///< the FLAGS item's contents without parentheses
  bool Complete = true;        ///< the item list was closed by ")" on this line
  std::int64_t ByteCount = -1; ///< size of the literal announced at the end, -1 when none
  std::string IMAPFunction;    ///< the data item found (BODY[TEXT], RFC822.SIZE ...)
  std::string IMAPValue;       ///< the token following that item
  std::string GmailMsgID;      ///< X-GM-MSGID
  std::string GmailThreadID;   ///< X-GM-THRID
  std::string GmailLabels;     ///< X-GM-LABELS, decoded from modified UTF-7

  void Clear();
};

/// One part of a body structure, with its IMAP section number.
class TPxImapMessagePart : public TCollectionItem {
 public:
  explicit TPxImapMessagePart(TCollection* collection = nullptr) : TCollectionItem(collection) {}
  void Assign(const TPersistent& source) override;

  std::string BodyType;        ///< media type; for a multipart its subtype in lower case
  std::string BodySubType;     ///< media subtype of a single part
  std::string FileName;        ///< NAME or FILENAME parameter, header-decoded
  std::string Description;     ///< first value of the disposition (quoted as written)
  TPxMessageEncoding Encoding = TPxMessageEncoding::meDefault;
  std::string CharSet;
  std::string ContentTransferEncoding;  ///< "binhex40" for application/mac-binhex40
  std::int64_t Size = 0;
  std::string UnparsedEntry;   ///< the part's whole structure text
  std::string Boundary;        ///< not set by the parser
  int ParentPart = -1;         ///< collection index of the enclosing multipart, -1 at the top
  std::string ImapPartNumber;  ///< "" for a top-level multipart, "1" for a single-part message
};

/// The parts of one body structure, a multipart before its children, depth first.
class TPxImapMessageParts : public TTypedCollection<TPxImapMessagePart, TOwnedCollection> {
 public:
  explicit TPxImapMessageParts(TPersistent* owner = nullptr)
      : TTypedCollection<TPxImapMessagePart, TOwnedCollection>(owner) {}
};

/// The search keys, in the order of PxIMAP4Parts::SearchKeyWords.
enum class TPxIMAP4SearchKey {
  skAll, skAnswered, skBcc, skBefore, skBody, skCc, skDeleted, skDraft, skFlagged, skFrom,
  skHeader, skKeyword, skLarger, skNew, skNot, skOld, skOn, skOr, skRecent, skSeen,
  skSentBefore, skSentOn, skSentSince, skSince, skSmaller, skSubject, skText, skTo, skUID,
  skUnanswered, skUndeleted, skUndraft, skUnflagged, skUnKeyWord, skUnseen, skGmailRaw,
  skGmailMsgID, skGmailThreadID, skGmailLabels
};

/// One search criterion.
struct TPxIMAP4SearchRec {
  TDateTime Date = 0;
  std::int64_t Size = 0;
  std::string Text;
  TPxIMAP4SearchKey SearchKey = TPxIMAP4SearchKey::skAll;
  std::string FieldName;  ///< the header name of skHeader
};
using TPxIMAP4SearchRecArray = std::vector<TPxIMAP4SearchRec>;
using TPxIMAP4SearchKeyArray = std::vector<TPxIMAP4SearchKey>;

namespace PxIMAP4Parts {

/// Deepest nesting of lists an envelope or body structure may have.
inline constexpr int MaxNesting = 100;

inline constexpr std::string_view SearchKeyWords[] = {
    "ALL", "ANSWERED", "BCC", "BEFORE", "BODY", "CC", "DELETED", "DRAFT", "FLAGGED", "FROM",
    "HEADER", "KEYWORD", "LARGER", "NEW", "NOT", "OLD", "ON", "OR", "RECENT", "SEEN",
    "SENTBEFORE", "SENTON", "SENTSINCE", "SINCE", "SMALLER", "SUBJECT", "TEXT", "TO", "UID",
    "UNANSWERED", "UNDELETED", "UNDRAFT", "UNFLAGGED", "UNKEYWORD", "UNSEEN", "X-GM-RAW",
    "X-GM-MSGID", "X-GM-THRID", "X-GM-LABELS"};

/// The fetch data-item words of the client, in table order.
inline constexpr std::string_view FetchDataItems[] = {
    "ALL", "BODY", "BODY[%s]<%s>", "BODY.PEEK[]", "BODYSTRUCTURE", "ENVELOPE", "FAST", "FLAGS",
    "FULL", "INTERNALDATE", "RFC822", "RFC822.HEADER", "RFC822.SIZE", "RFC822.TEXT", "HEADER",
    "UID", "X-GM-MSGID", "X-GM-THRID", "X-GM-LABELS"};

/// One value of a response: NIL, an atom (numbers included), a string (quoted or literal,
/// unescaped once) or a list.
struct TPxIMAPValue {
  enum class TKind { Nil, Atom, String, List };
  TKind Kind = TKind::Nil;
  std::string Text;                  ///< the atom or the string
  std::vector<TPxIMAPValue> Items;   ///< the list's values
  std::size_t RawBegin = 0;          ///< where the value stands in the parsed text
  std::size_t RawEnd = 0;            ///< (for a list: inside its parentheses)

  bool IsNil() const noexcept { return Kind == TKind::Nil; }
  bool IsList() const noexcept { return Kind == TKind::List; }
  /// An atom or a string.
  bool IsText() const noexcept { return Kind == TKind::Atom || Kind == TKind::String; }
};

/// The values of the text (the inside of a list). A "{n}" literal followed by its line break
/// and n bytes is one string. Unbalanced parentheses, an unterminated string, a literal cut
/// short or lists nested deeper than MaxNesting raise EPxReplyIMAP4Error.
std::vector<TPxIMAPValue> ParseValues(std::string_view text);

/// The raw text of the value of item (for example ENVELOPE) in a FETCH data line
/// ("12 FETCH (UID 7 ENVELOPE (...))"): for a list its inside, else the value as written; false
/// when the line holds no such item.
bool FindFetchItem(std::string_view line, std::string_view item, std::string& raw);

/// The FETCH line parser: see TPxIMAP4::ParseLastCmdResult.
bool ParseLastCmdResult(TPxIMAPLineStruct& ls, std::string_view line,
                        std::string_view expectedResponse,
                        const std::vector<std::string>& expectedItems);
/// UID and FLAGS of the text that follows a literal in a FETCH line ("UID 5 FLAGS (\Seen))").
void ParseLastCmdResultButAppendInfo(TPxIMAPLineStruct& ls, std::string_view text);

/// Fills the message's date, subject, addresses, In-Reply-To and Message-ID from the inside of
/// an ENVELOPE list as the server wrote it.
void ParseEnvelopeResult(TPxMessage& message, std::string_view text);

/// The body structure (the inside of the BODYSTRUCTURE list) as parts: into imapParts and/or
/// messageParts (memory attachments), whichever is given.
void ParseBodyStructureResult(std::string_view text, TPxMessageParts* messageParts,
                              TPxImapMessageParts* imapParts);
/// One part (the inside of its list) into part; index is its place below parent (1, 2, ...).
void ParseImapPart(std::string_view text, TPxImapMessageParts& parts, int index,
                   TPxImapMessagePart* parent, TPxImapMessagePart& part);
void ParseMessagePart(std::string_view text, TPxMessageParts& parts, int index,
                      TPxMessagePart* parent, TPxMessagePart& part);
/// A single (non-multipart) part into a message part, an IMAP part, or both.
void ParseBodyStructurePart(std::string_view text, TPxMessagePart* messagePart,
                            TPxImapMessagePart* imapPart);

/// The structure tokenizer: quoted strings (unescaped), groups (their inside, unescaped), NIL
/// words and numbers; everything else is skipped.
void ParseIntoParts(std::string_view text, TStrings& list);
/// "; NAME=\"value\"" for each pair of quoted strings of the text; empty for NIL or an odd count.
std::string ParseBodyStructureSectionAsEquates(std::string_view text);
/// The first quoted word without its quotes, followed by the parameters of its "(...)" group.
std::string ParseBodyStructureSectionAsEquates2(std::string_view text);
/// Every stretch from a double quote through the next, quotes included.
void BreakApartParamsInQuotes(std::string_view text, TStrings& list);
/// After leading blanks: a quoted stretch (without its quotes when stripQuotes) or a word.
std::string GetNextQuotedParam(std::string_view text, bool stripQuotes);
/// The trimmed text up to its first blank; empty when it holds none.
std::string GetNextWord(std::string_view text);
/// The tokens of the line that begin with "(" or whose first word is "text", "image" or
/// "application" in double quotes.
void ParseTheLine(std::string_view line, TStrings& list);

/// SEARCH numbers of the first line into mailBox.SearchResult (emptied first).
void ParseSearchResult(TPxMailBox& mailBox, const TStrings& lines);

}  // namespace PxIMAP4Parts

}  // namespace Praxo
