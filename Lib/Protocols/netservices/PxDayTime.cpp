#include "Protocols/netservices/PxDayTime.h"

#include "core/PxIOHandler.h"
#include "rtl/PxConvert.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

namespace PxDayTime {

std::string DayTimeText() {
  return FormatDateTime("dddd, mmmm dd, yyyy hh:nn:ss", Now());
}

}  // namespace PxDayTime

TPxDayTime::TPxDayTime() {
  SetPort(PxDayTime::DayTimePort);
}

std::string TPxDayTime::GetDayTimeStr() {
  Connect();
  TPxScopeGuard disconnect([this] {
    try {
      Disconnect(false);
    } catch (...) {
      // Closing after a failed read: the read's own error is the one the caller gets.
    }
  });
  // Everything until the server closes, but no more than an answer can be.
  TPxBytes answer, chunk;
  while (answer.size() < PxDayTime::MaxAnswerLength &&
         IOHandler()->ReadAvailable(chunk, PxDayTime::MaxAnswerLength - answer.size(),
                                    PxTimeoutDefault) > 0) {
    answer.insert(answer.end(), chunk.begin(), chunk.end());
  }
  return Trim(PraxoTextEncoding_8Bit()->GetString(answer));
}

}  // namespace Praxo
