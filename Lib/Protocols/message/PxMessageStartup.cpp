/*
 * Hands one freshly made info object per decoder and encoder kind to the message coder lists,
 * which take over its ownership, and then passes the class references of the header coders. There
 * is no state here and no result; the order of the calls is what this code decides.
 */
#include "Protocols/message/PxMessageStartup.h"

#include <memory>

#include "Protocols/message/PxHeaderCoder2022JP.h"
#include "Protocols/message/PxHeaderCoderPlain.h"
#include "Protocols/message/PxHeaderCoderPraxo.h"
#include "Protocols/message/PxMessageCoderMIME.h"
#include "Protocols/message/PxMessageCoderUUE.h"
#include "Protocols/message/PxMessageCoderYenc.h"

namespace Praxo::PxMessageStartup {

void Startup() {
  // Message decoder kinds, asked in this order.
  TPxMessageDecoderList::RegisterDecoder("MIME", std::make_unique<TPxMessageDecoderInfoMIME>());
  TPxMessageDecoderList::RegisterDecoder("UUE", std::make_unique<TPxMessageDecoderInfoUUE>());
  TPxMessageDecoderList::RegisterDecoder("yEnc", std::make_unique<TPxMessageDecoderInfoYenc>());
  // Message encoder kinds.
  TPxMessageEncoderList::RegisterEncoder("MIME", std::make_unique<TPxMessageEncoderInfoMIME>());
  // The encoder side has more kinds than the decoder side: binhex4, QP and XXE are registered here
  // as encoders only.
  TPxMessageEncoderList::RegisterEncoder("binhex4",
                                         std::make_unique<TPxMessageEncoderInfoBinHex4>());
  TPxMessageEncoderList::RegisterEncoder("QP",
                                         std::make_unique<TPxMessageEncoderInfoQuotedPrintable>());
  TPxMessageEncoderList::RegisterEncoder("UUE", std::make_unique<TPxMessageEncoderInfoUUE>());
  TPxMessageEncoderList::RegisterEncoder("XXE", std::make_unique<TPxMessageEncoderInfoXXE>());
  TPxMessageEncoderList::RegisterEncoder("yEnc", std::make_unique<TPxMessageEncoderInfoYenc>());
  // Header coders; the last registered is asked first.
  using PxHeaderCoderBase::RegisterHeaderCoder;
  RegisterHeaderCoder(TPxHeaderCoderPlain::ClassInfo());
  RegisterHeaderCoder(TPxHeaderCoder2022JP::ClassInfo());
  // Placed last because of that order: moving this line up would give another coder the first
  // question.
  RegisterHeaderCoder(TPxHeaderCoderPraxo::ClassInfo());
}

}  // namespace Praxo::PxMessageStartup
