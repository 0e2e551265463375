/*
 * Turns the traffic of a connection into log texts and hands them to the LogStatus, LogSentData
 * and LogReceivedData of a subclass. Logging works on a text copy and leaves the buffer as it was;
 * while inactive, events and data still pass down the chain.
 */
#include "core/PxLogBase.h"

#include "core/PxResourceStringsCore.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxResString.h"

namespace Praxo {

TPxLogBase::~TPxLogBase() = default;

std::string TPxLogBase::TimeStamp() const {
  return FLogTime ? FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", Now()) : std::string();
}

std::string TPxLogBase::DataText(const TPxBytes& buffer) const {
  // The 8-bit view: each byte one character.
  std::string text;
  // A lower bound: bytes from 0x80 up and replaced line ends can take more than one character.
  text.reserve(buffer.size());
  const std::string cr = FReplaceCRLF ? LoadResString(PxResourceStringsCore::RSLogCR) : "\r";
  const std::string lf = FReplaceCRLF ? LoadResString(PxResourceStringsCore::RSLogLF) : "\n";
  for (std::uint8_t b : buffer) {
    if (b == '\r') {
      text += cr;
    } else if (b == '\n') {
      text += lf;
    } else if (b < 0x80) {
      text += static_cast<char>(b);
    } else {
      // Bytes from 0x80 up become two-byte UTF-8: 0xE9 gives 0xC3 (0xC0 | 3), then 0xA9 (0x80 |
      // 0x29).
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

void TPxLogBase::Connect(TPxComponent* connection) {
  // Runs first, so that Connection() is already set when LogStatus is called.
  TPxConnectionIntercept::Connect(connection);
  if (!FActive) return;
  std::string stamp = TimeStamp();
  LogStatus((stamp.empty() ? "" : stamp + " ") +
            LoadResString(PxResourceStringsCore::RSLogConnected));
}

void TPxLogBase::Disconnect() {
  if (FActive) {
    std::string stamp = TimeStamp();
    // Logged before the base call, which clears the connection that a subclass may want to
    // identify.
    LogStatus((stamp.empty() ? "" : stamp + " ") +
              LoadResString(PxResourceStringsCore::RSLogDisconnected));
  }
  TPxConnectionIntercept::Disconnect();
}

void TPxLogBase::Send(TPxBytes& buffer) {
  // What the application sent, before the intercepts after this one change it.
  if (FActive) LogSentData(TimeStamp(), DataText(buffer));
  TPxConnectionIntercept::Send(buffer);
}

void TPxLogBase::Receive(TPxBytes& buffer) {
  TPxConnectionIntercept::Receive(buffer);
  // What the application will read.
  if (FActive && !buffer.empty()) LogReceivedData(TimeStamp(), DataText(buffer));
}

}  // namespace Praxo
