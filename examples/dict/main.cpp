// Looks a word up on a DICT server with the library's client: its definitions in every
// database, then its matches.
//   dict HOST PORT WORD [STRATEGY]   (STRATEGY: the matching strategy, "." the server's default)
// With PRAXO_DICT_USER and PRAXO_DICT_PASSWORD in the environment the client authenticates
// (the password is never taken from the command line).
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Protocols/services/PxDICT.h"

int main(int argc, char** argv) {
  using namespace Praxo;
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: dict HOST PORT WORD [STRATEGY]\n");
    return 2;
  }
  try {
    TPxDICT dict;
    dict.SetHost(argv[1]);
    dict.SetPort(static_cast<std::uint16_t>(std::atoi(argv[2])));
    dict.SetReadTimeout(30000);
    if (const char* user = std::getenv("PRAXO_DICT_USER")) dict.SetUsername(user);
    if (const char* password = std::getenv("PRAXO_DICT_PASSWORD")) dict.SetPassword(password);
    dict.Connect();
    std::printf("dict: connected to %s\n", dict.Server().c_str());

    TPxDefinitions definitions;
    dict.Define(argv[3], definitions, true);
    std::printf("dict: %d definition(s) of \"%s\"\n", definitions.Count(), argv[3]);
    for (int i = 0; i < definitions.Count(); ++i) {
      const TPxDefinition& definition = *definitions.Items(i);
      std::printf("-- %s (%s: %s)\n", definition.Word().c_str(), definition.DB().Name().c_str(),
                  definition.DB().Desc().c_str());
      for (const std::string& line : definition.Definition()) std::printf("   %s\n", line.c_str());
    }

    TPxMatchList matches;
    dict.Match(argv[3], argc == 5 ? argv[4] : ".", matches, true);
    std::printf("dict: %d match(es)\n", matches.Count());
    for (int i = 0; i < matches.Count(); ++i)
      std::printf("   %s: %s\n", matches.Items(i)->DB().c_str(), matches.Items(i)->Word().c_str());
    dict.Disconnect();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dict: %s\n", e.what());
    return 1;
  }
}
