/*
 * Sends a page as PAGER, MESS and SEND, going on to the next command after a 250. Values are
 * checked first, since a line break inside one would end the command line early and start another.
 * The code -1 lets any reply through, so Pager and SNPPMsg can report a refusal as a status event
 * instead of raising.
 */
#include "Protocols/services/PxSNPP.h"

#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxConvert.h"

namespace Praxo {

namespace {

void CheckValue(std::string_view value) {
  if (PxGlobalProtocols::HasLineBreakOrNul(value))
    throw EPxSNPPException(LoadResString(PxResourceStringsSNPP::RSSNPPInvalidValue));
}

void CheckMessage(std::string_view msg) {
  // Tested ahead of CheckValue so that a line break gets its own exception type; what CheckValue
  // can still find is a NUL.
  if (msg.find_first_of("\r\n") != std::string_view::npos)
    throw EPxSNPPNoMultiLineMessages(LoadResString(PxResourceStringsSNPP::RSSNPPNoMultiLine));
  CheckValue(msg);
}

}  // namespace

TPxSNPP::TPxSNPP() { FPort = 7777; }

void TPxSNPP::Connect() {
  TPxTCPClientCustom::Connect();
  try {
    // Any greeting is let through here, so that a refusal can be raised below with its own code
    // and text.
    const int code = GetResponse(-1);
    if (code != 220)
      throw EPxSNPPConnectionRefused(code, TrimRight(LastCmdResult().Text().Text()));
  } catch (...) {
    Disconnect(false);
    throw;
  }
}

void TPxSNPP::DisconnectNotifyPeer() {
  TPxTCPClientCustom::DisconnectNotifyPeer();
  SendCmd("QUIT", 221);
}

void TPxSNPP::SendMessage(std::string_view pagerId, std::string_view msg) {
  CheckMessage(msg);
  CheckValue(pagerId);
  if (pagerId.empty() || msg.empty()) return;
  if (!Pager(pagerId)) return;
  if (!SNPPMsg(msg)) return;
  SendCmd("SEND", 250);
}

void TPxSNPP::Reset() { SendCmd("RESET", -1); }

bool TPxSNPP::Pager(std::string_view pagerId) {
  CheckValue(pagerId);
  if (SendCmd("PAGER " + std::string(pagerId), -1) == 250) return true;
  const TStrings& text = LastCmdResult().Text();
  DoStatus(TPxStatus::hsStatusText, text.IsEmpty() ? std::string() : text[0]);
  return false;
}

bool TPxSNPP::SNPPMsg(std::string_view msg) {
  CheckMessage(msg);
  if (SendCmd("MESS " + std::string(msg), -1) == 250) return true;
  DoStatus(TPxStatus::hsStatusText, TrimRight(LastCmdResult().Text().Text()));
  return false;
}

}  // namespace Praxo
