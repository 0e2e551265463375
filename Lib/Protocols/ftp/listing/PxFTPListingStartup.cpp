#include "Protocols/ftp/listing/PxFTPListingStartup.h"

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/listing/PxFTPListParseChameleonNewt.h"
#include "Protocols/ftp/listing/PxFTPListParseCiscoIOS.h"
#include "Protocols/ftp/listing/PxFTPListParseDistinctTCPIP.h"
#include "Protocols/ftp/listing/PxFTPListParseEPLF.h"
#include "Protocols/ftp/listing/PxFTPListParseHellSoft.h"
#include "Protocols/ftp/listing/PxFTPListParseNCSAForDOS.h"
#include "Protocols/ftp/listing/PxFTPListParseNCSAForMACOS.h"
#include "Protocols/ftp/listing/PxFTPListParseNovellNetware.h"
#include "Protocols/ftp/listing/PxFTPListParseNovellNetwarePSU.h"
#include "Protocols/ftp/listing/PxFTPListParseOS2.h"
#include "Protocols/ftp/listing/PxFTPListParsePCNFSD.h"
#include "Protocols/ftp/listing/PxFTPListParsePCTCP.h"
#include "Protocols/ftp/listing/PxFTPListParseSuperTCP.h"
#include "Protocols/ftp/listing/PxFTPListParseUnix.h"
#include "Protocols/ftp/listing/PxFTPListParseVMS.h"
#include "Protocols/ftp/listing/PxFTPListParseWfFTP.h"
#include "Protocols/ftp/listing/PxFTPListParseWinQVTNET.h"
#include "Protocols/ftp/listing/PxFTPListParseWindowsNT.h"

namespace Praxo::PxFTPListingStartup {

void Startup() {
  using PxFTPListParseBase::RegisterFTPListParser;
  // The order decides which parser takes a listing first (NLST and MLST are the registry's own
  // first two). Each parser of the list below takes its place as it is built:
  //   AS400, Bull GCOS7, Bull GCOS8,
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPChameleonNewt>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPCiscoIOS>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPDistinctTCPIP>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPEPLF>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPNovellNetware>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPHellSoft>());
  //   IE-FTPListStyleLong, IE-FTPListStyleShort,
  //   IE-FTPListStyleFileName, IE-FTPListStyleLibrary, KA9Q, MicroWare OS-9, MPE/iX LISTF,
  //   MPE/iX With POSIX, MUSIC/SP, MVS, MVS Partitioned Data Set, MVS JES Queue Interface 1,
  //   MVS JES Queue Interface 2,
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPNCSAforDOS>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPNCSAforMACOS>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPNetwarePSUDos>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPNetwarePSUNFS>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPOS2>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPPCNFSD>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPPCTCPNet>());
  //   Connect:Express for OS/390, CONNECT:Enterprise for UNIX (plain, $$ and ROOT), Stratus VOS,
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPSuperTCP>());
  //   Tandem NonStop Guardian, TOPS20, TSX+, Unisys Clearpath,
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPUnix>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPUnitree>());
  //   VM Virtual Reader, VM/BFS, VM/CMS,
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPVMS>());
  //   VSE Library, VSE PowerQueue, VSE Root Directory,
  //   VSE Sublibrary, VSE VSAM Catalog, VSE VTOC, Wind River VxWorks,
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPWfFTP>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPWindowsNT>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPWinQVNet>());
  //   Xercom Micro RTOS.
}

}  // namespace Praxo::PxFTPListingStartup
