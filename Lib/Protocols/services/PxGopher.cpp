#include "Protocols/services/PxGopher.h"

#include <algorithm>
#include <utility>

#include "Protocols/netservices/PxQueryConnection.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxReplyRFC.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxScopeGuard.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

namespace {

constexpr std::string_view InfoPrefix = "+INFO: ";

// One line of the answer; at the server's close the bytes after the last line break make a last
// line of their own. False once nothing is left.
bool NextLine(TPxIOHandler& io, std::string& line, const IPxTextEncoding& encoding) {
  try {
    line = io.ReadLn(LF, PxTimeoutDefault, -1, encoding);
  } catch (const EPxConnClosedGracefully&) {
    if (io.InputBufferIsEmpty()) return false;
    line = io.InputBufferAsString(encoding);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  if (io.ReadLnTimedOut()) throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
  return true;
}

// The lines of an answer cut out of large reads: a long menu costs no allocation per line beyond
// its item. Bytes the handler holds already come first; a line longer than the handler's
// MaxLineLength raises as ReadLn does; at the server's close a last line without its line
// break counts. A line that is not UTF-8 comes back with its bad sequences replaced.
class TLineSource {
 public:
  TLineSource(TPxIOHandler& io, std::string carried) : FIO(io), FPending(std::move(carried)) {}

  bool Next(std::string_view& line) {
    for (;;) {
      const std::size_t lf = FPending.find('\n', FScan);
      if (lf != std::string::npos) return Take(lf, lf + 1, line);
      if (FClosed) return FAt < FPending.size() && Take(FPending.size(), FPending.size(), line);
      const int limit = FIO.MaxLineLength();
      if (limit > 0 && FPending.size() - FAt > static_cast<std::size_t>(limit) + 1)
        throw EPxReadLnMaxLineLengthExceeded(
            LoadResString(PxResourceStringsCore::RSReadLnMaxLineLengthExceeded));
      FPending.erase(0, FAt);
      FAt = 0;
      FScan = FPending.size();
      if (FIO.ReadAvailable(FChunk, 256 * 1024) == 0) {
        if (!FIO.ClosedGracefully() && FIO.Connected())
          throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
        FClosed = true;
      } else {
        FPending.append(FChunk.begin(), FChunk.end());
      }
    }
  }

 private:
  bool Take(std::size_t end, std::size_t next, std::string_view& line) {
    std::size_t stop = end;
    if (stop > FAt && FPending[stop - 1] == '\r') --stop;
    line = std::string_view(FPending).substr(FAt, stop - FAt);
    FAt = FScan = next;
    if (!IsValidUTF8(line)) {
      FSanitized = SanitizeUTF8(line);
      line = FSanitized;
    }
    return true;
  }

  TPxIOHandler& FIO;
  std::string FPending;
  std::size_t FAt = 0;    ///< where the next line begins
  std::size_t FScan = 0;  ///< where the search for its end goes on
  bool FClosed = false;
  TPxBytes FChunk;
  std::string FSanitized;
};

// The next TAB-delimited field from at (at moves past its TAB; npos once the line is used up).
std::string_view NextField(std::string_view line, std::size_t& at) {
  if (at == std::string_view::npos || at > line.size()) return {};
  const std::size_t tab = line.find('\t', at);
  std::string_view field = line.substr(at, tab == std::string_view::npos ? tab : tab - at);
  at = tab == std::string_view::npos ? tab : tab + 1;
  return field;
}

// A port field: its decimal value when it is one in 0..65535, else 0.
std::uint16_t PortOf(std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  if (field.empty() || field.size() > 5) return 0;
  unsigned value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

}  // namespace

// ---- the menu item

TPxGopherMenuItem::TPxGopherMenuItem(TCollection* collection) : TCollectionItem(collection) {}

TPxGopherMenuItem::~TPxGopherMenuItem() = default;

namespace {

std::unique_ptr<TPxHeaderList> MakeBlock() {
  auto block = std::make_unique<TPxHeaderList>(TPxHeaderQuotingType::QuotePlain);
  block->SetFoldLines(false);
  block->SetUnfoldLines(false);
  return block;
}

}  // namespace

TPxHeaderList& TPxGopherMenuItem::GopherBlock() {
  if (!FGopherBlock) FGopherBlock = MakeBlock();
  return *FGopherBlock;
}

const TPxHeaderList& TPxGopherMenuItem::GopherBlock() const {
  static const TPxHeaderList empty(TPxHeaderQuotingType::QuotePlain);
  return FGopherBlock ? *FGopherBlock : empty;
}

TStrings& TPxGopherMenuItem::Views() {
  if (!FViews) FViews = std::make_unique<TStringList>();
  return *FViews;
}

TStrings& TPxGopherMenuItem::AAbstract() {
  if (!FAbstract) FAbstract = std::make_unique<TStringList>();
  return *FAbstract;
}

TPxHeaderList& TPxGopherMenuItem::Ask() {
  if (!FAsk) FAsk = std::make_unique<TPxHeaderList>(TPxHeaderQuotingType::QuotePlain);
  return *FAsk;
}

TPxEMailAddressItem& TPxGopherMenuItem::AdminEMail() {
  if (!FAdminEMail) FAdminEMail = std::make_unique<TPxEMailAddressItem>();
  return *FAdminEMail;
}

std::string TPxGopherMenuItem::LastModified() const { return GopherBlock().Values(" Mod-Date"); }
std::string TPxGopherMenuItem::Organization() const { return GopherBlock().Values(" Org"); }
std::string TPxGopherMenuItem::Location() const { return GopherBlock().Values(" Loc"); }
std::string TPxGopherMenuItem::Geog() const { return GopherBlock().Values(" Geog"); }

int TPxGopherMenuItem::ReadBlockContinuation(int index, TStrings& target) {
  const TPxHeaderList& block = std::as_const(*this).GopherBlock();
  while (index + 1 < block.Count() && !block[index + 1].empty() && block[index + 1][0] == ' ') {
    ++index;
    target.Add(TrimLeft(block[index]));
  }
  return index;
}

void TPxGopherMenuItem::DoneSettingInfoBlock() {
  Views().Clear();
  AAbstract().Clear();
  Ask().Clear();
  const TPxHeaderList& block = std::as_const(*this).GopherBlock();
  for (int i = 0; i < block.Count(); ++i) {
    const std::string& line = block[i];
    const std::string_view name = std::string_view(line).substr(0, std::min(line.find(':'), line.size()));
    if (TextIsSame(name, "+VIEWS"))
      i = ReadBlockContinuation(i, Views());
    else if (TextIsSame(name, "+ABSTRACT"))
      i = ReadBlockContinuation(i, AAbstract());
    else if (TextIsSame(name, "+ASK"))
      i = ReadBlockContinuation(i, Ask());
  }
  AdminEMail().SetText(block.Values(" Admin"));
}

// ---- the client

TPxGopher::TPxGopher() { FPort = 70; }

TPxReplyClass TPxGopher::GetReplyClass() const {
  // A Gopher+ error number is any number, not an RFC reply code.
  return PxReplyClass<TPxReply>();
}

void TPxGopher::CheckField(std::string_view value) {
  for (char c : value)
    if (c == '\t' || c == '\r' || c == '\n' || c == '\0')
      throw EPxGopherInvalidField(LoadResString(PxResourceStringsGopher::RSGopherInvalidField));
}

TPxGopherMenuItem* TPxGopher::MenuItemFromString(std::string_view line, TPxGopherMenu* menu) {
  // Blanks and control characters go at both ends, but not a TAB: it separates the fields, and
  // an empty first or last field must stay one.
  auto trimmable = [](char c) { return static_cast<unsigned char>(c) <= ' ' && c != '\t'; };
  while (!line.empty() && trimmable(line.front())) line.remove_prefix(1);
  while (!line.empty() && trimmable(line.back())) line.remove_suffix(1);
  TPxGopherMenuItem* item = menu ? menu->Add() : new TPxGopherMenuItem();
  std::size_t at = 0;
  const std::string_view text = line;
  const std::string_view first = NextField(text, at);
  item->SetItemType(first.empty() ? '3' : first[0]);
  item->SetTitle(first.empty() ? std::string() : std::string(first.substr(1)));
  item->SetSelector(std::string(NextField(text, at)));
  item->SetServer(std::string(NextField(text, at)));
  item->SetPort(PortOf(NextField(text, at)));
  item->SetGopherPlusItem(NextField(text, at).starts_with('+'));
  return item;
}

TPxGopherMenuItem* TPxGopher::AddItem(std::string_view line, TPxGopherMenu& menu) {
  if (static_cast<std::size_t>(menu.Count()) >= FMaxItems)
    throw EPxGopherLimitExceeded(PraxoFormat(
        LoadResString(PxResourceStringsGopher::RSGopherTooManyItems),
        {static_cast<std::int64_t>(FMaxItems)}));
  return MenuItemFromString(line, &menu);
}

void TPxGopher::DoMenuItem(TPxGopherMenuItem* item) {
  if (OnMenuItem) OnMenuItem(this, item);
}

void TPxGopher::Request(const std::string& line) {
  Connect();
  IOHandler()->WriteLn(line, PraxoTextEncoding_UTF8());
}

TPxGopher::TAnswerHead TPxGopher::ReadAnswerHead() {
  TPxIOHandler& io = *IOHandler();
  TAnswerHead head;
  const char first = static_cast<char>(io.ReadByte());
  if (first == '+') {
    head.Plus = true;
    const std::string rest = Trim(io.ReadLn());
    head.Length = PraxoStrToInt64(rest, 0);
    return head;
  }
  if (first == '-') {
    io.ReadLn();  // the rest of the head line
    std::string data = PxQueryConnection::ReadUntilClosed(io, FMaxTextSize);
    // The error number leads the data, the text follows; a final "." line is not text.
    const std::string trimmed = TrimRight(data);
    std::string_view rest = trimmed;
    if (rest.ends_with("\n.") || rest == ".") rest.remove_suffix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    const int code = digits ? PraxoStrToInt(rest.substr(0, std::min<std::size_t>(digits, 9)), 0) : 0;
    const std::string text = Trim(rest.substr(digits));
    LastCmdResult().SetReply(code, text);
    throw EPxReplyRFCError(code, text);
  }
  head.Carried.assign(1, first);
  return head;
}

void TPxGopher::ProcessDirectory(TPxIOHandler& io, std::string carried, TPxGopherMenu& menu,
                                 std::int64_t length) {
  BeginWork(TPxWorkMode::wmRead, length > 0 ? length : 0);
  TPxScopeGuard endWork([this] { EndWork(TPxWorkMode::wmRead); });
  TLineSource lines(io, std::move(carried));
  std::string_view line;
  while (lines.Next(line)) {
    if (line == ".") break;
    DoMenuItem(AddItem(line, menu));
  }
}

void TPxGopher::LoadExtendedDirectory(TPxIOHandler& io, std::string carried,
                                      TPxGopherMenu& menu) {
  TPxGopherMenuItem* current = nullptr;
  auto complete = [&] {
    if (!current) return;
    current->DoneSettingInfoBlock();
    DoMenuItem(current);
    current = nullptr;
  };
  TLineSource lines(io, std::move(carried));
  std::string_view line;
  while (lines.Next(line)) {
    if (line == ".") break;
    if (line.starts_with(InfoPrefix)) {
      complete();
      current = AddItem(line.substr(InfoPrefix.size()), menu);
      current->GopherBlock().Add(line);
    } else if (!line.empty() && current) {
      current->GopherBlock().Add(line);
    }
  }
  // A close before the end line ends the menu as well: the last item is complete then too.
  complete();
}

std::unique_ptr<TPxGopherMenu> TPxGopher::GetMenu(std::string_view selector, bool isGopherPlus,
                                                  std::string_view view) {
  CheckField(selector);
  CheckField(view);
  auto menu = std::make_unique<TPxGopherMenu>();
  TPxScopeGuard disconnect([this] { Disconnect(false); });
  if (!isGopherPlus) {
    Request(std::string(selector));
    ProcessDirectory(*IOHandler(), {}, *menu, 0);
  } else {
    Request(std::string(selector) + "\t+" + std::string(view));
    TAnswerHead head = ReadAnswerHead();
    ProcessDirectory(*IOHandler(), std::move(head.Carried), *menu, head.Length);
  }
  return menu;
}

std::unique_ptr<TPxGopherMenu> TPxGopher::GetExtendedMenu(std::string_view selector,
                                                          std::string_view view) {
  CheckField(selector);
  CheckField(view);
  auto menu = std::make_unique<TPxGopherMenu>();
  TPxScopeGuard disconnect([this] { Disconnect(false); });
  Request(std::string(selector) + "\t$" + std::string(view));
  TAnswerHead head = ReadAnswerHead();
  if (head.Plus)
    LoadExtendedDirectory(*IOHandler(), {}, *menu);
  else
    ProcessDirectory(*IOHandler(), std::move(head.Carried), *menu, 0);
  return menu;
}

std::unique_ptr<TPxGopherMenu> TPxGopher::Search(std::string_view selector,
                                                 std::string_view query) {
  CheckField(selector);
  CheckField(query);
  auto menu = std::make_unique<TPxGopherMenu>();
  TPxScopeGuard disconnect([this] { Disconnect(false); });
  Request(std::string(selector) + "\t" + std::string(query));
  ProcessDirectory(*IOHandler(), {}, *menu, 0);
  return menu;
}

void TPxGopher::ReadText(TStream& dest, std::string carried) {
  // Bytes as they came: each line through the 8-bit encoding, which maps every byte to itself.
  TPxIOHandler& io = *IOHandler();
  const IPxTextEncoding bytes = PraxoTextEncoding_8Bit();
  std::string line;
  while (NextLine(io, line, bytes)) {
    if (!carried.empty()) {
      line.insert(0, carried);
      carried.clear();
    }
    if (line == ".") break;
    if (line.starts_with("..")) line.erase(0, 1);
    const TPxBytes raw = ToBytes(line + "\r\n", bytes);
    dest.WriteBuffer(raw.data(), static_cast<std::int64_t>(raw.size()));
  }
}

namespace {

// A view line ("text/plain: <10k>") names its view by the text before its first ":".
std::string ViewName(std::string_view view) {
  return Trim(view.substr(0, std::min(view.find(':'), view.size())));
}

}  // namespace

void TPxGopher::GetFile(std::string_view selector, TStream& destStream, bool isGopherPlus,
                        std::string_view view) {
  CheckField(selector);
  const std::string viewName = ViewName(view);
  if (isGopherPlus) CheckField(viewName);
  TPxScopeGuard disconnect([this] { Disconnect(false); });
  if (!isGopherPlus) {
    Request(std::string(selector));
    IOHandler()->ReadStream(destStream, 0, true);
    return;
  }
  Request(std::string(selector) + "\t+" + viewName);
  TAnswerHead head = ReadAnswerHead();
  if (head.Plus && head.Length == -1) {
    ReadText(destStream, {});
    return;
  }
  if (!head.Carried.empty()) destStream.WriteBuffer(head.Carried.data(), 1);
  IOHandler()->ReadStream(destStream, 0, true);
}

void TPxGopher::GetTextFile(std::string_view selector, TStream& destStream, bool isGopherPlus,
                            std::string_view view) {
  CheckField(selector);
  const std::string viewName = ViewName(view);
  if (isGopherPlus) CheckField(viewName);
  TPxScopeGuard disconnect([this] { Disconnect(false); });
  if (!isGopherPlus) {
    Request(std::string(selector));
    ReadText(destStream, {});
    return;
  }
  Request(std::string(selector) + "\t+" + viewName);
  TAnswerHead head = ReadAnswerHead();
  if (head.Plus && head.Length == -2) {
    IOHandler()->ReadStream(destStream, 0, true);
    return;
  }
  ReadText(destStream, std::move(head.Carried));
}

}  // namespace Praxo
