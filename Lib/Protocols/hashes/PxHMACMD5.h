// HMAC-MD5 (RFC 2104, test cases in RFC 2202).
#pragma once

#include "Protocols/hashes/PxHMAC.h"

namespace Praxo {

class TPxHMACMD5 : public TPxHMAC {
 public:
  TPxHMACMD5();

 protected:
  void InitHash() override;
  void SetHashVars() override;
  // Both answers must be true; if either is false, HashValue takes the native route with the
  // digest object that InitHash creates.
  bool IsIntFAvail() override { return TPxHMAC::IsIntFAvail() && PxFIPS::IsHMACMD5Avail(); }
  PxFIPS::TPxHashContext InitIntFInst(const TPxBytes& key) override {
    return PxFIPS::GetHMACMD5HashInst(key);
  }
};

}  // namespace Praxo
