/*
 * Holds the crypto hooks as global function pointers, each starting at a harmless default, so
 * digest and HMAC code can call through them with no provider installed. A provider overwrites the
 * pointers, and InstallDefaultHooks puts them all back. The MD2, MD4 and MD5 guards ask
 * GetFIPSMode through its hook and raise when it answers true. The pointers are shared by the
 * whole program and written without a lock.
 */
#include "Protocols/hashes/PxFIPS.h"

#include "Protocols/support/PxResourceStringsProtocols.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"

namespace Praxo::PxFIPS {

namespace {

// With this default in place the three Check functions return without raising.
bool DefaultGetFIPSMode() {
  return false;
}
bool DefaultSetFIPSMode(bool) {
  return false;
}
// Serves the general, digest and HMAC availability hooks alike, since their types are all a bool
// function without parameters.
bool DefaultNotAvail() {
  return false;
}
// The null context suits the default update and final, which ignore it. A provider that sets a
// digest getter must also set UpdateHashInst and FinalHashInst; otherwise its input is dropped and
// the digest comes back empty.
TPxHashContext DefaultGetHashInst() {
  return nullptr;
}
void DefaultUpdateHashInst(TPxHashContext, const TPxBytes&) {}
TPxBytes DefaultFinalHashInst(TPxHashContext) {
  return {};
}
TPxHashContext DefaultGetHMACInst(const TPxBytes&) {
  return nullptr;
}
void DefaultUpdateHMACInst(TPxHashContext, const TPxBytes&) {}
TPxBytes DefaultFinalHMACInst(TPxHashContext) {
  return {};
}

}  // namespace

// Constant-initialised: the defaults are in place before any code of the program runs.
TGetFIPSMode GetFIPSMode = DefaultGetFIPSMode;
TSetFIPSMode SetFIPSMode = DefaultSetFIPSMode;
TIsHashingIntfAvail IsHashingIntfAvail = DefaultNotAvail;
TGetHashInst GetMD2HashInst = DefaultGetHashInst;
TIsHashingIntfAvail IsMD2HashIntfAvail = DefaultNotAvail;
TGetHashInst GetMD4HashInst = DefaultGetHashInst;
TIsHashingIntfAvail IsMD4HashIntfAvail = DefaultNotAvail;
TGetHashInst GetMD5HashInst = DefaultGetHashInst;
TIsHashingIntfAvail IsMD5HashIntfAvail = DefaultNotAvail;
TGetHashInst GetSHA1HashInst = DefaultGetHashInst;
TIsHashingIntfAvail IsSHA1HashIntfAvail = DefaultNotAvail;
TGetHashInst GetSHA224HashInst = DefaultGetHashInst;
TIsHashingIntfAvail IsSHA224HashIntfAvail = DefaultNotAvail;
TGetHashInst GetSHA256HashInst = DefaultGetHashInst;
TIsHashingIntfAvail IsSHA256HashIntfAvail = DefaultNotAvail;
TGetHashInst GetSHA384HashInst = DefaultGetHashInst;
TIsHashingIntfAvail IsSHA384HashIntfAvail = DefaultNotAvail;
TGetHashInst GetSHA512HashInst = DefaultGetHashInst;
TIsHashingIntfAvail IsSHA512HashIntfAvail = DefaultNotAvail;
// One update and one final serve every digest from MD2 to SHA-512, so the context itself has to
// tell the provider which algorithm it belongs to.
TUpdateHashInst UpdateHashInst = DefaultUpdateHashInst;
TFinalHashInst FinalHashInst = DefaultFinalHashInst;
TIsHMACAvail IsHMACAvail = DefaultNotAvail;
TIsHMACIntfAvail IsHMACMD5Avail = DefaultNotAvail;
TGetHMACInst GetHMACMD5HashInst = DefaultGetHMACInst;
TIsHMACIntfAvail IsHMACSHA1Avail = DefaultNotAvail;
TGetHMACInst GetHMACSHA1HashInst = DefaultGetHMACInst;
TIsHMACIntfAvail IsHMACSHA224Avail = DefaultNotAvail;
TGetHMACInst GetHMACSHA224HashInst = DefaultGetHMACInst;
TIsHMACIntfAvail IsHMACSHA256Avail = DefaultNotAvail;
TGetHMACInst GetHMACSHA256HashInst = DefaultGetHMACInst;
TIsHMACIntfAvail IsHMACSHA384Avail = DefaultNotAvail;
TGetHMACInst GetHMACSHA384HashInst = DefaultGetHMACInst;
TIsHMACIntfAvail IsHMACSHA512Avail = DefaultNotAvail;
TGetHMACInst GetHMACSHA512HashInst = DefaultGetHMACInst;
// HMAC has its own update and final, shared by the six keyed getters; replacing the digest pair
// does not affect them.
TUpdateHMACInst UpdateHMACInst = DefaultUpdateHMACInst;
TFinalHMACInst FinalHMACInst = DefaultFinalHMACInst;

// Repeats the initial values above, so a hook added there needs a line here or it would keep the
// provider's routine. Finish open contexts first: afterwards the final hooks are the defaults,
// which release nothing.
void InstallDefaultHooks() noexcept {
  GetFIPSMode = DefaultGetFIPSMode;
  SetFIPSMode = DefaultSetFIPSMode;
  IsHashingIntfAvail = DefaultNotAvail;
  GetMD2HashInst = DefaultGetHashInst;
  IsMD2HashIntfAvail = DefaultNotAvail;
  GetMD4HashInst = DefaultGetHashInst;
  IsMD4HashIntfAvail = DefaultNotAvail;
  GetMD5HashInst = DefaultGetHashInst;
  IsMD5HashIntfAvail = DefaultNotAvail;
  GetSHA1HashInst = DefaultGetHashInst;
  IsSHA1HashIntfAvail = DefaultNotAvail;
  GetSHA224HashInst = DefaultGetHashInst;
  IsSHA224HashIntfAvail = DefaultNotAvail;
  GetSHA256HashInst = DefaultGetHashInst;
  IsSHA256HashIntfAvail = DefaultNotAvail;
  GetSHA384HashInst = DefaultGetHashInst;
  IsSHA384HashIntfAvail = DefaultNotAvail;
  GetSHA512HashInst = DefaultGetHashInst;
  IsSHA512HashIntfAvail = DefaultNotAvail;
  UpdateHashInst = DefaultUpdateHashInst;
  FinalHashInst = DefaultFinalHashInst;
  IsHMACAvail = DefaultNotAvail;
  IsHMACMD5Avail = DefaultNotAvail;
  GetHMACMD5HashInst = DefaultGetHMACInst;
  IsHMACSHA1Avail = DefaultNotAvail;
  GetHMACSHA1HashInst = DefaultGetHMACInst;
  IsHMACSHA224Avail = DefaultNotAvail;
  GetHMACSHA224HashInst = DefaultGetHMACInst;
  IsHMACSHA256Avail = DefaultNotAvail;
  GetHMACSHA256HashInst = DefaultGetHMACInst;
  IsHMACSHA384Avail = DefaultNotAvail;
  GetHMACSHA384HashInst = DefaultGetHMACInst;
  IsHMACSHA512Avail = DefaultNotAvail;
  GetHMACSHA512HashInst = DefaultGetHMACInst;
  UpdateHMACInst = DefaultUpdateHMACInst;
  FinalHMACInst = DefaultFinalHMACInst;
}

void FIPSAlgorithmNotAllowed(std::string_view name) {
  throw EPxFIPSAlgorithmNotAllowed(
      PraxoFormat(LoadResString(PxResourceStringsProtocols::RSFIPSAlgorithmNotAllowed), {name}));
}

// The mode is asked at each call and not remembered, so a change of mode or of provider counts
// from the next check.
void CheckMD2Permitted() {
  if (GetFIPSMode()) FIPSAlgorithmNotAllowed("MD2");
}

void CheckMD4Permitted() {
  if (GetFIPSMode()) FIPSAlgorithmNotAllowed("MD4");
}

void CheckMD5Permitted() {
  if (GetFIPSMode()) FIPSAlgorithmNotAllowed("MD5");
}

}  // namespace Praxo::PxFIPS
