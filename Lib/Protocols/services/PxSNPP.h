// SNPP (RFC 1861), the client: one-line pages through the level 1 commands PAGER, MESS, SEND,
// RESET and QUIT.
#pragma once

#include <string>
#include <string_view>

#include "core/PxReplyRFC.h"
#include "core/PxTCPClient.h"
#include "rtl/PxResString.h"
#include "system/PxException.h"

namespace Praxo {

namespace PxResourceStringsSNPP {
inline constexpr TPxResourceString RSSNPPNoMultiLine{
    "RSSNPPNoMultiLine", "TPxSNPP Mess command only supports single line Messages."};
inline constexpr TPxResourceString RSSNPPInvalidValue{
    "RSSNPPInvalidValue", "The SNPP value holds a line break or NUL and cannot be sent"};
}  // namespace PxResourceStringsSNPP

PX_DECLARE_EXCEPTION(EPxSNPPException, EPxException);
PX_DECLARE_EXCEPTION(EPxSNPPNoMultiLineMessages, EPxSNPPException);
/// A greeting other than 220: its code and text.
PX_DECLARE_EXCEPTION(EPxSNPPConnectionRefused, EPxReplyRFCError);
/// For applications; the client raises it nowhere.
PX_DECLARE_EXCEPTION(EPxSNPPProtocolError, EPxReplyRFCError);

class TPxSNPP : public TPxTCPClientCustom {
 public:
  TPxSNPP();

  /// Connects and reads the greeting; one other than 220 closes the connection and raises
  /// EPxSNPPConnectionRefused.
  void Connect() override;
  using TPxTCPClientCustom::Connect;

  /// PAGER, MESS and SEND. A message with a line break raises EPxSNPPNoMultiLineMessages (a NUL
  /// in it, or a line break or NUL in the pager ID, EPxSNPPException) before anything is sent;
  /// an empty ID or message sends nothing; a refused PAGER or MESS is reported through the
  /// status event and ends the call; a refused SEND raises the reply's error.
  void SendMessage(std::string_view pagerId, std::string_view msg);
  /// RESET, any reply accepted.
  void Reset();
  /// PAGER: true on 250; otherwise the status event gets the reply's first line.
  bool Pager(std::string_view pagerId);
  /// MESS: true on 250; otherwise the status event gets the whole reply text.
  bool SNPPMsg(std::string_view msg);

 protected:
  void DisconnectNotifyPeer() override;
};

}  // namespace Praxo
