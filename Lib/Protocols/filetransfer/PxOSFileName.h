// File names of other operating systems: a Unix-style name turned into one that OpenVMS, MS-DOS,
// Windows, VM/CMS, MUSIC/SP, MVS, MPE/iX or OS-9 accepts, and a few names turned back. Each
// routine is pure; characters are code points, so no cut splits a UTF-8 sequence, and a character
// outside an allowed set becomes one replacement whatever its length in bytes.
#pragma once

#include <string>
#include <string_view>

namespace Praxo::PxOSFileName {

/// NAME.EXT: at most 39 characters each of A-Z, 0-9 and "_-$"; a version (";n") of the
/// extension and anything after a second period are dropped.
std::string FileNameUnixToVMS(std::string_view name);
/// The name without its version number (";n"), in lower case.
std::string FileNameVMSToUnix(std::string_view name);
/// An 8.3 name of the MS-DOS characters, upper case.
std::string FileNameUnixToMSDOS(std::string_view name);
std::string FileNameMSDOSToUnix(std::string_view name);
/// The characters Windows forbids become '_'; one trailing blank or period is removed.
std::string FileNameUnixToWin32(std::string_view name);
std::string FileNameWin32ToUnix(std::string_view name);
/// FILENAME.FILETYPE, at most 8 characters each.
std::string FileNameUnixToVMCMS(std::string_view name);
std::string FileNameVMCMSToUnix(std::string_view name);
/// At most 15 characters, not starting with a digit or one of "+-.%!".
std::string FileNameUnixToMUSICSP(std::string_view name);
std::string FileNameMUSICSPToUnix(std::string_view name);
/// Qualifiers of at most 8 characters, the whole within 43 characters less the high-level
/// qualifier; quoted gives 'HLQ.NAME'.
std::string FileNameUnixToMVS(std::string_view name, std::string_view highLevelQualifier,
                              bool quoted);
std::string FileNameMVSToUnix(std::string_view name);
/// FILE[.GROUP[.ACCOUNT]], each part at most 8 letters and digits, starting with a letter.
std::string FileNameUnixToMPEiXTraditional(std::string_view name, std::string_view groupName = {},
                                           std::string_view accountName = {});
/// "/" (root) or "./" and the name in the HFS characters, at most 255 characters.
std::string FileNameUnixToMPEiXHFS(std::string_view name, bool isRoot);
/// At most 29 letters, digits, '_' and '.', starting with a letter.
std::string FileNameUnixToOS9(std::string_view name);

}  // namespace Praxo::PxOSFileName
