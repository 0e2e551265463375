// The FTP client's readers of server replies: PASV/CPSV and EPSV addresses, FEAT lists and
// their queries, and the SITE ZONE offset. The first byte picks the reader, the rest is the
// reply's text. No reader may fail other than with its typed error; a passive address is the
// control peer's or the reply's, and an address of this machine is taken only from a server on
// this machine; an EPSV port is within 1 to 65535.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/ftp/PxFTP.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > PraxoFuzz::MaxInput) return 0;
  const std::string text(PraxoFuzz::AsText(data + 1, size - 1));
  switch (data[0] % 4) {
    case 0: {
      std::string ip;
      std::uint16_t port = 0;
      try {
        PxFTP::ParsePassiveReply(text, ip, port);
      } catch (const EConvertError&) {
        return 0;
      } catch (const EPxFTPServerSentInvalidPort&) {
        return 0;
      }
      for (const char* peer : {"198.51.100.7", "10.0.0.9", "127.0.0.1", "::1"}) {
        const std::string chosen = PxFTP::PassiveDataAddress(ip, peer);
        PraxoFuzz::Check(chosen == ip || chosen == peer, "a passive address out of nowhere", text);
        if (std::string(peer) == "198.51.100.7" || std::string(peer) == "10.0.0.9")
          PraxoFuzz::Check(!chosen.starts_with("127.") && !chosen.starts_with("0."),
                           "this machine's address taken from a server elsewhere", text);
      }
      break;
    }
    case 1: {
      std::string ip;
      std::uint16_t port = 0;
      try {
        PxFTP::ParseEPSVReply(text, ip, port);
      } catch (const EPxFTPServerSentInvalidPort&) {
        return 0;
      }
      PraxoFuzz::Check(port >= 1, "an EPSV port of 0 accepted", text);
      break;
    }
    case 2: {
      TStringList reply, capabilities, facts;
      reply.SetText(text);
      PxFTP::ParseFeatures(reply, capabilities);
      PraxoFuzz::Check(capabilities.Count() <= reply.Count(), "more features than lines", text);
      for (const char* command : {"MLST", "AUTH", "SITE", "LANG", ""}) {
        PxFTP::IsExtSupported(capabilities, command);
        PxFTP::ExtractFeatFacts(capabilities, command, facts);
      }
      PxFTP::SupportsTLS(capabilities);
      break;
    }
    case 3: {
      TPxFTPTZInfo zone;
      PxFTP::ParseZoneReply(text, zone);
      break;
    }
  }
  return 0;
}
