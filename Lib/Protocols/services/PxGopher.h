// Gopher (RFC 1436) and its Gopher+ extension, the client: menus, extended menus with their
// attribute blocks, searches and files, one connection per request.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "Protocols/message/PxEMailAddress.h"
#include "Protocols/support/PxHeaderList.h"
#include "core/PxTCPClient.h"
#include "rtl/PxCollections.h"
#include "rtl/PxItemPool.h"
#include "rtl/PxResString.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

class TStream;
class TPxIOHandler;

namespace PxResourceStringsGopher {
inline constexpr TPxResourceString RSGopherInvalidField{
    "RSGopherInvalidField",
    "The Gopher field holds a TAB, a line break or NUL and cannot be sent"};
inline constexpr TPxResourceString RSGopherTooManyItems{"RSGopherTooManyItems",
                                                        "The Gopher menu holds more than %d items"};
}  // namespace PxResourceStringsGopher

PX_DECLARE_EXCEPTION(EPxGopherException, EPxException);
/// A selector, query, view or menu field that cannot go on the wire.
PX_DECLARE_EXCEPTION(EPxGopherInvalidField, EPxGopherException);
/// A menu beyond the client's limit.
PX_DECLARE_EXCEPTION(EPxGopherLimitExceeded, EPxGopherException);

class TPxGopherMenu;

/// One menu item: the fields of its menu line and, for extended menus, its attribute block.
class TPxGopherMenuItem : public TCollectionItem {
 public:
  explicit TPxGopherMenuItem(TCollection* collection = nullptr);
  ~TPxGopherMenuItem() override;

  /// Items made by a menu come from its pool (see TPxGopherMenu); others from the heap.
  static void* operator new(std::size_t size) { return PxPooledNew(size, nullptr); }
  static void operator delete(void* item) noexcept { PxPooledDelete(item); }

  const std::string& Title() const { return Field(fTitle); }
  void SetTitle(std::string value) { SetField(fTitle, std::move(value)); }
  /// The item type ("0" text, "1" menu, "7" search ...); "3" (error) for an empty first field.
  char ItemType() const { return FItemType; }
  void SetItemType(char value) { FItemType = value; }
  const std::string& Selector() const { return Field(fSelector); }
  void SetSelector(std::string value) { SetField(fSelector, std::move(value)); }
  const std::string& Server() const { return Field(fServer); }
  void SetServer(std::string value) { SetField(fServer, std::move(value)); }
  std::uint16_t Port() const { return FPort; }
  void SetPort(std::uint16_t value) { FPort = value; }
  bool GopherPlusItem() const { return FGopherPlusItem; }
  void SetGopherPlusItem(bool value) { FGopherPlusItem = value; }
  /// The raw lines of the Gopher+ attribute block, beginning with its "+INFO: " line.
  TPxHeaderList& GopherBlock();
  const TPxHeaderList& GopherBlock() const;
  TStrings& Views();
  TStrings& AAbstract();
  TPxHeaderList& Ask();
  TPxEMailAddressItem& AdminEMail();
  /// Free for the application; the parser leaves it alone.
  const std::string& URL() const;
  void SetURL(std::string value);
  /// The values of the block's " Mod-Date", " Org", " Loc" and " Geog" lines.
  std::string LastModified() const;
  std::string Organization() const;
  std::string Location() const;
  std::string Geog() const;

  /// Fills Views, AAbstract, Ask and AdminEMail from the attribute block.
  void DoneSettingInfoBlock();

 protected:
  /// Copies the lines after index that begin with a blank, left-trimmed, into target; returns
  /// the index of the last line copied (index itself when none follows).
  int ReadBlockContinuation(int index, TStrings& target);

 private:
  friend class TPxGopherMenu;
  friend class TPxGopher;
  static void* operator new(std::size_t size, TPxItemPool& pool) { return PxPooledNew(size, &pool); }
  static void operator delete(void* item, TPxItemPool&) noexcept { PxPooledDelete(item); }

  /// An item of a parsed menu line (from the pool, or from the heap when pool is nullptr) that
  /// keeps the line's title and selector in its own memory, after the item, and its server
  /// there too, unless sharedServer names the same text in the memory of an earlier item of
  /// the same pool (which the item's share of the pool keeps alive) near enough to be named by
  /// its distance from the item (within the int32 range from where the pool puts the item).
  static TPxGopherMenuItem* MakeParsed(TCollection* collection, TPxItemPool* pool,
                                       std::string_view title, std::string_view selector,
                                       std::string_view server, const char* sharedServer = nullptr);
  /// The title's and selector's text of a parsed item, one byte between them.
  const char* Text() const { return reinterpret_cast<const char*>(this + 1); }
  const char* ServerText() const { return reinterpret_cast<const char*>(this) + FServerAt; }

  // The string fields. A parsed item holds their text in its own memory (Text, and FServerAt
  // for the server, which the items of a menu mostly share) and makes each string the first
  // time it is read or set, in a block of the three strings made with the first of them: a
  // long menu costs one small allocation per item from its pool (the strings would treble the
  // item's size, and the memory a menu writes and frees again), and the strings' allocations
  // only where a caller looks at them. A field is made once, by the first
  // thread that asks for it; threads asking meanwhile wait for it.
  enum TField { fTitle, fSelector, fServer, FieldCount };
  enum TFieldState : std::uint8_t { fsText, fsMaking, fsMade };
  struct TStrings3 {
    std::string Fields[FieldCount];
  };
  const std::string& Field(TField field) const {
    // The state is set to made after the block is in place, by the thread that made either.
    return FState[field].load(std::memory_order_acquire) == fsMade
               ? FStrings.load(std::memory_order_relaxed)->Fields[field]
               : MakeField(field);
  }
  const std::string& MakeField(TField field) const;
  TStrings3& Strings() const;
  void SetField(TField field, std::string value) {
    Strings().Fields[field] = std::move(value);
    FState[field].store(fsMade, std::memory_order_release);
  }

  // The attribute block, its lists and address, and the application's URL, made on first use:
  // a plain menu of many items never needs them.
  struct TExtras;
  TExtras& Extras();
  /// Tells the item's menu that an item of it holds memory of its own now (see TPxGopherMenu).
  void NoteMemoryMade() const;

  mutable std::atomic<TStrings3*> FStrings{nullptr};  ///< owned; made with the first string
  std::unique_ptr<TExtras> FExtras;
  std::uint32_t FLength[FieldCount] = {};  ///< of a parsed item's fields (0 for any other)
  /// Where a parsed item's server text lies, in bytes from the item: 56 bytes an item, not 64.
  std::int32_t FServerAt = 0;
  mutable std::atomic<std::uint8_t> FState[FieldCount] = {fsText, fsText, fsText};
  std::uint16_t FPort = 0;
  char FItemType = '3';
  bool FGopherPlusItem = false;
};

/// The items of a menu. Add makes each item from the menu's pool, so that the items of a long
/// menu cost no allocation of their own; an item taken out of the menu (Extract) stays valid
/// after the menu is gone.
class TPxGopherMenu : public TTypedCollection<TPxGopherMenuItem> {
 public:
  TPxGopherMenu() = default;
  ~TPxGopherMenu() override;
  TPxGopherMenuItem* Add() {
    NoteClass();
    FLastServer = nullptr;
    return static_cast<TPxGopherMenuItem*>(
        AddItem(std::unique_ptr<TCollectionItem>(new (Pool()) TPxGopherMenuItem(this))));
  }
  using TTypedCollection<TPxGopherMenuItem>::Add;

 protected:
  /// Notes that the menu may hold more than the parsed items of its pool (see FOnlyParsed).
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

 private:
  friend class TPxGopher;
  friend class TPxGopherMenuItem;
  /// What a client's menus hand on, each to the next: the large blocks of the last menu's pool
  /// and its emptied item list. A menu going on any thread gives its own in their place.
  struct TMemory {
    std::shared_ptr<TPxPoolReserve> Blocks = std::make_shared<TPxPoolReserve>();
    std::mutex Lock;
    std::vector<std::unique_ptr<TCollectionItem>> List;  ///< empty, with room made
  };
  explicit TPxGopherMenu(std::shared_ptr<TMemory> memory);
  TPxGopherMenuItem* AddParsed(std::string_view title, std::string_view selector,
                               std::string_view server);
  /// True when the menu is of this class itself; a derived one is no longer FOnlyParsed.
  bool NoteClass() {
    if (FOwnClass < 0) FOwnClass = typeid(*this) == typeid(TPxGopherMenu);
    if (!FOwnClass) FOnlyParsed = false;
    return FOwnClass;
  }
  // The pool of the next item: a fresh one when the menu is empty or most of what the pool made
  // was deleted since, so that a menu emptied and filled again keeps the memory of its items
  // only, not of every item it ever held.
  TPxItemPool& Pool() { return FPool.ForNextItem(Count()); }
  TPxCollectionPool FPool;
  std::shared_ptr<TMemory> FMemory;
  // A menu of this class that holds exactly the items its pool made, appended as parsed, none
  // of them holding memory of its own (no string made, no attribute block ...), ends them all
  // at once without a look at each: their destructors would have nothing to do. Anything else
  // (an item added, taken out or deleted through the collection, a derived class, an item's
  // own memory) sends the menu the way of one item at a time.
  bool FOnlyParsed = true;
  std::int8_t FOwnClass = -1;  ///< NoteClass's answer, once known (-1: not yet)
  std::atomic<bool> FItemMemory{false};
  // The server's text of the last parsed item and the pool it lies in, for the next parsed
  // item of the same pool to share (nullptr: none).
  const char* FLastServer = nullptr;
  std::uint32_t FLastServerLength = 0;
  const TPxItemPool* FLastServerPool = nullptr;
};

class TPxGopher;
using TPxGopherMenuEvent = std::function<void(TPxGopher* sender, TPxGopherMenuItem* menuItem)>;

class TPxGopher : public TPxTCPClientCustom {
 public:
  TPxGopher();

  /// Fired once for each menu item when it is complete.
  TPxGopherMenuEvent OnMenuItem;

  /// The most items a menu may hold, and the most bytes of a Gopher+ error's text; beyond them
  /// EPxGopherLimitExceeded or the bounded read's error.
  std::size_t MaxItems() const { return FMaxItems; }
  void SetMaxItems(std::size_t value) { FMaxItems = value; }
  std::size_t MaxTextSize() const { return FMaxTextSize; }
  void SetMaxTextSize(std::size_t value) { FMaxTextSize = value; }

  /// The menu of the selector (Gopher+: in the view). The menu belongs to the caller.
  std::unique_ptr<TPxGopherMenu> GetMenu(std::string_view selector, bool isGopherPlus = false,
                                         std::string_view view = {});
  /// The Gopher+ menu with every item's attribute block.
  std::unique_ptr<TPxGopherMenu> GetExtendedMenu(std::string_view selector,
                                                 std::string_view view = {});
  /// The result menu of a search server's query.
  std::unique_ptr<TPxGopherMenu> Search(std::string_view selector, std::string_view query);
  /// The file as it comes, up to the server's close (Gopher+: "-1" answers up to the dot line).
  void GetFile(std::string_view selector, TStream& destStream, bool isGopherPlus = false,
               std::string_view view = {});
  /// The file as dot-terminated text (lines end in CR LF in the stream); a close before the dot
  /// line ends it too, with what came.
  void GetTextFile(std::string_view selector, TStream& destStream, bool isGopherPlus = false,
                   std::string_view view = {});

  /// Parses one menu line into a new item of the menu (or a free item when menu is nullptr,
  /// which the caller then owns).
  static TPxGopherMenuItem* MenuItemFromString(std::string_view line, TPxGopherMenu* menu);

  /// Replies of any number: the last reply holds a Gopher+ error's number and text.
  TPxReplyClass GetReplyClass() const override;

 protected:
  /// What came before the data of a Gopher+ answer.
  struct TAnswerHead {
    bool Plus = false;       ///< a "+" head was read
    std::int64_t Length = 0; ///< its length (0 without a head)
    std::string Carried;     ///< the first data byte of an answer without a head
  };
  /// Reads the head of a Gopher+ answer; an error answer ("-") raises EPxReplyRFCError with the
  /// server's number and text.
  TAnswerHead ReadAnswerHead();
  /// Menu lines up to "." or the close, each item reported at once.
  void ProcessDirectory(TPxIOHandler& io, std::string carried, TPxGopherMenu& menu,
                        std::int64_t length);
  /// "+INFO: " blocks up to "." or the close.
  void LoadExtendedDirectory(TPxIOHandler& io, std::string carried, TPxGopherMenu& menu);
  virtual void DoMenuItem(TPxGopherMenuItem* item);

 private:
  static void CheckField(std::string_view value);
  void Request(const std::string& line);
  void ReadText(TStream& dest, std::string carried);
  TPxGopherMenuItem* AddItem(std::string_view line, TPxGopherMenu& menu);
  /// Raises when the menu holds MaxItems items already.
  void CheckRoom(const TPxGopherMenu& menu) const;
  /// A new item of the menu (or a free one) from a trimmed line's fields.
  static TPxGopherMenuItem* ItemFromFields(std::string_view first, std::string_view selector,
                                           std::string_view server, std::string_view port,
                                           std::string_view plus, TPxGopherMenu* menu);
  std::unique_ptr<TPxGopherMenu> NewMenu();

  // The memory of the last menu's items, for the next menu's: a client fetching long menus one
  // after another reuses it.
  std::shared_ptr<TPxGopherMenu::TMemory> FMenuMemory = std::make_shared<TPxGopherMenu::TMemory>();

  std::size_t FMaxItems = 1000000;
  std::size_t FMaxTextSize = 16 * 1024 * 1024;
};

}  // namespace Praxo
