/*
 * Runs the NTLM handshake as a step counter. DoNext moves FCurrentStep forward, and Authentication
 * builds the message for that step: negotiate at 1, the reply to the server's challenge at 2,
 * nothing at 3. A further DoNext at 3 means the reply was not accepted, so the scheme resets and
 * fails.
 */
#include "Protocols/auth/PxAuthenticationNTLM.h"

#include "Protocols/auth/PxNTLM.h"
#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/support/PxResourceStringsProtocols.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "system/PxGlobal.h"

namespace Praxo {

TPxNTLMAuthentication::TPxNTLMAuthentication() {
  if (!PxSSLOpenSSL::LoadOpenSSLLibrary())
    throw EPxOSSLCouldNotLoadSSLLibrary(
        LoadResString(PxResourceStringsProtocols::RSOSSLCouldNotLoadSSLLibrary));
}

void TPxNTLMAuthentication::SetUserName(std::string_view value) {
  // An unchanged name keeps the user and domain already split from it.
  if (value == Username()) return;
  TPxAuthentication::SetUserName(value);
  PxNTLM::GetDomain(value, FUser, FDomain);
}

TPxAuthWhatsNext TPxNTLMAuthentication::DoNext() {
  switch (FCurrentStep) {
    case 0:
      if (Username().empty()) return TPxAuthWhatsNext::wnAskTheProgram;
      FCurrentStep = 1;
      return TPxAuthWhatsNext::wnDoRequest;
    case 1:
    case 2:
      ++FCurrentStep;
      return TPxAuthWhatsNext::wnDoRequest;
    case 3:
      Reset();
      return TPxAuthWhatsNext::wnFail;
    default:
      return TPxAuthWhatsNext::wnDoRequest;
  }
}

std::string TPxNTLMAuthentication::Authentication() {
  switch (FCurrentStep) {
    case 1:
      // Kept for step 2, whose message names the same host.
      FHost = PxGlobalProtocols::PraxoComputerName();
      return "NTLM " + PxNTLM::BuildType1Message(FDomain, FHost);
    case 2: {
      if (FNTLMInfo.empty()) {
        FNTLMInfo = ReadAuthInfo("NTLM");
        Fetch(FNTLMInfo, " ");
      }
      // Only a challenge message is answered: one too short to hold its nonce, without the
      // signature or of another type ends the exchange as a missing one does.
      std::uint8_t nonce[8];
      if (FNTLMInfo.empty() ||
          !PxNTLM::ReadType2Nonce(TPxDecoderMIME::DecodeBytes(FNTLMInfo), nonce)) {
        // Cleared so that a later exchange reads a fresh challenge. Abort raises, so the unfilled
        // nonce is never used below.
        FNTLMInfo.clear();
        Reset();
        Abort();
      }
      return "NTLM " + PxNTLM::BuildType3Message(FDomain, FHost, FUser, Password(), nonce);
    }
    default:
      return {};
  }
}

}  // namespace Praxo
