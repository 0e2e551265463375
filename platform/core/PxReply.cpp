/*
 * Keeps a reply as a code plus text lines, and keeps collections of replies that can supply
 * default texts. SetCode checks a new code and, while the text is still empty, copies the text of
 * the same code from the bound collection. The SetReply overloads therefore store the text first
 * and the code last. Both ways of getting the wire lines go through the virtual GetFormattedReply,
 * so a derived class changes the format in one place.
 */
#include "core/PxReply.h"

#include <cctype>

#include "core/PxResourceStringsCore.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"

namespace Praxo {

TPxReply::TPxReply(TPxReplies* collection, const TPxReplies* replyTexts)
    : FCollection(collection), FReplyTexts(replyTexts) {}

void TPxReply::SetCode(std::string_view code) {
  if (code == FCode) return;
  if (!CheckIfCodeIsValid(code))
    throw EPxReplyError(
        PraxoFormat(LoadResString(PxResourceStringsCore::RSInvalidReplyCode), {std::string(code)}));
  FCode = std::string(code);
  FillTextFromReplyTexts();
}

int TPxReply::NumericCode() const {
  // Nine digits at most keep the sum below within a 32-bit int: 999999999 fits, while ten digits
  // could overflow. "250" builds up as 2, 25, 250.
  if (FCode.empty() || FCode.size() > 9) return 0;
  int value = 0;
  for (char c : FCode) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

void TPxReply::SetNumericCode(int code) {
  // No zeros are put in front, so 50 becomes "50", which a class that demands three digits
  // refuses.
  SetCode(code == 0 ? std::string() : std::to_string(code));
}

const TStrings& TPxReply::FormattedReply() {
  FFormattedReply.Clear();
  GetFormattedReply(FFormattedReply);
  return FFormattedReply;
}

TStrings TPxReply::GetFormattedReplyStrings() {
  TStrings lines;
  GetFormattedReply(lines);
  return lines;
}

void TPxReply::GetFormattedReply(TStrings& lines) const {
  lines.Assign(FText);
}

void TPxReply::SetFormattedReply(const TStrings& lines) {
  Clear();
  FText.Assign(lines);
}

void TPxReply::Clear() {
  FCode.clear();
  FText.Clear();
}

void TPxReply::SetReply(int code, std::string_view text) {
  FText.Clear();
  if (!text.empty()) FText.SetText(text);
  // With the old code left in place, SetCode would return early on an equal code and an empty text
  // would not be filled.
  FCode.clear();
  SetNumericCode(code);
}

void TPxReply::SetReply(std::string_view code, std::string_view text) {
  FText.Clear();
  if (!text.empty()) FText.SetText(text);
  FCode.clear();
  SetCode(code);
}

void TPxReply::SetReply(int code, const TStrings& text) {
  FText.Assign(text);
  FCode.clear();
  SetNumericCode(code);
}

bool TPxReply::ReplyExists() const {
  return !FCode.empty() || FText.Count() > 0;
}

void TPxReply::Assign(const TPxReply& source) {
  if (&source == this) return;
  // Copied directly, without the check or the text fill of SetCode; the collection and reply texts
  // of this object stay as they were.
  FCode = source.FCode;
  FText.Assign(source.FText);
}

bool TPxReply::IsEndMarker(std::string_view line) const {
  (void)line;
  return true;
}

bool TPxReply::CheckIfCodeIsValid(std::string_view code) const {
  (void)code;
  return true;
}

void TPxReply::RaiseReplyError() const {
  throw EPxReplyError(TextAsString());
}

std::string TPxReply::TextAsString() const {
  std::string result;
  for (int i = 0; i < FText.Count(); ++i) {
    if (i > 0) result += "\r\n";
    result += FText[i];
  }
  return result;
}

void TPxReply::FillTextFromReplyTexts() {
  if (FReplyTexts && FText.Count() == 0 && !FCode.empty()) FReplyTexts->UpdateText(*this);
}

// ---------------------------------------------------------------------------------------------

TPxReplies::TPxReplies(TPxReplyClass replyClass) : FReplyClass(std::move(replyClass)) {
  if (!FReplyClass) FReplyClass = PxReplyClass<TPxReply>();
}

TPxReply& TPxReplies::Add() {
  // The item lives on the heap, so the returned reference survives growth of the vector and ends
  // when the item is removed.
  FItems.push_back(FReplyClass(this, nullptr));
  return *FItems.back();
}

TPxReply& TPxReplies::Add(int code, std::string_view text) {
  TPxReply& reply = Add();
  reply.SetReply(code, text);
  return reply;
}

TPxReply& TPxReplies::Add(std::string_view code, std::string_view text) {
  TPxReply& reply = Add();
  reply.SetReply(code, text);
  return reply;
}

void TPxReplies::Delete(int index) {
  if (index >= 0 && index < Count()) FItems.erase(FItems.begin() + index);
}

const TPxReply* TPxReplies::Find(std::string_view code, const TPxReply* ignore) const {
  if (code.empty()) return nullptr;
  for (const auto& item : FItems)
    if (item.get() != ignore && item->Code() == code) return item.get();
  return nullptr;
}

TPxReply* TPxReplies::Find(std::string_view code, const TPxReply* ignore) {
  return const_cast<TPxReply*>(std::as_const(*this).Find(code, ignore));
}

void TPxReplies::UpdateText(TPxReply& reply) const {
  if (reply.Text().Count() > 0) return;
  // The reply may itself be an item here; unless ignored, it could be found first and give its own
  // empty text.
  if (const TPxReply* known = Find(reply.Code(), &reply)) reply.Text().Assign(known->Text());
}

void TPxReplies::Assign(const TPxReplies& source) {
  if (&source == this) return;
  FItems.clear();
  // Items are made by this collection's own reply class, not the source's.
  for (const auto& item : source.FItems) Add().Assign(*item);
}

}  // namespace Praxo
