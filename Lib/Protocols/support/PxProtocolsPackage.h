// The package start-up: fills the library's ordered registries (IO handlers, TLS, message and
// header coders, authentication schemes, SASL mechanisms, listing parsers) once per process.
#pragma once

namespace Praxo::PxProtocolsPackage {

/// Runs the start-up routine of every area in package order, once per process
/// (std::call_once); later calls return at once. A registry lookup calls it before it looks, so
/// that what the areas register is there however the application starts. The routines it runs
/// only register and never look up, so they never call it back.
///
/// Declared here, where every area can see it; defined by the package folder, the one place
/// that knows every area.
void Startup();

}  // namespace Praxo::PxProtocolsPackage
