// The message texts of the file-transfer area (TFTP, FSP).
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsFileTransfer {

/// PxTrivialFTPBase, PxTrivialFTP, PxTrivialFTPServer
inline constexpr TPxResourceString RSTimeout{"RSTimeout", "Timeout"};
inline constexpr TPxResourceString RSTFTPUnexpectedOp{"RSTFTPUnexpectedOp",
                                                      "Unexpected operation from %s:%d"};
inline constexpr TPxResourceString RSTFTPUnsupportedTrxMode{"RSTFTPUnsupportedTrxMode",
                                                            "Unsupported transfer mode: \"%s\""};
inline constexpr TPxResourceString RSTFTPDiskFull{
    "RSTFTPDiskFull", "Unable to complete write request, progress halted at %d bytes"};
inline constexpr TPxResourceString RSTFTPFileNotFound{"RSTFTPFileNotFound", "Cannot open %s"};
inline constexpr TPxResourceString RSTFTPAccessDenied{"RSTFTPAccessDenied", "Access to %s denied"};
inline constexpr TPxResourceString RSTFTPUnsupportedOption{"RSTFTPUnsupportedOption",
                                                           "Unsupported option: \"%s\""};
inline constexpr TPxResourceString RSTFTPUnsupportedOptionValue{
    "RSTFTPUnsupportedOptionValue", "Unsupported value \"%s\" for option: \"%s\""};
inline constexpr TPxResourceString RSTFTPUnknownTransferID{"RSTFTPUnknownTransferID",
                                                           "Unknown transfer ID"};
inline constexpr TPxResourceString RSTFTPNulInName{"RSTFTPNulInName",
                                                   "A file name must not hold a NUL character"};
inline constexpr TPxResourceString RSTFTPTooManyTransfers{"RSTFTPTooManyTransfers",
                                                          "Too many transfers in progress"};

/// PxFSP
inline constexpr TPxResourceString RSFSPNotFound{"RSFSPNotFound", "File Not Found"};
inline constexpr TPxResourceString RSFSPPacketTooSmall{"RSFSPPacketTooSmall", "Packet too small"};
inline constexpr TPxResourceString RSFSPDestinationExists{"RSFSPDestinationExists",
                                                          "Destination file already exists."};
inline constexpr TPxResourceString RSFSPNulInName{"RSFSPNulInName",
                                                  "A path must not hold a NUL character"};

}  // namespace Praxo::PxResourceStringsFileTransfer
