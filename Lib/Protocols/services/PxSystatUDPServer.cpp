/*
 * Answers a datagram with the handler's lines, packed into as few datagrams as their order and the
 * size limit allow. DoUDPRead collects the lines, PackSystatDatagrams cuts and joins them, and
 * each resulting text is encoded and sent to the sender. Limits count UTF-8 characters, not bytes.
 */
#include "Protocols/services/PxSystatUDPServer.h"

#include "Protocols/netservices/PxUDPServicePorts.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

namespace {

constexpr std::size_t MaxLineCharacters = 546;
constexpr std::size_t DatagramCharacters = 549;

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Counts the bytes that begin a character: C3 A9 is two bytes but one character.
std::size_t CharacterCount(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) count += IsContinuationByte(c) ? 0 : 1;
  return count;
}

// The text cut to its first count characters (never inside a character).
std::string CutToCharacters(const std::string& text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsContinuationByte(text[i])) continue;
    if (seen == count) return text.substr(0, i);
    ++seen;
  }
  return text;
}

std::string WithoutLeadingBlanks(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size() && static_cast<unsigned char>(text[start]) <= ' ') ++start;
  return text.substr(start);
}

}  // namespace

namespace PxSystatUDP {

std::vector<std::string> PackSystatDatagrams(const TStrings& lines) {
  std::vector<std::string> out;
  std::string pending;
  std::size_t pendingCharacters = 0;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string line = CutToCharacters(lines[i], MaxLineCharacters);
    const std::size_t lineCharacters = CharacterCount(line);
    // A first line of full length gives 0 + 2 + 546 = 548, which still fits, so no empty datagram
    // is pushed ahead of it.
    if (pendingCharacters + 2 + lineCharacters < DatagramCharacters) {
      pending += "\r\n";
      pending += line;
      pendingCharacters += 2 + lineCharacters;
    } else {
      // The first datagram starts with the CR LF put before its first line; trimming removes it,
      // along with that line's own indentation.
      out.push_back(WithoutLeadingBlanks(pending));
      pending = line;
      pendingCharacters = lineCharacters;
    }
  }
  if (!pending.empty()) out.push_back(WithoutLeadingBlanks(pending));
  return out;
}

}  // namespace PxSystatUDP

TPxSystatUDPServer::TPxSystatUDPServer() {
  SetDefaultPort(PxSystat::SystatPort);
}

TPxSystatUDPServer::~TPxSystatUDPServer() {
  StopOnDestroy();  // the listener threads use this object's DoUDPRead
}

void TPxSystatUDPServer::DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                                   TPxSocketHandle* binding) {
  TPxUDPServer::DoUDPRead(thread, data, binding);
  // A small service at that port could reply to the answer, and the two would go on without end.
  if (!OnSystat || PxUDPServicePorts::IsIgnoredSourcePort(binding->PeerPort())) return;
  TStringList results;
  OnSystat(binding, results);
  for (const std::string& datagram : PxSystatUDP::PackSystatDatagrams(results))
    PxUDPServicePorts::AnswerSender(*binding, PraxoTextEncoding_Default()->GetBytes(datagram));
}

}  // namespace Praxo
