// A text part: the lines of its body.
#pragma once

#include "Protocols/message/PxMessageParts.h"
#include "rtl/PxStrings.h"

namespace Praxo {

class TPxText : public TPxMessagePart {
 public:
  explicit TPxText(TCollection* collection);
  /// A new text part of the collection, its body filled from the lines when given.
  static TPxText* Create(TPxMessageParts& parts, const TStrings* body = nullptr);

  /// The text lines. Bytes of a received text that are not valid in its charset are kept as
  /// the code points U+DC80-U+DCFF (byte b as U+DC00 + b, in their three-byte UTF-8 form,
  /// which valid text never holds) and are written back as those bytes.
  TStrings& Body() noexcept { return FBody; }
  const TStrings& Body() const noexcept { return FBody; }
  virtual void SetBody(const TStrings& value) { FBody.Assign(value); }

  /// From another text part: the body, then the part data.
  void Assign(const TPersistent& source) override;
  TPxMessagePartType PartType() const override { return TPxMessagePartType::mptText; }

 private:
  TStringList FBody;
};

}  // namespace Praxo
