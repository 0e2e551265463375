// The message texts of the operating system's security layer (the NTLM and Negotiate schemes
// run by the system), and the texts of its status codes.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsSSPI {

inline constexpr TPxResourceString RSSSPIErrorMessage{"RSSSPIErrorMessage",
                                                      "SSPI %s returns error #%d(0x%x): %s"};
inline constexpr TPxResourceString RSSSPIInterfaceInitFailed{
    "RSSSPIInterfaceInitFailed", "SSPI interface has failed to initialise properly"};
inline constexpr TPxResourceString RSSSPINoPkgInfoSpecified{"RSSSPINoPkgInfoSpecified",
                                                            "No PSecPkgInfo specified"};
inline constexpr TPxResourceString RSSSPINoCredentialHandle{"RSSSPINoCredentialHandle",
                                                            "No credential handle acquired"};
inline constexpr TPxResourceString RSSSPICanNotChangeCredentials{
    "RSSSPICanNotChangeCredentials",
    "Can not change credentials after handle aquired. Use Release first"};
inline constexpr TPxResourceString RSSSPIUnknwonCredentialUse{"RSSSPIUnknwonCredentialUse",
                                                              "Unknown credentials use"};
inline constexpr TPxResourceString RSSSPIDoAuquireCredentialHandle{
    "RSSSPIDoAuquireCredentialHandle", "Do AcquireCredentialsHandle first"};
inline constexpr TPxResourceString RSSSPICompleteTokenNotSupported{
    "RSSSPICompleteTokenNotSupported", "CompleteAuthToken is not supported"};
inline constexpr TPxResourceString RSSSPIUnknownError{"RSSSPIUnknownError", "Unknown error"};

/// The text of a status code (a signed 32-bit value); "Unknown error" for a code without one.
std::string GetErrorMessageByNo(std::int32_t status);

}  // namespace Praxo::PxResourceStringsSSPI
