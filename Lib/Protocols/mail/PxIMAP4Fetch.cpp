// The FETCH and SEARCH commands of the IMAP4 client: single items, envelopes, body structures,
// texts, parts, whole messages and headers, and the search.
//
// Sections that arrive as literals are read by exact byte count. Into a stream or a file they
// move in pieces through their decoder, so memory stays flat whatever the size; into memory
// (a message, a text, a buffer) they are bounded by MaxResponseSize.
#include <algorithm>
#include <climits>
#include <memory>

#include "Protocols/coders/PxCoderBinHex4.h"
#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/coders/PxCoderQuotedPrintable.h"
#include "Protocols/mail/PxIMAP4.h"
#include "Protocols/mail/PxIMAP4Parts.h"
#include "Protocols/mail/PxIMAP4Text.h"
#include "Protocols/mail/PxResourceStringsMail.h"
#include "Protocols/message/PxMessageCollection.h"
#include "Protocols/message/PxMessageHelper.h"
#include "Protocols/support/PxGlobalProtocolsCharsets.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "rtl/PxScopeGuard.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"
#include "system/PxStream.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

using namespace PxResourceStringsMail;
using State = TPxIMAP4ConnectionState;

namespace {

// Reply codes come back as text and are compared with this one; another code makes the fetch
// report failure.
constexpr std::string_view OK = "OK";
/// Literals move in pieces of this size.
constexpr std::int64_t LiteralPiece = 65536;

// The words of the awaited reply, handed along with a command so that its own response lines can
// be told from unrelated ones. The UID form of a command expects "UID" as well.
const std::vector<std::string> FetchWords = {"FETCH"};
const std::vector<std::string> FetchUIDWords = {"FETCH", "UID"};

const std::vector<std::string>& Expected(bool byUID) {
  return byUID ? FetchUIDWords : FetchWords;
}

// Empty text is no number here, and neither is a sign or a blank, so a caller that asks this
// before converting takes "1204" and refuses "-5" as well as a missing value.
bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// The count of a "{n}" (or "{n+}") marker that ends the line, -1 when it ends in none.
std::int64_t TrailingLiteral(std::string_view line) {
  // The marker has to close the line: "* 1 FETCH (BODY[] {342}" gives 342, while a "{342}"
  // followed by more text gives -1. Callers loop on a result of 0 or more, so an empty literal
  // "{0}" still counts as one.
  if (!line.ends_with('}')) return -1;
  const std::size_t open = line.rfind('{');
  if (open == std::string_view::npos) return -1;
  // Since the line ends in '}', the '{' lies before it and the length cannot drop below zero:
  // "{342}" with open at 0 gives 5 - 0 - 2 = 3 characters.
  std::string_view inner = line.substr(open + 1, line.size() - open - 2);
  if (inner.ends_with('+')) inner.remove_suffix(1);
  // A count of NIL is taken as a literal of zero bytes, so callers treat it as an empty string and
  // not as ordinary text.
  if (TextIsSame(inner, "NIL")) return 0;
  std::int64_t n = 0;
  // Eighteen digits fit a signed 64-bit integer whatever they are; the limit itself has nineteen.
  // A longer count is taken as no marker.
  if (!AllDigits(inner) || inner.size() > 18 || !TryStrToInt64(inner, n)) return -1;
  return n;
}

// Writes the bytes as an IMAP quoted string, with a backslash before a quote or a backslash: a"b
// becomes "a\"b". At worst the text doubles in length, which is why SendQuotedCmd counts literal
// bytes twice.
void AppendQuoted(std::string& line, std::string_view bytes) {
  line += '"';
  for (char c : bytes) {
    if (c == '"' || c == '\\') line += '\\';
    line += c;
  }
  line += '"';
}

// Where the bytes of a literal go: as they are, decoded, or in transmission form.
class TLiteralSink {
 public:
  // Plain passes bytes through, the three encodings run them through a decoder, and Transmission
  // dot-stuffs them and closes them with a "." line, as a stored message needs.
  enum class TKind { Plain, Base64, QuotedPrintable, BinHex, Transmission };

  // The decoder is opened on the destination at once, so a sink with a decoder owes one DecodeEnd.
  // Finish makes that call on success and the destructor makes it when the read stops early. The
  // destination is held by reference and must outlive the sink.
  TLiteralSink(TStream& dest, TKind kind) : FDest(dest), FKind(kind) {
    switch (FKind) {
      case TKind::Base64:
        FDecoder = std::make_unique<TPxDecoderMIME>();
        break;
      case TKind::QuotedPrintable:
        FDecoder = std::make_unique<TPxDecoderQuotedPrintable>();
        break;
      case TKind::BinHex:
        FDecoder = std::make_unique<TPxDecoderBinHex4>();
        break;
      default:
        break;
    }
    if (FDecoder) FDecoder->DecodeBegin(&FDest);
  }
  // Runs during unwinding when a read or write threw before Finish. An exception leaving a
  // destructor at that point would end the program, so a failing DecodeEnd is swallowed.
  ~TLiteralSink() {
    if (FDecoder && !FFinished) {
      try {
        FDecoder->DecodeEnd();
      } catch (...) {
        // The read failed already; that failure is the one the caller hears.
        PxIgnoreException("TPxIMAP4.ReadLiteral");
      }
    }
  }

  // An encoding this does not know, as well as 7bit, 8bit, binary or an empty name, falls to
  // Plain, and the bytes arrive unchanged.
  static TKind KindOf(std::string_view encoding) {
    if (TextIsSame(encoding, "base64")) return TKind::Base64;
    if (TextIsSame(encoding, "quoted-printable")) return TKind::QuotedPrintable;
    if (TextIsSame(encoding, "binhex40")) return TKind::BinHex;
    return TKind::Plain;
  }

  // Takes one piece of the literal. Pieces are cut by byte count, so a cut can fall inside a
  // Base64 group, a quoted-printable escape or a line end; whatever cannot be handled yet waits in
  // FPending or the line state for the next call.
  void Write(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    switch (FKind) {
      case TKind::Plain:
        FDest.WriteBuffer(data, static_cast<std::int64_t>(size));
        break;
      case TKind::Base64: {
        // Line ends are dropped first so that the groups of four are counted over encoded
        // characters alone.
        for (char c : in)
          if (c != '\r' && c != '\n') FPending += c;
        // Four Base64 characters stand for three bytes, so whole groups are decoded and the rest
        // waits: with 10 characters pending, 10 / 4 * 4 = 8 are decoded and 2 stay. FPending thus
        // holds at most 3 characters between calls.
        const std::size_t whole = FPending.size() / 4 * 4;
        if (whole > 0) {
          FDecoder->Decode(std::string_view(FPending).substr(0, whole));
          FPending.erase(0, whole);
        }
        break;
      }
      case TKind::QuotedPrintable: {
        FPending.append(in);
        std::size_t at = 0;
        // Decodes up to and including the last line feed and keeps the unfinished line. An escape
        // such as "=3D" or a soft line break split between two pieces is therefore seen whole by
        // the decoder.
        for (std::size_t lf; (lf = FPending.find('\n', at)) != std::string::npos; at = lf + 1)
          FDecoder->Decode(std::string_view(FPending).substr(at, lf + 1 - at));
        FPending.erase(0, at);
        break;
      }
      // BinHex is collected entire and decoded in Finish, so its memory grows with the literal;
      // ReadLiteral bounds its size for that reason.
      case TKind::BinHex:
        FPending.append(in);
        break;
      case TKind::Transmission: {
        // Everything before 'at' is written already. On ".a\n.b" the first dot writes an extra "."
        // with at = 0, the second writes ".a\n" and "." with at = 3, and the closing write sends
        // ".b", which makes "..a\n..b".
        std::size_t at = 0;
        for (std::size_t i = 0; i < size; ++i) {
          if (FLineStart && in[i] == '.') {
            FDest.WriteBuffer(in.data() + at, static_cast<std::int64_t>(i - at));
            FDest.WriteBuffer(".", 1);
            at = i;
          }
          // Kept in a field because a line feed may be the last byte of one piece and the dot the
          // first of the next. It starts out true, so a dot at the very start of the literal is
          // doubled too.
          FLineStart = in[i] == '\n';
        }
        FDest.WriteBuffer(in.data() + at, static_cast<std::int64_t>(size - at));
        // Remembers the last two bytes across pieces, so that Finish can tell whether the text
        // ended in CR LF. A piece of one byte is joined to the last byte known before: after "x\r"
        // a lone "\n" gives "\r\n".
        if (size >= 2)
          FLastTwo.assign(in.substr(size - 2));
        else if (size == 1)
          FLastTwo = (FLastTwo.empty() ? std::string() : FLastTwo.substr(FLastTwo.size() - 1)) +
                     std::string(in);
        FAny = FAny || size > 0;
        break;
      }
    }
  }

  // Must be called once the literal has been written in full; until then the held-back rest has
  // not reached the destination. In transmission form this also adds the closing "." line.
  void Finish() {
    if (FKind == TKind::Transmission) {
      // The "." ends a message only on a line of its own, so a text that lacks a final CR LF gets
      // one. An empty literal skips this and becomes just ".\r\n".
      if (FAny && FLastTwo != "\r\n") FDest.WriteBuffer("\r\n", 2);
      FDest.WriteBuffer(".\r\n", 3);
    } else if (FDecoder) {
      // What is left here is an incomplete Base64 group, a last line without a line feed, or the
      // whole BinHex text.
      if (!FPending.empty()) FDecoder->Decode(FPending);
      FPending.clear();
      // Set ahead of DecodeEnd so that, if that call throws, the destructor does not call it a
      // second time.
      FFinished = true;
      FDecoder->DecodeEnd();
    }
  }

 private:
  TStream& FDest;
  TKind FKind;
  std::unique_ptr<TPxDecoder> FDecoder;
  std::string FPending;
  bool FFinished = false;
  bool FLineStart = true;
  bool FAny = false;
  std::string FLastTwo;
};

// Copies the stream from its start, whatever its position was, and leaves the position at the end.
// The size test keeps an empty stream from being read.
std::string BytesOf(TMemoryStream& stream) {
  const std::int64_t size = stream.Size();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  stream.SetPosition(0);
  if (size > 0) stream.ReadBuffer(bytes.data(), size);
  return bytes;
}

/// The bytes as text in the connection's default encoding.
std::string DefaultText(TPxIOHandler& io, const std::string& bytes) {
  // A connection without an encoding of its own falls back to the library's default one.
  IPxTextEncoding encoding = io.DefStringEncoding();
  if (!encoding) encoding = PraxoTextEncoding_Default();
  return encoding->GetString(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// With no charset named, the 8-bit encoding is used; otherwise the part's charset decides how its
// bytes become text.
std::string AsText(const std::string& bytes, std::string_view charset) {
  const IPxTextEncoding encoding = charset.empty() ? PraxoTextEncoding_8Bit()
                                                   : PxGlobalProtocols::CharsetToEncoding(charset);
  return encoding->GetString(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

/// A read or write of a command: a broken connection makes the state csUnexpectedlyDisconnected
/// (as for every other command of the client).
template <class F>
auto Guarded(TPxIMAP4ConnectionState& state, F&& step) -> decltype(step()) {
  // The exception is passed on in either case; what is added is the change of state, made before
  // the caller hears of it. Other socket errors leave the state as it was.
  try {
    return step();
  } catch (const EPxSocketError& e) {
    if (e.IsConnectionAborted() || e.IsConnectionReset())
      state = TPxIMAP4ConnectionState::csUnexpectedlyDisconnected;
    throw;
  } catch (const EPxConnClosedGracefully&) {
    state = TPxIMAP4ConnectionState::csUnexpectedlyDisconnected;
    throw;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

std::string TPxIMAP4::SendQuotedCmd(std::string_view out,
                                    const std::vector<std::string>& expected) {
  // Sends a command and reads its whole response into memory, joining lines and literals so that
  // one text line of the reply holds one complete response. Envelopes and body structures need
  // this because their strings may come as literals in mid-line. For large bodies
  // StartLiteralFetch and ReadLiteral are used instead.
  const std::string tag = GetNewCmdCounter();
  return Guarded(FConnectionState, [&] {
    CheckCommandText(out, "FETCH");
    CheckConnected();
    Drain(expected);
    std::string command = tag + " " + std::string(out);
    PrepareCmd(command);
    IOHandler()->WriteLn(command);
    TPxIOHandler& io = *IOHandler();
    TPxReplyIMAP4& reply = LastCmdResultIMAP4();
    // Decides whether a "* BYE" is part of the awaited reply or the server closing the connection
    // unasked.
    const bool byeExpected =
        std::find(expected.begin(), expected.end(), "BYE") != expected.end();
    TStrings lines;
    std::int64_t total = 0;
    // Stays true while a response is read in part. An exception from the loop leaves it set,
    // marking that the connection is not at the start of a fresh reply; the normal end and the BYE
    // case clear it.
    FResponseBroken = true;
    for (;;) {
      std::string line = ReadLnWait();
      // The two extra bytes stand for the CR LF that reading the line took off.
      total += static_cast<std::int64_t>(line.size()) + 2;
      CheckResponseSize(total);
      // Each literal becomes a quoted string in its place, so that the strings the server
      // sent keep their boundaries whatever bytes they hold.
      for (std::int64_t count; (count = TrailingLiteral(line)) >= 0;) {
        // The announced count is checked before the buffer is filled, so an oversized literal is
        // refused on its number alone, without reading its bytes.
        CheckResponseSize(total + count);
        // The marker itself goes away and the quoted bytes take its place: (NAME {3} followed by
        // abc becomes (NAME "abc".
        line.resize(line.rfind('{'));
        TPxBytes bytes;
        if (count > 0) io.ReadBytes(bytes, static_cast<std::size_t>(count), false);
        AppendQuoted(line, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                            bytes.size()));
        // Counted twice because quoting may put a backslash before each byte. A literal of 1000
        // bytes adds 2000 to the total, so the bound covers the joined line at its longest.
        total += count * 2;
        CheckResponseSize(total);
        // The server goes on with the same response after the literal. This rest may end in a
        // marker of its own, which the loop's condition finds on the joined line.
        std::string next = io.ReadLn();
        if (io.ReadLnTimedOut())
          throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
        total += static_cast<std::int64_t>(next.size()) + 2;
        CheckResponseSize(total);
        line += next;
      }
      if (!byeExpected && TextStartsWith(line, "* BYE")) {
        // The BYE line has been read whole, so nothing is left half-read even though the command
        // fails. The state is changed before the throw, since the session is over.
        FResponseBroken = false;
        FConnectionState = State::csUnexpectedlyDisconnected;
        throw EPxDisconnectedProbablyIdledOut(LoadResString(RSIMAP4DisconnectedProbablyIdledOut));
      }
      lines.Add(line);
      // The first word of the line, or the whole line when it has no blank: find then returns npos
      // and min cuts it to the size.
      const std::string_view first = TrimView(std::string_view(line).substr(
          0, std::min(line.find(' '), line.size())));
      // The character after the tag is checked too, so that a tag such as "C1" does not match a
      // line that starts with "C12 ".
      const bool isTag = TextStartsWith(line, tag) &&
                         (line.size() == tag.size() || line[tag.size()] == ' ');
      // The loop stops at the tagged line, and also at a line whose first word is itself a reply
      // code the reply class knows. That closing line is already in the list, as SetFormattedReply
      // gets it along with the others.
      if (isTag || PxReplyIMAP4::TaggedReplyIndex(first) >= 0) break;
    }
    FResponseBroken = false;
    reply.SetFormattedReply(lines);
    reply.RemoveUnsolicitedResponses(expected);
    return reply.Code();
  });
}

bool TPxIMAP4::ParseFirstFetchLine(const std::string& code,
                                   const std::vector<std::string>& items) {
  // Used on the result of SendQuotedCmd. The count is tested because a server may answer OK
  // without a FETCH line, for instance for a UID that does not exist; that is a failure here. On
  // true, FLineStruct holds the first line's items.
  const TStrings& text = LastCmdResult().Text();
  if (code != OK || text.Count() == 0) return false;
  return ParseLastCmdResult(text[0], "FETCH", items);
}

bool TPxIMAP4::StartLiteralFetch(const std::string& command, std::string& tag) {
  // Begins a fetch whose body may be too large to hold. On true the first reply line has been
  // read, but the bytes of a literal it announces still wait on the connection. The caller parses
  // that line, takes the bytes with ReadLiteral and then calls FinishLiteralFetch with this same
  // tag.
  tag = GetNewCmdCounter();
  const std::string code = SendCmd(tag, command, FetchUIDWords, true, false);
  return code == OK && LastCmdResult().Text().Count() > 0;
}

bool TPxIMAP4::FinishLiteralFetch(const std::string& tag) {
  // Second half of StartLiteralFetch: reads what follows the literal and then the tagged reply.
  // The literal's bytes must have been consumed before, because reading resumes with the rest of
  // its line. The answer is taken from the first line now, before GetInternalResponse replaces the
  // stored reply.
  const TStrings& text = LastCmdResult().Text();
  const bool literal = text.Count() > 0 && TrailingLiteral(text[0]) >= 0;
  return Guarded(FConnectionState, [&] {
    // Applies when this command is still pending and its first line did announce a literal.
    // Otherwise no rest of a line is waiting, and reading one would swallow the next response.
    if (FPendingTag == tag && literal) {
      // What follows the literal on its line: more items (UID, FLAGS) and the list's ")".
      TPxIOHandler& io = *IOHandler();
      FResponseBroken = true;
      std::string rest = io.ReadLn();
      if (io.ReadLnTimedOut())
        throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
      std::int64_t total = static_cast<std::int64_t>(rest.size());
      for (std::int64_t count; (count = TrailingLiteral(rest)) >= 0;) {
        // A further literal on the same line is not asked for: it is read past.
        total += count;
        CheckResponseSize(total);
        // The skipped literal leaves an empty string in its place, so the parser still finds a
        // value for that item: BODY[1] {5} becomes BODY[1] "".
        rest.resize(rest.rfind('{'));
        TPxBytes skipped;
        // Read in pieces into one reused buffer, so passing over a literal takes no more than
        // 65536 bytes at a time.
        for (std::int64_t left = count; left > 0;) {
          const std::int64_t piece = std::min(left, LiteralPiece);
          io.ReadBytes(skipped, static_cast<std::size_t>(piece), false);
          left -= piece;
        }
        rest += "\"\"";
        std::string next = io.ReadLn();
        total += static_cast<std::int64_t>(next.size());
        CheckResponseSize(total);
        rest += next;
      }
      FResponseBroken = false;
      // Adds the items found after the literal to FLineStruct and keeps those parsed before it.
      // For a rest like " UID 42 FLAGS (\Seen))" the UID and flags are known from here on, which
      // is why callers read them after this method.
      ParseLastCmdResultButAppendInfo(rest);
      FPendingTag.clear();
    } else {
      FPendingTag.clear();
    }
    // The literal was data of a response; success of the command is told by its tagged reply,
    // awaited here.
    return GetInternalResponse(tag, FetchUIDWords, false, true) == OK;
  });
}

void TPxIMAP4::ReadLiteral(std::int64_t count, TStream& dest, std::string_view encoding,
                           TLiteralTarget target) {
  using TKind = TLiteralSink::TKind;
  // Transmission form keeps the message as it was sent, so the encoding is ignored for it.
  const TKind kind = target == TLiteralTarget::Transmission ? TKind::Transmission
                                                           : TLiteralSink::KindOf(encoding);
  // Memory targets, and BinHex (decoded as a whole), keep the bound of one response.
  if (target == TLiteralTarget::Memory || kind == TKind::BinHex) CheckResponseSize(count);
  // Moves exactly count bytes from the connection to the destination, through a sink that decodes
  // or stuffs them. The rest of the literal's line stays unread for FinishLiteralFetch.
  Guarded(FConnectionState, [&] {
    TPxIOHandler& io = *IOHandler();
    FResponseBroken = true;
    TPxIMAP4WorkHelper helper(*this);
    BeginWork(TPxWorkMode::wmRead, count);
    // The guard pairs EndWork with BeginWork even when a read throws. The sink is declared after
    // it and so destroyed first: the decoder is closed before the work is reported as ended.
    TPxScopeGuard end([this] { EndWork(TPxWorkMode::wmRead); });
    TLiteralSink sink(dest, kind);
    TPxBytes piece;
    // A count of 150000 is read as 65536, 65536 and 18928 bytes. Progress is reported in bytes
    // taken from the connection, not in decoded bytes.
    for (std::int64_t left = count; left > 0;) {
      const std::int64_t size = std::min(left, LiteralPiece);
      io.ReadBytes(piece, static_cast<std::size_t>(size), false);
      sink.Write(piece.data(), piece.size());
      left -= size;
      DoWork(TPxWorkMode::wmRead, size);
    }
    sink.Finish();
    // Reached only when the bytes were read and the sink finished. A failing destination or
    // decoder leaves the flag set, since unread bytes of the literal may still be on the
    // connection.
    FResponseBroken = false;
  });
}

// ---------------------------------------------------------------------------------------------
// The FETCH line parser and single items

bool TPxIMAP4::ParseLastCmdResult(std::string_view line, std::string_view expectedResponse,
                                  const std::vector<std::string>& expectedItems) {
  // The result goes into FLineStruct, which the whole client shares. Callers must take what they
  // need from it before another line is parsed, and the fetches by literal rely on it staying in
  // place until FinishLiteralFetch has added to it.
  return PxIMAP4Parts::ParseLastCmdResult(FLineStruct, line, expectedResponse, expectedItems);
}

void TPxIMAP4::ParseLastCmdResultButAppendInfo(std::string_view text) {
  PxIMAP4Parts::ParseLastCmdResultButAppendInfo(FLineStruct, text);
}

std::string TPxIMAP4::FetchNumber(bool byUID, std::int64_t number) {
  return (byUID ? "UID FETCH " : "FETCH ") + std::to_string(number);
}

std::string TPxIMAP4::SelectedMsgNumber(std::int64_t msgNum) {
  // Checks the state first and then the number, so a bad argument is refused before a command is
  // built. The public methods by message number pass through here.
  CheckConnectionState(State::csSelected);
  IsNumberValid(msgNum);
  return std::to_string(msgNum);
}

std::string TPxIMAP4::SelectedUID(std::string_view uid) {
  CheckConnectionState(State::csSelected);
  // The UID is turned into a number and back, so the command gets plain digits and not the
  // caller's own text.
  return std::to_string(UIDToUInt32(uid));
}

bool TPxIMAP4::SimpleFetch(bool byUID, std::string_view number, std::string_view item) {
  CheckConnectionState(State::csSelected);
  const std::string command = std::string(byUID ? "UID FETCH " : "FETCH ") +
                              std::string(number) + " (" + std::string(item) + ")";
  // True promises at least one text line, which is what allows the callers to use Text()[0]
  // unchecked.
  return SendCmd(command, Expected(byUID), false, true) == OK &&
         LastCmdResult().Text().Count() > 0;
}

bool TPxIMAP4::GetUID(std::int64_t msgNum, std::string& uid) {
  // Cleared before the checks that may throw, so the caller is not left with the UID of an earlier
  // call.
  uid.clear();
  const std::string number = SelectedMsgNumber(msgNum);
  if (!SimpleFetch(false, number, "UID")) return false;
  if (!ParseLastCmdResult(LastCmdResult().Text()[0], "FETCH", {})) return false;
  uid = FLineStruct.UID;
  return true;
}

// Returns -1 for a refused fetch, an answer without the size, or a size that is not made of
// digits. Zero is thus a real size and not an error.
std::int64_t TPxIMAP4::InternalRetrieveMsgSize(bool byUID, std::string_view number) {
  if (!SimpleFetch(byUID, number, "RFC822.SIZE")) return -1;
  if (!ParseLastCmdResult(LastCmdResult().Text()[0], "FETCH", {"RFC822.SIZE"})) return -1;
  std::int64_t size = -1;
  if (!AllDigits(FLineStruct.IMAPValue) || !TryStrToInt64(FLineStruct.IMAPValue, size)) return -1;
  return size;
}

std::int64_t TPxIMAP4::RetrieveMsgSize(std::int64_t msgNum) {
  return InternalRetrieveMsgSize(false, SelectedMsgNumber(msgNum));
}

std::int64_t TPxIMAP4::UIDRetrieveMsgSize(std::string_view uid) {
  return InternalRetrieveMsgSize(true, SelectedUID(uid));
}

bool TPxIMAP4::InternalRetrieveFlags(bool byUID, std::string_view number,
                                     TPxMessageFlagsSet& flags) {
  // The set is emptied first, so on false the caller holds no flags rather than old ones.
  flags = {};
  if (!SimpleFetch(byUID, number, "FLAGS")) return false;
  if (!ParseLastCmdResult(LastCmdResult().Text()[0], "FETCH", {"FLAGS"})) return false;
  flags = FLineStruct.Flags;
  return true;
}

bool TPxIMAP4::CheckMsgSeen(std::int64_t msgNum) {
  TPxMessageFlagsSet flags;
  // False means either that the flag is absent or that the flags could not be fetched; a caller
  // that needs the difference should use RetrieveFlags.
  return RetrieveFlags(msgNum, flags) && flags.Contains(TPxMessageFlags::mfSeen);
}

bool TPxIMAP4::UIDCheckMsgSeen(std::string_view uid) {
  TPxMessageFlagsSet flags;
  return UIDRetrieveFlags(uid, flags) && flags.Contains(TPxMessageFlags::mfSeen);
}

bool TPxIMAP4::RetrieveFlags(std::int64_t msgNum, TPxMessageFlagsSet& flags) {
  flags = {};
  return InternalRetrieveFlags(false, SelectedMsgNumber(msgNum), flags);
}

bool TPxIMAP4::UIDRetrieveFlags(std::string_view uid, TPxMessageFlagsSet& flags) {
  flags = {};
  return InternalRetrieveFlags(true, SelectedUID(uid), flags);
}

bool TPxIMAP4::InternalRetrieveValue(bool byUID, std::string_view number, std::string_view field,
                                     std::string& value) {
  value.clear();
  // The field name comes from the caller and goes into the command as it is, so it is checked
  // first.
  CheckCommandText(field, "field");
  if (!SimpleFetch(byUID, number, field)) return false;
  if (!ParseLastCmdResult(LastCmdResult().Text()[0], "FETCH", {std::string(field)})) return false;
  // The line parser keeps these items in members of their own, and the value is picked from the
  // matching one. Any other field is found in IMAPValue.
  if (TextIsSame(field, "UID"))
    value = FLineStruct.UID;
  else if (TextIsSame(field, "FLAGS"))
    value = FLineStruct.FlagsStr;
  else if (TextIsSame(field, "X-GM-MSGID"))
    value = FLineStruct.GmailMsgID;
  else if (TextIsSame(field, "X-GM-THRID"))
    value = FLineStruct.GmailThreadID;
  else if (TextIsSame(field, "X-GM-LABELS"))
    value = FLineStruct.GmailLabels;
  else
    value = FLineStruct.IMAPValue;
  return true;
}

bool TPxIMAP4::RetrieveValue(std::int64_t msgNum, std::string_view field, std::string& value) {
  // Emptied here as well as in the shared method, because SelectedMsgNumber may throw before that
  // method is entered.
  value.clear();
  return InternalRetrieveValue(false, SelectedMsgNumber(msgNum), field, value);
}

bool TPxIMAP4::UIDRetrieveValue(std::string_view uid, std::string_view field,
                                std::string& value) {
  value.clear();
  return InternalRetrieveValue(true, SelectedUID(uid), field, value);
}

// Fetches the sizes of the whole mailbox in one command and adds them up: 100, 250 and 50 give
// 400. One line that cannot be read makes the result -1, so a partial sum is not mistaken for the
// total.
std::int64_t TPxIMAP4::InternalRetrieveMailBoxSize(bool byUID) {
  CheckConnectionState(State::csSelected);
  // "1:*" names no message in an empty mailbox, which servers refuse as a bad set.
  if (FMailBox.TotalMsgs() == 0) return 0;
  const std::string command = std::string(byUID ? "UID " : "") + "FETCH 1:* (RFC822.SIZE)";
  if (SendCmd(command, Expected(byUID), false, true) != OK) return -1;
  const TStrings& text = LastCmdResult().Text();
  // The message count is the one held in FMailBox, not one asked for now. Lines beyond that count
  // are not added.
  const int total = static_cast<int>(FMailBox.TotalMsgs());
  // Fewer sizes than messages is no size of the mailbox.
  if (text.Count() < total) return -1;
  std::int64_t sum = 0;
  for (int i = 0; i < total; ++i) {
    std::int64_t size = 0;
    if (!ParseLastCmdResult(text[i], "FETCH", {"RFC822.SIZE"}) ||
        !AllDigits(FLineStruct.IMAPValue) || !TryStrToInt64(FLineStruct.IMAPValue, size))
      return -1;
    sum += size;
  }
  return sum;
}

std::int64_t TPxIMAP4::RetrieveMailBoxSize() {
  return InternalRetrieveMailBoxSize(false);
}

std::int64_t TPxIMAP4::UIDRetrieveMailBoxSize() {
  return InternalRetrieveMailBoxSize(true);
}

bool TPxIMAP4::DeleteMsgs(const TUInt32Array& msgNumbers) {
  // Deleting means adding the \Deleted flag; the messages stay in the mailbox until it is
  // expunged.
  return StoreFlags(msgNumbers, TPxIMAP4StoreDataItem::sdAdd, TPxMessageFlags::mfDeleted);
}

bool TPxIMAP4::UIDDeleteMsg(std::string_view uid) {
  return UIDStoreFlags(uid, TPxIMAP4StoreDataItem::sdAdd, TPxMessageFlags::mfDeleted);
}

bool TPxIMAP4::UIDDeleteMsgs(const TStrings& uids) {
  return UIDStoreFlags(uids, TPxIMAP4StoreDataItem::sdAdd, TPxMessageFlags::mfDeleted);
}

// ---------------------------------------------------------------------------------------------
// Envelopes

bool TPxIMAP4::InternalRetrieveEnvelope(bool byUID, std::string_view number, TPxMessage* message,
                                        TStrings* raw) {
  CheckConnectionState(State::csSelected);
  const std::string command =
      std::string(byUID ? "UID FETCH " : "FETCH ") + std::string(number) + " (ENVELOPE)";
  // Goes through SendQuotedCmd because subjects and names in an envelope may be sent as literals
  // in the middle of the line.
  if (!ParseFirstFetchLine(SendQuotedCmd(command, Expected(byUID)), {"ENVELOPE"})) return false;
  std::string envelope;
  if (!PxIMAP4Parts::FindFetchItem(LastCmdResult().Text()[0], "ENVELOPE", envelope)) return false;
  // The callers pass either a raw list or a message, the other being null. The list is cleared
  // only once an envelope was found, so a failed fetch leaves its old lines.
  if (raw) {
    raw->Clear();
    raw->Add(envelope);
  }
  if (message) PxIMAP4Parts::ParseEnvelopeResult(*message, envelope);
  return true;
}

bool TPxIMAP4::RetrieveEnvelope(std::int64_t msgNum, TPxMessage& message) {
  return InternalRetrieveEnvelope(false, SelectedMsgNumber(msgNum), &message, nullptr);
}

bool TPxIMAP4::RetrieveEnvelopeRaw(std::int64_t msgNum, TStrings& destList) {
  return InternalRetrieveEnvelope(false, SelectedMsgNumber(msgNum), nullptr, &destList);
}

bool TPxIMAP4::UIDRetrieveEnvelope(std::string_view uid, TPxMessage& message) {
  return InternalRetrieveEnvelope(true, SelectedUID(uid), &message, nullptr);
}

bool TPxIMAP4::UIDRetrieveEnvelopeRaw(std::string_view uid, TStrings& destList) {
  return InternalRetrieveEnvelope(true, SelectedUID(uid), nullptr, &destList);
}

bool TPxIMAP4::InternalRetrieveAllEnvelopes(bool byUID, TPxMessageCollection& messages) {
  CheckConnectionState(State::csSelected);
  const std::string command =
      byUID ? "UID FETCH 1:* (ENVELOPE FLAGS)" : "FETCH 1:* (ENVELOPE)";
  // The UID form also asks for the flags, and its response lines carry the UID as well, which the
  // loop below copies to the message.
  if (SendQuotedCmd(command, FetchWords) != OK) return false;
  const TStrings& text = LastCmdResult().Text();
  // The position of the response line decides the message it fills, not the sequence number in the
  // line. A line without a readable envelope is passed over, and the method still returns true.
  for (int i = 0; i < text.Count(); ++i) {
    std::string envelope;
    if (!ParseLastCmdResult(text[i], "FETCH", {"ENVELOPE"}) ||
        !PxIMAP4Parts::FindFetchItem(text[i], "ENVELOPE", envelope))
      continue;
    while (messages.Count() <= i) messages.Add();
    TPxMessage& message = messages.GetPxMessage(i);
    PxIMAP4Parts::ParseEnvelopeResult(message, envelope);
    if (byUID) {
      // Taken from FLineStruct, which still holds this line's items, as ParseLastCmdResult ran on
      // it in the same round.
      message.SetUID(FLineStruct.UID);
      message.SetFlags(FLineStruct.Flags);
    }
  }
  return true;
}

bool TPxIMAP4::RetrieveAllEnvelopes(TPxMessageCollection& messages) {
  return InternalRetrieveAllEnvelopes(false, messages);
}

bool TPxIMAP4::UIDRetrieveAllEnvelopes(TPxMessageCollection& messages) {
  return InternalRetrieveAllEnvelopes(true, messages);
}

// ---------------------------------------------------------------------------------------------
// Body structures

bool TPxIMAP4::InternalRetrieveStructure(bool byUID, std::string_view number,
                                         TPxMessageParts* parts, TPxImapMessageParts* imapParts) {
  CheckConnectionState(State::csSelected);
  const std::string command =
      std::string(byUID ? "UID FETCH " : "FETCH ") + std::string(number) + " (BODYSTRUCTURE)";
  // The whole response is read at once: a structure holds literals (file names with 8-bit
  // text) and must keep their boundaries.
  if (!ParseFirstFetchLine(SendQuotedCmd(command, Expected(byUID)), {"BODYSTRUCTURE"}))
    return false;
  std::string structure;
  if (!PxIMAP4Parts::FindFetchItem(LastCmdResult().Text()[0], "BODYSTRUCTURE", structure))
    return false;
  // The same structure can fill the parts of a message, the flat list of IMAP parts, or both; the
  // callers here pass null for the one they do not want.
  PxIMAP4Parts::ParseBodyStructureResult(structure, parts, imapParts);
  return true;
}

bool TPxIMAP4::RetrieveStructure(std::int64_t msgNum, TPxMessage& message) {
  return InternalRetrieveStructure(false, SelectedMsgNumber(msgNum), &message.MessageParts(),
                                   nullptr);
}

bool TPxIMAP4::RetrieveStructure(std::int64_t msgNum, TPxImapMessageParts& parts) {
  return InternalRetrieveStructure(false, SelectedMsgNumber(msgNum), nullptr, &parts);
}

bool TPxIMAP4::UIDRetrieveStructure(std::string_view uid, TPxMessage& message) {
  return InternalRetrieveStructure(true, SelectedUID(uid), &message.MessageParts(), nullptr);
}

bool TPxIMAP4::UIDRetrieveStructure(std::string_view uid, TPxImapMessageParts& parts) {
  return InternalRetrieveStructure(true, SelectedUID(uid), nullptr, &parts);
}

// ---------------------------------------------------------------------------------------------
// Texts and parts

bool TPxIMAP4::InternalRetrieveText(bool byUID, std::string_view number, std::string& text,
                                    bool peek, bool chosenPart) {
  text.clear();
  CheckConnectionState(State::csSelected);
  std::string section = "TEXT";
  std::string charset;
  std::string encoding;
  // Without a chosen part the section is "TEXT", the whole body after the header, with no charset
  // and no encoding: it is returned undecoded. With one, the structure is fetched first by a
  // command of its own, to learn the section, charset and encoding.
  if (chosenPart) {
    TPxImapMessageParts parts;
    if (!InternalRetrieveStructure(byUID, number, nullptr, &parts) || parts.Count() == 0)
      return false;
    // Takes the first part that has both a part number and a size other than zero. If there is
    // none, the last part stands, which the count test above guarantees to exist.
    TPxImapMessagePart* chosen = parts.Items(parts.Count() - 1);
    for (int i = 0; i < parts.Count(); ++i)
      if (!parts.Items(i)->ImapPartNumber.empty() && parts.Items(i)->Size != 0) {
        chosen = parts.Items(i);
        break;
      }
    section = chosen->ImapPartNumber;
    charset = chosen->CharSet;
    encoding = chosen->ContentTransferEncoding;
  }
  // For UID 42 and part 1.1 a peek sends "UID FETCH 42 (BODY.PEEK[1.1])". BODY.PEEK leaves the
  // message's \Seen flag alone, while BODY sets it.
  const std::string command = std::string(byUID ? "UID FETCH " : "FETCH ") + std::string(number) +
                              (peek ? " (BODY.PEEK[" : " (BODY[") + section + "])";
  std::string tag;
  if (!StartLiteralFetch(command, tag)) return false;
  // The response names the section without ".PEEK", so the expected names are the same for both
  // forms of the command.
  const bool accepted = ParseLastCmdResult(LastCmdResult().Text()[0], "FETCH",
                                           {"BODY[TEXT]", "BODY[" + section + "]"});
  // A reference, not a copy: it shows whatever FLineStruct holds at the time, including what
  // FinishLiteralFetch adds to it.
  const TPxIMAPLineStruct& ls = FLineStruct;
  if (!accepted || TextIsSame(ls.IMAPValue, "NIL") || ls.ByteCount <= 0) {
    // An empty or NIL body counts as failure; a literal not taken is read past.
    if (ls.ByteCount > 0) {
      TMemoryStream discard;
      ReadLiteral(ls.ByteCount, discard, {}, TLiteralTarget::Stream);
    }
    // Called on failure too, so that the tagged reply of this command is not left to be read as
    // the answer to the next one.
    FinishLiteralFetch(tag);
    return false;
  }
  TMemoryStream buffer;
  ReadLiteral(ls.ByteCount, buffer, encoding, TLiteralTarget::Memory);
  // The transfer encoding was undone while the bytes were read; the charset comes second and needs
  // the decoded bytes in one piece, as a character may span several.
  text = AsText(BytesOf(buffer), charset);
  return FinishLiteralFetch(tag);
}

bool TPxIMAP4::RetrieveText(std::int64_t msgNum, std::string& text) {
  text.clear();
  return InternalRetrieveText(false, SelectedMsgNumber(msgNum), text, false, false);
}

bool TPxIMAP4::RetrieveTextPeek(std::int64_t msgNum, std::string& text) {
  text.clear();
  return InternalRetrieveText(false, SelectedMsgNumber(msgNum), text, true, false);
}

bool TPxIMAP4::RetrieveText2(std::int64_t msgNum, std::string& text) {
  text.clear();
  return InternalRetrieveText(false, SelectedMsgNumber(msgNum), text, false, true);
}

bool TPxIMAP4::RetrieveTextPeek2(std::int64_t msgNum, std::string& text) {
  text.clear();
  return InternalRetrieveText(false, SelectedMsgNumber(msgNum), text, true, true);
}

bool TPxIMAP4::UIDRetrieveText(std::string_view uid, std::string& text) {
  text.clear();
  return InternalRetrieveText(true, SelectedUID(uid), text, false, false);
}

bool TPxIMAP4::UIDRetrieveTextPeek(std::string_view uid, std::string& text) {
  text.clear();
  return InternalRetrieveText(true, SelectedUID(uid), text, true, false);
}

bool TPxIMAP4::UIDRetrieveText2(std::string_view uid, std::string& text) {
  text.clear();
  return InternalRetrieveText(true, SelectedUID(uid), text, false, true);
}

bool TPxIMAP4::UIDRetrieveTextPeek2(std::string_view uid, std::string& text) {
  text.clear();
  return InternalRetrieveText(true, SelectedUID(uid), text, true, true);
}

bool TPxIMAP4::InternalRetrievePart(bool byUID, std::string_view number, std::string_view partNum,
                                    bool peek, TStream* destStream, TPxBytes* buffer,
                                    std::int64_t* bufferLength, const std::string* fileName,
                                    std::string_view encoding) {
  // Output is reset before the part number is checked, so it is empty after a refusal as well as
  // after a failed fetch.
  if (buffer) buffer->clear();
  if (bufferLength) *bufferLength = 0;
  IsImapPartNumberValid(partNum);
  const std::string command = std::string(byUID ? "UID FETCH " : "FETCH ") + std::string(number) +
                              (peek ? " (BODY.PEEK[" : " (BODY[") + std::string(partNum) + "])";
  std::string tag;
  if (!StartLiteralFetch(command, tag)) return false;
  ParseLastCmdResult(LastCmdResult().Text()[0], "FETCH", {});
  const TPxIMAPLineStruct& ls = FLineStruct;
  // A missing part (NIL) and an empty one are both reported as false, once the rest of the reply
  // has been read.
  if (TextIsSame(ls.IMAPValue, "NIL") || ls.ByteCount <= 0) {
    FinishLiteralFetch(tag);
    return false;
  }
  // One destination is used, looked up in the order stream, file, memory. The first two take the
  // literal in pieces without the response limit, BinHex excepted; memory is bounded.
  if (destStream) {
    ReadLiteral(ls.ByteCount, *destStream, encoding, TLiteralTarget::Stream);
  } else if (fileName) {
    // The file is created only now, after the server has announced a part with content, so a
    // missing or empty part leaves no file behind.
    TPxFileCreateStream file(*fileName);
    ReadLiteral(ls.ByteCount, file, encoding, TLiteralTarget::Stream);
  } else {
    TMemoryStream memory;
    ReadLiteral(ls.ByteCount, memory, encoding, TLiteralTarget::Memory);
    const std::string bytes = BytesOf(memory);
    if (buffer) buffer->assign(bytes.begin(), bytes.end());
    // The length is that of the decoded bytes, which is smaller than the literal for Base64:
    // "SGVsbG8=" is 8 bytes on the connection and 5 in the buffer.
    if (bufferLength) *bufferLength = static_cast<std::int64_t>(bytes.size());
  }
  return FinishLiteralFetch(tag);
}

bool TPxIMAP4::RetrievePart(std::int64_t msgNum, std::string_view partNum, TStream* destStream,
                            std::string_view contentTransferEncoding) {
  // The state and the number are checked before the null test, so a bad number is reported even
  // when there is no stream. A null stream gives false without sending a command.
  const std::string number = SelectedMsgNumber(msgNum);
  if (!destStream) return false;
  return InternalRetrievePart(false, number, partNum, false, destStream, nullptr, nullptr, nullptr,
                              contentTransferEncoding);
}

bool TPxIMAP4::RetrievePartPeek(std::int64_t msgNum, std::string_view partNum,
                                TStream* destStream, std::string_view contentTransferEncoding) {
  const std::string number = SelectedMsgNumber(msgNum);
  if (!destStream) return false;
  return InternalRetrievePart(false, number, partNum, true, destStream, nullptr, nullptr, nullptr,
                              contentTransferEncoding);
}

bool TPxIMAP4::RetrievePart(std::int64_t msgNum, std::string_view partNum, TPxBytes& buffer,
                            std::int64_t& bufferLength, std::string_view contentTransferEncoding) {
  // Reset before SelectedMsgNumber, which may throw, so the caller does not keep the bytes of an
  // earlier part.
  buffer.clear();
  bufferLength = 0;
  return InternalRetrievePart(false, SelectedMsgNumber(msgNum), partNum, false, nullptr, &buffer,
                              &bufferLength, nullptr, contentTransferEncoding);
}

bool TPxIMAP4::RetrievePart(std::int64_t msgNum, std::int64_t partNum, TPxBytes& buffer,
                            std::int64_t& bufferLength, std::string_view contentTransferEncoding) {
  // This form takes a top-level part by number and passes it on as text: 2 becomes "2". A nested
  // part such as "2.1" needs the form that takes a string.
  IsImapPartNumberValid(partNum);
  return RetrievePart(msgNum, std::to_string(partNum), buffer, bufferLength,
                      contentTransferEncoding);
}

bool TPxIMAP4::RetrievePartPeek(std::int64_t msgNum, std::string_view partNum, TPxBytes& buffer,
                                std::int64_t& bufferLength,
                                std::string_view contentTransferEncoding) {
  buffer.clear();
  bufferLength = 0;
  return InternalRetrievePart(false, SelectedMsgNumber(msgNum), partNum, true, nullptr, &buffer,
                              &bufferLength, nullptr, contentTransferEncoding);
}

bool TPxIMAP4::RetrievePartPeek(std::int64_t msgNum, std::int64_t partNum, TPxBytes& buffer,
                                std::int64_t& bufferLength,
                                std::string_view contentTransferEncoding) {
  IsImapPartNumberValid(partNum);
  return RetrievePartPeek(msgNum, std::to_string(partNum), buffer, bufferLength,
                          contentTransferEncoding);
}

// The length parameter is not used: the byte count of the server's literal decides how much is
// read. An empty file name gives false before anything is sent.
bool TPxIMAP4::RetrievePartToFile(std::int64_t msgNum, std::string_view partNum,
                                  std::int64_t /*length*/, const std::string& destFileName,
                                  std::string_view contentTransferEncoding) {
  const std::string number = SelectedMsgNumber(msgNum);
  if (destFileName.empty()) return false;
  return InternalRetrievePart(false, number, partNum, false, nullptr, nullptr, nullptr,
                              &destFileName, contentTransferEncoding);
}

bool TPxIMAP4::RetrievePartToFile(std::int64_t msgNum, std::int64_t partNum, std::int64_t length,
                                  const std::string& destFileName,
                                  std::string_view contentTransferEncoding) {
  IsImapPartNumberValid(partNum);
  return RetrievePartToFile(msgNum, std::to_string(partNum), length, destFileName,
                            contentTransferEncoding);
}

bool TPxIMAP4::RetrievePartToFilePeek(std::int64_t msgNum, std::string_view partNum,
                                      std::int64_t /*length*/, const std::string& destFileName,
                                      std::string_view contentTransferEncoding) {
  const std::string number = SelectedMsgNumber(msgNum);
  if (destFileName.empty()) return false;
  return InternalRetrievePart(false, number, partNum, true, nullptr, nullptr, nullptr,
                              &destFileName, contentTransferEncoding);
}

bool TPxIMAP4::RetrievePartToFilePeek(std::int64_t msgNum, std::int64_t partNum,
                                      std::int64_t length, const std::string& destFileName,
                                      std::string_view contentTransferEncoding) {
  IsImapPartNumberValid(partNum);
  return RetrievePartToFilePeek(msgNum, std::to_string(partNum), length, destFileName,
                                contentTransferEncoding);
}

// Same as the form by message number, but through SelectedUID and the UID FETCH command. The
// stream pointer is taken by reference and left unchanged.
bool TPxIMAP4::UIDRetrievePart(std::string_view uid, std::string_view partNum,
                               TStream*& destStream, std::string_view contentTransferEncoding) {
  const std::string number = SelectedUID(uid);
  if (!destStream) return false;
  return InternalRetrievePart(true, number, partNum, false, destStream, nullptr, nullptr, nullptr,
                              contentTransferEncoding);
}

bool TPxIMAP4::UIDRetrievePartPeek(std::string_view uid, std::string_view partNum,
                                   TStream*& destStream,
                                   std::string_view contentTransferEncoding) {
  const std::string number = SelectedUID(uid);
  if (!destStream) return false;
  return InternalRetrievePart(true, number, partNum, true, destStream, nullptr, nullptr, nullptr,
                              contentTransferEncoding);
}

bool TPxIMAP4::UIDRetrievePart(std::string_view uid, std::string_view partNum, TPxBytes& buffer,
                               std::int64_t& bufferLength,
                               std::string_view contentTransferEncoding) {
  buffer.clear();
  bufferLength = 0;
  return InternalRetrievePart(true, SelectedUID(uid), partNum, false, nullptr, &buffer,
                              &bufferLength, nullptr, contentTransferEncoding);
}

bool TPxIMAP4::UIDRetrievePartPeek(std::string_view uid, std::string_view partNum,
                                   TPxBytes& buffer, std::int64_t& bufferLength,
                                   std::string_view contentTransferEncoding) {
  buffer.clear();
  bufferLength = 0;
  return InternalRetrievePart(true, SelectedUID(uid), partNum, true, nullptr, &buffer,
                              &bufferLength, nullptr, contentTransferEncoding);
}

bool TPxIMAP4::UIDRetrievePartToFile(std::string_view uid, std::string_view partNum,
                                     std::int64_t /*length*/, const std::string& destFileName,
                                     std::string_view contentTransferEncoding) {
  const std::string number = SelectedUID(uid);
  if (destFileName.empty()) return false;
  return InternalRetrievePart(true, number, partNum, false, nullptr, nullptr, nullptr,
                              &destFileName, contentTransferEncoding);
}

bool TPxIMAP4::UIDRetrievePartToFilePeek(std::string_view uid, std::string_view partNum,
                                         std::int64_t /*length*/, const std::string& destFileName,
                                         std::string_view contentTransferEncoding) {
  const std::string number = SelectedUID(uid);
  if (destFileName.empty()) return false;
  return InternalRetrievePart(true, number, partNum, true, nullptr, nullptr, nullptr,
                              &destFileName, contentTransferEncoding);
}

bool TPxIMAP4::InternalRetrievePartHeader(bool byUID, std::string_view number,
                                          std::string_view partNum, TStrings& headers) {
  // For part 2 of message 5 this sends "FETCH 5 (BODY[2.HEADER])". The part number is checked
  // first because it goes into the section name.
  IsImapPartNumberValid(partNum);
  const std::string command = std::string(byUID ? "UID FETCH " : "FETCH ") + std::string(number) +
                              " (BODY[" + std::string(partNum) + ".HEADER])";
  std::string tag;
  if (!StartLiteralFetch(command, tag)) return false;
  ParseLastCmdResult(LastCmdResult().Text()[0], "FETCH", {});
  const TPxIMAPLineStruct& ls = FLineStruct;
  // When the part has no header, the caller's list is left as it was, and the result is still that
  // of the tagged reply.
  if (!TextIsSame(ls.IMAPValue, "NIL") && ls.ByteCount > 0) {
    TMemoryStream memory;
    {
      BeginWork(TPxWorkMode::wmRead, ls.ByteCount);
      TPxScopeGuard end([this] { EndWork(TPxWorkMode::wmRead); });
      ReadLiteral(ls.ByteCount, memory, {}, TLiteralTarget::Memory);
    }
    const std::string bytes = BytesOf(memory);
    // Header bytes are converted with the connection's encoding, since no charset of the part is
    // known at this point.
    headers.SetText(DefaultText(*IOHandler(), bytes));
  }
  return FinishLiteralFetch(tag);
}

bool TPxIMAP4::RetrievePartHeader(std::int64_t msgNum, std::string_view partNum,
                                  TStrings& headers) {
  return InternalRetrievePartHeader(false, SelectedMsgNumber(msgNum), partNum, headers);
}

bool TPxIMAP4::UIDRetrievePartHeader(std::string_view uid, std::string_view partNum,
                                     TStrings& headers) {
  return InternalRetrievePartHeader(true, SelectedUID(uid), partNum, headers);
}

// ---------------------------------------------------------------------------------------------
// Messages and headers

bool TPxIMAP4::InternalRetrieve(bool byUID, std::string_view number, TPxMessage& message,
                                bool peek) {
  // Fetches a whole message into memory, within the response limit, and decodes it as a stored
  // one. The peek form leaves \Seen alone; RFC822 sets it.
  CheckConnectionState(State::csSelected);
  const std::string command = std::string(byUID ? "UID FETCH " : "FETCH ") + std::string(number) +
                              (peek ? " (BODY.PEEK[])" : " (RFC822)");
  std::string tag;
  if (!StartLiteralFetch(command, tag)) return false;
  if (!ParseLastCmdResult(LastCmdResult().Text()[0], "FETCH", {})) return false;
  // Cleared only after the server's answer has been accepted, so a refused fetch leaves the
  // caller's message as it was.
  message.Clear();
  const std::int64_t count = FLineStruct.ByteCount;
  // A message of zero bytes is no failure: the object just stays empty.
  if (count > 0) {
    TMemoryStream memory;
    ReadLiteral(count, memory, {}, TLiteralTarget::Memory);
    // Writing the literal left the position at the end; without this the loader would find nothing
    // to read.
    memory.SetPosition(0);
    TPxMessageHelper::LoadFromStream(message, memory, false, false);
  }
  if (!FinishLiteralFetch(tag)) return false;
  // Set after FinishLiteralFetch because UID and FLAGS may follow the body on the response line.
  // If a UID fetch brings no UID, the one asked for is used; a fetch by number leaves it empty in
  // that case.
  message.SetUID(FLineStruct.UID.empty() && byUID ? std::string(number) : FLineStruct.UID);
  message.SetFlags(FLineStruct.Flags);
  return true;
}

bool TPxIMAP4::Retrieve(std::int64_t msgNum, TPxMessage& message) {
  return InternalRetrieve(false, SelectedMsgNumber(msgNum), message, false);
}

bool TPxIMAP4::RetrievePeek(std::int64_t msgNum, TPxMessage& message) {
  return InternalRetrieve(false, SelectedMsgNumber(msgNum), message, true);
}

bool TPxIMAP4::UIDRetrieve(std::string_view uid, TPxMessage& message) {
  return InternalRetrieve(true, SelectedUID(uid), message, false);
}

bool TPxIMAP4::UIDRetrievePeek(std::string_view uid, TPxMessage& message) {
  return InternalRetrieve(true, SelectedUID(uid), message, true);
}

// Writes the message undecoded, in dot-stuffed form with a closing "." line, moving it in pieces
// so that its size is not bounded by memory.
bool TPxIMAP4::InternalRetrieveNoDecode(bool byUID, std::string_view number, TStream& dest,
                                        bool peek) {
  CheckConnectionState(State::csSelected);
  const std::string command = std::string(byUID ? "UID FETCH " : "FETCH ") + std::string(number) +
                              (peek ? " (BODY.PEEK[])" : " (RFC822)");
  std::string tag;
  if (!StartLiteralFetch(command, tag)) return false;
  if (!ParseLastCmdResult(LastCmdResult().Text()[0], "FETCH", {})) return false;
  // Zero is let through on purpose: an empty message still gets its ".\r\n", so the destination
  // holds a complete stored message.
  if (FLineStruct.ByteCount >= 0)
    ReadLiteral(FLineStruct.ByteCount, dest, {}, TLiteralTarget::Transmission);
  return FinishLiteralFetch(tag);
}

bool TPxIMAP4::RetrieveNoDecodeToFile(std::int64_t msgNum, const std::string& destFile) {
  const std::string number = SelectedMsgNumber(msgNum);
  // Created after the number is checked and before the command is sent. A bad number therefore
  // touches no file, while a failed fetch can leave an incomplete one.
  TPxFileCreateStream file(destFile);
  return InternalRetrieveNoDecode(false, number, file, false);
}

bool TPxIMAP4::RetrieveNoDecodeToFilePeek(std::int64_t msgNum, const std::string& destFile) {
  const std::string number = SelectedMsgNumber(msgNum);
  TPxFileCreateStream file(destFile);
  return InternalRetrieveNoDecode(false, number, file, true);
}

bool TPxIMAP4::UIDRetrieveNoDecodeToFile(std::string_view uid, const std::string& destFile) {
  const std::string number = SelectedUID(uid);
  TPxFileCreateStream file(destFile);
  return InternalRetrieveNoDecode(true, number, file, false);
}

bool TPxIMAP4::UIDRetrieveNoDecodeToFilePeek(std::string_view uid, const std::string& destFile) {
  const std::string number = SelectedUID(uid);
  TPxFileCreateStream file(destFile);
  return InternalRetrieveNoDecode(true, number, file, true);
}

bool TPxIMAP4::RetrieveNoDecodeToStream(std::int64_t msgNum, TStream& stream) {
  return InternalRetrieveNoDecode(false, SelectedMsgNumber(msgNum), stream, false);
}

bool TPxIMAP4::RetrieveNoDecodeToStreamPeek(std::int64_t msgNum, TStream& stream) {
  return InternalRetrieveNoDecode(false, SelectedMsgNumber(msgNum), stream, true);
}

bool TPxIMAP4::UIDRetrieveNoDecodeToStream(std::string_view uid, TStream& stream) {
  return InternalRetrieveNoDecode(true, SelectedUID(uid), stream, false);
}

bool TPxIMAP4::UIDRetrieveNoDecodeToStreamPeek(std::string_view uid, TStream& stream) {
  return InternalRetrieveNoDecode(true, SelectedUID(uid), stream, true);
}

bool TPxIMAP4::InternalRetrieveHeader(bool byUID, std::string_view number, TPxMessage& message) {
  CheckConnectionState(State::csSelected);
  const std::string command =
      std::string(byUID ? "UID FETCH " : "FETCH ") + std::string(number) + " (RFC822.HEADER)";
  std::string tag;
  if (!StartLiteralFetch(command, tag)) return false;
  // An empty header counts as failure here, unlike an empty message in InternalRetrieve.
  if (!ParseLastCmdResult(LastCmdResult().Text()[0], "FETCH", {"RFC822.HEADER"}) ||
      FLineStruct.ByteCount < 1)
    return false;
  TMemoryStream memory;
  {
    // The bytes are read inside their own block, so that EndWork is reported before the header is
    // parsed.
    BeginWork(TPxWorkMode::wmRead, FLineStruct.ByteCount);
    TPxScopeGuard end([this] { EndWork(TPxWorkMode::wmRead); });
    ReadLiteral(FLineStruct.ByteCount, memory, {}, TLiteralTarget::Memory);
  }
  const std::string bytes = BytesOf(memory);
  message.Clear();
  // The header limit is applied to the raw byte count before the text is split into lines.
  // ProcessHeaders comes last, as it works on the lines just set.
  message.CheckHeaderSize(static_cast<std::int64_t>(bytes.size()));
  message.Headers().SetText(DefaultText(*IOHandler(), bytes));
  message.ProcessHeaders();
  if (!FinishLiteralFetch(tag)) return false;
  // As in InternalRetrieve, the UID and the flags are complete only once the rest of the response
  // line has been read.
  message.SetUID(FLineStruct.UID.empty() && byUID ? std::string(number) : FLineStruct.UID);
  message.SetFlags(FLineStruct.Flags);
  return true;
}

bool TPxIMAP4::RetrieveHeader(std::int64_t msgNum, TPxMessage& message) {
  return InternalRetrieveHeader(false, SelectedMsgNumber(msgNum), message);
}

bool TPxIMAP4::UIDRetrieveHeader(std::string_view uid, TPxMessage& message) {
  return InternalRetrieveHeader(true, SelectedUID(uid), message);
}

bool TPxIMAP4::InternalRetrieveCollection(TPxMessageCollection* messages, int count,
                                          bool headers) {
  CheckConnectionState(State::csSelected);
  if (!messages) return false;
  const int total = static_cast<int>(FMailBox.TotalMsgs());
  // A negative count stands for the whole mailbox, and one that is too large is cut to it: with 3
  // messages, both -1 and 5 give 3.
  if (count < 0 || count > total) count = total;
  // Sequence numbers start at 1. The item is added before its fetch, so when one fails the
  // collection keeps the earlier messages and, last, the one that could not be read.
  for (int i = 1; i <= count; ++i) {
    TPxMessage& message = messages->Add()->Msg();
    if (!(headers ? RetrieveHeader(i, message) : Retrieve(i, message))) return false;
  }
  return true;
}

bool TPxIMAP4::RetrieveAllHeaders(TPxMessageCollection* messages) {
  return InternalRetrieveCollection(messages, -1, true);
}

bool TPxIMAP4::RetrieveFirstHeaders(TPxMessageCollection* messages, int count) {
  return InternalRetrieveCollection(messages, count, true);
}

bool TPxIMAP4::RetrieveAllMsgs(TPxMessageCollection* messages) {
  return InternalRetrieveCollection(messages, -1, false);
}

bool TPxIMAP4::RetrieveFirstMsgs(TPxMessageCollection* messages, int count) {
  return InternalRetrieveCollection(messages, count, false);
}

// ---------------------------------------------------------------------------------------------
// Search

namespace {

using Key = TPxIMAP4SearchKey;

// The form a search key's argument takes in the command. It decides which member of the record is
// used, how that is checked, and whether it may need a charset.
enum class TArgument { None, String, Header, Atom, Set, Size, Date };

TArgument ArgumentOf(Key key) {
  switch (key) {
    case Key::skBcc: case Key::skBody: case Key::skCc: case Key::skFrom: case Key::skSubject:
    case Key::skText: case Key::skTo: case Key::skGmailRaw: case Key::skGmailMsgID:
    case Key::skGmailThreadID: case Key::skGmailLabels:
      return TArgument::String;
    case Key::skHeader:
      return TArgument::Header;
    case Key::skKeyword: case Key::skUnKeyWord:
      return TArgument::Atom;
    case Key::skUID:
      return TArgument::Set;
    case Key::skLarger: case Key::skSmaller:
      return TArgument::Size;
    case Key::skBefore: case Key::skOn: case Key::skSentBefore: case Key::skSentOn:
    case Key::skSentSince: case Key::skSince:
      return TArgument::Date;
    // Keys not listed above are sent as a bare word, and the record's text, size and date are not
    // used for them.
    default:
      return TArgument::None;
  }
}

bool High(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
  // fail the comparison.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
}

// True for free text with bytes above 0x7F. Atoms and sets do not count, as CheckAtom and
// CheckSequenceSet refuse such bytes.
bool NeedsCharset(const TPxIMAP4SearchRec& rec) {
  const TArgument a = ArgumentOf(rec.SearchKey);
  return (a == TArgument::String || a == TArgument::Header) && High(rec.Text);
}

// Does not return, so the checks below can call it as their last step without a result of their
// own.
[[noreturn]] void BadCriterion(std::string_view what) {
  throw EPxIMAP4ArgumentError(
      PraxoFormat(LoadResString(RSIMAP4SearchArgument), {std::string(what)}));
}

bool IsAtomChar(unsigned char c) {
  // Leaves the printable ASCII characters 0x21 to 0x7E; blanks, controls, DEL and 8-bit bytes are
  // out. The next line takes away the characters that have a meaning of their own in IMAP.
  if (c <= 0x20 || c >= 0x7F) return false;
  return std::string_view("(){%*\"\\]").find(static_cast<char>(c)) == std::string_view::npos;
}

// Atoms go into the command unquoted, so a blank or a bracket would change how the server reads
// the rest of the line. Empty text is refused too, since it would leave the key without its
// argument.
void CheckAtom(std::string_view text, std::string_view what) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
        return IsAtomChar(static_cast<unsigned char>(c));
      }))
    BadCriterion(what);
}

void CheckSequenceSet(std::string_view text) {
  // RFC 3501 sequence-set: numbers or "*", ranges with ":", joined by ",".
  if (text.empty()) BadCriterion("UID set");
  // True at the start and after a separator. "1:5,9" passes; ",3" fails at its first character, as
  // a separator needs something before it, and "1:" fails at the end, where a number is still
  // awaited.
  bool expectNumber = true;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '*') {
      expectNumber = false;
    } else if ((c == ':' || c == ',') && !expectNumber) {
      expectNumber = true;
    } else {
      BadCriterion("UID set");
    }
  }
  if (expectNumber) BadCriterion("UID set");
}

void CheckText(std::string_view text) {
  // CR or LF would end the command line early. The length 3 is given because the NUL in the set
  // would otherwise end the string there.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    BadCriterion("text");
}

// IMAP search dates have the form day-month-year with an English month name, so 5 March 2024
// becomes "05-MAR-2024", whatever the user's locale.
std::string SearchDate(TDateTime date) {
  int year = 0, month = 0, day = 0;
  DecodeDate(date, year, month, day);
  return PraxoFormat("%.2d-%s-%.4d",
                     {day, UpperCase(PxGlobalProtocols::monthnames[month]), year});
}

}  // namespace

bool TPxIMAP4::InternalSearchMailBox(const TPxIMAP4SearchRecArray& searchInfo,
                                     std::string_view charSet, bool byUID) {
  CheckConnectionState(State::csSelected);
  // Every criterion is checked before anything is written.
  for (const TPxIMAP4SearchRec& rec : searchInfo) {
    CheckText(rec.Text);
    switch (ArgumentOf(rec.SearchKey)) {
      case TArgument::Header:
        CheckAtom(rec.FieldName, "header field name");
        break;
      case TArgument::Atom:
        CheckAtom(rec.Text, "keyword");
        break;
      case TArgument::Set:
        CheckSequenceSet(rec.Text);
        break;
      default:
        break;
    }
  }
  // One tag serves the whole command, including the continuation replies that literals may call
  // for in between.
  const std::string tag = GetNewCmdCounter();
  std::string command = tag + (byUID ? " UID SEARCH" : " SEARCH");
  // A single criterion with 8-bit text is enough for a CHARSET, which applies to the command as a
  // whole and therefore stands before the criteria.
  const bool charsetNeeded = std::any_of(searchInfo.begin(), searchInfo.end(), NeedsCharset);
  bool literalPlus = false;
  bool literalMinus = false;
  bool utf8 = false;
  IPxTextEncoding encoding;
  if (charsetNeeded) {
    literalMinus = IsCapabilityListed("LITERAL-");
    // LITERAL- is the limited form of LITERAL+, so it switches on both flags; the size limit is
    // applied when a literal is written.
    literalPlus = literalMinus || IsCapabilityListed("LITERAL+");
    utf8 = IsCapabilityListed("UTF8=ACCEPT") || IsCapabilityListed("UTF8=ONLY") ||
           IsCapabilityListed("UTF8=ALL");
    // With UTF-8 support on the server the caller's charset is overridden. Otherwise that charset
    // is used, or UTF-8 when it is blank.
    std::string charset = utf8 ? "UTF-8" : std::string(TrimView(charSet));
    if (charset.empty()) charset = "UTF-8";
    // The charset may be the caller's text and is written unquoted, so it has to be an atom.
    CheckAtom(charset, "charset");
    command += " CHARSET " + charset;
    encoding = PxGlobalProtocols::CharsetToEncoding(charset);
  }
  return Guarded(FConnectionState, [&] {
    CheckConnected();
    Drain(FetchUIDWords);
    TPxIOHandler& io = *IOHandler();
    for (const TPxIMAP4SearchRec& rec : searchInfo) {
      // The table is indexed by the enumeration's value, so its words must stay in the order of
      // TPxIMAP4SearchKey.
      const std::string_view word = PxIMAP4Parts::SearchKeyWords[static_cast<int>(rec.SearchKey)];
      command += ' ';
      command += word;
      const TArgument argument = ArgumentOf(rec.SearchKey);
      switch (argument) {
        case TArgument::None:
          break;
        case TArgument::Atom:
        case TArgument::Set:
          command += ' ' + rec.Text;
          break;
        case TArgument::Size:
          command += ' ' + std::to_string(rec.Size);
          break;
        case TArgument::Date:
          command += ' ' + SearchDate(rec.Date);
          break;
        case TArgument::String:
        case TArgument::Header: {
          command += ' ';
          if (argument == TArgument::Header) command += rec.FieldName + ' ';
          // The encoding was set up only if some record needs it. A record that gets past this
          // test is such a record, so the encoding is assigned below.
          if (!NeedsCharset(rec)) {
            command += PxIMAP4Text::IMAPQuotedString(rec.Text);
            break;
          }
          // The literal's count is that of the encoded bytes, not of characters: "für" in UTF-8
          // takes 4 bytes and is announced as {4+} or {4}.
          const TPxBytes bytes = encoding->GetBytes(rec.Text);
          if (utf8) {
            // RFC 6855: with UTF8=ACCEPT a quoted string may hold UTF-8 as it stands.
            command += PxIMAP4Text::IMAPQuotedString(
                std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            break;
          }
          // RFC 7888: LITERAL- allows non-synchronizing literals up to 4096 bytes only.
          const bool nonSync = literalPlus && (!literalMinus || bytes.size() <= 4096);
          command += '{' + std::to_string(bytes.size()) + (nonSync ? "+}" : "}");
          io.WriteLn(command);
          // The part up to the marker has been sent. What is gathered from here on follows the
          // literal's bytes on the same command, so the next criterion adds its leading blank to
          // an empty string.
          command.clear();
          if (!nonSync) {
            // After a plain {n} the server has to answer "+" before the bytes may be sent. Another
            // answer means it refused the command, and its reply is raised as an exception.
            if (GetInternalResponse(tag, FetchUIDWords, false, true) != "+")
              RaiseExceptionForLastCmdResult();
          }
          io.Write(bytes.data(), bytes.size());
          break;
        }
      }
    }
    // Ends the command. After a literal as the last criterion this writes just the line end that
    // the command still lacks.
    io.WriteLn(command);
    const std::string code = GetInternalResponse(tag, {"SEARCH", "UID"}, false, true);
    if (code != OK) return false;
    // The numbers found go into FMailBox, as UIDs after UID SEARCH and as sequence numbers
    // otherwise. When the reply is not OK, this step is skipped.
    PxIMAP4Parts::ParseSearchResult(FMailBox, LastCmdResult().Text());
    return true;
  });
}

bool TPxIMAP4::SearchMailBox(const TPxIMAP4SearchRecArray& searchInfo, std::string_view charSet) {
  return InternalSearchMailBox(searchInfo, charSet, false);
}

bool TPxIMAP4::UIDSearchMailBox(const TPxIMAP4SearchRecArray& searchInfo,
                                std::string_view charSet) {
  return InternalSearchMailBox(searchInfo, charSet, true);
}

// ---------------------------------------------------------------------------------------------
// Receiving through the message client's interface

std::string TPxIMAP4::ReceiveHeaderImpl(TPxMessage& message,
                                        std::string_view alternativeTerminator) {
  // Header lines up to the terminator ("." when none is given); blank lines are skipped, so a
  // header fetched by itself (which ends in a blank line) reads whole. Bounded like any header.
  const std::string terminator = alternativeTerminator.empty() ? std::string(".")
                                                               : std::string(alternativeTerminator);
  return Guarded(FConnectionState, [&] {
    TPxIOHandler& io = *IOHandler();
    BeginWork(TPxWorkMode::wmRead, 0);
    TPxScopeGuard end([this] { EndWork(TPxWorkMode::wmRead); });
    std::int64_t used = 0;
    for (;;) {
      std::string line = io.ReadLn();
      if (io.ReadLnTimedOut())
        throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
      // Counted with its line end and checked before the line is stored, so an endless header
      // stops at the limit.
      used += static_cast<std::int64_t>(line.size()) + 2;
      message.CheckHeaderSize(used);
      if (line == terminator) {
        // The terminator is returned and not stored. The lines read so far are added to those
        // already in the message and interpreted together here.
        message.ProcessHeaders();
        return line;
      }
      if (!line.empty()) message.Headers().Add(line);
    }
  });
}

void TPxIMAP4::ReceiveBodyImpl(TPxMessage& message, std::string_view delimiter) {
  // The prefix selects the mode and the rest is the end line: "IMAP)" gives ")". A delimiter
  // without the prefix is handled by the base class.
  if (delimiter.size() < 4 || !TextIsSame(delimiter.substr(0, 4), "IMAP")) {
    TPxMessageClient::ReceiveBodyImpl(message, delimiter);
    return;
  }
  // IMAP mode: the body ends at the delimiter line, or at the rest of a FETCH line that follows
  // a literal (" FLAGS (\Seen))"). The lines are gathered in transmission form, within
  // MaxResponseSize, behind the header lines already read, and the message is read again from
  // them as a stored message is, so that it is decoded as every other message.
  const std::string end(delimiter.substr(4));
  TMemoryStream stored;
  auto put = [&stored](std::string_view text) {
    stored.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  };
  // The headers are copied out now because the message is cleared before it is read again. The
  // blank line after the loop separates them from the body.
  for (int i = 0; i < message.Headers().Count(); ++i) {
    put(message.Headers()[i]);
    put("\r\n");
  }
  put("\r\n");
  Guarded(FConnectionState, [&] {
    TPxIOHandler& io = *IOHandler();
    BeginWork(TPxWorkMode::wmRead, 0);
    TPxScopeGuard done([this] { EndWork(TPxWorkMode::wmRead); });
    std::int64_t total = 0;
    for (;;) {
      std::string line = io.ReadLn();
      if (io.ReadLnTimedOut())
        throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
      total += static_cast<std::int64_t>(line.size()) + 2;
      CheckResponseSize(total);
      // With the end line ")" both a lone ")" and " FLAGS (\Seen))" stop the loop. Neither is
      // stored, as they belong to the response and not to the message.
      if (line == end ||
          (TextStartsWith(line, " FLAGS (\\") && TextEndsWith(line, end)))
        break;
      // Lines come dot-stuffed (".." for "."); a lone leading "." is stuffed here, so that the
      // stored form reads back every line as it was meant.
      if (line.starts_with('.') && !line.starts_with("..")) put(".");
      put(line);
      put("\r\n");
    }
  });
  // Closes the stored form, so that the reader below finds the end of the message; the rewind
  // after it lets the reader start at the first header.
  put(".\r\n");
  stored.SetPosition(0);
  // A message client of its own reads the stored form (this one keeps its connection).
  TPxMessageClient reader;
  message.Clear();
  reader.ProcessMessage(message, stored, false);
}

}  // namespace Praxo
