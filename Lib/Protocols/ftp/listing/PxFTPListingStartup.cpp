#include "Protocols/ftp/listing/PxFTPListingStartup.h"

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/listing/PxFTPListParseCiscoIOS.h"
#include "Protocols/ftp/listing/PxFTPListParseEPLF.h"
#include "Protocols/ftp/listing/PxFTPListParseNCSAForMACOS.h"
#include "Protocols/ftp/listing/PxFTPListParseUnix.h"
#include "Protocols/ftp/listing/PxFTPListParseWindowsNT.h"

namespace Praxo::PxFTPListingStartup {

void Startup() {
  using PxFTPListParseBase::RegisterFTPListParser;
  // The order decides which parser takes a listing first (NLST and MLST are the registry's own
  // first two). Each parser of the list below takes its place as it is built:
  //   AS400, Bull GCOS7, Bull GCOS8, NetManage Chameleon/Newt,
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPCiscoIOS>());
  //   Distinct TCP/IP,
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPEPLF>());
  //   Novell Netware, Hellsoft, IE-FTPListStyleLong, IE-FTPListStyleShort,
  //   IE-FTPListStyleFileName, IE-FTPListStyleLibrary, KA9Q, MicroWare OS-9, MPE/iX LISTF,
  //   MPE/iX With POSIX, MUSIC/SP, MVS, MVS Partitioned Data Set, MVS JES Queue Interface 1,
  //   MVS JES Queue Interface 2, NCSA for MS-DOS (CU/TCP),
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPNCSAforMACOS>());
  //   Novell Netware Print Services for Unix (DOS and NFS namespaces), OS/2, PC-NFSD,
  //   PC/TCP ftpsrv.exe, Connect:Express for OS/390, CONNECT:Enterprise for UNIX (plain, $$ and
  //   ROOT), Stratus VOS, SuperTCP, Tandem NonStop Guardian, TOPS20, TSX+, Unisys Clearpath,
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPUnix>());
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPUnitree>());
  //   VM Virtual Reader, VM/BFS, VM/CMS, VMS, VSE Library, VSE PowerQueue, VSE Root Directory,
  //   VSE Sublibrary, VSE VSAM Catalog, VSE VTOC, Wind River VxWorks, WfFTP,
  RegisterFTPListParser(&PxFTPListParserOf<TPxFTPLPWindowsNT>());
  //   WinQVT/NET, Xercom Micro RTOS.
}

}  // namespace Praxo::PxFTPListingStartup
