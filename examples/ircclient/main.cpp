// An IRC client: connects, joins a channel, prints what arrives and answers CTCP queries. To
// show a CTCP answer it asks itself for its VERSION once it has joined, and leaves when the
// answer comes back (or after the given number of seconds).
//
//   ircclient HOST PORT NICKNAME CHANNEL [SECONDS]
//
// A server password is taken from IRC_PASSWORD and an operator login from IRC_OPER_NAME and
// IRC_OPER_PASSWORD, never from the command line; the PASS and OPER lines are not printed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "Protocols/services/PxIRC.h"

namespace {

std::mutex GPrintLock;

void Print(const std::string& text) {
  std::lock_guard lock(GPrintLock);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

// Control characters (the CTCP delimiter among them) shown as ^A and so on.
std::string Visible(const std::string& text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32) {
      out += '^';
      out += static_cast<char>(u + 64);
    } else {
      out += c;
    }
  }
  return out;
}

// Lines that carry a secret are shown by their command word only.
bool CarriesSecret(const std::string& line) {
  return line.rfind("PASS", 0) == 0 || line.rfind("OPER", 0) == 0;
}

const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Praxo;
  if (argc < 5) {
    std::fprintf(stderr, "usage: ircclient HOST PORT NICKNAME CHANNEL [SECONDS]\n");
    return 2;
  }
  const std::string channel = argv[4];
  const int seconds = argc > 5 ? std::atoi(argv[5]) : 30;
  try {
    TPxIRC irc;
    irc.SetHost(argv[1]);
    irc.SetPort(static_cast<std::uint16_t>(std::atoi(argv[2])));
    irc.SetNickname(argv[3]);
    irc.SetAltNickname(std::string(argv[3]) + "_");
    irc.SetUsername(argv[3]);
    irc.SetRealName("Praxo IRC example");
    if (const char* password = Env("IRC_PASSWORD")) irc.SetPassword(password);
    irc.Replies().SetVersion("Praxo ircclient " PRAXO_VERSION_TEXT);
    irc.Replies().SetClientInfo("ACTION PING VERSION TIME CLIENTINFO");

    std::atomic<bool> done{false};
    irc.OnRaw = [](TPxContext*, bool in, const std::string& line) {
      if (!in && CarriesSecret(line)) {
        Print("-> " + line.substr(0, 4) + " (not shown)");
        return;
      }
      Print((in ? "<- " : "-> ") + Visible(line));
    };
    irc.OnServerWelcome = [&](TPxContext*, const std::string& msg) {
      Print("== welcome: " + msg);
      const char* operName = Env("IRC_OPER_NAME");
      const char* operPassword = Env("IRC_OPER_PASSWORD");
      if (operName && operPassword) irc.BecomeOp(operName, operPassword);
      irc.Join(channel);
    };
    irc.OnMOTD = [](TPxContext*, TStrings* lines) {
      for (int i = 0; i < lines->Count(); ++i) Print("== motd: " + (*lines)[i]);
    };
    irc.OnJoin = [](TPxContext*, const std::string& nick, const std::string& host,
                    const std::string& chan) { Print("== " + nick + " (" + host + ") joined " + chan); };
    irc.OnNicknamesListReceived = [&](TPxContext*, const std::string& chan, TStrings* names) {
      std::string list;
      for (int i = 0; i < names->Count(); ++i) list += " " + (*names)[i];
      Print("== on " + chan + ":" + list);
      irc.Say(channel, "hello from the Praxo IRC example");
      irc.CTCPQuery(irc.UsedNickname(), "VERSION", "");
    };
    irc.OnPrivateMessage = [](TPxContext*, const std::string& nick, const std::string&,
                              const std::string& target, const std::string& text) {
      Print("== <" + nick + " to " + target + "> " + Visible(text));
    };
    irc.OnCTCPQuery = [](TPxContext*, const std::string& nick, const std::string&,
                         const std::string&, const std::string& command, const std::string& params) {
      Print("== CTCP " + command + " from " + nick + (params.empty() ? "" : ": " + params));
    };
    irc.OnCTCPReply = [&](TPxContext*, const std::string& nick, const std::string&,
                          const std::string&, const std::string& command, const std::string& params) {
      Print("== CTCP " + command + " answer from " + nick + ": " + params);
      done = true;
    };
    irc.OnNicknameError = [&](TPxContext*, int code) {
      Print("== nickname refused (" + std::to_string(code) + ")");
      done = true;
    };
    irc.OnServerError = [](TPxContext*, int code, const std::string& text) {
      Print("== server error " + std::to_string(code) + ": " + text);
    };

    irc.Connect();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done && irc.Connected() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    irc.Disconnect("Praxo IRC example leaving");
    Print(done ? "ircclient: done" : "ircclient: stopped without an answer");
    return done ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ircclient: %s\n", error.what());
    return 1;
  }
}
