// The run-time binding to OpenSSL 3: its two libraries are loaded with dlopen when first needed
// and every entry point the library uses is bound by name into a routine variable of this
// namespace, declared from OpenSSL's own prototype so that the compiler checks each signature.
// Nothing links against OpenSSL; its headers give types, signatures and numbers only.
//
// Also here: the routines that OpenSSL's headers provide as macros, rebuilt over the bound entry
// points; the OpenSSL error exceptions; the ASN.1 time readers; the application-data accessors;
// HMAC and random-number wrappers; and the crypto providers that fill the hash hook table.
#pragma once

// Deprecated OpenSSL 3 routines (DES, the HMAC_* and DH_* families) are still exported and some
// callers need them; their declarations are wanted without the deprecation warnings.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/dh.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// OpenSSL's convenience macros would call its routines directly, which this library never links;
// the routine layer below provides them as functions over the bound entry points instead.
#undef ERR_PACK
#undef SSL_CTX_set_mode
#undef SSL_CTX_clear_mode
#undef SSL_CTX_get_mode
#undef SSL_CTX_set_min_proto_version
#undef SSL_CTX_set_max_proto_version
#undef SSL_CTX_get_min_proto_version
#undef SSL_CTX_get_max_proto_version
#undef SSL_CTX_set_tmp_dh
#undef SSL_CTX_set_dh_auto
#undef SSL_CTX_set_session_cache_mode
#undef SSL_CTX_get_session_cache_mode
#undef SSL_CTX_sess_number
#undef SSL_CTX_sess_hits
#undef SSL_CTX_add_extra_chain_cert
#undef SSL_set_tlsext_host_name
#undef BIO_get_mem_data
#undef BIO_pending
#undef BIO_reset
#undef SSL_set_app_data
#undef SSL_get_app_data
#undef X509_STORE_CTX_get_app_data
#undef RAND_cleanup

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/PxDateTime.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"

// The entry points, in binding order: X(library, required, name). Names are OpenSSL 3's
// exports; routines that 1.x exported under other names are bound under their 3.0 names.
// clang-format off
#define PX_OSSL_ENTRY_POINTS(X)                                                   \
  /* the SSL library, required */                                                 \
  X(SSL, true, SSL_CTX_set_cipher_list) X(SSL, true, SSL_CTX_new)                 \
  X(SSL, true, SSL_CTX_free) X(SSL, true, SSL_set_fd)                             \
  X(SSL, true, SSL_CTX_use_PrivateKey_file) X(SSL, true, SSL_CTX_use_PrivateKey)  \
  X(SSL, true, SSL_CTX_use_certificate) X(SSL, true, SSL_CTX_use_certificate_file) \
  X(SSL, true, SSL_state_string_long) X(SSL, true, SSL_alert_desc_string_long)    \
  X(SSL, true, SSL_alert_type_string_long) X(SSL, true, SSL_get1_peer_certificate) \
  X(SSL, true, SSL_CTX_set_verify) X(SSL, true, SSL_CTX_set_verify_depth)         \
  X(SSL, true, SSL_CTX_get_verify_depth) X(SSL, true, SSL_CTX_set_default_passwd_cb) \
  X(SSL, true, SSL_CTX_set_default_passwd_cb_userdata)                            \
  X(SSL, true, SSL_CTX_check_private_key) X(SSL, true, SSL_new) X(SSL, true, SSL_free) \
  X(SSL, true, SSL_accept) X(SSL, true, SSL_connect) X(SSL, true, SSL_read)       \
  X(SSL, true, SSL_write) X(SSL, true, SSL_ctrl) X(SSL, true, SSL_callback_ctrl)  \
  X(SSL, true, SSL_CTX_ctrl) X(SSL, true, SSL_CTX_callback_ctrl)                  \
  X(SSL, true, SSL_get_error) X(SSL, true, SSL_shutdown) X(SSL, true, SSL_set_shutdown) \
  X(SSL, true, SSL_CTX_load_verify_locations) X(SSL, true, SSL_get_session)       \
  X(SSL, true, OPENSSL_init_ssl) X(SSL, true, SSL_SESSION_get_id)                 \
  X(SSL, true, SSL_copy_session_id) X(SSL, true, SSL_load_client_CA_file)         \
  X(SSL, true, SSL_CTX_set_client_CA_list) X(SSL, true, SSL_CTX_set_default_verify_paths) \
  X(SSL, true, SSL_CTX_set_session_id_context) X(SSL, true, SSL_CIPHER_description) \
  X(SSL, true, SSL_get_current_cipher) X(SSL, true, SSL_CIPHER_get_name)          \
  X(SSL, true, SSL_CIPHER_get_version) X(SSL, true, SSL_CIPHER_get_bits)          \
  X(SSL, true, TLS_method) X(SSL, true, TLS_client_method) X(SSL, true, TLS_server_method) \
  X(SSL, true, SSL_CTX_set_options) X(SSL, true, SSL_CTX_clear_options)           \
  X(SSL, true, SSL_CTX_get_options) X(SSL, true, SSL_CTX_set_ciphersuites)        \
  X(SSL, true, SSL_set_bio) X(SSL, true, SSL_get0_param)                          \
  X(SSL, true, SSL_get_ex_data_X509_STORE_CTX_idx) X(SSL, true, SSL_set_ex_data)  \
  X(SSL, true, SSL_get_ex_data) X(SSL, true, SSL_set_session) X(SSL, true, SSL_get1_session) \
  X(SSL, true, SSL_SESSION_free) X(SSL, true, SSL_session_reused)                 \
  X(SSL, true, SSL_pending) X(SSL, true, SSL_peek) X(SSL, true, SSL_set_connect_state) \
  X(SSL, true, SSL_set_accept_state) X(SSL, true, SSL_CTX_use_certificate_chain_file) \
  X(SSL, true, SSL_CTX_set_info_callback) X(SSL, true, SSL_get_SSL_CTX)           \
  X(SSL, true, SSL_get_version) X(SSL, true, SSL_version) X(SSL, true, SSL_get_verify_result) \
  X(SSL, true, SSL_CTX_get_cert_store) X(SSL, true, SSL_CTX_add_client_CA)        \
  X(SSL, true, SSL_CTX_set_ex_data)                                               \
  X(SSL, true, SSL_CTX_get_ex_data) X(SSL, true, SSL_in_init) X(SSL, true, SSL_get_shutdown) \
  X(SSL, true, SSL_has_pending)                                                   \
  X(SSL, false, SSL_set_num_tickets)                                              \
  /* the SSL library, optional: the per-version methods (deprecated, still exported) */ \
  X(SSL, false, TLSv1_method) X(SSL, false, TLSv1_server_method) X(SSL, false, TLSv1_client_method) \
  X(SSL, false, TLSv1_1_method) X(SSL, false, TLSv1_1_server_method)              \
  X(SSL, false, TLSv1_1_client_method) X(SSL, false, TLSv1_2_method)              \
  X(SSL, false, TLSv1_2_server_method) X(SSL, false, TLSv1_2_client_method)       \
  X(SSL, false, DTLSv1_method) X(SSL, false, DTLSv1_server_method)                \
  X(SSL, false, DTLSv1_client_method) X(SSL, false, DTLS_method)                  \
  X(SSL, false, DTLS_server_method) X(SSL, false, DTLS_client_method)             \
  /* the crypto library, required */                                              \
  X(Crypto, true, d2i_X509_NAME) X(Crypto, true, i2d_X509_NAME)                   \
  X(Crypto, true, X509_NAME_oneline) X(Crypto, true, X509_NAME_cmp)               \
  X(Crypto, true, X509_NAME_hash_ex) X(Crypto, true, X509_get_issuer_name)        \
  X(Crypto, true, X509_get_subject_name) X(Crypto, true, X509_digest)             \
  X(Crypto, true, X509_STORE_add_cert) X(Crypto, true, X509_STORE_add_crl)        \
  X(Crypto, true, X509_STORE_CTX_get_error) X(Crypto, true, X509_STORE_CTX_get_error_depth) \
  X(Crypto, true, X509_STORE_CTX_get_current_cert) X(Crypto, true, X509_STORE_add_lookup) \
  X(Crypto, true, X509_STORE_load_locations) X(Crypto, true, X509V3_set_ctx)      \
  X(Crypto, true, DES_set_odd_parity) X(Crypto, true, DES_set_key) X(Crypto, true, DES_ecb_encrypt) \
  X(Crypto, true, ERR_peek_last_error) X(Crypto, true, ERR_clear_error)           \
  X(Crypto, true, ERR_get_error) X(Crypto, true, ERR_peek_error) X(Crypto, true, ERR_error_string_n) \
  X(Crypto, true, ERR_reason_error_string) X(Crypto, true, ERR_lib_error_string)  \
  X(Crypto, true, DH_free) X(Crypto, true, BIO_new) X(Crypto, true, BIO_free)     \
  X(Crypto, true, BIO_new_mem_buf) X(Crypto, true, BIO_s_mem) X(Crypto, true, BIO_ctrl) \
  X(Crypto, true, BIO_new_file) X(Crypto, true, d2i_X509_bio) X(Crypto, true, d2i_PKCS12_bio) \
  X(Crypto, true, PKCS12_parse) X(Crypto, true, d2i_X509) X(Crypto, true, d2i_PrivateKey) \
  X(Crypto, true, d2i_PrivateKey_bio) X(Crypto, true, d2i_DHparams)              \
  X(Crypto, true, X509_get_default_cert_file) X(Crypto, true, X509_get_default_cert_file_env) \
  X(Crypto, true, X509_free) X(Crypto, true, X509_up_ref) X(Crypto, true, X509_NAME_new) \
  X(Crypto, true, X509_NAME_free) X(Crypto, true, X509_NAME_add_entry_by_txt)     \
  X(Crypto, true, X509_INFO_free) X(Crypto, true, X509_get_serialNumber)          \
  X(Crypto, true, PEM_X509_INFO_read_bio) X(Crypto, true, PEM_read_bio_X509_AUX)  \
  X(Crypto, true, PEM_read_bio_X509) X(Crypto, true, PEM_read_bio_PrivateKey)     \
  X(Crypto, true, PEM_read_bio_Parameters) X(Crypto, true, PEM_read_bio_X509_CRL) \
  X(Crypto, true, EVP_sha1) X(Crypto, true, EVP_md5) X(Crypto, true, EVP_MD_CTX_new) \
  X(Crypto, true, EVP_MD_CTX_free) X(Crypto, true, EVP_DigestInit) X(Crypto, true, EVP_DigestInit_ex) \
  X(Crypto, true, EVP_DigestUpdate) X(Crypto, true, EVP_DigestFinal_ex)           \
  X(Crypto, true, EVP_EncryptUpdate) X(Crypto, true, EVP_DecryptUpdate)           \
  X(Crypto, true, EVP_PKEY_new) X(Crypto, true, EVP_PKEY_free) X(Crypto, true, EVP_PKEY_assign) \
  X(Crypto, true, EVP_get_cipherbyname) X(Crypto, true, EVP_get_digestbyname)     \
  X(Crypto, true, EVP_MD_get_type) X(Crypto, true, EVP_MD_get_size)               \
  X(Crypto, true, EVP_MD_get_block_size) X(Crypto, true, EVP_MD_CTX_get0_md)      \
  X(Crypto, true, EVP_CIPHER_get_flags) X(Crypto, true, EVP_CIPHER_get_type)      \
  X(Crypto, true, EVP_CIPHER_CTX_get0_cipher) X(Crypto, true, EVP_CIPHER_CTX_get_app_data) \
  X(Crypto, true, EVP_CIPHER_CTX_set_app_data)                                    \
  X(Crypto, true, HMAC_CTX_new) X(Crypto, true, HMAC_CTX_free)                     \
  X(Crypto, true, OBJ_obj2nid) X(Crypto, true, OBJ_nid2obj) X(Crypto, true, OBJ_nid2ln) \
  X(Crypto, true, OBJ_nid2sn) X(Crypto, true, ASN1_INTEGER_set) X(Crypto, true, ASN1_INTEGER_get) \
  X(Crypto, true, ASN1_INTEGER_to_BN) X(Crypto, true, ASN1_STRING_type_new)       \
  X(Crypto, true, ASN1_STRING_free) X(Crypto, true, ASN1_dup)                     \
  X(Crypto, true, ASN1_STRING_get0_data) X(Crypto, true, ASN1_STRING_length)      \
  X(Crypto, true, ASN1_STRING_type) X(Crypto, true, ASN1_TIME_to_tm)              \
  X(Crypto, true, CRYPTO_set_mem_functions) X(Crypto, true, CRYPTO_malloc)        \
  X(Crypto, true, CRYPTO_free) X(Crypto, true, PKCS12_create) X(Crypto, true, i2d_PKCS12_bio) \
  X(Crypto, true, PKCS12_free) X(Crypto, true, OPENSSL_init_crypto)               \
  X(Crypto, true, OPENSSL_sk_num) X(Crypto, true, OPENSSL_sk_new) X(Crypto, true, OPENSSL_sk_new_null) \
  X(Crypto, true, OPENSSL_sk_free) X(Crypto, true, OPENSSL_sk_push) X(Crypto, true, OPENSSL_sk_dup) \
  X(Crypto, true, OPENSSL_sk_find) X(Crypto, true, OPENSSL_sk_value)              \
  X(Crypto, true, OPENSSL_sk_pop_free)                                            \
  X(Crypto, true, EVP_MD_fetch) X(Crypto, true, EVP_MD_free) X(Crypto, true, EVP_MAC_fetch) \
  X(Crypto, true, EVP_MAC_free) X(Crypto, true, EVP_MAC_CTX_new) X(Crypto, true, EVP_MAC_CTX_free) \
  X(Crypto, true, EVP_MAC_init) X(Crypto, true, EVP_MAC_update) X(Crypto, true, EVP_MAC_final) \
  X(Crypto, true, OSSL_PARAM_construct_utf8_string) X(Crypto, true, OSSL_PARAM_construct_end) \
  X(Crypto, true, EVP_default_properties_is_fips_enabled)                         \
  X(Crypto, true, EVP_default_properties_enable_fips)                             \
  X(Crypto, true, OSSL_PROVIDER_load) X(Crypto, true, OSSL_PROVIDER_try_load)     \
  X(Crypto, true, OSSL_PROVIDER_unload) X(Crypto, true, OSSL_PROVIDER_available)  \
  X(Crypto, true, X509_get0_notBefore) X(Crypto, true, X509_get0_notAfter)        \
  X(Crypto, true, X509_get_version) X(Crypto, true, X509_get0_signature)          \
  X(Crypto, true, X509_get_signature_nid) X(Crypto, true, X509_get_signature_type) \
  X(Crypto, true, X509_STORE_CTX_get_ex_data) X(Crypto, true, X509_STORE_CTX_set_error) \
  X(Crypto, true, X509_verify_cert_error_string) X(Crypto, true, X509_VERIFY_PARAM_set1_host) \
  X(Crypto, true, X509_VERIFY_PARAM_set1_ip_asc) X(Crypto, true, X509_VERIFY_PARAM_set_hostflags) \
  X(Crypto, true, X509_NAME_entry_count) X(Crypto, true, X509_NAME_get_entry)     \
  X(Crypto, true, X509_NAME_ENTRY_get_object) X(Crypto, true, X509_NAME_ENTRY_get_data) \
  X(Crypto, true, X509_NAME_print_ex) X(Crypto, true, X509_STORE_CTX_get0_cert)   \
  X(Crypto, true, BIO_read) X(Crypto, true, BIO_write) X(Crypto, true, BIO_get_new_index) \
  X(Crypto, true, BIO_meth_new) X(Crypto, true, BIO_meth_free) X(Crypto, true, BIO_meth_set_write_ex) \
  X(Crypto, true, BIO_meth_set_read_ex) X(Crypto, true, BIO_meth_set_ctrl)        \
  X(Crypto, true, BIO_meth_set_create) X(Crypto, true, BIO_meth_set_destroy)      \
  X(Crypto, true, BIO_set_data) X(Crypto, true, BIO_get_data) X(Crypto, true, BIO_set_init) \
  X(Crypto, true, BIO_set_flags) X(Crypto, true, BIO_clear_flags)                 \
  X(Crypto, true, BIO_set_shutdown) X(Crypto, true, BIO_get_shutdown)             \
  X(Crypto, true, BN_bn2hex) X(Crypto, true, BN_free) X(Crypto, true, OPENSSL_sk_pop) \
  X(Crypto, true, X509_CRL_free) X(Crypto, true, EVP_PKEY_get_bits)               \
  X(Crypto, true, ERR_new) X(Crypto, true, ERR_set_debug) X(Crypto, true, ERR_set_error) \
  X(Crypto, true, X509_LOOKUP_file) X(Crypto, true, X509_print_ex)                \
  X(Crypto, true, BIO_new_fd) X(Crypto, true, ASN1_STRING_print)                  \
  X(SSL, true, SSL_CTX_get_default_passwd_cb) X(SSL, true, SSL_CTX_get_default_passwd_cb_userdata) \
  X(SSL, true, SSL_CTX_set0_tmp_dh_pkey) \
  X(SSL, true, SSL_CTX_use_PrivateKey_ASN1) X(SSL, true, SSL_get_peer_cert_chain) \
  X(SSL, true, SSL_SESSION_is_resumable) X(SSL, true, SSL_SESSION_up_ref) X(SSL, true, SSL_set_verify) \
  X(Crypto, true, OBJ_find_sigid_algs) X(Crypto, true, X509_load_cert_file) X(Crypto, true, X509_load_cert_crl_file) \
  X(SSL, true, SSL_CTX_use_certificate_ASN1) X(SSL, true, SSL_get0_peer_certificate) \
  /* the crypto library, optional */                                              \
  X(Crypto, false, EVP_sha224) X(Crypto, false, EVP_sha256) X(Crypto, false, EVP_sha384) \
  X(Crypto, false, EVP_sha512) X(Crypto, false, EVP_md4) X(Crypto, false, EVP_ripemd160) \
  X(Crypto, false, EVP_des_ede3_cbc) X(Crypto, false, EVP_aes_128_cbc) X(Crypto, false, EVP_aes_256_cbc) \
  X(Crypto, false, i2d_DSAPrivateKey) X(Crypto, false, d2i_DSAPrivateKey)         \
  X(Crypto, false, d2i_NETSCAPE_CERT_SEQUENCE)                                   \
  X(Crypto, false, X509_print) X(Crypto, false, X509_sign) X(Crypto, false, X509_new)
// clang-format on

// Entry points bound under either of two names (the first found wins), from the crypto library:
// X(required, name, other name).
#define PX_OSSL_EITHER_ENTRY_POINTS(X)                      \
  X(true, OpenSSL_version, "SSLeay_version")                \
  X(true, OpenSSL_version_num, "SSLeay")

namespace Praxo {

// ---------------------------------------------------------------------------------------------
// Exceptions

PX_DECLARE_EXCEPTION(EPxOpenSSLError, EPxException);

/// A failed TLS call: ErrorCode is OpenSSL's error kind (SSL_get_error), RetCode the call's result.
class EPxOpenSSLAPISSLError : public EPxOpenSSLError {
 public:
  using EPxOpenSSLError::EPxOpenSSLError;
  const char* ClassName() const noexcept override { return "EPxOpenSSLAPISSLError"; }
  int ErrorCode() const noexcept { return FErrorCode; }
  int RetCode() const noexcept { return FRetCode; }
  void SetCodes(int errorCode, int retCode) noexcept {
    FErrorCode = errorCode;
    FRetCode = retCode;
  }

  /// Raises E with the error kind of the session for the return value.
  template <class E = EPxOpenSSLAPISSLError>
  [[noreturn]] static void RaiseException(SSL* session, int retCode, std::string_view message);
  template <class E = EPxOpenSSLAPISSLError>
  [[noreturn]] static void RaiseExceptionCode(int errorCode, int retCode,
                                              std::string_view message);

 private:
  int FErrorCode = 0;
  int FRetCode = 0;
};

/// A failed crypto call: ErrorCode is OpenSSL's packed error code.
class EPxOpenSSLAPICryptoError : public EPxOpenSSLError {
 public:
  using EPxOpenSSLError::EPxOpenSSLError;
  const char* ClassName() const noexcept override { return "EPxOpenSSLAPICryptoError"; }
  std::uint32_t ErrorCode() const noexcept { return FErrorCode; }
  void SetErrorCode(std::uint32_t value) noexcept { FErrorCode = value; }

  /// Raises E with the first queued error (taken off the queue) and the message.
  template <class E = EPxOpenSSLAPICryptoError>
  [[noreturn]] static void RaiseException(std::string_view message);
  template <class E = EPxOpenSSLAPICryptoError>
  [[noreturn]] static void RaiseExceptionCode(std::uint32_t errorCode, std::string_view message);

 private:
  std::uint32_t FErrorCode = 0;
};

PX_DECLARE_EXCEPTION(EPxOSSLUnderlyingCryptoError, EPxOpenSSLAPICryptoError);
PX_DECLARE_EXCEPTION(EPxDigestError, EPxOpenSSLAPICryptoError);
PX_DECLARE_EXCEPTION(EPxDigestFinalEx, EPxDigestError);
PX_DECLARE_EXCEPTION(EPxDigestInitEx, EPxDigestError);
PX_DECLARE_EXCEPTION(EPxDigestUpdate, EPxDigestError);

namespace PxSSLOpenSSLHeaders {

// ---------------------------------------------------------------------------------------------
// The loader

// The entry-point variables (nullptr until bound).
#define PX_OSSL_DECLARE(lib, required, name) extern decltype(&::name) name;
PX_OSSL_ENTRY_POINTS(PX_OSSL_DECLARE)
#undef PX_OSSL_DECLARE
#define PX_OSSL_DECLARE_EITHER(required, name, other) extern decltype(&::name) name;
PX_OSSL_EITHER_ENTRY_POINTS(PX_OSSL_DECLARE_EITHER)
#undef PX_OSSL_DECLARE_EITHER
/// The DES routines under the names the binding gives their pre-1.0 forms.
inline auto& Px_ossl_old_des_set_odd_parity = DES_set_odd_parity;
inline auto& Px_ossl_old_des_set_key = DES_set_key;
inline auto& Px_ossl_old_des_ecb_encrypt = DES_ecb_encrypt;

/// The library files (never the unversioned development links, nor libssl3.so, which on Debian
/// is another TLS library).
inline constexpr const char* SSLCLIB_DLL_name = "libcrypto.so.3";
inline constexpr const char* SSL_DLL_name = "libssl.so.3";

enum class TPxOpenSSLLibrary { Crypto, SSL };

/// One row of the binding table, in binding order.
struct TPxOpenSSLEntryPoint {
  const char* Name;
  const char* OtherName;  // the second name of an either-of-two-names row, else nullptr
  TPxOpenSSLLibrary Library;
  bool Required;
  void** Slot;
};
const std::vector<TPxOpenSSLEntryPoint>& EntryPoints();

/// The directory both library files are loaded from (with a trailing "/"), or empty for the
/// system's search order. Takes effect at the next load.
void PxOpenSSLSetLibPath(std::string_view path);
std::string GOpenSSLDirectory();

/// The failures of the last load, one line each.
TStringList& GOpenSSLLoadErrors();
std::string WhichFailedToLoad();

/// Loads both libraries, checks the version and binds every entry point. Nothing raises: each
/// problem is a line of GOpenSSLLoadErrors and the result is false. A failed load closes what it
/// opened, so the next need starts afresh.
bool Load();
/// Frees both libraries and clears every entry point (never OPENSSL_cleanup: OpenSSL 3 cleans up
/// at process exit itself).
void Unload();
void* GetCryptLibHandle();
void* GetSSLLibHandle();

/// Whether the version routine is bound and reports OpenSSL 3.x.
bool IsOpenSSL_3x();
/// Whether the general, server and client methods of the version are bound.
bool IsOpenSSL_SSLv2_Available();
bool IsOpenSSL_SSLv3_Available();
bool IsOpenSSL_SSLv23_Available();
bool IsOpenSSL_TLSv1_0_Available();
bool IsOpenSSL_TLSv1_1_Available();
bool IsOpenSSL_TLSv1_2_Available();
bool IsOpenSSL_DTLSv1_Available();

void InitializeRandom();
void CleanupRandom();

// ---------------------------------------------------------------------------------------------
// The routine layer

/// OpenSSL's text for a packed error code (empty without the error routines).
std::string ErrMsg(unsigned long errorCode);

/// Error packing as OpenSSL 3 defines it (the function field is gone: ERR_GET_FUNC is 0).
unsigned long ERR_PACK(int library, int function, int reason);
int ERR_GET_LIB(unsigned long code);
int ERR_GET_FUNC(unsigned long code);
int ERR_GET_REASON(unsigned long code);
bool ERR_FATAL_ERROR(unsigned long code);

/// Reads an ASN.1 UTCTime ("YYMMDDhhmmss" then "Z" or a zone "+hhmm"/"-hhmm"); 1 when read, 0
/// when the text is not one (the outputs are then unchanged).
int UTC_Time_Decode(const ASN1_UTCTIME* time, std::uint16_t& year, std::uint16_t& month,
                    std::uint16_t& day, std::uint16_t& hour, std::uint16_t& minute,
                    std::uint16_t& second, int& zoneHours, int& zoneMinutes);
/// The same over the text itself.
int UTC_Time_Decode(std::string_view text, std::uint16_t& year, std::uint16_t& month,
                    std::uint16_t& day, std::uint16_t& hour, std::uint16_t& minute,
                    std::uint16_t& second, int& zoneHours, int& zoneMinutes);
/// An ASN.1 time (UTCTime or GeneralizedTime) as a UTC date-time; 0 when it cannot be read.
TDateTime ASN1TimeToDateTime(const ASN1_TIME* time);

/// Application data of a session (ex-data index 0), and the session a verify callback works for
/// (found through OpenSSL's own ex-data index of the store context).
int SSL_set_app_data(SSL* session, void* data);
void* SSL_get_app_data(const SSL* session);
void* X509_STORE_CTX_get_app_data(X509_STORE_CTX* context);
SSL* X509_STORE_CTX_get_session(X509_STORE_CTX* context);

/// Control routines (OpenSSL's header macros over SSL_CTX_ctrl and SSL_ctrl, with OpenSSL 3's
/// command numbers).
long SSL_CTX_set_mode(SSL_CTX* context, long mode);
long SSL_CTX_clear_mode(SSL_CTX* context, long mode);
long SSL_CTX_get_mode(SSL_CTX* context);
long SSL_CTX_set_min_proto_version(SSL_CTX* context, int version);
long SSL_CTX_set_max_proto_version(SSL_CTX* context, int version);
long SSL_CTX_get_min_proto_version(SSL_CTX* context);
long SSL_CTX_get_max_proto_version(SSL_CTX* context);
long SSL_CTX_set_tmp_dh(SSL_CTX* context, DH* dh);
long SSL_CTX_set_dh_auto(SSL_CTX* context, long onOff);
long SSL_CTX_set_session_cache_mode(SSL_CTX* context, long mode);
long SSL_CTX_get_session_cache_mode(SSL_CTX* context);
long SSL_CTX_sess_number(SSL_CTX* context);
long SSL_CTX_sess_hits(SSL_CTX* context);
long SSL_CTX_add_extra_chain_cert(SSL_CTX* context, X509* certificate);
long SSL_set_tlsext_host_name(SSL* session, std::string_view name);
long BIO_get_mem_data(BIO* bio, char** data);
long BIO_pending(BIO* bio);
long BIO_reset(BIO* bio);

/// HMAC over the bound HMAC routines; results ignored as the callers expect.
void HMAC_Init_ex(HMAC_CTX* context, const void* key, int keyLength, const EVP_MD* digest,
                  ENGINE* engine);
void HMAC_Update(HMAC_CTX* context, const unsigned char* data, std::size_t length);
void HMAC_Final(HMAC_CTX* context, unsigned char* output, unsigned int& length);

/// Random numbers: each calls the bound routine, or does nothing and returns 0.
void RAND_cleanup();
int RAND_bytes(unsigned char* buffer, int count);
int RAND_pseudo_bytes(unsigned char* buffer, int count);
void RAND_seed(const void* buffer, int count);
void RAND_add(const void* buffer, int count, double entropy);
int RAND_status();
int RAND_event(unsigned int message, std::uintptr_t wordParameter, std::intptr_t longParameter);
void RAND_screen();

// ---------------------------------------------------------------------------------------------
// The crypto providers

/// Installs the OpenSSL providers in the hash hook table. They do not load OpenSSL: until it is
/// loaded every availability hook answers false and the hash classes compute natively.
void InstallCryptoProviders();
/// Forgets the fetched algorithms (after a FIPS change or at unload).
void ResetCryptoProviders();

}  // namespace PxSSLOpenSSLHeaders

// ---------------------------------------------------------------------------------------------
// Raising (templates: they raise the class they are called for)

namespace PxSSLOpenSSLHeaders::detail {
/// The first queued error, taken off the queue (0 without the error routines).
unsigned long TakeFirstError();
/// The message, CR LF and OpenSSL's text for the code (or the text alone).
std::string CryptoErrorText(std::uint32_t errorCode, std::string_view message);
/// The text for a TLS error kind; nullopt means "not raised here" and the template raises.
enum class TSSLErrorRoute { Crypto, SocketError, Own };
TSSLErrorRoute RouteSSLError(int errorCode, int retCode, std::string& text,
                             unsigned long& queued, std::string_view message);
}  // namespace PxSSLOpenSSLHeaders::detail

template <class E>
void EPxOpenSSLAPICryptoError::RaiseException(std::string_view message) {
  RaiseExceptionCode<E>(static_cast<std::uint32_t>(PxSSLOpenSSLHeaders::detail::TakeFirstError()),
                        message);
}

template <class E>
void EPxOpenSSLAPICryptoError::RaiseExceptionCode(std::uint32_t errorCode,
                                                  std::string_view message) {
  E error(PxSSLOpenSSLHeaders::detail::CryptoErrorText(errorCode, message));
  error.SetErrorCode(errorCode);
  throw error;
}

template <class E>
void EPxOpenSSLAPISSLError::RaiseException(SSL* session, int retCode, std::string_view message) {
  int kind = PxSSLOpenSSLHeaders::SSL_get_error ? PxSSLOpenSSLHeaders::SSL_get_error(session, retCode)
                                                : SSL_ERROR_SYSCALL;
  RaiseExceptionCode<E>(kind, retCode, message);
}

template <class E>
void EPxOpenSSLAPISSLError::RaiseExceptionCode(int errorCode, int retCode,
                                               std::string_view message) {
  using namespace PxSSLOpenSSLHeaders::detail;
  std::string text;
  unsigned long queued = 0;
  switch (RouteSSLError(errorCode, retCode, text, queued, message)) {
    case TSSLErrorRoute::Crypto:
      EPxOSSLUnderlyingCryptoError::RaiseExceptionCode<EPxOSSLUnderlyingCryptoError>(
          static_cast<std::uint32_t>(queued), message);
    case TSSLErrorRoute::SocketError:
      throw EPxSocketError(errno);
    case TSSLErrorRoute::Own:
      break;
  }
  E error(std::move(text));
  error.SetCodes(errorCode, retCode);
  throw error;
}

}  // namespace Praxo
