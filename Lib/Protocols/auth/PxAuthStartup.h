// Start-up of the authentication area: registers the HTTP authentication schemes.
#pragma once

namespace Praxo::PxAuthStartup {

/// Registers, in this order: "Basic"; "NTLM" (the library's own messages); when the system's
/// GSSAPI library with its NTLM mechanism loads, "NTLM" again (replaced in place) and
/// "Negotiate" run by the system; then "Digest".
void Startup();

}  // namespace Praxo::PxAuthStartup
