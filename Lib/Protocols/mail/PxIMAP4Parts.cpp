/*
 * Turns the text of IMAP server replies into message structures. A recursive reader first builds a
 * tree of values (lists, strings, atoms and NIL) with offsets into the source text; the fetch,
 * envelope and body structure parsers then pick their data out of that tree, and malformed text
 * there raises EPxReplyIMAP4Error. The reply line parser works on flat tokens instead and fills a
 * line record, to which a second call can add the UID and flags that come after a literal. The
 * helpers near the end scan plain text and answer bad input with an empty or shortened result
 * instead of an exception.
 */
#include "Protocols/mail/PxIMAP4Parts.h"

#include <algorithm>

#include "Protocols/mail/PxIMAP4.h"
#include "Protocols/mail/PxIMAP4Text.h"
#include "Protocols/mail/PxResourceStringsMail.h"
#include "Protocols/message/PxAttachmentMemory.h"
#include "Protocols/message/PxCoderHeader.h"
#include "Protocols/message/PxMessageParts.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxResourceStringsMail;
using PxIMAP4Parts::TPxIMAPValue;
using TKind = TPxIMAPValue::TKind;

// Assigning a default-constructed value resets each field to its initial value, so a field added
// to the struct needs no extra line here.
void TPxIMAPLineStruct::Clear() {
  *this = TPxIMAPLineStruct();
}

// Only a source of the same class is copied field by field; any other goes to the base class.
// ParentPart is copied as a plain index, so it points at the right parent only in a collection
// with the same order.
void TPxImapMessagePart::Assign(const TPersistent& source) {
  if (const auto* part = dynamic_cast<const TPxImapMessagePart*>(&source)) {
    BodyType = part->BodyType;
    BodySubType = part->BodySubType;
    FileName = part->FileName;
    Description = part->Description;
    Encoding = part->Encoding;
    CharSet = part->CharSet;
    ContentTransferEncoding = part->ContentTransferEncoding;
    Size = part->Size;
    UnparsedEntry = part->UnparsedEntry;
    Boundary = part->Boundary;
    ParentPart = part->ParentPart;
    ImapPartNumber = part->ImapPartNumber;
    return;
  }
  TCollectionItem::Assign(source);
}

namespace {

// Callers rely on this not returning: the code after a call reads positions that the failed check
// has just ruled out.
[[noreturn]] void Malformed(std::string_view why) {
  throw EPxReplyIMAP4Error(
      PraxoFormat(LoadResString(RSIMAP4MalformedStructure), {std::string(why)}));
}

// Empty text is not a number, and neither is one with a sign. The size is not limited, so callers
// check the range themselves.
bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The reader of IMAP values over one text.
class TValueReader {
 public:
  // The reader holds a view only, so the text must outlive it.
  explicit TValueReader(std::string_view text) : FText(text) {}

  // The top-level sequence stops at the end or at a ")". No list is open at depth 0, so text left
  // over means a stray ")": "a) b" raises.
  std::vector<TPxIMAPValue> ReadAll() {
    std::vector<TPxIMAPValue> values;
    ReadSequence(values, 0);
    if (FPos < FText.size()) Malformed("unbalanced parentheses");
    return values;
  }

 private:
  void SkipBlanks() {
    while (FPos < FText.size() &&
           (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\r' ||
            FText[FPos] == '\n'))
      ++FPos;
  }

  // Values up to a ")" (which is left for the caller) or the end.
  void ReadSequence(std::vector<TPxIMAPValue>& values, int depth) {
    for (;;) {
      SkipBlanks();
      if (FPos >= FText.size() || FText[FPos] == ')') return;
      values.push_back(ReadValue(depth));
    }
  }

  // Expects FPos on a character that is neither a blank nor ")", which ReadSequence has checked.
  // On return FPos is just past the value, so the loop there always moves on.
  TPxIMAPValue ReadValue(int depth) {
    TPxIMAPValue value;
    value.RawBegin = FPos;
    const char c = FText[FPos];
    if (c == '(') {
      // Each nested list costs one more round of mutual recursion, so this limit bounds the stack.
      // It also bounds the part fillers, which recurse once for each level of the tree.
      if (depth + 1 > PxIMAP4Parts::MaxNesting) Malformed("lists nested too deep");
      ++FPos;
      value.Kind = TKind::List;
      // The raw range of a list leaves out its parentheses, while that of a string includes its
      // quotes. For the text ("a" b) the range is 1 to 6, which is "a" b.
      value.RawBegin = FPos;
      ReadSequence(value.Items, depth + 1);
      // ReadSequence returns both at a ")" and at the end of the text; here the end means that the
      // list was not closed.
      if (FPos >= FText.size()) Malformed("unbalanced parentheses");
      value.RawEnd = FPos;
      ++FPos;  // ")"
      return value;
    }
    if (c == '"') {
      value.Kind = TKind::String;
      ++FPos;
      for (;;) {
        if (FPos >= FText.size()) Malformed("unterminated quoted string");
        const char d = FText[FPos++];
        if (d == '"') break;
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // string.
        if (d == '\\') {
          if (FPos >= FText.size()) Malformed("unterminated quoted string");
          value.Text += FText[FPos++];
        } else {
          value.Text += d;
        }
      }
      value.RawEnd = FPos;
      return value;
    }
    if (c == '{') {
      // A literal: "{n}" (or "{n+}"), its line break, then n bytes.
      const std::size_t close = FText.find('}', FPos);
      // Without a "}" the count stays empty, AllDigits refuses it and close is not used. Braces
      // around anything but digits are not an error either: they are read as an atom below.
      std::string_view count =
          close == std::string_view::npos ? std::string_view() : FText.substr(FPos + 1, close - FPos - 1);
      if (!count.empty() && count.back() == '+') count.remove_suffix(1);
      if (AllDigits(count)) {
        std::size_t at = close + 1;
        // CR and LF are each optional, so CRLF and a bare LF both work. At most one of each is
        // skipped, because further ones already belong to the counted bytes.
        if (at < FText.size() && FText[at] == '\r') ++at;
        if (at < FText.size() && FText[at] == '\n') ++at;
        std::uint64_t n = 0;
        // With at most 18 digits the sum below cannot overflow 64 bits. Leading zeros count
        // towards the limit.
        if (count.size() > 18) Malformed("literal cut short");
        for (char d : count) n = n * 10 + static_cast<std::uint64_t>(d - '0');
        // Comparing with the bytes that are left avoids an overflow in at + n. For "{3}", CRLF,
        // "abc", at is 5 and the size is 8, so 3 bytes are left and the literal just fits.
        if (n > FText.size() - at) Malformed("literal cut short");
        value.Kind = TKind::String;
        value.Text.assign(FText.substr(at, static_cast<std::size_t>(n)));
        FPos = at + static_cast<std::size_t>(n);
        value.RawEnd = FPos;
        return value;
      }
    }
    if (c == '"' || c == ')') Malformed("unexpected character");
    // An atom, up to a blank, a parenthesis or a quote; a "[...]" section belongs to it.
    int brackets = 0;
    // Inside brackets, blanks, parentheses and quotes do not end the atom, so BODY[HEADER.FIELDS
    // (SUBJECT)] stays one value. An unclosed "[" takes everything up to the end of the text.
    while (FPos < FText.size()) {
      const char d = FText[FPos];
      if (d == '[') {
        ++brackets;
      } else if (d == ']') {
        if (brackets > 0) --brackets;
      } else if (brackets == 0 &&
                 (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == '(' || d == ')' ||
                  d == '"')) {
        break;
      }
      ++FPos;
    }
    if (FPos == value.RawBegin) ++FPos;  // a lone character that opens nothing
    value.RawEnd = FPos;
    value.Text.assign(FText.substr(value.RawBegin, FPos - value.RawBegin));
    // Only the unquoted word becomes Nil; a quoted "NIL" was returned above as a String.
    value.Kind = TextIsSame(value.Text, "NIL") ? TKind::Nil : TKind::Atom;
    return value;
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

// The pointer leads into the vector and holds only while the vector is unchanged. Null for an
// index past the end lets callers treat short lists and absent values alike.
const TPxIMAPValue* At(const std::vector<TPxIMAPValue>& values, std::size_t index) {
  return index < values.size() ? &values[index] : nullptr;
}

// A missing value and one that is not text both give an empty string, so the caller cannot tell
// them from empty text.
std::string TextOf(const TPxIMAPValue* value) {
  return value && value->IsText() ? value->Text : std::string();
}

// The address of a four-field address list into item.
void ParseAddress(const TPxIMAPValue& address, TPxEMailAddressItem& item) {
  if (!address.IsList()) return;
  const auto& f = address.Items;
  // Field 1, the source route, is skipped. Mailbox must be set before host, because the host is
  // appended to the address already in item: "info" and "mail" give info@mail, and a NIL host
  // leaves "info" alone.
  if (const TPxIMAPValue* name = At(f, 0); name && name->IsText()) item.SetName(name->Text);
  if (const TPxIMAPValue* mailbox = At(f, 2); mailbox && mailbox->IsText())
    item.SetAddress(mailbox->Text);
  if (const TPxIMAPValue* host = At(f, 3); host && host->IsText())
    item.SetAddress(item.Address() + "@" + host->Text);
}

// Appends to list without clearing it. A missing or NIL value adds nothing, and entries that are
// not lists are passed over.
void ParseAddressList(const TPxIMAPValue* value, TPxEMailAddressList& list) {
  if (!value || !value->IsList()) return;
  for (const TPxIMAPValue& address : value->Items) {
    if (!address.IsList()) continue;
    ParseAddress(address, *list.Add());
  }
}

// The value of the parameter name in a parameter list ("CHARSET" "UTF-8" ...).
const TPxIMAPValue* Param(const TPxIMAPValue* params, std::string_view name) {
  if (!params || !params->IsList()) return nullptr;
  const auto& p = params->Items;
  // Names stand at even positions, so a value that happens to equal name is not taken for one. The
  // first match wins, and a last name without a value is ignored.
  for (std::size_t i = 0; i + 1 < p.size(); i += 2)
    if (p[i].IsText() && TextIsSame(p[i].Text, name)) return &p[i + 1];
  return nullptr;
}

// Quotes and backslashes are escaped, so a"b becomes "a\"b". Line breaks and null characters turn
// into blanks, which keeps the result on one header line.
std::string QuoteParamValue(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    out += c;
  }
  return out + "\"";
}

// What a single part's values give.
struct TSinglePart {
  // Params is kept ready to be appended to "type/subtype": each parameter starts with its own ";
  // ".
  std::string Type, SubType, CharSet, Encoding, FileName, Description, Params;
  std::int64_t Size = 0;
};

// Values are found by position, and missing ones leave the defaults, so a short body description
// and an extended one go through the same code. Only a bad size raises.
TSinglePart ReadSinglePart(const std::vector<TPxIMAPValue>& v) {
  TSinglePart part;
  part.Type = TextOf(At(v, 0));
  part.SubType = TextOf(At(v, 1));
  const TPxIMAPValue* params = At(v, 2);
  if (params && params->IsList()) {
    const auto& p = params->Items;
    // A pair enters Params only when both halves are text. ("CHARSET" "UTF-8") gives ;
    // CHARSET="UTF-8".
    for (std::size_t i = 0; i + 1 < p.size(); i += 2)
      if (p[i].IsText() && p[i + 1].IsText())
        part.Params += "; " + p[i].Text + "=" + QuoteParamValue(p[i + 1].Text);
  }
  part.CharSet = TextOf(Param(params, "CHARSET"));
  part.Encoding = TextOf(At(v, 5));
  // A missing, NIL or empty size leaves 0. A quoted number raises, as the size must be an atom,
  // and so does one that does not fit 64 bits.
  if (const TPxIMAPValue* size = At(v, 6); size && !size->IsNil() && !size->Text.empty()) {
    std::int64_t n = 0;
    if (size->Kind != TKind::Atom || !AllDigits(size->Text) || !TryStrToInt64(size->Text, n))
      Malformed("a part size that is no number");
    part.Size = n;
  }
  // The file name: the NAME parameter, else the FILENAME parameter of the disposition (the
  // list of a type and parameters after the size: position 8 of text parts, 7 of others).
  std::string name = TextOf(Param(params, "NAME"));
  if (name.empty()) {
    // The disposition is recognised by its shape, a text followed by a parameter list, as in
    // ("ATTACHMENT" ("FILENAME" "a.pdf")). That is why trying several positions works without
    // knowing the part type.
    for (std::size_t i = 7; i < v.size() && i <= 9 && name.empty(); ++i)
      if (v[i].IsList() && v[i].Items.size() >= 2 && v[i].Items[0].IsText())
        name = TextOf(Param(&v[i].Items[1], "FILENAME"));
  }
  if (name.size() > 1) name = PxCoderHeader::DecodeHeader(name);
  part.FileName = name;
  // The description: the first value of value 9 when it is there and not NIL, else of value 8;
  // a quoted first value keeps its quotes.
  const TPxIMAPValue* d = nullptr;
  if (v.size() > 9 && !v[9].IsNil())
    d = &v[9];
  else if (v.size() > 8 && !v[8].IsNil())
    d = &v[8];
  if (d) {
    // An empty list has no first value and leaves the description empty. From a list, "inline" is
    // stored with its quotes; a bare text is cut at its first blank, so "see below" gives see.
    const TPxIMAPValue* first = d->IsList() ? At(d->Items, 0) : d;
    if (first && first->Kind == TKind::String && d->IsList())
      part.Description = "\"" + first->Text + "\"";
    else if (first && first->IsText())
      part.Description = first->Text.substr(0, std::min(first->Text.find(' '), first->Text.size()));
  }
  // Comes last so that it replaces whatever encoding the server gave for such a part.
  if (TextIsSame(part.Type, "application") && TextIsSame(part.SubType, "mac-binhex40"))
    part.Encoding = "binhex40";
  return part;
}

// The root of a multipart has an empty number, so its second child would be ".2"; the leading dot
// is removed to give "2". Under "2", child 3 becomes "2.3".
std::string ChildNumber(const std::string& parentNumber, int index) {
  std::string number = parentNumber + "." + std::to_string(index);
  if (number.starts_with('.')) number.erase(0, 1);
  return number;
}

// text must be the very text the values were parsed from, since RawBegin and RawEnd count from its
// start.
std::string_view RawOf(std::string_view text, const TPxIMAPValue& value) {
  return TrimView(text.substr(value.RawBegin, value.RawEnd - value.RawBegin));
}

// top is the text the values were read from (their offsets point into it), text the part's own.
void FillImapPart(std::string_view top, std::string_view text, const std::vector<TPxIMAPValue>& v,
                  TPxImapMessageParts& parts, int index, TPxImapMessagePart* parent,
                  TPxImapMessagePart& part) {
  // part must already be in its collection, because its Index is what the children store as
  // ParentPart. It is also held by reference while children are added, so the collection must not
  // move its items.
  part.UnparsedEntry = TrimView(text);
  part.ParentPart = parent ? parent->Index() : -1;
  // A multipart starts with the list of its first child, a single part with the text of its type.
  const bool multipart = !v.empty() && v[0].IsList();
  if (parent) {
    part.Encoding = TPxMessageEncoding::meMIME;
    part.ImapPartNumber = ChildNumber(parent->ImapPartNumber, index);
  } else {
    part.Encoding = multipart ? TPxMessageEncoding::meMIME : TPxMessageEncoding::mePlainText;
    // A message with a single part is numbered "1". A multipart root stays empty so that its
    // children become "1", "2" and so on.
    part.ImapPartNumber = multipart ? "" : "1";
  }
  if (multipart) {
    std::size_t i = 0;
    // The children are the leading lists, and the first value that is not a list is the subtype.
    // (...)(...) "ALTERNATIVE" gives children 1 and 2 and the BodyType "alternative". Each child
    // is filled completely, with its own children, before the next one is added.
    for (int child = 1; i < v.size() && v[i].IsList(); ++i, ++child) {
      TPxImapMessagePart& sub = *parts.Add();
      FillImapPart(top, RawOf(top, v[i]), v[i].Items, parts, child, &part, sub);
    }
    part.BodyType = i < v.size() ? LowerCase(TextOf(&v[i])) : std::string();
    return;
  }
  const TSinglePart single = ReadSinglePart(v);
  part.BodyType = single.Type;
  part.BodySubType = single.SubType;
  part.FileName = single.FileName;
  part.Description = single.Description;
  part.CharSet = single.CharSet;
  part.ContentTransferEncoding = single.Encoding;
  part.Size = single.Size;
}

void FillMessagePart(const std::vector<TPxIMAPValue>& v, TPxMessageParts& parts,
                     TPxMessagePart* parent, TPxMessagePart& part) {
  // The same walk as FillImapPart, but without numbers or raw text. A multipart node gets only its
  // parent link; type, encoding and file name are set on single parts.
  part.SetParentPart(parent ? parent->Index() : -1);
  if (!v.empty() && v[0].IsList()) {
    for (std::size_t i = 0; i < v.size() && v[i].IsList(); ++i) {
      TPxMessagePart& sub = *TPxAttachmentMemory::Create(parts);
      FillMessagePart(v[i].Items, parts, &part, sub);
    }
    return;
  }
  const TSinglePart single = ReadSinglePart(v);
  // Params begins with "; " or is empty, so plain joining is enough: TEXT/PLAIN; CHARSET="UTF-8".
  part.SetContentType(single.Type + "/" + single.SubType + single.Params);
  part.SetContentTransfer(single.Encoding);
  part.SetFileName(single.FileName);
}

}  // namespace

namespace PxIMAP4Parts {

// Raises on unbalanced or cut-off text. Offsets in the result count from the start of text, so a
// caller that wants raw slices must keep that same view.
std::vector<TPxIMAPValue> ParseValues(std::string_view text) {
  return TValueReader(text).ReadAll();
}

// Gives the value that follows item in the first parenthesised list of line. From * 1 FETCH (UID 7
// FLAGS (\Seen)) the item FLAGS gives \Seen, without parentheses. When nothing is found, raw is
// left untouched.
bool FindFetchItem(std::string_view line, std::string_view item, std::string& raw) {
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos) return false;
  std::string_view inside = TrimView(line.substr(open + 1));
  // Removes only the ")" that closes the fetch list. If other text follows that parenthesis it
  // stays in place, and ParseValues raises because of it.
  if (inside.ends_with(')')) inside.remove_suffix(1);
  const std::vector<TPxIMAPValue> values = ParseValues(inside);
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    if (values[i].Kind != TKind::Atom || !TextIsSame(values[i].Text, item)) continue;
    const TPxIMAPValue& value = values[i + 1];
    if (value.IsList())
      raw.assign(inside.substr(value.RawBegin, value.RawEnd - value.RawBegin));
    else
      raw = value.Text;
    return true;
  }
  return false;
}

bool ParseLastCmdResult(TPxIMAPLineStruct& ls, std::string_view line,
                        std::string_view expectedResponse,
                        const std::vector<std::string>& expectedItems) {
  // A result of false can still leave ls partly filled, for example with the star and the message
  // number, so callers must not take filled fields as a sign of success.
  ls.Clear();
  std::string_view rest = TrimView(line);
  // Takes one word off the front of rest. Words are split at a single blank, so two blanks in a
  // row give an empty word.
  auto nextWord = [&rest]() -> std::string_view {
    const std::size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    return word;
  };
  if (rest.find(' ') == std::string_view::npos) return false;
  if (rest.starts_with("* ")) {
    ls.HasStar = true;
    nextWord();
    if (rest.find(' ') == std::string_view::npos) return false;
  }
  {
    const std::string_view word = rest.substr(0, rest.find(' '));
    // The number is optional: "* 12 FETCH ..." has one before the command, "* SEARCH 2 3" has not.
    if (AllDigits(word)) {
      ls.MessageNumber = word;
      nextWord();
      if (rest.find(' ') == std::string_view::npos) return false;
    }
  }
  const std::string_view command = rest.substr(0, rest.find(' '));
  // The comparison is exact, so the command must be spelled, case included, as in the table.
  if (std::find(std::begin(PxIMAP4::IMAP4Commands), std::end(PxIMAP4::IMAP4Commands), command) ==
      std::end(PxIMAP4::IMAP4Commands))
    return false;
  ls.Command = command;
  nextWord();
  // A mismatch does not stop the parsing; it only makes the result false. The caller can therefore
  // still read an unexpected reply from ls.
  const bool wordOk = expectedResponse.empty() || ls.Command == expectedResponse;
  // Without a list the rest of the line is the value, and expectedItems is not looked at.
  if (!rest.starts_with('(')) {
    ls.IMAPValue = rest;
    return wordOk;
  }
  rest.remove_prefix(1);
  // A line that does not end in ")" is taken as cut at a literal, whose data follows separately.
  ls.Complete = rest.ends_with(')');
  if (ls.Complete) rest.remove_suffix(1);
  TStringList tokens;
  PxIMAP4Text::ParseIntoBrackettedQuotedAndUnquotedParts(rest, tokens, false);
  if (tokens.Count() > 0) {
    const std::string& last = tokens[tokens.Count() - 1];
    // A last token such as {34} announces a literal of 34 bytes. {NIL} counts as 0, and any other
    // content that is no valid number as -1.
    if (last.size() >= 2 && last.front() == '{' && last.back() == '}') {
      const std::string inner = last.substr(1, last.size() - 2);
      std::int64_t count = 0;
      if (TextIsSame(inner, "NIL"))
        count = 0;
      else if (!AllDigits(inner) || !TryStrToInt64(inner, count))
        count = -1;
      ls.ByteCount = count;
      tokens.Delete(tokens.Count() - 1);
    }
  }
  // With the length token gone, the last token names the item whose data follows: from (UID 7
  // BODY[] {34} that is BODY[].
  if (!ls.Complete && tokens.Count() > 0) {
    ls.IMAPFunction = tokens[tokens.Count() - 1];
    tokens.Delete(tokens.Count() - 1);
  }
  bool matched = false;
  auto isExpected = [&](std::string_view word) {
    return std::find(expectedItems.begin(), expectedItems.end(), word) != expectedItems.end();
  };
  static constexpr std::string_view Pairs[] = {"UID", "FLAGS", "X-GM-MSGID", "X-GM-THRID",
                                               "X-GM-LABELS"};
  for (std::string_view word : Pairs) {
    int at = -1;
    for (int i = 0; i < tokens.Count(); ++i)
      if (TextIsSame(tokens[i], word)) {
        at = i;
        break;
      }
    if (at < 0 || at + 1 >= tokens.Count()) continue;
    // A copy is needed, because the token itself is deleted below.
    const std::string value = tokens[at + 1];
    if (word == "UID") {
      ls.UID = value;
    } else if (word == "FLAGS") {
      ls.FlagsStr = value;
      PxIMAP4Text::ParseMessageFlagString(value, ls.Flags);
    } else if (word == "X-GM-MSGID") {
      ls.GmailMsgID = value;
    } else if (word == "X-GM-THRID") {
      ls.GmailThreadID = value;
    } else {
      ls.GmailLabels = PxIMAP4Text::DoMUTFDecode(value);
    }
    // The value goes first, since deleting the name first would shift the value to at. Removing
    // known pairs leaves only the requested item in tokens for the steps below.
    tokens.Delete(at + 1);
    tokens.Delete(at);
    if (isExpected(word)) matched = true;
  }
  if (expectedItems.empty()) {
    // With nothing particular expected, the last two tokens left are taken as name and value.
    if (ls.Complete && tokens.Count() > 1) {
      ls.IMAPFunction = tokens[tokens.Count() - 2];
      ls.IMAPValue = tokens[tokens.Count() - 1];
    }
  } else if (!matched) {
    for (const std::string& item : expectedItems) {
      // On an incomplete line the item name has already moved from tokens to IMAPFunction, so it
      // is checked before the tokens are searched.
      if (TextIsSame(ls.IMAPFunction, item)) {
        matched = true;
        break;
      }
      for (int i = 0; i < tokens.Count() && !matched; ++i)
        if (TextIsSame(tokens[i], item)) {
          ls.IMAPFunction = tokens[i];
          if (i + 1 < tokens.Count()) ls.IMAPValue = tokens[i + 1];
          matched = true;
        }
      if (matched) break;
    }
  }
  return wordOk && (expectedItems.empty() || matched);
}

void ParseLastCmdResultButAppendInfo(TPxIMAPLineStruct& ls, std::string_view text) {
  // Expects the tail of a reply whose literal has been read, such as UID 7 FLAGS (\Seen)) with the
  // closing parenthesis of the fetch list. ls is not cleared, so what the first line gave is kept.
  std::string_view rest = TrimView(text);
  if (rest.starts_with(')')) rest = TrimView(rest.substr(1));
  if (rest.ends_with(')')) rest = TrimView(rest.substr(0, rest.size() - 1));
  TStringList tokens;
  PxIMAP4Text::ParseIntoBrackettedQuotedAndUnquotedParts(rest, tokens, false);
  for (int i = 0; i + 1 < tokens.Count(); ++i) {
    if (TextIsSame(tokens[i], "UID")) {
      ls.UID = tokens[i + 1];
      // Steps over the value, so that it is not itself taken for a name.
      ++i;
    } else if (TextIsSame(tokens[i], "FLAGS")) {
      ls.FlagsStr = tokens[i + 1];
      PxIMAP4Text::ParseMessageFlagString(ls.FlagsStr, ls.Flags);
      ++i;
    }
  }
}

void ParseEnvelopeResult(TPxMessage& message, std::string_view text) {
  // These resets come before the parse, so malformed text leaves the fields emptied here and not
  // values of an earlier message. The address lists must be cleared in any case, as
  // ParseAddressList only appends. text is the envelope without its outer parentheses.
  message.SetDate(0);
  message.SetSubject("");
  message.FromList().Clear();
  message.Sender().SetName("");
  message.Sender().SetAddress("");
  message.ReplyTo().Clear();
  message.Recipients().Clear();
  message.CCList().Clear();
  message.BccList().Clear();
  message.SetMsgId("");
  const std::vector<TPxIMAPValue> f = ParseValues(text);
  if (const TPxIMAPValue* date = At(f, 0); date && date->IsText())
    message.SetDate(PxGlobalProtocols::GMTToLocalDateTime(date->Text));
  if (const TPxIMAPValue* subject = At(f, 1); subject && subject->IsText())
    message.SetSubject(subject->Text);
  ParseAddressList(At(f, 2), message.FromList());
  if (const TPxIMAPValue* sender = At(f, 3); sender && sender->IsList()) {
    // Sender holds one address, so only the first entry is used.
    for (const TPxIMAPValue& address : sender->Items)
      if (address.IsList()) {
        ParseAddress(address, message.Sender());
        break;
      }
  }
  ParseAddressList(At(f, 4), message.ReplyTo());
  ParseAddressList(At(f, 5), message.Recipients());
  ParseAddressList(At(f, 6), message.CCList());
  ParseAddressList(At(f, 7), message.BccList());
  if (const TPxIMAPValue* inReplyTo = At(f, 8); inReplyTo && inReplyTo->IsText())
    message.SetInReplyTo(inReplyTo->Text);
  if (const TPxIMAPValue* id = At(f, 9); id && id->IsText()) {
    const std::string_view trimmed = TrimView(id->Text);
    // An id of blanks only leaves the empty one set above.
    if (!trimmed.empty()) message.SetMsgId(trimmed);
  }
}

void ParseBodyStructureResult(std::string_view text, TPxMessageParts* messageParts,
                              TPxImapMessageParts* imapParts) {
  // text comes without its outer parentheses, as FindFetchItem gives it; with them, the whole
  // would look like a multipart with one child. Both outputs are filled from this one parse, and
  // either may be null. Malformed text raises before a part is added, but a bad size found later
  // leaves the parts added so far.
  const std::vector<TPxIMAPValue> values = ParseValues(text);
  if (imapParts) FillImapPart(text, text, values, *imapParts, -1, nullptr, *imapParts->Add());
  if (messageParts)
    FillMessagePart(values, *messageParts, nullptr,
                    *TPxAttachmentMemory::Create(*messageParts));
}

void ParseImapPart(std::string_view text, TPxImapMessageParts& parts, int index,
                   TPxImapMessagePart* parent, TPxImapMessagePart& part) {
  // text serves as both the part's own text and the base of the offsets. index, counted from 1,
  // matters only with a parent, for the section number.
  FillImapPart(text, text, ParseValues(text), parts, index, parent, part);
}

void ParseMessagePart(std::string_view text, TPxMessageParts& parts, int /*index*/,
                      TPxMessagePart* parent, TPxMessagePart& part) {
  // The index is ignored, as message parts get no section number.
  FillMessagePart(ParseValues(text), parts, parent, part);
}

void ParseBodyStructurePart(std::string_view text, TPxMessagePart* messagePart,
                            TPxImapMessagePart* imapPart) {
  const std::vector<TPxIMAPValue> v = ParseValues(text);
  // Reads a single part only: no children are created, and parent link and part number stay as
  // they were.
  const TSinglePart single = ReadSinglePart(v);
  if (messagePart) {
    messagePart->SetContentType(single.Type + "/" + single.SubType + single.Params);
    messagePart->SetContentTransfer(single.Encoding);
    messagePart->SetFileName(single.FileName);
  }
  if (imapPart) {
    imapPart->UnparsedEntry = TrimView(text);
    imapPart->BodyType = single.Type;
    imapPart->BodySubType = single.SubType;
    imapPart->FileName = single.FileName;
    imapPart->Description = single.Description;
    imapPart->CharSet = single.CharSet;
    imapPart->ContentTransferEncoding = single.Encoding;
    imapPart->Size = single.Size;
  }
}

void ParseIntoParts(std::string_view text, TStrings& list) {
  // A flat scan of one level: "TEXT" (a b) NIL 12 gives TEXT, a b, NIL and 12. Outer quotes and
  // parentheses are dropped, and characters that start none of these forms are skipped. An
  // unclosed string or group ends the scan, keeping the pieces found before it.
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      // A backslash moves two characters on, so an escaped quote does not close the string. That
      // step can pass the end, which is why the check below uses >=.
      std::size_t j = i + 1;
      while (j < n && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      if (j >= n) return;  // an open string is dropped
      list.Add(PxIMAP4Text::IMAPUnescape(text.substr(i + 1, j - i - 1)));
      i = j + 1;
    } else if (c == '(') {
      int depth = 1;
      std::size_t j = i + 1;
      while (j < n && depth > 0) {
        // Quoted strings are skipped as a whole, so parentheses inside them do not change the
        // depth.
        if (text[j] == '"') {
          ++j;
          while (j < n && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
        } else if (text[j] == '(') {
          ++depth;
        } else if (text[j] == ')') {
          --depth;
          // Leaves j on the closing parenthesis, so the slice below excludes it.
          if (depth == 0) break;
        }
        ++j;
      }
      if (j >= n) return;
      list.Add(PxIMAP4Text::IMAPUnescape(text.substr(i + 1, j - i - 1)));
      i = j + 1;
    } else if (c == 'N' || c == 'n') {
      const std::size_t l = text.find('L', i);
      if (l == std::string_view::npos) return;
      list.Add(text.substr(i, l - i + 1));
      i = l + 1;
    } else if (c >= '0' && c <= '9') {
      std::size_t j = i;
      while (j < n && text[j] >= '0' && text[j] <= '9') ++j;
      list.Add(text.substr(i, j - i));
      i = j;
    } else {
      ++i;
    }
  }
}

void BreakApartParamsInQuotes(std::string_view text, TStrings& list) {
  // Each quote is paired with the next one, and a backslash has no special meaning. Pieces keep
  // their quotes, which the callers count on when they strip them; an unpaired last quote is
  // ignored.
  list.Clear();
  std::size_t at = text.find('"');
  while (at != std::string_view::npos) {
    const std::size_t close = text.find('"', at + 1);
    if (close == std::string_view::npos) break;
    list.Add(text.substr(at, close - at + 1));
    at = text.find('"', close + 1);
  }
}

std::string ParseBodyStructureSectionAsEquates(std::string_view text) {
  if (text.empty() || TextIsSame(text, "NIL")) return {};
  TStringList quoted;
  BreakApartParamsInQuotes(text, quoted);
  // Names and values must come in pairs; an odd number of strings gives an empty result.
  if (quoted.Count() < 2 || quoted.Count() % 2 != 0) return {};
  std::string out;
  for (int i = 0; i + 1 < quoted.Count(); i += 2) {
    // The name loses its quotes and the value keeps them: "CHARSET" "UTF-8" becomes ;
    // CHARSET="UTF-8".
    const std::string& name = quoted[i];
    out += "; " + name.substr(1, name.size() - 2) + "=" + quoted[i + 1];
  }
  return out;
}

std::string ParseBodyStructureSectionAsEquates2(std::string_view text) {
  if (text.empty() || TextIsSame(text, "NIL")) return {};
  TStringList pieces;
  std::size_t at = 0;
  // The <= gives a text that ends in a blank one last empty piece; after the final piece at is
  // size + 1, which ends the loop.
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    pieces.Add(text.substr(at, end - at));
    at = end + 1;
  }
  // The shortest useful form has three pieces: "attachment" ("FILENAME" "a.pdf") becomes
  // attachment; FILENAME="a.pdf". A form such as "inline" NIL has only two and gives an empty
  // result.
  if (pieces.Count() < 3) return {};
  const std::size_t open = text.find('(');
  std::string params;
  // The test open + 1 < size keeps size - open - 2 from wrapping below zero. That length also
  // drops the last character, expected to be the closing ")".
  if (open != std::string_view::npos && open + 1 < text.size())
    params = ParseBodyStructureSectionAsEquates(text.substr(open + 1, text.size() - open - 2));
  const std::string& first = pieces[0];
  return (first.size() >= 2 ? first.substr(1, first.size() - 2) : std::string()) + params;
}

std::string GetNextQuotedParam(std::string_view text, bool stripQuotes) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  text.remove_prefix(at);
  if (text.starts_with('"')) {
    const std::size_t close = text.find('"', 1);
    // A missing closing quote is accepted, and the rest of the text is the result.
    if (close == std::string_view::npos) return std::string(stripQuotes ? text.substr(1) : text);
    return std::string(stripQuotes ? text.substr(1, close - 1) : text.substr(0, close + 1));
  }
  // Without an opening quote the result ends at the first blank, or is the whole text if there is
  // none.
  return std::string(text.substr(0, std::min(text.find(' '), text.size())));
}

std::string GetNextWord(std::string_view text) {
  const std::string_view trimmed = TrimView(text);
  const std::size_t space = trimmed.find(' ');
  // A word counts only when a blank follows it, so a text of one word gives an empty string.
  return space == std::string_view::npos ? std::string() : std::string(trimmed.substr(0, space));
}

void ParseTheLine(std::string_view line, TStrings& list) {
  TStringList tokens;
  ParseIntoParts(line, tokens);
  for (int i = 0; i < tokens.Count(); ++i) {
    const std::string& token = tokens[i];
    const std::string word = LowerCase(token.substr(0, std::min(token.find(' '), token.size())));
    // ParseIntoParts has already removed the outer parentheses, so a group of groups still starts
    // with "(" and a single part with its quoted type. Other tokens are left out, and list is
    // appended to, not cleared.
    if (token.starts_with('(') || word == "\"text\"" || word == "\"image\"" ||
        word == "\"application\"")
      list.Add(token);
  }
}

void ParseSearchResult(TPxMailBox& mailBox, const TStrings& lines) {
  // Cleared first, so no lines or another kind of reply leaves an empty result and not that of an
  // earlier search.
  mailBox.SearchResult.clear();
  if (lines.Count() == 0) return;
  // Only the first line is read, and it must start with SEARCH itself, without the "* " in front.
  const std::string& line = lines[0];
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at <= line.size()) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    pieces.push_back(std::string_view(line).substr(at, end - at));
    at = end + 1;
  }
  if (pieces.empty() || !TextIsSame(pieces[0], "SEARCH")) return;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    std::int64_t n = 0;
    // Only numbers are results; a trailing "(MODSEQ n)" of RFC 7162 is not.
    if (AllDigits(pieces[i]) && TryStrToInt64(pieces[i], n) && n <= 0xFFFFFFFFLL)
      mailBox.SearchResult.push_back(static_cast<std::uint32_t>(n));
  }
}

}  // namespace PxIMAP4Parts

}  // namespace Praxo
