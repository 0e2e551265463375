/*
 * Fills the FTP listing registry with 56 parsers, one call for each parser class.
 * PxFTPListParserOf supplies the parser object and RegisterFTPListParser receives its address. The
 * sequence of calls in Startup is what matters here: when two parsers would both accept a listing,
 * their places decide which one gets it. The order of the includes has no such effect.
 */
#include "Protocols/ftp/listing/PxFTPListingStartup.h"

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/listing/PxFTPListParseAS400.h"
#include "Protocols/ftp/listing/PxFTPListParseIEFTPGateway.h"
#include "Protocols/ftp/listing/PxFTPListParseMusic.h"
#include "Protocols/ftp/listing/PxFTPListParseStercomOS390Exp.h"
#include "Protocols/ftp/listing/PxFTPListParseBullGCOS7.h"
#include "Protocols/ftp/listing/PxFTPListParseBullGCOS8.h"
#include "Protocols/ftp/listing/PxFTPListParseKA9Q.h"
#include "Protocols/ftp/listing/PxFTPListParseTOPS20.h"
#include "Protocols/ftp/listing/PxFTPListParseTSXPlus.h"
#include "Protocols/ftp/listing/PxFTPListParseUnisysClearPath.h"
#include "Protocols/ftp/listing/PxFTPListParseVxWorks.h"
#include "Protocols/ftp/listing/PxFTPListParseXecomMicroRTOS.h"
#include "Protocols/ftp/listing/PxFTPListParseChameleonNewt.h"
#include "Protocols/ftp/listing/PxFTPListParseCiscoIOS.h"
#include "Protocols/ftp/listing/PxFTPListParseDistinctTCPIP.h"
#include "Protocols/ftp/listing/PxFTPListParseEPLF.h"
#include "Protocols/ftp/listing/PxFTPListParseHellSoft.h"
#include "Protocols/ftp/listing/PxFTPListParseMPEiX.h"
#include "Protocols/ftp/listing/PxFTPListParseMVS.h"
#include "Protocols/ftp/listing/PxFTPListParseMicrowareOS9.h"
#include "Protocols/ftp/listing/PxFTPListParseNCSAForDOS.h"
#include "Protocols/ftp/listing/PxFTPListParseNCSAForMACOS.h"
#include "Protocols/ftp/listing/PxFTPListParseNovellNetware.h"
#include "Protocols/ftp/listing/PxFTPListParseNovellNetwarePSU.h"
#include "Protocols/ftp/listing/PxFTPListParseOS2.h"
#include "Protocols/ftp/listing/PxFTPListParsePCNFSD.h"
#include "Protocols/ftp/listing/PxFTPListParsePCTCP.h"
#include "Protocols/ftp/listing/PxFTPListParseStercomUnixEnt.h"
#include "Protocols/ftp/listing/PxFTPListParseStratusVOS.h"
#include "Protocols/ftp/listing/PxFTPListParseSuperTCP.h"
#include "Protocols/ftp/listing/PxFTPListParseTandemGuardian.h"
#include "Protocols/ftp/listing/PxFTPListParseUnix.h"
#include "Protocols/ftp/listing/PxFTPListParseVM.h"
#include "Protocols/ftp/listing/PxFTPListParseVMS.h"
#include "Protocols/ftp/listing/PxFTPListParseVSE.h"
#include "Protocols/ftp/listing/PxFTPListParseWfFTP.h"
#include "Protocols/ftp/listing/PxFTPListParseWinQVTNET.h"
#include "Protocols/ftp/listing/PxFTPListParseWindowsNT.h"

namespace Praxo::PxFTPListingStartup {

// The & applies to the result of PxFTPListParserOf<T>(), not to the function, so the registry is
// given a pointer to a parser object. A new format needs its header included above and a line
// here, placed by asking which of the existing parsers might also accept its listings.
void Startup() {
  using PxFTPListParseBase::RegisterFTPListParser;
  // The order decides which parser takes a listing first (NLST and MLST are the registry's own
  // first two).
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPAS400>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPGOS7>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPGOS8>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPChameleonNewt>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPCiscoIOS>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPDistinctTCPIP>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPEPLF>());
  // Novell Netware stands ahead of HellSoft, which breaks the mostly alphabetical run. Sorting the
  // list would swap the two and change the outcome for a listing that both accept.
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPNovellNetware>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPHellSoft>());
  // The gateway's forms are four separate parser classes, so each has its own place: long, short,
  // file name, then library.
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPIEFTPGatewayLSLong>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPIEFTPGatewayLSShort>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPIEFTPGatewayLSFileName>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPIEFTPGatewayLSLibrary>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPKA9Q>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPMicrowareOS9>());
  // The plain MPiX parser precedes the POSIX variant; keep the pair in this order when moving
  // them.
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPMPiX>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPMPiXWithPOSIX>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPMusic>());
  // Four MVS classes follow one another: the general one, the partitioned data set, then the two
  // JES interfaces.
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPMVS>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPMVSPartitionedDataSet>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPMVSJESInterface1>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPMVSJESInterface2>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPNCSAforDOS>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPNCSAforMACOS>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPNetwarePSUDos>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPNetwarePSUNFS>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPOS2>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPPCNFSD>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPPCTCPNet>());
  // The OS390 parser comes before the three EntUx ones, again not in alphabetical order.
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPSterCommExpOS390>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPSterCommEntUx>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPSterCommEntUxNS>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPSterCommEntUxRoot>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPStratusVOS>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPSuperTCP>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPTandemGuardian>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPTOPS20>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPTSXPlus>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPUnisysClearPath>());
  // Unix comes before Unitree, so a listing that satisfies both goes to the Unix parser.
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPUnix>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPUnitree>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLVirtualReader>());
  // The byte file system parser stands well ahead of Windows NT, whose CheckListing also refuses
  // lines of this shape: third word F or D, fifth word a number or "-". That pair is therefore
  // kept apart by a test as well as by order.
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPVMBFS>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPVMCMS>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPVMS>());
  // Six VSE classes, one for each kind of listing: library, power queue, root directory,
  // sub-library, VSAM catalog and VTOC.
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPVSELibrary>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPVSEPowerQueue>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPVSERootDir>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPVSESubLibrary>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPVSEVSAMCatalog>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPVSEVTOC>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPVxWorks>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPWfFTP>());
  // This parser scans the whole listing and lets the last dated line with a size, or after a
  // "<DIR>", decide, while WinQVNet below judges the first line alone. The two look for the date
  // in different places: at the start of the line here, in columns 36-45 there.
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPWindowsNT>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPWinQVNet>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPXecomMicroRTOS>());
}

}  // namespace Praxo::PxFTPListingStartup
