// HMAC with SHA-1 (computed here or by the crypto provider) and with SHA-224, SHA-256, SHA-384
// and SHA-512 (which need the provider's HMAC or at least its digest).
#pragma once

#include "Protocols/hashes/PxHMAC.h"
#include "system/PxException.h"

namespace Praxo {

/// The digest an HMAC needs is not available: "HMAC hash algorithm "SHA-256" is not available".
PX_DECLARE_EXCEPTION(EPxHMACHashNotAvailable, EPxException);

class TPxHMACSHA1 : public TPxHMAC {
 public:
  TPxHMACSHA1();

 protected:
  void InitHash() override;
  void SetHashVars() override;
  bool IsIntFAvail() override { return TPxHMAC::IsIntFAvail() && PxFIPS::IsHMACSHA1Avail(); }
  PxFIPS::TPxHashContext InitIntFInst(const TPxBytes& key) override {
    return PxFIPS::GetHMACSHA1HashInst(key);
  }
};

class TPxHMACSHA224 : public TPxHMAC {
 public:
  TPxHMACSHA224();

 protected:
  void InitHash() override;
  void SetHashVars() override;
  bool IsIntFAvail() override { return TPxHMAC::IsIntFAvail() && PxFIPS::IsHMACSHA224Avail(); }
  PxFIPS::TPxHashContext InitIntFInst(const TPxBytes& key) override {
    return PxFIPS::GetHMACSHA224HashInst(key);
  }
};

class TPxHMACSHA256 : public TPxHMAC {
 public:
  TPxHMACSHA256();

 protected:
  void InitHash() override;
  void SetHashVars() override;
  bool IsIntFAvail() override { return TPxHMAC::IsIntFAvail() && PxFIPS::IsHMACSHA256Avail(); }
  PxFIPS::TPxHashContext InitIntFInst(const TPxBytes& key) override {
    return PxFIPS::GetHMACSHA256HashInst(key);
  }
};

class TPxHMACSHA384 : public TPxHMAC {
 public:
  TPxHMACSHA384();

 protected:
  void InitHash() override;
  void SetHashVars() override;
  bool IsIntFAvail() override { return TPxHMAC::IsIntFAvail() && PxFIPS::IsHMACSHA384Avail(); }
  PxFIPS::TPxHashContext InitIntFInst(const TPxBytes& key) override {
    return PxFIPS::GetHMACSHA384HashInst(key);
  }
};

class TPxHMACSHA512 : public TPxHMAC {
 public:
  TPxHMACSHA512();

 protected:
  void InitHash() override;
  void SetHashVars() override;
  bool IsIntFAvail() override { return TPxHMAC::IsIntFAvail() && PxFIPS::IsHMACSHA512Avail(); }
  PxFIPS::TPxHashContext InitIntFInst(const TPxBytes& key) override {
    return PxFIPS::GetHMACSHA512HashInst(key);
  }
};

}  // namespace Praxo
