// The FTP server's listing writer: the MLSx facts a session asks for.
#pragma once

#include "rtl/PxFlags.h"

namespace Praxo {

/// The facts an MLSD or MLST line can carry (RFC 3659 section 7 and the common extensions).
enum class TPxFTPFactOutput {
  ItemType,
  Modify,
  Size,
  Perm,
  Unique,
  UnixMODE,
  UnixOwner,
  UnixGroup,
  CreateTime,
  LastAccessTime,
  WinAttribs,
  WinDriveType,
  WinDriveLabel
};
using TPxFTPFactOutputs = TPxFlags<TPxFTPFactOutput>;

/// The lines of one directory answer (LIST, NLST, MLSD, MLST, STAT).
class TPxFTPListOutput;

}  // namespace Praxo
