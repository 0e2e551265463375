/*
 * Assembles and reads the NTLM messages as plain byte arrays. A message starts as a zero-filled
 * fixed header; each variable field is appended behind it and described in the header by a length
 * and an offset, so the offsets must be computed in the same order as the bytes are appended. The
 * two password responses share one DES step and differ only in how their 16-byte hash is made. The
 * DES routines are reached through entries that must be loaded first, so NTLMFunctionsLoaded has
 * to return true before BuildType3Message is called.
 */
#include "Protocols/auth/PxNTLM.h"

#include <algorithm>
#include <cstring>

#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "Protocols/tls/PxSSLOpenSSLHeaders.h"
#include "rtl/PxConvert.h"

namespace Praxo::PxNTLM {

namespace {

namespace OSSL = PxSSLOpenSSLHeaders;

// The zero is spelled out because it belongs to the signature: sizeof gives 8, and both Header and
// ReadType2Nonce use that size.
constexpr std::uint8_t Signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
// The constant the two halves of the LM hash encrypt (MS-NLMP 3.3.1).
constexpr std::uint8_t LMMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

void Put16(TPxBytes& message, std::size_t offset, std::size_t value) {
  message[offset] = static_cast<std::uint8_t>(value);
  message[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Low half first: 0x18205 is stored as 05 82 01 00. The message must already reach offset + 3, as
// nothing here grows it.
void Put32(TPxBytes& message, std::size_t offset, std::size_t value) {
  Put16(message, offset, value & 0xFFFF);
  Put16(message, offset + 2, (value >> 16) & 0xFFFF);
}

// A security buffer: length twice, then the offset of the bytes from the message start.
void PutBuffer(TPxBytes& message, std::size_t at, std::size_t length, std::size_t offset) {
  Put16(message, at, length);
  Put16(message, at + 2, length);
  Put32(message, at + 4, offset);
}

void Append(TPxBytes& message, const TPxBytes& bytes) {
  message.insert(message.end(), bytes.begin(), bytes.end());
}

// The DES key spread from 7 bytes, encrypting one 8-byte block in ECB mode.
void DesEncrypt(const std::uint8_t* key7, const std::uint8_t* block, std::uint8_t* out) {
  // Each output byte carries seven key bits in its upper positions. With key7 starting 01 00, the
  // first two bytes become 01 and 80: the low bit of key7[0] moves to the top of the second byte.
  DES_cblock key = {
      key7[0],
      static_cast<std::uint8_t>((key7[0] << 7) | (key7[1] >> 1)),
      static_cast<std::uint8_t>((key7[1] << 6) | (key7[2] >> 2)),
      static_cast<std::uint8_t>((key7[2] << 5) | (key7[3] >> 3)),
      static_cast<std::uint8_t>((key7[3] << 4) | (key7[4] >> 4)),
      static_cast<std::uint8_t>((key7[4] << 3) | (key7[5] >> 5)),
      static_cast<std::uint8_t>((key7[5] << 2) | (key7[6] >> 6)),
      static_cast<std::uint8_t>(key7[6] << 1),
  };
  // Overwrites the low bit of each byte with parity. No key bit is lost, since the shifts above
  // repeat it in the next byte.
  OSSL::DES_set_odd_parity(&key);
  DES_key_schedule schedule;
  OSSL::DES_set_key(&key, &schedule);
  DES_cblock input;
  std::memcpy(input, block, 8);
  DES_cblock output;
  OSSL::DES_ecb_encrypt(&input, &output, &schedule, DES_ENCRYPT);
  std::memcpy(out, output, 8);
}

// The 24-byte response: the nonce encrypted with the keys from bytes 0-6, 7-13 and 14-20.
TPxBytes Response(const std::uint8_t (&key21)[21], const std::uint8_t (&nonce)[8]) {
  TPxBytes response(24);
  // Both callers fill only 16 of the 21 bytes, so the third key is hash bytes 14 and 15 followed
  // by five zeros.
  for (std::size_t i = 0; i < 3; ++i) DesEncrypt(key21 + 7 * i, nonce, response.data() + 8 * i);
  return response;
}

// The password upper-cased (a to z only) in the fixed Latin-1 table that stands for the system
// code page (other characters become "?"), cut or zero-filled to 14 bytes.
TPxBytes LMResponse(std::string_view password, const std::uint8_t (&nonce)[8]) {
  TPxBytes text = PraxoTextEncoding_8Bit()->GetBytes(UpperCase(password));
  std::uint8_t key14[14] = {};
  // A 4-byte password leaves ten zeros, so the second half of the key is all zero; of a 20-byte
  // one only the first 14 bytes count.
  std::copy_n(text.begin(), text.size() < 14 ? text.size() : 14, key14);
  std::uint8_t key21[21] = {};
  DesEncrypt(key14, LMMagic, key21);
  DesEncrypt(key14 + 7, LMMagic, key21 + 8);
  return Response(key21, nonce);
}

TPxBytes NTResponse(std::string_view password, const std::uint8_t (&nonce)[8]) {
  // Checked before any digest work, so a refusal leaves by exception and BuildType3Message returns
  // no message.
  PxFIPS::CheckMD4Permitted();
  TPxHashMessageDigest4 md4;
  TPxBytes hash = md4.HashString(password, PraxoTextEncoding_UTF16LE());
  std::uint8_t key21[21] = {};
  std::memcpy(key21, hash.data(), hash.size() < 16 ? hash.size() : 16);
  return Response(key21, nonce);
}

TPxBytes Header(std::size_t size, std::uint8_t type) {
  TPxBytes message(size, 0);
  std::memcpy(message.data(), Signature, sizeof Signature);
  message[8] = type;
  return message;
}

}  // namespace

// Only the first backslash splits: "a\b\c" gives domain "a" and user "b\c". The view must not
// point into domain, which is written before user is read.
void GetDomain(std::string_view userName, std::string& user, std::string& domain) {
  std::size_t slash = userName.find('\\');
  if (slash == std::string_view::npos) {
    domain.clear();
    user = userName;
  } else {
    domain = userName.substr(0, slash);
    user = userName.substr(slash + 1);
  }
}

bool NTLMFunctionsLoaded() {
  // The entries are tested only after the load succeeds; DesEncrypt calls them without a test of
  // its own.
  return PxSSLOpenSSL::LoadOpenSSLLibrary() && OSSL::DES_set_odd_parity && OSSL::DES_set_key &&
         OSSL::DES_ecb_encrypt;
}

std::string BuildType1Message(std::string_view domain, std::string_view host) {
  TPxBytes domainBytes = PraxoTextEncoding_ASCII()->GetBytes(UpperCase(domain));
  TPxBytes hostBytes = PraxoTextEncoding_ASCII()->GetBytes(UpperCase(host));
  TPxBytes message = Header(Type1HeaderSize, 1);
  // The flags field is four bytes wide; the upper two stay zero from Header.
  Put16(message, 12, MSG1_FLAGS);
  PutBuffer(message, 16, domainBytes.size(), Type1HeaderSize);
  // For "CORP" and "PC1" the domain is 4 bytes at 32 and the host 3 bytes at 36, 39 bytes in
  // total.
  PutBuffer(message, 24, hostBytes.size(), Type1HeaderSize + domainBytes.size());
  Append(message, domainBytes);
  Append(message, hostBytes);
  return TPxEncoderMIME::EncodeBytes(message);
}

std::string BuildType3Message(std::string_view domain, std::string_view host,
                              std::string_view userName, std::string_view password,
                              const std::uint8_t (&nonce)[8]) {
  const IPxTextEncoding& utf16 = PraxoTextEncoding_UTF16LE();
  TPxBytes lm = LMResponse(password, nonce);
  TPxBytes nt = NTResponse(password, nonce);
  TPxBytes domainBytes = utf16->GetBytes(UpperCase(domain));
  TPxBytes userBytes = utf16->GetBytes(userName);
  TPxBytes hostBytes = utf16->GetBytes(UpperCase(host));

  TPxBytes message = Header(Type3HeaderSize, 3);
  std::size_t offset = Type3HeaderSize;
  // Offsets run on from 64: LM at 64, NT at 88, domain at 112. With domain "CORP" (8 bytes in
  // UTF-16) the user starts at 120. This order must match the append loop below.
  for (auto [at, bytes] : {std::pair{12u, &lm}, std::pair{20u, &nt}, std::pair{28u, &domainBytes},
                           std::pair{36u, &userBytes}, std::pair{44u, &hostBytes}}) {
    PutBuffer(message, at, bytes->size(), offset);
    offset += bytes->size();
  }
  PutBuffer(message, 52, 0, offset);  // no session key: empty, at the end of the message
  Put32(message, 60, MSG3_FLAGS);
  for (const TPxBytes* bytes : {&lm, &nt, &domainBytes, &userBytes, &hostBytes})
    Append(message, *bytes);
  return TPxEncoderMIME::EncodeBytes(message);
}

bool ReadType2Nonce(const TPxBytes& message, std::uint8_t (&nonce)[8]) {
  // The size test comes first so that the later reads, up to byte 31, stay inside the message.
  if (message.size() < 32 || std::memcmp(message.data(), Signature, sizeof Signature) != 0 ||
      message[8] != 2 || message[9] != 0 || message[10] != 0 || message[11] != 0)
    return false;
  std::memcpy(nonce, message.data() + 24, 8);
  return true;
}

}  // namespace Praxo::PxNTLM
