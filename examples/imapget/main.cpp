// Logs into an IMAP4 server, lists its folders with their status, appends a message, lists the
// envelopes of a folder, prints a message's part tree and saves one part.
//   IMAP_PASSWORD=secret imapget HOST PORT USER [--tls CAFILE] [--append FILE [FOLDER]]
//                        [--envelopes [FOLDER]] [--parts N] [--save N PART FILE]
// The password comes from the environment only (never the command line). Every folder is listed
// with its message count and unseen count; --append stores FILE (a message as a mail store keeps
// it) in FOLDER (INBOX by default) marked \Seen, and the folders are listed again. --tls starts
// TLS with STARTTLS (required) and verifies the server against CAFILE. --envelopes lists each
// message of FOLDER (INBOX) with its date, sender and subject; --parts prints the body
// structure of message N of that folder as a tree of IMAP section numbers; --save writes part
// PART of message N, decoded by its transfer encoding, to FILE, or with PART "-" the whole
// message as a mail store keeps it (the form --append reads), for servers that offer no body
// structure.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Protocols/mail/PxIMAP4.h"
#include "Protocols/message/PxMessageCollection.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "rtl/PxDateTime.h"
#include "system/PxStream.h"

namespace {

void ListFolders(Praxo::TPxIMAP4& imap) {
  Praxo::TStringList folders;
  if (!imap.ListMailBoxes(folders)) throw Praxo::EPxException("LIST refused");
  for (const std::string& folder : folders) {
    Praxo::TPxMailBox status;
    if (imap.StatusMailBox(folder, status))
      std::printf("  %-24s %4d messages, %4d unseen\n", folder.c_str(), status.TotalMsgs(),
                  status.UnseenMsgs());
    else
      std::printf("  %-24s (no status)\n", folder.c_str());
  }
}

void ListEnvelopes(Praxo::TPxIMAP4& imap) {
  Praxo::TPxMessageCollection messages;
  if (!imap.UIDRetrieveAllEnvelopes(messages)) throw Praxo::EPxException("FETCH refused");
  for (int i = 0; i < messages.Count(); ++i) {
    const Praxo::TPxMessage& m = messages.GetPxMessage(i);
    const std::string from = m.FromList().Count() > 0 ? m.FromList().Items(0)->Text() : "";
    std::printf("  %3d uid %-6s %s  %-30s %s\n", i + 1, m.UID().c_str(),
                m.Date() == 0 ? "-               "
                              : Praxo::FormatDateTime("yyyy-mm-dd hh:nn", m.Date()).c_str(),
                from.c_str(),
                m.Subject().c_str());
  }
}

void PrintParts(Praxo::TPxIMAP4& imap, int number) {
  Praxo::TPxImapMessageParts parts;
  if (!imap.RetrieveStructure(number, parts)) throw Praxo::EPxException("FETCH refused");
  std::printf("message %d:\n", number);
  for (int i = 0; i < parts.Count(); ++i) {
    const Praxo::TPxImapMessagePart& p = *parts.Items(i);
    int depth = 0;
    for (int up = p.ParentPart; up >= 0; up = parts.Items(up)->ParentPart) ++depth;
    const std::string type = p.BodySubType.empty() ? "multipart/" + p.BodyType
                                                   : p.BodyType + "/" + p.BodySubType;
    std::printf("  %*s%-6s %-28s %8lld bytes %s%s\n", depth * 2, "",
                p.ImapPartNumber.empty() ? "-" : p.ImapPartNumber.c_str(), type.c_str(),
                static_cast<long long>(p.Size), p.ContentTransferEncoding.c_str(),
                p.FileName.empty() ? "" : ("  \"" + p.FileName + "\"").c_str());
  }
}

void SavePart(Praxo::TPxIMAP4& imap, int number, const std::string& part,
              const std::string& file) {
  if (part == "-") {
    if (!imap.RetrieveNoDecodeToFilePeek(number, file))
      throw Praxo::EPxException("message " + std::to_string(number) + " not fetched");
    std::printf("saved message %d to %s\n", number, file.c_str());
    return;
  }
  Praxo::TPxImapMessageParts parts;
  if (!imap.RetrieveStructure(number, parts)) throw Praxo::EPxException("FETCH refused");
  std::string encoding;
  for (int i = 0; i < parts.Count(); ++i)
    if (parts.Items(i)->ImapPartNumber == part) encoding = parts.Items(i)->ContentTransferEncoding;
  if (!imap.RetrievePartToFilePeek(number, part, 0, file, encoding))
    throw Praxo::EPxException("part " + part + " not fetched");
  std::printf("saved part %s of message %d to %s\n", part.c_str(), number, file.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Praxo;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string caFile;
  std::string appendFile;
  std::string folder = "INBOX";
  std::string envelopeFolder;
  bool envelopes = false;
  int partsOf = 0;
  int saveOf = 0;
  std::string savePart, saveFile;
  std::vector<std::string> positional;
  auto optional = [&](std::size_t& i) {
    return i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0 ? args[++i] : std::string();
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--tls" && i + 1 < args.size()) {
      caFile = args[++i];
    } else if (args[i] == "--append" && i + 1 < args.size()) {
      appendFile = args[++i];
      if (std::string f = optional(i); !f.empty()) folder = f;
    } else if (args[i] == "--envelopes") {
      envelopes = true;
      envelopeFolder = optional(i);
    } else if (args[i] == "--parts" && i + 1 < args.size()) {
      partsOf = std::atoi(args[++i].c_str());
    } else if (args[i] == "--save" && i + 3 < args.size()) {
      saveOf = std::atoi(args[++i].c_str());
      savePart = args[++i];
      saveFile = args[++i];
    } else {
      positional.push_back(args[i]);
    }
  }
  const char* password = std::getenv("IMAP_PASSWORD");
  if (positional.size() != 3 || password == nullptr) {
    std::fprintf(stderr,
                 "usage: IMAP_PASSWORD=secret imapget HOST PORT USER [--tls CAFILE] "
                 "[--append FILE [FOLDER]] [--envelopes [FOLDER]] [--parts N] "
                 "[--save N PART FILE]\n");
    return 2;
  }
  PxProtocolsPackage::Startup();
  try {
    TPxIMAP4 imap;
    if (!caFile.empty()) {
      auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
      handler->SSLOptions().SetRootCertFile(caFile);
      imap.SetIOHandler(std::move(handler));
      imap.SetUseTLS(TPxUseTLS::utUseRequireTLS);
    }
    imap.SetHost(positional[0]);
    imap.SetPort(static_cast<std::uint16_t>(std::atoi(positional[1].c_str())));
    imap.SetUsername(positional[2]);
    imap.SetPassword(password);
    imap.SetReadTimeout(60000);
    imap.Connect(true);
    std::printf("logged in%s: %s\n", caFile.empty() ? "" : " over TLS",
                imap.GreetingBanner().c_str());
    ListFolders(imap);
    if (!appendFile.empty()) {
      if (!imap.AppendMsgNoEncodeFromFile(folder, appendFile, {TPxMessageFlags::mfSeen}))
        throw EPxException("APPEND refused: " + imap.LastCmdResultIMAP4().Extra().Text());
      std::printf("appended %s to %s\n", appendFile.c_str(), folder.c_str());
      ListFolders(imap);
    }
    if (envelopes || partsOf > 0 || saveOf > 0) {
      const std::string selected = envelopeFolder.empty() ? "INBOX" : envelopeFolder;
      if (!imap.SelectMailBox(selected)) throw EPxException("SELECT refused: " + selected);
      if (envelopes) {
        std::printf("envelopes of %s:\n", selected.c_str());
        ListEnvelopes(imap);
      }
      if (partsOf > 0) PrintParts(imap, partsOf);
      if (saveOf > 0) SavePart(imap, saveOf, savePart, saveFile);
    }
    imap.Disconnect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "imapget: %s\n", e.what());
    return 1;
  }
  return 0;
}
