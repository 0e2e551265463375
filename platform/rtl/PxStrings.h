// Lists of text lines: TStrings with the name=value, text and comma-text views, and
// TStringList with sorting.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace Praxo {

class TStream;

/// An ordered list of lines, duplicates allowed, each line with one object slot that moves with
/// it (std::any: a marker, a shared pointer, an index ...). Lookups (IndexOf, IndexOfName,
/// Values, Sort) fold ASCII case unless CaseSensitive is set. Indexes are 0-based; an index out
/// of range raises EListError.
///
/// Text is every line followed by CR LF; setting it splits at CR LF, LF or CR and adds no empty
/// line for a final break. CommaText writes items separated by commas, quoting an item that holds
/// blanks, control characters, commas or quotes; reading it, blanks separate items too and a
/// quoted item may hold anything (a doubled quote stands for one).
class TStrings {
 public:
  struct TEntry {
    std::string Str;
    std::any Object;
  };

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;

    const_iterator() = default;
    explicit const_iterator(std::vector<TEntry>::const_iterator it) : FIt(it) {}
    reference operator*() const { return FIt->Str; }
    pointer operator->() const { return &FIt->Str; }
    const_iterator& operator++() {
      ++FIt;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(FIt++); }
    const_iterator& operator--() {
      --FIt;
      return *this;
    }
    const_iterator& operator+=(difference_type n) {
      FIt += n;
      return *this;
    }
    const_iterator operator+(difference_type n) const { return const_iterator(FIt + n); }
    difference_type operator-(const const_iterator& o) const { return FIt - o.FIt; }
    bool operator==(const const_iterator& o) const { return FIt == o.FIt; }

   private:
    std::vector<TEntry>::const_iterator FIt;
  };

  TStrings() = default;
  TStrings(std::initializer_list<std::string_view> lines);
  TStrings(const TStrings&) = default;
  TStrings(TStrings&&) noexcept = default;
  TStrings& operator=(const TStrings&) = default;
  TStrings& operator=(TStrings&&) noexcept = default;
  virtual ~TStrings() = default;

  // ---- lines and objects ----
  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  bool IsEmpty() const noexcept { return FItems.empty(); }
  const std::string& operator[](int index) const { return Strings(index); }
  const std::string& Strings(int index) const;
  void SetStrings(int index, std::string_view value);
  const std::any& Objects(int index) const;
  void SetObjects(int index, std::any object);
  /// The object of a line as T, or nullptr when the slot is empty or holds another type.
  template <class T>
  const T* ObjectAs(int index) const {
    return std::any_cast<T>(&Objects(index));
  }
  /// The line and object entries themselves (read-only).
  const std::vector<TEntry>& Entries() const noexcept { return FItems; }

  int Add(std::string_view line) { return AddObject(line, std::any()); }
  virtual int AddObject(std::string_view line, std::any object);
  void Append(std::string_view line) { Add(line); }
  void Insert(int index, std::string_view line) { InsertObject(index, line, std::any()); }
  virtual void InsertObject(int index, std::string_view line, std::any object);
  virtual void Delete(int index);
  virtual void Clear();
  void Exchange(int index1, int index2);
  void Move(int currentIndex, int newIndex);
  void SetCapacity(int capacity) { FItems.reserve(capacity > 0 ? std::size_t(capacity) : 0); }
  int Capacity() const noexcept { return static_cast<int>(FItems.capacity()); }

  /// Copies the source's lines and objects in place of this list's (through AddStrings).
  virtual void Assign(const TStrings& source);
  /// Copies this list into the destination (through dest.Assign); derived lists override it to
  /// convert into lists of another kind.
  virtual void AssignTo(TStrings& dest) const;
  /// Appends the source's lines and objects.
  virtual void AddStrings(const TStrings& source);
  void AddStrings(std::initializer_list<std::string_view> lines);
  /// The same lines in the same order (objects are not compared).
  bool Equals(const TStrings& other) const noexcept;

  // ---- lookups ----
  int IndexOf(std::string_view line) const noexcept;
  int IndexOfName(std::string_view name) const noexcept;
  bool CaseSensitive() const noexcept { return FCaseSensitive; }
  void SetCaseSensitive(bool value) { FCaseSensitive = value; }
  /// Compares two lines the way lookups do.
  virtual int CompareStrings(std::string_view a, std::string_view b) const noexcept;

  // ---- names and values ----
  char NameValueSeparator() const noexcept { return FNameValueSeparator; }
  void SetNameValueSeparator(char separator) { FNameValueSeparator = separator; }
  /// The text before the first separator; empty for a line without one.
  std::string Names(int index) const;
  /// The text after the first separator; empty for a line without one.
  std::string ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, std::string_view value);
  /// The value of the first line named so; empty when there is none.
  std::string Values(std::string_view name) const;
  /// Replaces the value of the first line named so or appends "name=value"; an empty value
  /// deletes the line.
  void SetValues(std::string_view name, std::string_view value);

  // ---- text forms ----
  std::string Text() const;
  virtual void SetText(std::string_view text);
  std::string CommaText() const;
  void SetCommaText(std::string_view text);
  static constexpr std::string_view LineBreak = "\r\n";

  // ---- files and streams (the bytes are the lines' UTF-8 text; a leading UTF-8 byte order
  /// mark is skipped when loading) ----
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(std::string_view fileName);
  void SaveToFile(std::string_view fileName) const;

  // ---- change notification ----
  void BeginUpdate() noexcept { ++FUpdateCount; }
  void EndUpdate();
  int UpdateCount() const noexcept { return FUpdateCount; }
  std::function<void(TStrings* sender)> OnChange;
  std::function<void(TStrings* sender)> OnChanging;

  const_iterator begin() const { return const_iterator(FItems.begin()); }
  const_iterator end() const { return const_iterator(FItems.end()); }

 protected:
  /// Called before and after every change outside an update bracket (and once at the end of the
  /// outermost bracket).
  virtual void Changing();
  virtual void Changed();
  [[noreturn]] static void RaiseIndexError(int index);
  void CheckIndex(int index) const {
    if (index < 0 || index >= Count()) RaiseIndexError(index);
  }
  std::vector<TEntry>& MutableEntries() noexcept { return FItems; }

 private:
  std::vector<TEntry> FItems;
  int FUpdateCount = 0;
  bool FCaseSensitive = false;
  char FNameValueSeparator = '=';
};

/// The platform's string list: TStrings with sorting.
class TStringList : public TStrings {
 public:
  using TStrings::TStrings;
  using TStringListSortCompare =
      std::function<int(const TStringList& list, int index1, int index2)>;

  /// Sorts lines (with their objects) by CompareStrings; lines that compare equal keep their
  /// order.
  virtual void Sort();
  void CustomSort(const TStringListSortCompare& compare);
};

}  // namespace Praxo
