// Start-up of the message area: registers its built-in coders in package order.
#pragma once

namespace Praxo::PxMessageStartup {

/// Registers the message decoder and encoder kinds in package order, and the header coders
/// (plain, ISO-2022-JP, then the default coder, which is therefore asked first). Called once by
/// the package start-up.
void Startup();

}  // namespace Praxo::PxMessageStartup
