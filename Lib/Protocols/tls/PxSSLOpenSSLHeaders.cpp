/*
 * Binds OpenSSL 3 at run time: a table pairs the name of each export with the pointer variable
 * that receives its address, and the routines below call OpenSSL through those pointers. Load
 * opens the crypto library, then the SSL library, checks the version and binds the rest; a single
 * recorded error undoes the whole load. Many wrappers test their pointer first, so before a load
 * they give 0, null or an empty text. The last part offers digests and HMACs to the hash classes
 * through the hooks of PxFIPS, with fetched algorithms kept in one locked cache. That cache has to
 * be emptied while the entry points are still bound.
 */
#include "Protocols/tls/PxSSLOpenSSLHeaders.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "Protocols/hashes/PxFIPS.h"
#include "rtl/PxFormat.h"

namespace Praxo::PxSSLOpenSSLHeaders {

// Each row becomes a pointer variable named like the OpenSSL function. The type comes from the
// header's declaration through decltype, so nothing links against the library. Inside this
// namespace the plain name means the pointer, and ::name the declaration.
#define PX_OSSL_DEFINE(lib, required, name) decltype(&::name) name = nullptr;
PX_OSSL_ENTRY_POINTS(PX_OSSL_DEFINE)
#undef PX_OSSL_DEFINE
#define PX_OSSL_DEFINE_EITHER(required, name, other) decltype(&::name) name = nullptr;
PX_OSSL_EITHER_ENTRY_POINTS(PX_OSSL_DEFINE_EITHER)
#undef PX_OSSL_DEFINE_EITHER

// Entry points reached only through the wrapper routines of the same names.
#define PX_OSSL_WRAPPED_ENTRY_POINTS(X)                                                     \
  X(Crypto, true, RAND_bytes) X(Crypto, true, RAND_pseudo_bytes) X(Crypto, true, RAND_seed) \
  X(Crypto, true, RAND_add) X(Crypto, true, RAND_status) X(Crypto, true, HMAC_Init_ex)     \
  X(Crypto, true, HMAC_Update) X(Crypto, true, HMAC_Final)

namespace {

// The prefix is needed because the wrapper function already takes the plain name in the enclosing
// namespace.
#define PX_OSSL_DEFINE_WRAPPED(lib, required, name) decltype(&::name) Px_##name = nullptr;
PX_OSSL_WRAPPED_ENTRY_POINTS(PX_OSSL_DEFINE_WRAPPED)
#undef PX_OSSL_DEFINE_WRAPPED

std::mutex GStateLock;  // guards the directory and the failure list's life
// Either empty or ending in a slash, so that Load can put a library name straight behind it. Empty
// passes the bare name to the loader.
std::string GDirectory;
void* GCryptoLib = nullptr;
void* GSSLLib = nullptr;

// Lets one table hold the slots of functions with different signatures. It relies on function and
// data pointers having the same size and form, as on POSIX systems.
void** SlotOf(void* variable) {
  return static_cast<void**>(variable);
}

}  // namespace

// The table is built on the first call and holds addresses of namespace variables, so its rows
// stay valid across loads and unloads. The order of the three lists matters, as Load picks the
// first two rows by index.
const std::vector<TPxOpenSSLEntryPoint>& EntryPoints() {
  // The version routines come first: the version check needs them before anything else.
  static const std::vector<TPxOpenSSLEntryPoint> table = {
#define PX_OSSL_ROW_EITHER(required, name, other) \
  {#name, other, TPxOpenSSLLibrary::Crypto, required, SlotOf(&name)},
      PX_OSSL_EITHER_ENTRY_POINTS(PX_OSSL_ROW_EITHER)
#undef PX_OSSL_ROW_EITHER
#define PX_OSSL_ROW(lib, required, name) {#name, nullptr, TPxOpenSSLLibrary::lib, required, SlotOf(&name)},
          PX_OSSL_ENTRY_POINTS(PX_OSSL_ROW)
#undef PX_OSSL_ROW
#define PX_OSSL_ROW_WRAPPED(lib, required, name) \
  {#name, nullptr, TPxOpenSSLLibrary::lib, required, SlotOf(&Px_##name)},
              PX_OSSL_WRAPPED_ENTRY_POINTS(PX_OSSL_ROW_WRAPPED)
#undef PX_OSSL_ROW_WRAPPED
  };
  return table;
}

// Takes effect at the next load that opens files; libraries already open stay in use. "/opt/ssl"
// is stored as "/opt/ssl/".
void PxOpenSSLSetLibPath(std::string_view path) {
  std::lock_guard lock(GStateLock);
  GDirectory = std::string(path);
  if (!GDirectory.empty() && GDirectory.back() != '/') GDirectory += '/';
}

// Returns a copy, since a reference would outlive the lock and could see the text change.
std::string GOpenSSLDirectory() {
  std::lock_guard lock(GStateLock);
  return GDirectory;
}

// The list is also the success flag of a load: Load counts its entries, and anything added during
// binding makes the load fail.
TStringList& GOpenSSLLoadErrors() {
  static TStringList errors;
  return errors;
}

// The reasons stay readable after a failed load, because CloseLibraries leaves the list alone and
// only the next attempt in Load clears it.
std::string WhichFailedToLoad() {
  return GOpenSSLLoadErrors().CommaText();
}

void* GetCryptLibHandle() {
  return GCryptoLib;
}
void* GetSSLLibHandle() {
  return GSSLLib;
}

namespace {

// Without this the pointers would still hold addresses in closed libraries, and the null tests in
// the wrappers would pass.
void ClearEntryPoints() {
  for (const TPxOpenSSLEntryPoint& entry : EntryPoints()) *entry.Slot = nullptr;
}

// Records why a required export could not be bound.
void RecordMissing(const char* name, int error) {
  // A plain missing export is listed by name alone; any other lookup error keeps its number, as
  // that is the only clue to the cause.
  if (error == PxLibErrorProcNotFound)
    GOpenSSLLoadErrors().Add(name);
  else
    GOpenSSLLoadErrors().Add(PraxoFormat("%s (error #%d)", {name, error}));
}

// Fills one slot, with null when nothing was found. Only required rows record an error, so an
// optional export may be absent and its callers have to test the pointer.
void BindEntry(const TPxOpenSSLEntryPoint& entry) {
  void* library = entry.Library == TPxOpenSSLLibrary::SSL ? GSSLLib : GCryptoLib;
  void* found = LoadLibFunction(library, entry.Name);
  // The error has to be read straight after the lookup, before another library call can replace
  // it.
  int error = found ? 0 : PxLastLibError();
  if (!found && entry.OtherName) {
    // For a required row, only "not found" justifies trying the other name. A different error
    // points to trouble with the library itself and is reported at once.
    if (entry.Required && error != PxLibErrorProcNotFound) {
      RecordMissing(entry.Name, error);
      *entry.Slot = nullptr;
      return;
    }
    found = LoadLibFunction(library, entry.OtherName);
    if (!found && entry.Required) {
      // When both names are absent the primary name is reported; when the second lookup failed for
      // another reason, the other name is reported with that error.
      int second = PxLastLibError();
      if (second == PxLibErrorProcNotFound)
        RecordMissing(entry.Name, second);
      else
        RecordMissing(entry.OtherName, second);
    }
    *entry.Slot = found;
    return;
  }
  if (!found && entry.Required) RecordMissing(entry.Name, error);
  *entry.Slot = found;
}

bool LoadLibraryFile(void*& handle, const std::string& fileName) {
  // An open handle is kept, so the same library is not opened twice and its handle is not
  // overwritten.
  if (handle) return true;
  handle = PxLoadLibrary(fileName);
  if (!handle)
    GOpenSSLLoadErrors().Add(
        PraxoFormat("Failed to load %s (error #%d).", {fileName, PxLastLibError()}));
  return handle != nullptr;
}

// The library check: an OpenSSL whose version number says 3.x.
bool VersionAccepted() {
  std::string text = OpenSSL_version ? std::string(OpenSSL_version(OPENSSL_VERSION)) : "";
  // A library that names itself otherwise, such as a fork with the same exports, is refused even
  // if its version number would fit. An empty text skips this test and leaves the decision to the
  // number.
  if (!text.empty() && !TextStartsWith(text, "OpenSSL")) {
    GOpenSSLLoadErrors().Add(PraxoFormat("Unsupported SSL Library: %s.", {text}));
    return false;
  }
  if (OpenSSL_version_num) {
    unsigned long v = OpenSSL_version_num();
    // The top four bits hold the major version: 0x30000020 >> 28 is 3 and passes, while 0x1010100f
    // (1.1.1) gives 1 and is refused.
    if ((v >> 28) != 3) {
      GOpenSSLLoadErrors().Add(
          PraxoFormat("Unsupported SSL Library version: %.8x.", {static_cast<std::uint32_t>(v)}));
      return false;
    }
  }
  return true;
}

void CloseLibraries() {
  // Must come first: it frees the fetched algorithms through EVP_MD_free and EVP_MAC_free, which
  // the next step sets to null.
  ResetCryptoProviders();
  ClearEntryPoints();
  // OpenSSL 3 keeps itself resident once initialised, so closing never unmaps a library that
  // still has state; a library that failed its checks was never initialised.
  if (GSSLLib) PxFreeLibrary(GSSLLib);
  // The SSL library goes before the crypto library because it depends on it. Null handles make the
  // next Load open the files again.
  GSSLLib = nullptr;
  if (GCryptoLib) PxFreeLibrary(GCryptoLib);
  GCryptoLib = nullptr;
}

}  // namespace

bool Load() {
  // Repeated calls end here once both libraries are open and nothing was recorded against them.
  if (GCryptoLib && GSSLLib && GOpenSSLLoadErrors().Count() == 0) return true;
  GOpenSSLLoadErrors().Clear();
  std::string directory = GOpenSSLDirectory();
  // If the crypto library fails, && skips the SSL library, so the list shows the first cause and
  // not a second one that follows from it.
  bool loaded = LoadLibraryFile(GCryptoLib, directory + SSLCLIB_DLL_name) &&
                LoadLibraryFile(GSSLLib, directory + SSL_DLL_name);
  if (loaded) {
    const auto& table = EntryPoints();
    // The version routines are the first rows.
    BindEntry(table[0]);
    BindEntry(table[1]);
    // A refused version leaves the remaining rows unbound, so the list names the version and not a
    // long row of exports that such a library lacks.
    if (VersionAccepted()) {
      for (std::size_t i = 2; i < table.size(); ++i) BindEntry(table[i]);
    }
  }
  if (GOpenSSLLoadErrors().Count() == 0) return true;
  // A failed load keeps nothing, so that the next need (perhaps with another directory or
  // repaired files) starts again from the files.
  CloseLibraries();
  return false;
}

void Unload() {
  CloseLibraries();
}

// Before a load the pointer is null and the answer is false.
bool IsOpenSSL_3x() {
  return OpenSSL_version_num && (OpenSSL_version_num() >> 28) == 3;
}

bool IsOpenSSL_SSLv2_Available() {
  return false;  // OpenSSL 3 has no SSL 2.0
}
bool IsOpenSSL_SSLv3_Available() {
  return false;  // OpenSSL 3 as built by Debian has no SSL 3.0 methods
}
// Here and in the tests below, available means that the general, server and client method routines
// were all bound. Whether a context may negotiate that version still depends on its own settings.
bool IsOpenSSL_SSLv23_Available() {
  return TLS_method && TLS_server_method && TLS_client_method;
}
bool IsOpenSSL_TLSv1_0_Available() {
  return TLSv1_method && TLSv1_server_method && TLSv1_client_method;
}
bool IsOpenSSL_TLSv1_1_Available() {
  return TLSv1_1_method && TLSv1_1_server_method && TLSv1_1_client_method;
}
bool IsOpenSSL_TLSv1_2_Available() {
  return TLSv1_2_method && TLSv1_2_server_method && TLSv1_2_client_method;
}
bool IsOpenSSL_DTLSv1_Available() {
  return DTLSv1_method && DTLSv1_server_method && DTLSv1_client_method;
}

// Ends in an empty wrapper, as CleanupRandom does, so neither call changes the generator.
void InitializeRandom() {
  RAND_screen();
}
void CleanupRandom() {
  RAND_cleanup();
}

// ---------------------------------------------------------------------------------------------
// The routine layer

std::string ErrMsg(unsigned long errorCode) {
  if (!ERR_error_string_n) return {};
  std::array<char, 300> buffer{};
  // ERR_error_string_n cuts the text to the buffer size and ends it with a zero byte, so building
  // the string from the buffer stops at the right place.
  ERR_error_string_n(errorCode, buffer.data(), buffer.size());
  return buffer.data();
}

// The library number sits above the reason bits. Library 20 with reason 193 gives 20 << 23 | 0xC1,
// which is 0x0A0000C1.
unsigned long ERR_PACK(int library, int /*function: gone in OpenSSL 3*/, int reason) {
  return ((static_cast<unsigned long>(library) & ERR_LIB_MASK) << ERR_LIB_OFFSET) |
         (static_cast<unsigned long>(reason) & ERR_REASON_MASK);
}
int ERR_GET_LIB(unsigned long code) {
  // The leading :: reaches the header's own inline function; without it this routine would call
  // itself. It needs no loaded library.
  return ::ERR_GET_LIB(code);
}
int ERR_GET_FUNC(unsigned long /*code*/) {
  return 0;
}
int ERR_GET_REASON(unsigned long code) {
  return ::ERR_GET_REASON(code);
}
bool ERR_FATAL_ERROR(unsigned long code) {
  return ::ERR_FATAL_ERROR(code) != 0;
}

namespace {
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// The caller has to make sure that both characters exist and are digits.
int TwoDigits(std::string_view text, std::size_t at) {
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}
}  // namespace

// Reads YYMMDDHHMMSS, so seconds are required. On 0 the output values are untouched; on 1 the
// fields are passed on as written, without range checks.
int UTC_Time_Decode(std::string_view text, std::uint16_t& year, std::uint16_t& month,
                    std::uint16_t& day, std::uint16_t& hour, std::uint16_t& minute,
                    std::uint16_t& second, int& zoneHours, int& zoneMinutes) {
  if (text.size() < 12) return 0;
  for (std::size_t i = 0; i < 12; ++i)
    if (!IsDigit(text[i])) return 0;
  // Two-digit years cover 1950 to 2049: "50" becomes 1950, while "49" first gives 1949, falls
  // below the limit and becomes 2049.
  int y = TwoDigits(text, 0) + 1900;
  if (y < 1950) y += 100;
  year = static_cast<std::uint16_t>(y);
  month = static_cast<std::uint16_t>(TwoDigits(text, 2));
  day = static_cast<std::uint16_t>(TwoDigits(text, 4));
  hour = static_cast<std::uint16_t>(TwoDigits(text, 6));
  minute = static_cast<std::uint16_t>(TwoDigits(text, 8));
  second = static_cast<std::uint16_t>(TwoDigits(text, 10));
  zoneHours = 0;
  zoneMinutes = 0;
  if (text.size() > 12 && (text[12] == '+' || text[12] == '-')) {
    auto digitAt = [&](std::size_t i) { return i < text.size() && IsDigit(text[i]); };
    if (digitAt(13) && digitAt(14) && digitAt(16) && digitAt(17)) {
      zoneHours = TwoDigits(text, 13);
      zoneMinutes = TwoDigits(text, 16);
      if (text[12] == '-') {
        zoneHours = -zoneHours;
        zoneMinutes = -zoneMinutes;
      }
    }
  }
  return 1;
}

int UTC_Time_Decode(const ASN1_UTCTIME* time, std::uint16_t& year, std::uint16_t& month,
                    std::uint16_t& day, std::uint16_t& hour, std::uint16_t& minute,
                    std::uint16_t& second, int& zoneHours, int& zoneMinutes) {
  if (!time || !ASN1_STRING_get0_data || !ASN1_STRING_length) return 0;
  // ASN.1 strings come with a length and need not end in a zero byte, hence the view with an
  // explicit size. It points into the time object and is used only during this call.
  std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                        static_cast<std::size_t>(ASN1_STRING_length(time)));
  return UTC_Time_Decode(text, year, month, day, hour, minute, second, zoneHours, zoneMinutes);
}

TDateTime ASN1TimeToDateTime(const ASN1_TIME* time) {
  // The null test matters: ASN1_TIME_to_tm takes a null time as a request for the current time.
  // Here null, an unbound routine and an unreadable time all give 0.
  if (!time || !ASN1_TIME_to_tm) return 0;
  std::tm fields{};
  if (ASN1_TIME_to_tm(time, &fields) != 1) return 0;
  // A tm counts years from 1900 and months from 0, so tm_year 125 and tm_mon 0 mean January 2025.
  // ASN1_TIME_to_tm has already converted to GMT.
  return EncodeDate(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday) +
         EncodeTime(fields.tm_hour, fields.tm_min, fields.tm_sec, 0);
}

// Slot 0 is the one OpenSSL's own app data macros use. Only the pointer is stored, so the object
// behind it stays the caller's and has to outlive its use through the session.
int SSL_set_app_data(SSL* session, void* data) {
  return SSL_set_ex_data ? SSL_set_ex_data(session, 0, data) : 0;
}
void* SSL_get_app_data(const SSL* session) {
  return SSL_get_ex_data ? SSL_get_ex_data(session, 0) : nullptr;
}
void* X509_STORE_CTX_get_app_data(X509_STORE_CTX* context) {
  return X509_STORE_CTX_get_ex_data ? X509_STORE_CTX_get_ex_data(context, 0) : nullptr;
}
// During a handshake OpenSSL stores the session in the verification context under a reserved
// index. A verification started without a TLS session has nothing there and gives nullptr.
SSL* X509_STORE_CTX_get_session(X509_STORE_CTX* context) {
  if (!X509_STORE_CTX_get_ex_data || !SSL_get_ex_data_X509_STORE_CTX_idx) return nullptr;
  return static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
}

namespace {
// OpenSSL's header defines many context settings as macros over SSL_CTX_ctrl; the routines below
// do the same through the bound pointer. Without it they give 0, which a setter's caller sees as
// failure.
long ContextCtrl(SSL_CTX* context, int command, long larg, void* parg) {
  return SSL_CTX_ctrl ? SSL_CTX_ctrl(context, command, larg, parg) : 0;
}
long BioCtrl(BIO* bio, int command, long larg, void* parg) {
  return BIO_ctrl ? BIO_ctrl(bio, command, larg, parg) : 0;
}
}  // namespace

// Adds the given bits to those already set and returns the resulting mask; removing bits takes
// SSL_CTX_clear_mode.
long SSL_CTX_set_mode(SSL_CTX* context, long mode) {
  return ContextCtrl(context, SSL_CTRL_MODE, mode, nullptr);
}
long SSL_CTX_clear_mode(SSL_CTX* context, long mode) {
  return ContextCtrl(context, SSL_CTRL_CLEAR_MODE, mode, nullptr);
}
long SSL_CTX_get_mode(SSL_CTX* context) {
  // The mode command only adds bits, so passing 0 changes nothing and returns the current mask.
  return ContextCtrl(context, SSL_CTRL_MODE, 0, nullptr);
}
// Version 0 removes the explicit limit and lets the library use its lowest supported version; for
// the maximum, 0 means the highest.
long SSL_CTX_set_min_proto_version(SSL_CTX* context, int version) {
  return ContextCtrl(context, SSL_CTRL_SET_MIN_PROTO_VERSION, version, nullptr);
}
long SSL_CTX_set_max_proto_version(SSL_CTX* context, int version) {
  return ContextCtrl(context, SSL_CTRL_SET_MAX_PROTO_VERSION, version, nullptr);
}
long SSL_CTX_get_min_proto_version(SSL_CTX* context) {
  return ContextCtrl(context, SSL_CTRL_GET_MIN_PROTO_VERSION, 0, nullptr);
}
long SSL_CTX_get_max_proto_version(SSL_CTX* context) {
  return ContextCtrl(context, SSL_CTRL_GET_MAX_PROTO_VERSION, 0, nullptr);
}
long SSL_CTX_set_tmp_dh(SSL_CTX* context, DH* dh) {
  return ContextCtrl(context, SSL_CTRL_SET_TMP_DH, 0, dh);
}
long SSL_CTX_set_dh_auto(SSL_CTX* context, long onOff) {
  return ContextCtrl(context, SSL_CTRL_SET_DH_AUTO, onOff, nullptr);
}
long SSL_CTX_set_session_cache_mode(SSL_CTX* context, long mode) {
  return ContextCtrl(context, SSL_CTRL_SET_SESS_CACHE_MODE, mode, nullptr);
}
long SSL_CTX_get_session_cache_mode(SSL_CTX* context) {
  return ContextCtrl(context, SSL_CTRL_GET_SESS_CACHE_MODE, 0, nullptr);
}
long SSL_CTX_sess_number(SSL_CTX* context) {
  return ContextCtrl(context, SSL_CTRL_SESS_NUMBER, 0, nullptr);
}
long SSL_CTX_sess_hits(SSL_CTX* context) {
  return ContextCtrl(context, SSL_CTRL_SESS_HIT, 0, nullptr);
}
// On success the context owns the certificate and the caller must not free it; on 0 it still
// belongs to the caller.
long SSL_CTX_add_extra_chain_cert(SSL_CTX* context, X509* certificate) {
  return ContextCtrl(context, SSL_CTRL_EXTRA_CHAIN_CERT, 0, certificate);
}
long SSL_set_tlsext_host_name(SSL* session, std::string_view name) {
  if (!SSL_ctrl) return 0;
  std::string text(name);  // host names are ASCII (IDNs arrive in their A-label form)
  // The local copy supplies the zero byte that a string_view may lack. OpenSSL duplicates the
  // name, so the copy may end with this call.
  return SSL_ctrl(session, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, text.data());
}
// Returns the byte count and points data at the BIO's own memory, which stays valid only until the
// BIO is changed or freed.
long BIO_get_mem_data(BIO* bio, char** data) {
  return BioCtrl(bio, BIO_CTRL_INFO, 0, data);
}
long BIO_pending(BIO* bio) {
  return BioCtrl(bio, BIO_CTRL_PENDING, 0, nullptr);
}
long BIO_reset(BIO* bio) {
  return BioCtrl(bio, BIO_CTRL_RESET, 0, nullptr);
}

void HMAC_Init_ex(HMAC_CTX* context, const void* key, int keyLength, const EVP_MD* digest,
                  ENGINE* engine) {
  if (Px_HMAC_Init_ex) (void)Px_HMAC_Init_ex(context, key, keyLength, digest, engine);
}
void HMAC_Update(HMAC_CTX* context, const unsigned char* data, std::size_t length) {
  if (Px_HMAC_Update) (void)Px_HMAC_Update(context, data, length);
}
void HMAC_Final(HMAC_CTX* context, unsigned char* output, unsigned int& length) {
  if (Px_HMAC_Final) (void)Px_HMAC_Final(context, output, &length);
}

void RAND_cleanup() {
  // OpenSSL 3 has no clean-up routine for its generator (it cleans up at exit).
}
// Only 1 means that the buffer was filled. Without a bound routine the result is 0 and the buffer
// keeps its old content, so callers have to check.
int RAND_bytes(unsigned char* buffer, int count) {
  return Px_RAND_bytes ? Px_RAND_bytes(buffer, count) : 0;
}
int RAND_pseudo_bytes(unsigned char* buffer, int count) {
  return Px_RAND_pseudo_bytes ? Px_RAND_pseudo_bytes(buffer, count) : 0;
}
void RAND_seed(const void* buffer, int count) {
  if (Px_RAND_seed) Px_RAND_seed(buffer, count);
}
void RAND_add(const void* buffer, int count, double entropy) {
  if (Px_RAND_add) Px_RAND_add(buffer, count, entropy);
}
int RAND_status() {
  return Px_RAND_status ? Px_RAND_status() : 0;
}
int RAND_event(unsigned int, std::uintptr_t, std::intptr_t) {
  return 0;  // a Windows message hook; OpenSSL on Linux seeds itself
}
void RAND_screen() {
  // a Windows screen seeding; OpenSSL on Linux seeds itself
}

// ---------------------------------------------------------------------------------------------
// Raising

namespace detail {

// Removes the oldest entry from the calling thread's error queue and leaves later ones there; 0
// means the queue was empty.
unsigned long TakeFirstError() {
  return ERR_get_error ? ERR_get_error() : 0;
}

std::string CryptoErrorText(std::uint32_t errorCode, std::string_view message) {
  std::string text = ErrMsg(errorCode);
  if (message.empty()) return text;
  return std::string(message) + "\r\n" + text;
}

// Picks the kind of exception for a failed TLS call. Text is written only for the Own route; for
// the other two the caller gets a code in queued and has to add the message itself.
TSSLErrorRoute RouteSSLError(int errorCode, int retCode, std::string& text,
                             unsigned long& queued, std::string_view message) {
  // Saved first, since building strings or calling OpenSSL may change errno.
  int savedErrno = errno;
  std::string prefix = message.empty() ? std::string() : std::string(message) + "\r\n";
  if (errorCode == SSL_ERROR_SSL) {
    queued = TakeFirstError();
    return TSSLErrorRoute::Crypto;
  }
  if (errorCode == SSL_ERROR_SYSCALL) {
    // The queue is asked before retCode and errno, because an OpenSSL reason is more exact than
    // either.
    queued = TakeFirstError();
    if (queued != 0) return TSSLErrorRoute::Crypto;
    if (retCode == 0) {
      text = prefix + "EOF was observed that violates the protocol";
      return TSSLErrorRoute::Own;
    }
    if (retCode == -1 && savedErrno != 0) {
      // On this route queued carries an errno value, not an OpenSSL error code.
      queued = static_cast<unsigned long>(savedErrno);
      return TSSLErrorRoute::SocketError;
    }
  }
  text = prefix + ErrMsg(static_cast<unsigned long>(errorCode));
  return TSSLErrorRoute::Own;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// The crypto providers

namespace {

// The values index both the name table and the cache arrays, so a new digest needs its name at the
// same position and has to stand before dCount.
enum TDigest : std::size_t { dMD4, dMD5, dSHA1, dSHA224, dSHA256, dSHA384, dSHA512, dCount };
constexpr std::array<const char*, dCount> GDigestNames = {"MD4",      "MD5",      "SHA1",
                                                          "SHA2-224", "SHA2-256", "SHA2-384",
                                                          "SHA2-512"};

// Algorithms fetched once per load (and again after a FIPS change); a failed fetch means the
// algorithm is not available, so the hash classes compute it natively.
struct TFetchCache {
  std::mutex Lock;
  std::array<EVP_MD*, dCount> Digests{};
  // Tells "not fetched yet" from "fetched and not available", so a missing algorithm is not looked
  // up again at every query.
  std::array<bool, dCount> Tried{};
  EVP_MAC* HMAC = nullptr;
  bool HMACTried = false;
  // Set only when ProviderSetFIPSMode loaded the provider itself; it stays null when the module
  // was already available.
  OSSL_PROVIDER* FIPS = nullptr;
};
TFetchCache& Cache() {
  static TFetchCache cache;
  return cache;
}

// The cache owns the result, so callers must not free it. A context initialised with it holds its
// own reference and survives a later reset.
const EVP_MD* FetchDigest(TDigest digest) {
  if (!EVP_MD_fetch) return nullptr;
  TFetchCache& cache = Cache();
  std::lock_guard lock(cache.Lock);
  if (!cache.Tried[digest]) {
    cache.Digests[digest] = EVP_MD_fetch(nullptr, GDigestNames[digest], nullptr);
    cache.Tried[digest] = true;
    // A failed fetch leaves entries on the error queue, where a later TLS call could take them for
    // its own failure.
    if (!cache.Digests[digest] && ERR_clear_error) ERR_clear_error();
  }
  return cache.Digests[digest];
}

EVP_MAC* FetchHMAC() {
  if (!EVP_MAC_fetch) return nullptr;
  TFetchCache& cache = Cache();
  std::lock_guard lock(cache.Lock);
  if (!cache.HMACTried) {
    cache.HMAC = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    cache.HMACTried = true;
    if (!cache.HMAC && ERR_clear_error) ERR_clear_error();
  }
  return cache.HMAC;
}

struct TDigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct TMacContextFree {
  void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

// Null means that the digest is not available, while a failure to set up an available one raises.
// The caller receives the raw context and has to pass it to FinalDigest, which frees it.
PxFIPS::TPxHashContext NewDigest(TDigest digest) {
  const EVP_MD* md = FetchDigest(digest);
  if (!md) return nullptr;
  std::unique_ptr<EVP_MD_CTX, TDigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
    EPxOpenSSLAPICryptoError::RaiseException<EPxDigestInitEx>("EVP_DigestInit_ex error");
  return context.release();
}

void UpdateDigest(PxFIPS::TPxHashContext context, const TPxBytes& input) {
  if (!context || input.empty()) return;
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context), input.data(), input.size()) != 1)
    EPxOpenSSLAPICryptoError::RaiseException<EPxDigestUpdate>("EVP_DigestUpdate error");
}

// Takes ownership: the context is freed even when this raises, and must not be used afterwards.
// The buffer starts at the largest digest size and is cut to the real one, 20 bytes for SHA1.
TPxBytes FinalDigest(PxFIPS::TPxHashContext context) {
  if (!context) return {};
  std::unique_ptr<EVP_MD_CTX, TDigestContextFree> owned(static_cast<EVP_MD_CTX*>(context));
  TPxBytes result(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(owned.get(), result.data(), &length) != 1)
    EPxOpenSSLAPICryptoError::RaiseException<EPxDigestFinalEx>("EVP_DigestFinal_ex error");
  result.resize(length);
  return result;
}

PxFIPS::TPxHashContext NewHMAC(TDigest digest, const TPxBytes& key) {
  EVP_MAC* mac = FetchHMAC();
  // The digest is fetched only to learn whether it exists; the MAC finds it again by the name in
  // the parameters.
  if (!mac || !FetchDigest(digest)) return nullptr;
  std::unique_ptr<EVP_MAC_CTX, TMacContextFree> context(EVP_MAC_CTX_new(mac));
  std::string name = GDigestNames[digest];
  // Length 0 makes OpenSSL measure the text itself. The parameter points at name without copying
  // it, so the string has to live until EVP_MAC_init has run.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", name.data(), 0),
                         OSSL_PARAM_construct_end()};
  // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer to tell it from "no key".
  static const unsigned char empty = 0;
  const unsigned char* keyData = key.empty() ? &empty : key.data();
  // A context that cannot be keyed would give a wrong digest: that is an error, never a result.
  if (!context || EVP_MAC_init(context.get(), keyData, key.size(), params) != 1)
    EPxOpenSSLAPICryptoError::RaiseException("EVP_MAC_init error");
  return context.release();
}

void UpdateHMAC(PxFIPS::TPxHashContext context, const TPxBytes& input) {
  if (!context || input.empty()) return;
  (void)EVP_MAC_update(static_cast<EVP_MAC_CTX*>(context), input.data(), input.size());
}

TPxBytes FinalHMAC(PxFIPS::TPxHashContext context) {
  if (!context) return {};
  std::unique_ptr<EVP_MAC_CTX, TMacContextFree> owned(static_cast<EVP_MAC_CTX*>(context));
  TPxBytes result(EVP_MAX_MD_SIZE);
  std::size_t length = 0;
  // A failure here gives an empty result, unlike FinalDigest, which raises.
  if (EVP_MAC_final(owned.get(), result.data(), &length, result.size()) != 1) length = 0;
  result.resize(length);
  return result;
}

bool ProviderGetFIPSMode() {
  return EVP_default_properties_is_fips_enabled &&
         EVP_default_properties_is_fips_enabled(nullptr) == 1;
}

// FIPS mode needs OpenSSL's FIPS module; without it nothing changes and the answer is false.
bool ProviderSetFIPSMode(bool mode) {
  if (!EVP_default_properties_enable_fips || !OSSL_PROVIDER_available) return false;
  if (mode) {
    TFetchCache& cache = Cache();
    // The lock ends with this block. ResetCryptoProviders below takes the same mutex, which is not
    // recursive, so holding it longer would deadlock.
    std::lock_guard lock(cache.Lock);
    if (!cache.FIPS && !OSSL_PROVIDER_available(nullptr, "fips")) {
      // The last argument keeps OpenSSL's fallback providers active, so loading this one does not
      // switch off the default algorithms.
      cache.FIPS = OSSL_PROVIDER_try_load(nullptr, "fips", 1);
      if (!cache.FIPS) {
        if (ERR_clear_error) ERR_clear_error();
        return false;
      }
    }
  }
  if (EVP_default_properties_enable_fips(nullptr, mode ? 1 : 0) != 1) return false;
  // Algorithms in the cache were chosen under the old setting; dropping them makes the next use
  // fetch again under the new one.
  ResetCryptoProviders();
  return true;
}

// Tells only whether the routines are bound; whether a given digest exists is answered by
// DigestAvail.
bool ProviderHashingAvail() {
  return EVP_DigestInit_ex && EVP_DigestUpdate && EVP_DigestFinal_ex && EVP_MD_fetch;
}
bool ProviderHMACAvail() {
  return FetchHMAC() != nullptr;
}

// The hooks have no parameter for the digest, so each template instance supplies a separate
// function with the digest fixed.
template <TDigest D>
bool DigestAvail() {
  return FetchDigest(D) != nullptr;
}
template <TDigest D>
PxFIPS::TPxHashContext DigestInst() {
  return NewDigest(D);
}
template <TDigest D>
PxFIPS::TPxHashContext HMACInst(const TPxBytes& key) {
  return NewHMAC(D, key);
}

bool NotAvailable() {
  return false;
}
PxFIPS::TPxHashContext NoContext() {
  return nullptr;
}

}  // namespace

// Callers must not hold the cache lock. Clearing the Tried flags also gives algorithms that failed
// before another chance, for instance after a new load.
void ResetCryptoProviders() {
  TFetchCache& cache = Cache();
  std::lock_guard lock(cache.Lock);
  for (std::size_t i = 0; i < dCount; ++i) {
    if (cache.Digests[i] && EVP_MD_free) EVP_MD_free(cache.Digests[i]);
    cache.Digests[i] = nullptr;
    cache.Tried[i] = false;
  }
  if (cache.HMAC && EVP_MAC_free) EVP_MAC_free(cache.HMAC);
  cache.HMAC = nullptr;
  cache.HMACTried = false;
  if (!EVP_MD_fetch) cache.FIPS = nullptr;  // unloading: the provider went with the library
}

// Only sets hooks and calls nothing in OpenSSL, so it may run before Load. Until then the
// availability tests answer false without marking a digest as tried.
void InstallCryptoProviders() {
  using namespace PxFIPS;
  SetFIPSMode = ProviderSetFIPSMode;
  GetFIPSMode = ProviderGetFIPSMode;
  IsHashingIntfAvail = ProviderHashingAvail;
  IsMD2HashIntfAvail = NotAvailable;  // MD2 is never offered by OpenSSL 3
  GetMD2HashInst = NoContext;
  IsMD4HashIntfAvail = DigestAvail<dMD4>;
  GetMD4HashInst = DigestInst<dMD4>;
  IsMD5HashIntfAvail = DigestAvail<dMD5>;
  GetMD5HashInst = DigestInst<dMD5>;
  IsSHA1HashIntfAvail = DigestAvail<dSHA1>;
  GetSHA1HashInst = DigestInst<dSHA1>;
  IsSHA224HashIntfAvail = DigestAvail<dSHA224>;
  GetSHA224HashInst = DigestInst<dSHA224>;
  IsSHA256HashIntfAvail = DigestAvail<dSHA256>;
  GetSHA256HashInst = DigestInst<dSHA256>;
  IsSHA384HashIntfAvail = DigestAvail<dSHA384>;
  GetSHA384HashInst = DigestInst<dSHA384>;
  IsSHA512HashIntfAvail = DigestAvail<dSHA512>;
  GetSHA512HashInst = DigestInst<dSHA512>;
  // One update and one final routine serve all digests, because the context knows its algorithm.
  UpdateHashInst = UpdateDigest;
  FinalHashInst = FinalDigest;
  IsHMACAvail = ProviderHMACAvail;
  // Covers the digest alone; IsHMACAvail answers for the MAC itself. The HMAC constructors need
  // both and return null if either is missing.
  IsHMACMD5Avail = DigestAvail<dMD5>;
  GetHMACMD5HashInst = HMACInst<dMD5>;
  IsHMACSHA1Avail = DigestAvail<dSHA1>;
  GetHMACSHA1HashInst = HMACInst<dSHA1>;
  IsHMACSHA224Avail = DigestAvail<dSHA224>;
  GetHMACSHA224HashInst = HMACInst<dSHA224>;
  IsHMACSHA256Avail = DigestAvail<dSHA256>;
  GetHMACSHA256HashInst = HMACInst<dSHA256>;
  IsHMACSHA384Avail = DigestAvail<dSHA384>;
  GetHMACSHA384HashInst = HMACInst<dSHA384>;
  IsHMACSHA512Avail = DigestAvail<dSHA512>;
  GetHMACSHA512HashInst = HMACInst<dSHA512>;
  // HMAC contexts are a different OpenSSL type behind the same handle type, and the casts do not
  // check it, so they must go to this pair and never to the hash pair.
  UpdateHMACInst = UpdateHMAC;
  FinalHMACInst = FinalHMAC;
}

}  // namespace Praxo::PxSSLOpenSSLHeaders
