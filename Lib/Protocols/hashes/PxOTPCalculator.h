// One-time passwords of the OTP and S/KEY systems (RFC 2289): the 64-bit key from a seed, a pass
// phrase and an iteration count with MD4, MD5 or SHA-1, its hexadecimal and six-word forms, and
// the answer to an "otp-" challenge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "system/PxException.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxOTPError, EPxException);
/// "Unknown OTP method": the method word is none of "md4", "md5" and "sha1".
PX_DECLARE_EXCEPTION(EPxOTPUnknownMethod, EPxOTPError);

class TPxOTPCalculator {
 public:
  /// The highest challenge count answered unless a caller allows more: each count is one hash
  /// of the key, and a server's count of 2^31 - 1 would hold the client for minutes.
  static constexpr int DefaultMaxCount = 9999;

  /// The key of the seed (taken in lower case), the pass phrase and the count. MD4 and MD5 raise
  /// EPxFIPSAlgorithmNotAllowed in FIPS mode.
  static std::uint64_t GenerateKeyMD4(std::string_view seed, std::string_view passPhrase,
                                      int count);
  static std::uint64_t GenerateKeyMD5(std::string_view seed, std::string_view passPhrase,
                                      int count);
  static std::uint64_t GenerateKeySHA1(std::string_view seed, std::string_view passPhrase,
                                       int count);

  /// 16 upper-case hexadecimal digits.
  static std::string ToHex(std::uint64_t key);
  /// Six words of the RFC's dictionary separated by single spaces (the last carries a 2-bit
  /// checksum).
  static std::string ToSixWordFormat(std::uint64_t key);

  /// The six words for the method "md4", "md5" or "sha1" (exactly so, in lower case); any other
  /// method raises EPxOTPUnknownMethod.
  static std::string GenerateSixWordKey(std::string_view method, std::string_view seed,
                                        std::string_view passPhrase, int count);
  /// The answer to a challenge holding "otp-<method> <count> <seed>". Without "otp-" the words
  /// are empty and the result is false; otherwise the words are set and the result is true.
  /// The count and seed are checked with CheckChallenge first.
  static bool GenerateSixWordKey(std::string_view challenge, std::string_view passPhrase,
                                 std::string& sixWords, int maxCount = DefaultMaxCount);

  /// Raises EPxOTPError unless a server's challenge can be answered: the count from 1 to
  /// maxCount (at 0 nothing is left to send) and the seed 1 to 16 letters or digits (RFC 2289,
  /// 6.0).
  static void CheckChallenge(int count, std::string_view seed, int maxCount = DefaultMaxCount);

  /// Whether the text holds "otp-" followed by "md4", "md5" or "sha1" up to the next space.
  static bool IsValidOTPString(std::string_view text);
};

}  // namespace Praxo
