// Server intercepts: one per server, giving each accepted connection an intercept of its own.
#pragma once

#include <memory>

#include "core/PxIntercept.h"
#include "system/PxComponent.h"

namespace Praxo {

class TPxTCPConnection;

/// Assigned to a TCP server's Intercept. The server calls Accept once per accepted connection and
/// installs the result on it (the server keeps it for as long as the connection lives). The server
/// never calls Init itself: an intercept that needs set-up runs it when it first needs it.
class TPxServerIntercept : public TPxComponent {
 public:
  TPxServerIntercept() = default;
  ~TPxServerIntercept() override = default;

  virtual void Init() {}
  /// The intercept of a newly accepted connection, or nullptr for none.
  virtual std::unique_ptr<TPxConnectionIntercept> Accept(TPxTCPConnection* connection) = 0;
};

}  // namespace Praxo
