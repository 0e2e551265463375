// Registers the listing parsers in the registry, in the order that decides which parser takes a
// listing first.
#pragma once

namespace Praxo::PxFTPListingStartup {

/// Called once by the package start-up.
void Startup();

}  // namespace Praxo::PxFTPListingStartup
