// Helpers shared by the core tests.
#pragma once

#include <memory>
#include <string>

#include "PxLoopbackPeer.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPClient.h"

namespace PxTest {

// A client connected to the peer (read time-out bounded so that a fault cannot hang a test).
inline std::unique_ptr<Praxo::TPxTCPClient> ConnectTo(const LoopbackPeer& peer,
                                                      int readTimeout = 5000) {
  auto client = std::make_unique<Praxo::TPxTCPClient>();
  client->SetHost(peer.Host());
  client->SetPort(peer.Port());
  client->SetIPVersion(peer.Host() == "::1" ? Praxo::TPxIPVersion::Id_IPv6
                                            : Praxo::TPxIPVersion::Id_IPv4);
  client->SetReadTimeout(readTimeout);
  client->Connect();
  return client;
}

inline std::string BufferText(Praxo::TPxIOHandler& handler) {
  return std::string(handler.InputBuffer().AsView());
}

}  // namespace PxTest
