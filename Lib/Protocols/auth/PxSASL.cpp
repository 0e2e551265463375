/*
 * Keeps every mechanism registered in one shared list for its lifetime, and gives derived
 * mechanisms default answers to override.
 */
#include "Protocols/auth/PxSASL.h"

namespace Praxo {

namespace PxSASL {

TThreadList<TPxSASL*>& GlobalSASLList() {
  // Built on first use, so a mechanism constructed during static initialization already finds it.
  static TThreadList<TPxSASL*> list;
  return list;
}

}  // namespace PxSASL

TPxSASL::TPxSASL() {
  PxSASL::GlobalSASLList().Add(this);
}

TPxSASL::~TPxSASL() {
  PxSASL::GlobalSASLList().Remove(this);
}

bool TPxSASL::TryStartAuthenticate(std::string_view, std::string_view, std::string&) {
  return false;
}

std::string TPxSASL::ContinueAuthenticate(std::string_view, std::string_view, std::string_view) {
  return {};
}

bool TPxSASL::IsReadyToStart() {
  return true;
}

bool TPxSASL::IsAuthProtocolAvailable(const TStrings* featureList) {
  return featureList && featureList->IndexOf(GetServiceName()) >= 0;
}

}  // namespace Praxo
