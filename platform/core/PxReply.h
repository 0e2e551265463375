// Replies of a server: a code, text lines and their wire form; collections of default replies.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxReplyError, EPxException);

class TPxReply;
class TPxReplies;

/// The "reply class": makes a reply of a given kind for a collection (may be null) and bound to
/// reply texts (may be null).
using TPxReplyClass =
    std::function<std::unique_ptr<TPxReply>(TPxReplies* collection, const TPxReplies* replyTexts)>;

template <class T>
TPxReplyClass PxReplyClass() {
  return [](TPxReplies* collection, const TPxReplies* replyTexts) -> std::unique_ptr<TPxReply> {
    return std::make_unique<T>(collection, replyTexts);
  };
}

class TPxReply {
 public:
  /// A reply, item of a collection (or none), bound to reply texts (or none) from which a missing
  /// text for a code is filled.
  explicit TPxReply(TPxReplies* collection = nullptr, const TPxReplies* replyTexts = nullptr);
  virtual ~TPxReply() = default;
  TPxReply(const TPxReply&) = delete;
  TPxReply& operator=(const TPxReply&) = delete;

  const std::string& Code() const { return FCode; }
  /// Asks CheckIfCodeIsValid (raising EPxReplyError for an invalid code); fills an empty text from
  /// the reply texts.
  void SetCode(std::string_view code);
  /// 0 when the code is empty or not a number.
  int NumericCode() const;
  void SetNumericCode(int code);

  TStrings& Text() { return FText; }
  const TStrings& Text() const { return FText; }
  void SetText(const TStrings& text) { FText.Assign(text); }

  /// The wire lines of the reply (a list kept by the reply, rebuilt on each call).
  const TStrings& FormattedReply();
  /// Reads the reply from its wire lines.
  virtual void SetFormattedReply(const TStrings& lines);
  /// The wire lines as a new list.
  TStrings GetFormattedReplyStrings();

  virtual void Clear();
  void SetReply(int code, std::string_view text);
  void SetReply(std::string_view code, std::string_view text);
  void SetReply(int code, const TStrings& text);
  bool ReplyExists() const;

  virtual void Assign(const TPxReply& source);
  void AssignTo(TPxReply& dest) const { dest.Assign(*this); }

  /// Whether the line ends a reply (the base: every line does).
  virtual bool IsEndMarker(std::string_view line) const;
  /// Whether the code may be set (the base: any code).
  virtual bool CheckIfCodeIsValid(std::string_view code) const;
  /// Raises the reply's exception (the base: EPxReplyError with the text).
  [[noreturn]] virtual void RaiseReplyError() const;

  TPxReplies* Collection() const { return FCollection; }
  const TPxReplies* ReplyTexts() const { return FReplyTexts; }
  void SetReplyTexts(const TPxReplies* replyTexts) { FReplyTexts = replyTexts; }

 protected:
  /// Fills FFormattedReply (cleared first) with the wire lines.
  virtual void GetFormattedReply(TStrings& lines) const;
  /// The reply text as one text: the lines joined by CR LF.
  std::string TextAsString() const;

  std::string FCode;
  TStrings FText;

 private:
  void FillTextFromReplyTexts();

  TStrings FFormattedReply;
  TPxReplies* FCollection;
  const TPxReplies* FReplyTexts;
};

/// A collection of replies of one reply class (for example a server's default replies by code).
class TPxReplies {
 public:
  explicit TPxReplies(TPxReplyClass replyClass = PxReplyClass<TPxReply>());
  virtual ~TPxReplies() = default;
  TPxReplies(const TPxReplies&) = delete;
  TPxReplies& operator=(const TPxReplies&) = delete;

  TPxReply& Add();
  TPxReply& Add(int code, std::string_view text);
  TPxReply& Add(std::string_view code, std::string_view text);
  int Count() const { return static_cast<int>(FItems.size()); }
  TPxReply& Items(int index) { return *FItems.at(static_cast<std::size_t>(index)); }
  const TPxReply& Items(int index) const { return *FItems.at(static_cast<std::size_t>(index)); }
  void Delete(int index);
  void Clear() { FItems.clear(); }
  /// The first reply with this code (other than ignore), or nullptr.
  const TPxReply* Find(std::string_view code, const TPxReply* ignore = nullptr) const;
  TPxReply* Find(std::string_view code, const TPxReply* ignore = nullptr);
  /// Fills the reply's empty text from the reply of its code.
  void UpdateText(TPxReply& reply) const;
  void Assign(const TPxReplies& source);
  const TPxReplyClass& ReplyClass() const { return FReplyClass; }

 private:
  TPxReplyClass FReplyClass;
  std::vector<std::unique_ptr<TPxReply>> FItems;
};

}  // namespace Praxo
