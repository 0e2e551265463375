// The list of header lines kept by every message, MIME part, HTTP request and response and
// authentication challenge. A header line is a name, the separator and a value, possibly followed
// by continuation lines that begin with a space or a tab. Values are read unfolded and written
// folded at FoldLength; parameters are read and written through the header item routines with
// the list's quoting type.
//
// Lines added through the inherited string-list operations (Text, Add, loading) are stored as
// they come, which is how received headers are kept. Values written through SetValue, AddValue,
// SetParam and SetAllParams can never start a header line of their own: a CR, LF or NUL in them
// stays only as a fold (CR LF followed by a blank or a tab); any other is replaced by a blank.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "rtl/PxStrings.h"

namespace Praxo {

class TPxHeaderList : public TStringList {
 public:
  explicit TPxHeaderList(TPxHeaderQuotingType quotingType);

  /// The text between name and value (": "); its right-trimmed form is what a line is split at.
  const std::string& NameValueSeparator() const noexcept { return FNameValueSeparator; }
  void SetNameValueSeparator(std::string_view value) { FNameValueSeparator = value; }
  bool UnfoldLines() const noexcept { return FUnfoldLines; }
  void SetUnfoldLines(bool value) noexcept { FUnfoldLines = value; }
  bool FoldLines() const noexcept { return FFoldLines; }
  void SetFoldLines(bool value) noexcept { FFoldLines = value; }
  int FoldLength() const noexcept { return FFoldLength; }
  void SetFoldLength(int value) noexcept { FFoldLength = value; }
  TPxHeaderQuotingType QuoteType() const noexcept { return FQuoteType; }

  /// The name of the line: the text before the separator, untrimmed; empty without one.
  std::string GetName(int index) const;
  std::string Names(int index) const { return GetName(index); }
  /// The first line (continuation lines included) whose name equals the given one, ignoring
  /// case; -1 when none.
  int IndexOfName(std::string_view name) const;
  /// The unfolded value of the first header of that name; empty when absent.
  std::string GetValue(std::string_view name) const;
  std::string Values(std::string_view name) const { return GetValue(name); }
  /// Sets or replaces the header (in place, folded when FoldLines is set), or deletes it when the
  /// value is empty.
  void SetValue(std::string_view name, std::string_view value);
  void SetValues(std::string_view name, std::string_view value) { SetValue(name, value); }
  /// Appends a header even when one of that name exists; nothing when name or value is empty.
  void AddValue(std::string_view name, std::string_view value);
  /// Appends the unfolded value of every header of that name to the destination.
  void Extract(std::string_view name, TStrings* destination) const;
  /// One parameter of a header, read and written with the list's quoting type (Content-Type and
  /// Content-Disposition of an RFC 822 list use the MIME rules, other headers of a MIME list the
  /// RFC 822 rules). Setting an empty value removes the parameter; an absent header stays absent.
  std::string GetParam(std::string_view name, std::string_view param) const;
  void SetParam(std::string_view name, std::string_view param, std::string_view value);
  /// Everything after the header's item; SetAllParams replaces it (nothing when the header is
  /// absent or empty).
  std::string GetAllParams(std::string_view name) const;
  void SetAllParams(std::string_view name, std::string_view params);

  /// A header list source is appended line by line; any other list is taken as name=value lines.
  void AddStrings(const TStrings& source) override;
  using TStrings::AddStrings;
  void AddStdValues(const TStrings& source);
  /// Appends one name=value line per header (value unfolded); the destination is not cleared.
  void ConvertToStdValues(TStrings& destination) const;
  /// Into a list that is no header list: ConvertToStdValues; otherwise the inherited copy.
  void AssignTo(TStrings& destination) const override;

 protected:
  std::string GetValueFromLine(int& index) const;
  void SkipValueAtLine(int& index) const;
  void DeleteFoldedLines(int index);
  /// Folding breaks a line only after its first `unbroken` characters (a header's name and
  /// separator), so that a name holding a blank or a comma is never cut into a line of its own.
  TStringList FoldLine(std::string_view text, std::size_t unbroken = 0) const;
  void FoldLineToList(std::string_view text, TStrings& list, std::size_t unbroken = 0) const;
  void FoldAndInsert(std::string_view text, int index, std::size_t unbroken = 0);

 private:
  std::string_view SeparatorToFind() const noexcept;
  std::string_view NameOf(std::string_view line) const noexcept;
  bool IsContinuation(int index) const;
  TPxHeaderQuotingType ParamQuoteType(std::string_view name) const;
  void StoreValue(int index, std::string_view name, std::string_view value);
  void AppendLine(std::string line);

  std::string FNameValueSeparator = ": ";
  bool FUnfoldLines = true;
  bool FFoldLines = true;
  int FFoldLength = 78;
  TPxHeaderQuotingType FQuoteType;
};

}  // namespace Praxo
