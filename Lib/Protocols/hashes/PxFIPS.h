// The crypto provider hook table. The digest and HMAC classes reach a crypto library only
// through these routine variables, so they work with and without one; a provider (the OpenSSL
// binding, or an application's own) replaces any of them independently. Until one does, every
// hook holds a default that reports its algorithm as not available.
//
// Contract for a provider:
// - A digest context comes from one of the Get...HashInst hooks, is fed any number of times
//   through UpdateHashInst and is finished exactly once by FinalHashInst (also after an error),
//   which returns the digest and releases the context.
// - An HMAC context comes from one of the GetHMAC...HashInst hooks with the key, is fed through
//   UpdateHMACInst and finished exactly once by FinalHMACInst.
// - Each context is used by one caller on one thread.
//
// The variables are written when the package or a provider starts, not while other threads hash.
#pragma once

#include <string_view>

#include "system/PxException.h"
#include "system/PxGlobal.h"

namespace Praxo {

/// A guard refused MD2, MD4 or MD5 because the provider runs in FIPS mode.
PX_DECLARE_EXCEPTION(EPxFIPSAlgorithmNotAllowed, EPxException);

namespace PxFIPS {

/// A provider's context (digest or HMAC); owned by the provider.
using TPxHashContext = void*;

using TGetFIPSMode = bool (*)();
using TSetFIPSMode = bool (*)(bool mode);
using TIsHashingIntfAvail = bool (*)();
using TGetHashInst = TPxHashContext (*)();
using TUpdateHashInst = void (*)(TPxHashContext context, const TPxBytes& input);
using TFinalHashInst = TPxBytes (*)(TPxHashContext context);
using TIsHMACAvail = bool (*)();
using TIsHMACIntfAvail = bool (*)();
using TGetHMACInst = TPxHashContext (*)(const TPxBytes& key);
using TUpdateHMACInst = void (*)(TPxHashContext context, const TPxBytes& input);
using TFinalHMACInst = TPxBytes (*)(TPxHashContext context);

/// The hooks. Defaults: false, false (mode unchanged), not available, a null context, updates
/// that do nothing and finals that give empty bytes.
extern TGetFIPSMode GetFIPSMode;
extern TSetFIPSMode SetFIPSMode;
extern TIsHashingIntfAvail IsHashingIntfAvail;
extern TGetHashInst GetMD2HashInst;
extern TIsHashingIntfAvail IsMD2HashIntfAvail;
extern TGetHashInst GetMD4HashInst;
extern TIsHashingIntfAvail IsMD4HashIntfAvail;
extern TGetHashInst GetMD5HashInst;
extern TIsHashingIntfAvail IsMD5HashIntfAvail;
extern TGetHashInst GetSHA1HashInst;
extern TIsHashingIntfAvail IsSHA1HashIntfAvail;
extern TGetHashInst GetSHA224HashInst;
extern TIsHashingIntfAvail IsSHA224HashIntfAvail;
extern TGetHashInst GetSHA256HashInst;
extern TIsHashingIntfAvail IsSHA256HashIntfAvail;
extern TGetHashInst GetSHA384HashInst;
extern TIsHashingIntfAvail IsSHA384HashIntfAvail;
extern TGetHashInst GetSHA512HashInst;
extern TIsHashingIntfAvail IsSHA512HashIntfAvail;
extern TUpdateHashInst UpdateHashInst;
extern TFinalHashInst FinalHashInst;
extern TIsHMACAvail IsHMACAvail;
extern TIsHMACIntfAvail IsHMACMD5Avail;
extern TGetHMACInst GetHMACMD5HashInst;
extern TIsHMACIntfAvail IsHMACSHA1Avail;
extern TGetHMACInst GetHMACSHA1HashInst;
extern TIsHMACIntfAvail IsHMACSHA224Avail;
extern TGetHMACInst GetHMACSHA224HashInst;
extern TIsHMACIntfAvail IsHMACSHA256Avail;
extern TGetHMACInst GetHMACSHA256HashInst;
extern TIsHMACIntfAvail IsHMACSHA384Avail;
extern TGetHMACInst GetHMACSHA384HashInst;
extern TIsHMACIntfAvail IsHMACSHA512Avail;
extern TGetHMACInst GetHMACSHA512HashInst;
extern TUpdateHMACInst UpdateHMACInst;
extern TFinalHMACInst FinalHMACInst;

/// Puts every hook back to its default. Nothing in the library calls it (a provider that unloads
/// leaves its hooks in place); an application or a test that installed its own hooks uses it.
void InstallDefaultHooks() noexcept;

/// Raises EPxFIPSAlgorithmNotAllowed "Algorithm <name> not permitted in FIPS mode".
[[noreturn]] void FIPSAlgorithmNotAllowed(std::string_view name);

/// Raise EPxFIPSAlgorithmNotAllowed when GetFIPSMode answers true. Users of these digests call
/// them before hashing; the digest classes do not.
void CheckMD2Permitted();
void CheckMD4Permitted();
void CheckMD5Permitted();

}  // namespace PxFIPS
}  // namespace Praxo
