// Finger (RFC 1288), the client: it asks for a user (or the list of users) on a host and reads
// the answer up to the server's close.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/PxTCPClient.h"

namespace Praxo {

class TPxFinger : public TPxTCPClientCustom {
 public:
  TPxFinger();

  const std::string& Query() const { return FQuery; }
  void SetQuery(std::string_view value) { FQuery = value; }
  /// Ask for the long form ("/W").
  bool VerboseOutput() const { return FVerboseOutput; }
  void SetVerboseOutput(bool value) { FVerboseOutput = value; }
  /// Query "@" Host; setting it splits at the last "@" (a part after it becomes Host).
  std::string GetCompleteQuery() const;
  void SetCompleteQuery(std::string_view value);
  std::string CompleteQuery() const { return GetCompleteQuery(); }

  /// Sends the query and returns the whole answer; the connection is closed afterwards.
  std::string Finger();

 private:
  std::string FQuery;
  bool FVerboseOutput = false;
};

}  // namespace Praxo
