// Reads and posts news.
//   newsget HOST PORT groups
//   newsget HOST PORT overview GROUP [RANGE]
//   newsget HOST PORT read GROUP NUMBER|<MESSAGE-ID>
//   newsget HOST PORT post GROUP SUBJECT < body
// [--tls CAFILE] starts TLS with STARTTLS (required) and verifies the server against CAFILE.
// With NEWS_USER and NEWS_PASSWORD in the environment (never on the command line) the client
// logs in whenever the server asks for it. "read" writes the article as it was stored.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Protocols/mail/PxNNTP.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"

// Turns the command line into one news session: it separates the TLS option from the positional
// arguments, checks their number against the command, sets up the client and then connects, runs a
// single command and disconnects. Listing commands print from callbacks that the client calls
// while the request runs, so a callback is assigned before its request. Reading collects the whole
// article in memory before writing it out, and posting builds a message from standard input.
// Exceptions from the session end in one handler that prints the text and returns 1.
int main(int argc, char** argv) {
  using namespace Praxo;
  std::vector<std::string> args(argv + 1, argv + argc), positional;
  std::string caFile;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The option may stand anywhere and takes the next argument with it. As the last argument it
    // has no value and counts as positional, so "HOST PORT groups --tls" gives four where three
    // are wanted and ends in the usage text.
    if (args[i] == "--tls" && i + 1 < args.size())
      caFile = args[++i];
    else
      positional.push_back(args[i]);
  }
  const std::string command = positional.size() > 2 ? positional[2] : "";
  // The counts include HOST, PORT and the command itself, so "read GROUP NUMBER" needs 5. Zero
  // marks an unknown or absent command.
  const std::size_t wanted = command == "groups" ? 3 : command == "overview" ? 4
                             : command == "read" || command == "post"      ? 5
                                                                            : 0;
  // An overview is the one command with two valid lengths: 4, or 5 with a range.
  if (wanted == 0 || (positional.size() != wanted &&
                      !(command == "overview" && positional.size() == 5))) {
    std::fprintf(stderr,
                 "usage: newsget HOST PORT groups | overview GROUP [RANGE] | read GROUP "
                 "NUMBER|<ID> | post GROUP SUBJECT  [--tls CAFILE]\n");
    return 2;
  }
  PxProtocolsPackage::Startup();
  TPxNNTP nntp;
  nntp.SetHost(positional[0]);
  nntp.SetPort(static_cast<std::uint16_t>(std::atoi(positional[1].c_str())));
  nntp.SetReadTimeout(30000);
  if (!caFile.empty()) {
    auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
    handler->SSLOptions().SetRootCertFile(caFile);
    nntp.SetIOHandler(std::move(handler));
    nntp.SetUseTLS(TPxUseTLS::utUseRequireTLS);
    nntp.SetPort(static_cast<std::uint16_t>(std::atoi(positional[1].c_str())));
  }
  if (const char* user = std::getenv("NEWS_USER")) nntp.SetUsername(user);
  if (const char* password = std::getenv("NEWS_PASSWORD")) nntp.SetPassword(password);
  try {
    nntp.Connect();
    if (command == "groups") {
      nntp.OnNewsgroupList = [](const std::string& group, std::int64_t low, std::int64_t high,
                                const std::string& type, bool&) {
        std::printf("%-30s %8lld %8lld %s\n", group.c_str(), static_cast<long long>(low),
                    static_cast<long long>(high), type.c_str());
      };
      nntp.GetNewsgroupList();
    } else if (command == "overview") {
      nntp.SelectGroup(positional[3]);
      nntp.OnXOVER = [](std::int64_t number, const std::string& subject, const std::string& from,
                        TDateTime date, const std::string&, const std::string&, std::int64_t,
                        std::int64_t lines, const std::string&, bool&) {
        // The sender is padded or cut to 24 characters, and an article without a usable date gets
        // blanks, so the columns stay aligned.
        std::printf("%6lld  %s  %-24.24s %5lld  %s\n", static_cast<long long>(number),
                    date > 0 ? FormatDateTime("yyyy-mm-dd hh:nn", date).c_str() : "                ",
                    from.c_str(), static_cast<long long>(lines), subject.c_str());
      };
      // An empty group sends no request. Without a range the request is open-ended from the
      // group's low number: a low of 12 gives "12-".
      if (nntp.MsgCount() > 0)
        nntp.XOVER(positional.size() == 5 ? positional[4] : std::to_string(nntp.MsgLow()) + "-");
    } else if (command == "read") {
      nntp.SelectGroup(positional[3]);
      const std::string& which = positional[4];
      TStringStream article;
      // A leading "<" selects the lookup by message identifier. Other text goes through atoll,
      // which gives 0 when it does not begin with a number.
      const bool found = !which.empty() && which[0] == '<'
                             ? nntp.GetArticle(which, article)
                             : nntp.GetArticle(std::int64_t(std::atoll(which.c_str())), article);
      if (!found) {
        std::fprintf(stderr, "newsget: no such article\n");
        nntp.Disconnect();
        return 1;
      }
      // Written by length, so a zero byte in the article does not cut it short.
      std::fwrite(article.DataString().data(), 1, article.DataString().size(), stdout);
    } else {
      TPxMessage message;
      message.NewsGroups().Add(positional[3]);
      message.SetSubject(positional[4]);
      message.From().SetText(std::getenv("NEWS_FROM") ? std::getenv("NEWS_FROM")
                                                       : "newsget <newsget@localhost>");
      for (std::string line; std::getline(std::cin, line);) {
        // getline removes the LF but leaves the CR of a CR LF input, which would otherwise become
        // part of the body line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        message.Body().Add(line);
      }
      nntp.SetNewsAgent("newsget");
      nntp.Post(message);
      std::printf("%s\n", nntp.LastCmdResult().FormattedReply()[0].c_str());
    }
    nntp.Disconnect();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "newsget: %s\n", error.what());
    return 1;
  }
  return 0;
}
