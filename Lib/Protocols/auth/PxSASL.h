// The SASL mechanism base (RFC 4422): one authentication mechanism that a client's mechanism
// list can hold, asked for its answers by the AUTH exchange of PxSASLCollection.
//
// Challenges and responses are byte strings: a challenge holds the bytes the server sent, a
// response the bytes that go out (user names and passwords are UTF-8 text and go as they are).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/PxCollections.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"

namespace Praxo {

/// Declared for the mechanisms' users; the exchange reports with exceptions instead.
enum class TPxSASLResult { srSuccess, srFailure, srAborted };

class TPxSASL : public TPxBaseComponent {
 public:
  /// Joins GlobalSASLList.
  TPxSASL();
  /// Leaves GlobalSASLList.
  ~TPxSASL() override;

  std::uint32_t SecurityLevel() const noexcept { return FSecurityLevel; }

  /// The initial response sent with the authenticate command, when the mechanism has one:
  /// true with the response set, false without one (the base).
  virtual bool TryStartAuthenticate(std::string_view host, std::string_view protocolName,
                                    std::string& initialResponse);
  /// The answer to the server's first challenge.
  virtual std::string StartAuthenticate(std::string_view challenge, std::string_view host,
                                        std::string_view protocolName) = 0;
  /// The answer to every later challenge (the base: empty).
  virtual std::string ContinueAuthenticate(std::string_view lastChallenge, std::string_view host,
                                           std::string_view protocolName);
  /// Called when an exchange that was started ends, successful or not (the base: nothing).
  virtual void FinishAuthenticate() {}
  /// Whether the mechanism has what it needs to start (the base: true).
  virtual bool IsReadyToStart();
  /// Whether the server's list of mechanism names holds this mechanism's name (false for none);
  /// the list's own case rule applies.
  virtual bool IsAuthProtocolAvailable(const TStrings* featureList);

  /// The mechanism's registered name (a class operation; each mechanism answers for itself).
  static std::string ServiceName() { return {}; }
  /// The class's ServiceName, for code that holds the object.
  virtual std::string GetServiceName() const { return ServiceName(); }

 protected:
  std::uint32_t FSecurityLevel = 0;
};

namespace PxSASL {

/// Every live mechanism, under the list's lock. Nothing in the library reads it.
TThreadList<TPxSASL*>& GlobalSASLList();

}  // namespace PxSASL

}  // namespace Praxo
