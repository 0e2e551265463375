/*
 * Puts the session's own fields back to the values their in-class initializers give.
 */
#include "Protocols/filetransfer/PxFTPServerContextBase.h"

namespace Praxo {

// A field added to the class needs resetting here too, or its old value survives.
void TPxFTPServerContextBase::ReInitialize() {
  FUserType = TPxFTPUserType::utNone;
  FAuthenticated = false;
  FALLOSize = 0;
  FCurrentDir = "/";
  FHomeDir.clear();
  FHost.clear();
  FUsername.clear();
  FPassword.clear();
  FAccount.clear();
  FRESTPos = 0;
  FRNFR.clear();
  FNLSTUtf8 = false;
  FAccountNeeded = false;
}

}  // namespace Praxo
