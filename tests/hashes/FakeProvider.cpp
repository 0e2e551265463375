/*
 * Installs hooks that record what reaches them and return the fed bytes in place of a digest. The
 * hooks find their provider through the static Current pointer, so only one provider can be active
 * at a time. Each context is created by a hook, collects data in Update and is freed in Final,
 * which also settles the counts.
 */
#include "FakeProvider.h"

namespace PxTest {

namespace F = Praxo::PxFIPS;
using Praxo::TPxBytes;

FakeProvider* FakeProvider::Current = nullptr;

namespace {

F::TPxHashContext NewContext(const char* kind) {
  FakeProvider::Current->Contexts++;
  FakeProvider::Current->Kinds.push_back(kind);
  return new FakeContext{kind, {}};
}

void Update(F::TPxHashContext context, const TPxBytes& input) {
  FakeProvider::Current->UpdateSizes.push_back(input.size());
  auto* c = static_cast<FakeContext*>(context);
  c->Data.insert(c->Data.end(), input.begin(), input.end());
}

TPxBytes Final(F::TPxHashContext context) {
  auto* c = static_cast<FakeContext*>(context);
  TPxBytes result = std::move(c->Data);
  delete c;
  FakeProvider::Current->Contexts--;
  FakeProvider::Current->Finished++;
  return result;
}

F::TPxHashContext NewHMAC(const char* kind, const TPxBytes& key) {
  auto* c = static_cast<FakeContext*>(NewContext(kind));
  // Key "k" and message "abc" thus come back as "k|abc".
  c->Data = key;
  c->Data.push_back('|');
  return c;
}

}  // namespace

FakeProvider::FakeProvider(TOffers offers) : Offers(offers) {
  Current = this;
  // The hooks read Offers at each call, so changing it later takes effect at once.
  F::GetFIPSMode = [] { return Current->Offers.FIPSMode; };
  F::SetFIPSMode = [](bool mode) {
    Current->Offers.FIPSMode = mode;
    return true;
  };
  F::IsHashingIntfAvail = [] { return true; };
  F::IsMD5HashIntfAvail = [] { return Current->Offers.MD5; };
  F::GetMD5HashInst = [] { return NewContext("MD5"); };
  F::IsSHA1HashIntfAvail = [] { return Current->Offers.SHA1; };
  F::GetSHA1HashInst = [] { return NewContext("SHA1"); };
  F::IsSHA256HashIntfAvail = [] { return Current->Offers.SHA256; };
  F::GetSHA256HashInst = [] { return NewContext("SHA256"); };
  F::UpdateHashInst = Update;
  F::FinalHashInst = Final;
  F::IsHMACAvail = [] { return true; };
  F::IsHMACMD5Avail = [] { return Current->Offers.HMACMD5; };
  F::GetHMACMD5HashInst = [](const TPxBytes& key) { return NewHMAC("HMACMD5", key); };
  F::IsHMACSHA256Avail = [] { return Current->Offers.HMACSHA256; };
  F::GetHMACSHA256HashInst = [](const TPxBytes& key) { return NewHMAC("HMACSHA256", key); };
  F::UpdateHMACInst = Update;
  F::FinalHMACInst = Final;
}

FakeProvider::~FakeProvider() {
  // The hooks go first, because they dereference Current.
  F::InstallDefaultHooks();
  Current = nullptr;
}

}  // namespace PxTest
