#include "Protocols/services/PxChargenServer.h"

#include <vector>

#include "core/PxContext.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"

namespace Praxo {

namespace {

constexpr int LineWidth = 71;
// Characters are numbered 1 to 94 and written as codes 32 to 125.
constexpr int CharacterCount = 94;
// After the first line, line starts run through the 94 characters; the first line is the same as
// the second (both start with the blank), so the stream is that line, then the 94-line cycle
// again and again.
constexpr int CycleLines = CharacterCount;
constexpr std::size_t LineBytes = LineWidth + 2;
// How many cycles one write holds (about 64 KiB): few system calls per megabyte.
constexpr int CyclesPerWrite = 10;

void AppendLine(std::string& out, int start) {
  int n = start;
  for (int column = 0; column < LineWidth; ++column) {
    out += static_cast<char>(n + 31);
    if (++n == CharacterCount + 1) n = 1;
  }
  out += "\r\n";
}

// One cycle of lines starting with characters 1 to 94.
const std::string& Cycle() {
  static const std::string cycle = [] {
    std::string out;
    out.reserve(CycleLines * LineBytes);
    for (int start = 1; start <= CycleLines; ++start) AppendLine(out, start);
    return out;
  }();
  return cycle;
}

// What each write sends: CyclesPerWrite cycles; the first write has the first line before them.
struct TWrites {
  TPxBytes First;
  TPxBytes Next;
};

const TWrites& Writes() {
  static const TWrites writes = [] {
    TWrites w;
    const std::string& cycle = Cycle();
    for (int i = 0; i < CyclesPerWrite; ++i) w.Next.insert(w.Next.end(), cycle.begin(), cycle.end());
    w.First.assign(cycle.begin(), cycle.begin() + LineBytes);
    w.First.insert(w.First.end(), w.Next.begin(), w.Next.end());
    return w;
  }();
  return writes;
}

}  // namespace

namespace PxChargen {

std::string ChargenStream(std::size_t count) {
  const std::string& cycle = Cycle();
  std::string out = cycle.substr(0, LineBytes);
  while (out.size() < count) out += cycle;
  out.resize(count);
  return out;
}

}  // namespace PxChargen

TPxChargenServer::TPxChargenServer() {
  SetDefaultPort(PxChargen::ChargenPort);
}

TPxChargenServer::~TPxChargenServer() {
  StopOnDestroy();  // the connection threads use this object's DoExecute
}

bool TPxChargenServer::DoExecute(TPxContext* context) {
  TPxTCPConnection& connection = *context->Connection();
  TPxIOHandler& io = *connection.IOHandler();
  const TWrites& writes = Writes();
  io.Write(writes.First);
  // The write fails once the client has gone (or the server stops and closes the connection);
  // what the client sends is never read, and the read-ahead of the close check stays bounded.
  while (connection.Connected()) io.Write(writes.Next);
  return true;
}

}  // namespace Praxo
