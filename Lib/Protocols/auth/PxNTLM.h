// The NTLM version 1 messages of MS-NLMP: the negotiate message (type 1), the server's challenge
// (type 2, of which only the 8-byte nonce is used) and the authenticate message (type 3) with
// the LM and NT responses to the nonce. Numbers are little-endian; every message travels
// base64-coded after "NTLM " in the HTTP header. DES comes from the OpenSSL crypto library,
// MD4 from the library's own digests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "system/PxTextEncoding.h"

namespace Praxo::PxNTLM {

/// Negotiate flags: Unicode, OEM, request target, NTLM, domain supplied, workstation supplied,
/// always sign.
inline constexpr std::uint16_t MSG1_FLAGS = 0xB207;
/// Authenticate flags: Unicode, request target, NTLM, always sign, target type domain.
inline constexpr std::uint32_t MSG3_FLAGS = 0x18205;

/// Sizes of the fixed parts of the three messages.
inline constexpr std::size_t Type1HeaderSize = 32;
inline constexpr std::size_t Type2HeaderSize = 48;
inline constexpr std::size_t Type3HeaderSize = 64;

/// "domain\user" gives domain and user; a name without a backslash is the user with an empty
/// domain.
void GetDomain(std::string_view userName, std::string& user, std::string& domain);

/// Whether OpenSSL loads with the three DES routines the responses need.
bool NTLMFunctionsLoaded();

/// The negotiate message for the domain and host (both upper-cased, 7-bit), base64-coded.
std::string BuildType1Message(std::string_view domain, std::string_view host);

/// The authenticate message answering the 8-byte nonce, base64-coded: the LM and NT responses,
/// then the domain and host (upper-cased) and the user, all three UTF-16LE. Raises
/// EPxFIPSAlgorithmNotAllowed in FIPS mode (MD4).
std::string BuildType3Message(std::string_view domain, std::string_view host,
                              std::string_view userName, std::string_view password,
                              const std::uint8_t (&nonce)[8]);

/// The nonce of a decoded challenge message: false, and nothing read, unless the bytes are at
/// least 32 long, begin with "NTLMSSP" and a zero byte, and are of type 2.
bool ReadType2Nonce(const TPxBytes& message, std::uint8_t (&nonce)[8]);

}  // namespace Praxo::PxNTLM
