// Records the events of an IRC client as text lines ("OnJoin|a|b@c|#x"), in the order they
// fire on the listening thread, for tests to compare.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PxTestData.h"
#include "Protocols/services/PxIRC.h"

namespace PxTest {

// Turns the events of a TPxIRC into an ordered list of text lines. The constructor puts a lambda
// into the client's event slots; each formats its arguments through the Text overloads and appends
// one line by Add, while Events, Rows and WaitFor read the list back for the test. FLock guards
// the list because events arrive on the listening thread and the test reads from its own. The
// lambdas hold a pointer to the recorder, so it must outlive the last event the client can fire,
// and a handler assigned to a hooked event later replaces the recording one.
class IRCRecorder {
 public:
  /// Hooks every event of the client except OnRaw (and OnPingPong, recorded as "--", the mark
  /// the tables use between rows).
  explicit IRCRecorder(Praxo::TPxIRC& irc) {
    using Praxo::TPxIRC;
    Hook(irc.OnServerWelcome, "OnServerWelcome");
    Hook(irc.OnYourHost, "OnYourHost");
    Hook(irc.OnServerCreated, "OnServerCreated");
    Hook(irc.OnMyInfo, "OnMyInfo");
    Hook(irc.OnBounce, "OnBounce");
    Hook(irc.OnISupport, "OnISupport");
    // Assigned without Hook because the line must be exactly "--" for Rows to see a mark; Hook
    // would record the event's name.
    irc.OnPingPong = [this](Praxo::TPxContext*) { Add("--"); };
    Hook(irc.OnService, "OnService");
    Hook(irc.OnKillError, "OnKillError");
    Hook(irc.OnPrivateMessage, "OnPrivateMessage");
    Hook(irc.OnNotice, "OnNotice");
    Hook(irc.OnRehash, "OnRehash");
    Hook(irc.OnSummon, "OnSummon");
    Hook(irc.OnIsOnIRC, "OnIsOnIRC");
    Hook(irc.OnInviting, "OnInviting");
    Hook(irc.OnWallops, "OnWallops");
    Hook(irc.OnAway, "OnAway");
    Hook(irc.OnJoin, "OnJoin");
    Hook(irc.OnPart, "OnPart");
    Hook(irc.OnTopic, "OnTopic");
    Hook(irc.OnKick, "OnKick");
    Hook(irc.OnMOTD, "OnMOTD");
    Hook(irc.OnTrace, "OnTrace");
    Hook(irc.OnServerListReceived, "OnServerListReceived");
    Hook(irc.OnServerUsersListReceived, "OnServerUsersListReceived");
    Hook(irc.OnServerStatsReceived, "OnServerStatsReceived");
    Hook(irc.OnKnownServersListReceived, "OnKnownServersListReceived");
    Hook(irc.OnAdminInfoReceived, "OnAdminInfoReceived");
    Hook(irc.OnWho, "OnWho");
    Hook(irc.OnWhoIs, "OnWhoIs");
    Hook(irc.OnWhoWas, "OnWhoWas");
    Hook(irc.OnOp, "OnOp");
    Hook(irc.OnInvite, "OnInvite");
    Hook(irc.OnBanListReceived, "OnBanListReceived");
    Hook(irc.OnExceptionListReceived, "OnExceptionListReceived");
    Hook(irc.OnInvitationListReceived, "OnInvitationListReceived");
    Hook(irc.OnNicknamesListReceived, "OnNicknamesListReceived");
    Hook(irc.OnUserInfoReceived, "OnUserInfoReceived");
    Hook(irc.OnChannelMode, "OnChannelMode");
    Hook(irc.OnUserMode, "OnUserMode");
    Hook(irc.OnCTCPQuery, "OnCTCPQuery");
    Hook(irc.OnCTCPReply, "OnCTCPReply");
    Hook(irc.OnDCCChat, "OnDCCChat");
    Hook(irc.OnDCCSend, "OnDCCSend");
    Hook(irc.OnDCCResume, "OnDCCResume");
    Hook(irc.OnDCCAccept, "OnDCCAccept");
    Hook(irc.OnServerError, "OnServerError");
    Hook(irc.OnNicknameError, "OnNicknameError");
    Hook(irc.OnNicknameChange, "OnNicknameChange");
    Hook(irc.OnKill, "OnKill");
    Hook(irc.OnQuit, "OnQuit");
    Hook(irc.OnServerQuit, "OnServerQuit");
    Hook(irc.OnServerTime, "OnServerTime");
    Hook(irc.OnServerVersion, "OnServerVersion");
  }

  // Returns a copy taken under the lock, so a caller can walk it while the listening thread goes
  // on appending.
  std::vector<std::string> Events() {
    std::lock_guard lock(FLock);
    return FEvents;
  }
  /// The events recorded so far, split at the "--" marks (the part after the last mark is
  /// dropped).
  std::vector<std::vector<std::string>> Rows() {
    // Starts with one open row so that back() is valid before the first mark. The events a, --, b,
    // c, --, d build {a}, {b, c}, {d}; two marks in a row give an empty row.
    std::vector<std::vector<std::string>> rows(1);
    for (const std::string& e : Events()) {
      if (e == "--") {
        rows.emplace_back();
      } else {
        rows.back().push_back(e);
      }
    }
    // Drops the row still open, {d} in that example. Without a mark this is the starting row, and
    // the result is empty.
    rows.pop_back();
    return rows;
  }
  /// Waits until an event starting with the text was recorded; returns it (empty on time-out).
  std::string WaitFor(const std::string& prefix, int ms = 10000) {
    std::string found;
    // Each poll searches from the first event on, so one recorded before the call counts too, and
    // a second call with the same prefix returns the same event again.
    WaitUntil(
        [&] {
          for (const std::string& e : Events()) {
            // Only the beginning is compared: "OnKill" also finds "OnKillError|...", while
            // "OnKill|" does not.
            if (e.compare(0, prefix.size(), prefix) == 0) {
              found = e;
              return true;
            }
          }
          return false;
        },
        std::chrono::milliseconds(ms));
    return found;
  }

  void Add(std::string text) {
    std::lock_guard lock(FLock);
    FEvents.push_back(std::move(text));
  }

 private:
  static std::string Text(const std::string& s) { return s; }
  static std::string Text(bool b) { return b ? "true" : "false"; }
  static std::string Text(int v) { return std::to_string(v); }
  static std::string Text(std::uint16_t v) { return std::to_string(v); }
  static std::string Text(std::int64_t v) { return std::to_string(v); }
  // Keeps a missing list, "(null)", apart from an empty one, "[]"; two entries give "[a,b]".
  static std::string Text(Praxo::TStrings* list) {
    if (list == nullptr) return "(null)";
    std::string s = "[";
    for (int i = 0; i < list->Count(); ++i) s += (i ? "," : "") + (*list)[i];
    return s + "]";
  }

  // Takes the argument types from the event's own signature, so one template serves them all; a
  // parameter type that fits no Text overload fails to compile. The fold adds the arguments from
  // left to right: 5 and true give "Name|5|true", and an event with the context alone gives just
  // its name.
  template <class... A>
  void Hook(std::function<void(Praxo::TPxContext*, A...)>& event, std::string name) {
    event = [this, name](Praxo::TPxContext*, A... args) {
      std::string line = name;
      ((line += "|" + Text(args)), ...);
      Add(line);
    };
  }

  std::mutex FLock;
  std::vector<std::string> FEvents;
};

}  // namespace PxTest
