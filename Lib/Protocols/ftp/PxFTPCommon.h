// What the FTP client, the listing parsers, the FTP server and the listing writer share: the
// transfer enumerations, path and file-name routines, the small text tests and field cutters of
// the parsers, MDTM (RFC 3659) and EPLF time stamps, the date and time readers of listing
// columns, Unix modes and permission strings, NetWare rights, MLSx facts and the XAUT login
// scrambling.
//
// Dates are TDateTime, local time unless a routine says UTC. "Today" is the FTP clock: the
// system's local time unless an application or a test sets its own (PxSetFTPClock), so that a
// stored listing can be read against the day it was captured.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "rtl/PxDateTime.h"
#include "rtl/PxStrings.h"

namespace Praxo {

enum class TPxFTPTransferType { ftASCII, ftBinary };
enum class TPxFTPDataStructure { dsFile, dsRecord, dsPage };
enum class TPxFTPTransferMode { dmStream, dmDeflate };
enum class TPxFTPDataPortSecurity { ftpdpsClear, ftpdpsPrivate };
enum class TPxVSEPQDisposition {
  PxPQAppendable,
  PxPQProcessAndDelete,
  PxPQHoldUntilReleased,
  PxPQProcessAndKeep,
  PxPQLeaveUntilReleased,
  PxPQErrorHoldUntilDK,
  PxPQGetOrErrorHoldUntilDK,
  PxPQJobProcessing,
  PxPQSpoolOutputToInputD,
  PxPQSurpressOutputSpooling,
  PxPQSpoolOutputToTape
};

namespace PxFTPCommon {

/// The AUTH words the FTP client tries, in this order.
inline constexpr std::array<std::string_view, 4> TLS_AUTH_NAMES = {"TLS", "SSL", "TLS-C", "TLS-P"};
inline constexpr std::array<std::string_view, 6> VSERootDirItemTypes = {
    "<Directory>", "<VSE VTOC>", "<Library>", "<Power Queues>", "<VSAM Catalog>",
    "Entry Seq VSAM"};
inline constexpr std::array<std::string_view, 4> MVS_JES_Status = {"INPUT", "HELD", "ACTIVE",
                                                                  "OUTPUT"};
/// One letter per TPxVSEPQDisposition, in the enumeration's order.
inline constexpr std::array<char, 11> VSE_PowerQueue_Dispositions = {'A', 'D', 'H', 'K', 'L', 'X',
                                                                    'Y', '*', 'I', 'N', 'T'};
/// Unitree storage types: archived (migrated) and on disk.
inline constexpr std::array<std::string_view, 2> UnitreeStoreTypes = {"AR", "DK"};

// ---- the FTP clock

/// The source of "now" (local time) for the listing readers.
using TPxFTPClock = std::function<TDateTime()>;
/// Installs a clock (nullptr: the system clock again). Safe to call while other threads read.
void PxSetFTPClock(TPxFTPClock clock);
/// The FTP clock's local date and time.
TDateTime PxFTPNow();
/// While one lives, PxFTPNow gives this thread the time it read at its start: every line of a
/// listing is read against the same "now", and the clock is read once per listing instead of
/// once per line. Scopes nest; the outermost one's time holds.
class TPxFTPNowScope {
 public:
  TPxFTPNowScope();
  ~TPxFTPNowScope();
  TPxFTPNowScope(const TPxFTPNowScope&) = delete;
  TPxFTPNowScope& operator=(const TPxFTPNowScope&) = delete;

 private:
  bool FOutermost;
};

// ---- paths and file names

std::string PraxoGetFilePath(std::string_view path);
std::string PraxoGetFileName(std::string_view path);
std::string PraxoGetFileExt(std::string_view path);
/// True when the path begins with '/' or '\'.
bool PraxoIsRelativePath(std::string_view path);
std::string StripInitPathDelim(std::string_view path);
bool IsNavPath(std::string_view path);
std::string RemoveDuplicatePathSyms(std::string_view path);
std::string UnixPathToDOSPath(std::string_view path);
std::string DOSPathToUnixPath(std::string_view path);
/// The last component of the name at the delimiter (a single trailing delimiter ignored).
std::string StripPath(std::string_view name, std::string_view delimiter = "/");
bool IsUnixHiddenFile(std::string_view path);
/// A name from a peer as one local path component: '/', '\' and NUL become '_', so that it
/// cannot lead out of the folder it is saved into.
std::string PxSafeLocalName(std::string_view name);

// ---- text tests and field cutters

void DeleteSuffix(std::string& text, std::string_view suffix);
std::string StripSpaces(std::string_view text, std::size_t count);
int CharsInStr(char ch, std::string_view text);
int PatternsInStr(std::string_view pattern, std::string_view text);
std::string UnfoldLines(std::string_view data, int lineIndex, const TStrings& lines);
std::string StrPart(std::string& text, std::size_t length, bool deleteIt = true);
std::string FetchLength(std::string& text, std::size_t maximum, std::string_view delimiter = " ",
                        bool deleteIt = true, bool caseSensitive = true);
bool IsLineStr(std::string_view text);
std::string FindDelimInNumbers(std::string_view text);
/// The leading digits (commas skipped); without digits, or beyond 32 bits, 0 with the flag
/// and -1 without.
int ExtractNumber(std::string_view text, bool zeroWhenNone = true);
std::string StripNo(std::string_view text);
bool IsSubDirContentsBanner(std::string_view line);
bool IsTotalLine(std::string_view line);
bool IsUnixLsErr(std::string_view line);
void ParseQuotedArgs(std::string_view text, TStrings& list);
std::string ExtractRecFormat(std::string_view text);
bool ExcludeQVNET(std::string_view line);
std::string ExtractQVNETFileName(std::string_view line);
/// The first words of a line as SplitDelimitedString (trimming) cuts them: runs between blanks,
/// trimmed of control characters, empty ones dropped; as views of the line. At most limit are
/// stored; the result is how many, up to limit (limit + 1 words tell "more than limit").
std::size_t FirstWords(std::string_view line, std::string_view* words, std::size_t limit);
bool IsVMBFS(std::string_view line);
bool IsValidSterCommFlags(std::string_view text);
bool IsValidSterCommProt(std::string_view text);
bool IsValidSterCommData(std::string_view text);
TPxVSEPQDisposition DispositionCodeToTPxVSEPQDisposition(char code);
char TPxVSEPQDispositionDispositionCode(TPxVSEPQDisposition disposition);

// ---- MDTM and EPLF time stamps

TDateTime EPLFDateToGMTDateTime(std::string_view text);
TDateTime EPLFDateToLocalDateTime(std::string_view text);
std::string GMTDateTimeToEPLFDate(TDateTime value);
std::string LocalDateTimeToEPLFDate(TDateTime value);
/// The local zone's offset from UTC now, in minutes, east positive.
int MinutesFromGMT();
bool IsValidTimeStamp(std::string_view text);
bool IsMDTMDate(std::string_view text);
/// The correction that turns a time written with a "+n"/"-n" minute suffix into UTC.
TDateTime MDTMOffset(std::string_view text);
std::string FTPDateTimeToMDTMD(TDateTime value, bool withMSecs = true, bool withOffset = true);
/// Raises EConvertError for a stamp naming an impossible date or time.
TDateTime FTPMDTMToGMTDateTime(std::string_view text);

// ---- listing dates and times (EncodeDate/EncodeTime errors, EConvertError, pass out)

/// The window of two-digit years: 00 to PxY2YearWindow are of the current century, later ones of
/// the century before ('05' is 2005 and '98' 1998 in this century).
inline constexpr int PxY2YearWindow = 49;
int Y2Year(int year);
bool IsYYYYMMDD(std::string_view text);
bool IsDDMonthYY(std::string_view text, std::string_view delimiter);
bool IsMMDDYY(std::string_view text, std::string_view delimiter);
bool IsHHMMSS(std::string_view text, std::string_view delimiter);
TDateTime DateYYMMDD(std::string_view text);
TDateTime DateMMDDYY(std::string_view text);
TDateTime DateYYStrMonthDD(std::string_view text, std::string_view delimiter = "-");
TDateTime DateDDStrMonthYY(std::string_view text, std::string_view delimiter = "-");
TDateTime DateStrMonthDDYY(std::string_view text, std::string_view delimiter = "-",
                           bool addMissingYear = false);
/// The year of a date listed without one: this year, or last year when the day lies after
/// tomorrow (by the FTP clock).
int AddMissingYear(int day, int month);
/// The same against a given "now" (local time), for callers that read the clock once.
int AddMissingYear(int day, int month, TDateTime now);
bool IsIn6MonthWindow(TDateTime value);
TDateTime TimeHHMMSS(std::string_view text);
TDateTime MVSDate(std::string_view text);
TDateTime AS400Date(std::string_view text);

// ---- Unix modes and permissions (modes are the POSIX bits)

inline constexpr std::uint32_t PxModeSetUID = 04000, PxModeSetGID = 02000, PxModeSticky = 01000;
bool IsValidUnixPerms(std::string_view text, bool strict = false);
bool IsUnixExec(std::string_view owner, std::string_view group, std::string_view other);
std::uint32_t PermStringToModeBits(std::string_view text);
/// Nine characters; a set-id or sticky bit without its execute bit is 'S' or 'T', as ls writes.
std::string ModeBitsToPermString(std::uint32_t mode);
int ModeBitsToChmodNo(std::uint32_t mode);
std::uint32_t ChmodNoToModeBits(int number);
void ChmodNoToPerms(int number, std::string& perms);
void ChmodNoToPerms(int number, std::string& owner, std::string& group, std::string& other);
int PermsToChmodNo(std::string_view owner, std::string_view group, std::string_view other);

// ---- NetWare rights

bool IsNovelPSPattern(std::string_view line);
bool IsValidNovellPermissionStr(std::string_view text);
std::string ExtractNovellPerms(std::string_view text);

// ---- MLSx facts

/// Splits "facts<name delimiter>name": the facts go into the list, the name is returned.
std::string ParseFacts(std::string_view line, TStrings& facts, std::string_view factDelim = ";",
                       std::string_view nameDelim = " ");
/// ParseFacts, with the name decoded in the charset of its "charset" fact (UTF-8 by default)
/// when it came as 8-bit text; a name that does not decode stays as read.
std::string ParseFactsMLS(std::string_view line, TStrings& facts,
                          std::string_view factDelim = ";", std::string_view nameDelim = " ");

// ---- XAUT

/// The second key of mode 2, the same in client, server and key generator.
inline constexpr std::uint32_t PxXAUTConstantDefault = 0x5A3C96E1u;
/// Base characters of the text form: high nibble, low nibble.
inline constexpr char PxXAUTBaseHigh = 'A', PxXAUTBaseLow = 'a';
/// The marker the server expects at the end of an XAUT password.
inline constexpr std::string_view PxXAUTPasswordMarker = "@PxXAUT";

bool ExtractWSFTPServerKey(std::string_view greeting, std::uint32_t& key);
std::string MakeXAUTCmd(std::string_view greeting, std::string_view userName,
                        std::string_view password, int mode = 2,
                        std::uint32_t constant = PxXAUTConstantDefault);
std::string ExtractAutInfoFromXAUT(std::string_view parameter, std::uint32_t key,
                                   std::uint32_t constant = PxXAUTConstantDefault);
/// A new key from the cryptographic source: top byte below 127, never 0 nor the constant.
std::uint32_t MakeXAUTKey(std::uint32_t constant = PxXAUTConstantDefault);

}  // namespace PxFTPCommon

}  // namespace Praxo
