/*
 * Creates text parts inside a collection of message parts and copies them, the body first and then
 * the data of the base part.
 */
#include "Protocols/message/PxText.h"

namespace Praxo {

TPxText::TPxText(TCollection* collection) : TPxMessagePart(collection) {}

TPxText* TPxText::Create(TPxMessageParts& parts, const TStrings* body) {
  TPxText* text = parts.Add<TPxText>();
  // Without lines the new part keeps its empty body.
  if (body) text->FBody.Assign(*body);
  return text;
}

void TPxText::Assign(const TPersistent& source) {
  if (const auto* text = dynamic_cast<const TPxText*>(&source)) FBody.Assign(text->FBody);
  TPxMessagePart::Assign(source);
}

}  // namespace Praxo
