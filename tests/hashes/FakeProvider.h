// A crypto provider for tests, installed in the hook table: its "digests" give back the bytes
// they were fed (so that a test sees exactly what reached the provider), its HMAC gives the key,
// a "|" and the message. It counts contexts and updates so that tests see every context
// released. The destructor puts the default hooks back.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Protocols/hashes/PxFIPS.h"

namespace PxTest {

struct FakeContext {
  std::string Kind;
  Praxo::TPxBytes Data;
};

class FakeProvider {
 public:
  // Which algorithms the provider offers.
  struct TOffers {
    bool FIPSMode = false;
    bool MD5 = false;
    bool SHA1 = false;
    bool SHA256 = false;
    bool HMACSHA256 = false;
    bool HMACMD5 = false;
  };

  explicit FakeProvider(TOffers offers);
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  static FakeProvider* Current;

  TOffers Offers;
  int Contexts = 0;                      // contexts given out and not yet finished
  int Finished = 0;                      // finals called
  std::vector<std::size_t> UpdateSizes;  // the size of every update, in order
  std::vector<std::string> Kinds;        // the algorithm of every context given out
};

}  // namespace PxTest
