// The OpenSSL library life cycle the TLS handlers use: loading once (also when first needed by
// several threads at once), OpenSSL's initialisation, the locks of the library's own callbacks,
// the version text, and the exceptions of the TLS components.
#pragma once

#include <string>

#include "Protocols/tls/PxSSLOpenSSLHeaders.h"
#include "core/PxThread.h"
#include "system/PxGlobal.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxOSSLCouldNotLoadSSLLibrary, EPxOpenSSLError);
PX_DECLARE_EXCEPTION(EPxOSSLModeNotSet, EPxOpenSSLError);
PX_DECLARE_EXCEPTION(EPxOSSLGetMethodError, EPxOpenSSLError);
PX_DECLARE_EXCEPTION(EPxOSSLCreatingSessionError, EPxOpenSSLError);
PX_DECLARE_EXCEPTION(EPxOSSLSettingCipherError, EPxOpenSSLError);
PX_DECLARE_EXCEPTION(EPxOSSLCreatingContextError, EPxOpenSSLAPICryptoError);
PX_DECLARE_EXCEPTION(EPxOSSLLoadingRootCertError, EPxOpenSSLAPICryptoError);
PX_DECLARE_EXCEPTION(EPxOSSLLoadingCertError, EPxOpenSSLAPICryptoError);
PX_DECLARE_EXCEPTION(EPxOSSLLoadingKeyError, EPxOpenSSLAPICryptoError);
PX_DECLARE_EXCEPTION(EPxOSSLLoadingDHParamsError, EPxOpenSSLAPICryptoError);
PX_DECLARE_EXCEPTION(EPxOSSLFDSetError, EPxOpenSSLAPISSLError);
PX_DECLARE_EXCEPTION(EPxOSSLDataBindingError, EPxOpenSSLAPISSLError);
PX_DECLARE_EXCEPTION(EPxOSSLAcceptError, EPxOpenSSLAPISSLError);
PX_DECLARE_EXCEPTION(EPxOSSLConnectError, EPxOpenSSLAPISSLError);
// Declared for applications; the library sends no name it cannot set.
PX_DECLARE_EXCEPTION(EPxOSSLSettingTLSHostNameError, EPxOpenSSLAPISSLError);

namespace PxSSLOpenSSL {

// Whether LoadOpenSSLLibrary has completed; its lock serialises loading.
TPxThreadSafeBoolean& GOpenSSLLoaded();
// The locks serialising the status, password and verification callbacks (they exist while
// OpenSSL is loaded; OpenSSL 3 locks its own tables itself).
TPxCriticalSection& GStatusInfoLock();
TPxCriticalSection& GPasswordLock();
TPxCriticalSection& GVerifyPeerLock();

// Loads and initialises OpenSSL once; false (with GOpenSSLLoadErrors filled) when it cannot,
// and the next call tries again.
bool LoadOpenSSLLibrary();
// Frees the libraries (at package end, when no connection is active).
void UnLoadOpenSSLLibrary();

// OpenSSL's version text ("OpenSSL 3.0.19 27 Jan 2026"), loading it first; empty without it.
std::string OpenSSLVersion();

}  // namespace PxSSLOpenSSL
}  // namespace Praxo
