/*
 * Lets a client type the host and port it wants before the port mapping joins the two sides.
 * OutboundConnect has PrepareOutbound make the outbound client from the server's defaults, then
 * loops: ReadTargetLine collects an echoed line, ExtractHostAndPortFromLine applies it, and the
 * connect follows. A failed attempt is written to the client, which may try again while attempts
 * and time remain. The same outbound client serves the whole loop, so a host or port set by one
 * attempt stays for the next.
 */
#include "Protocols/services/PxMappedTelnet.h"

#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxConvert.h"
#include "rtl/PxResString.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace PxMappedTelnet {

namespace {
bool IsDelimiter(char c) {
  return c == '\t' || c == ' ' || c == ':';
}
}  // namespace

// "alpha:8080 x" gives host alpha and port 8080. Just one delimiter is skipped before the blanks,
// so "alpha : 23" meets the colon next and gives an empty port.
void SplitHostAndPort(std::string_view line, std::string& host, std::string& port) {
  std::size_t cut = 0;
  while (cut < line.size() && !IsDelimiter(line[cut])) ++cut;
  host = TrimRight(line.substr(0, cut));
  port.clear();
  if (cut >= line.size()) return;
  std::string_view rest = line.substr(cut + 1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !IsDelimiter(rest[end])) ++end;
  port = std::string(rest.substr(0, end));
}

std::string ReadTargetLine(TPxIOHandler& io, std::chrono::steady_clock::time_point deadline,
                           bool echo) {
  const std::size_t most =
      io.MaxLineLength() > 0 ? static_cast<std::size_t>(io.MaxLineLength()) : SIZE_MAX;
  std::string line;
  // The limit is checked before the character is stored, so a line may be exactly that long, and
  // erased characters make room again.
  auto add = [&](char c) {
    if (line.size() >= most)
      throw EPxReadLnMaxLineLengthExceeded(
          LoadResString(PxResourceStringsCore::RSReadLnMaxLineLengthExceeded));
    line.push_back(c);
    if (echo) io.Write(std::string_view(&c, 1));
  };
  // Puts the handler's read timeout back however the function ends, exceptions included, since the
  // loop overwrites it.
  struct TRestore {
    TPxIOHandler& IO;
    int Timeout;
    ~TRestore() { IO.SetReadTimeout(Timeout); }
  } restore{io, io.ReadTimeout()};
  for (;;) {
    // Recomputed for each byte, so a client that types slowly cannot stretch the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
    io.SetReadTimeout(static_cast<int>(left));
    const char c = static_cast<char>(io.ReadByte());
    if (c == '\n') return line;
    if (c == 8 || c == 127) {
      if (!line.empty()) {
        line.pop_back();
        if (echo) io.Write("\b \b");
      }
    } else if (c == '\t') {
      // With 3 characters in the line a tab adds 5 blanks; with 8 it adds 8, because one is added
      // before the test.
      do add(' ');
      while (line.size() % 8 != 0);
    } else if (static_cast<unsigned char>(c) >= 32) {
      add(c);
    }
  }
}

}  // namespace PxMappedTelnet

using namespace PxMappedTelnet;

// ---------------------------------------------------------------------------------------------
// TPxMappedTelnetContext

TPxCustomMappedTelnet& TPxMappedTelnetContext::TelnetServer() const {
  // The cast is unchecked: it relies on this context running under a TPxCustomMappedTelnet, whose
  // constructor registers the class.
  return static_cast<TPxCustomMappedTelnet&>(*Server());
}

bool TPxMappedTelnetContext::EndsSelection(const std::exception& error) {
  return dynamic_cast<const EPxConnClosedGracefully*>(&error) != nullptr ||
         dynamic_cast<const EPxReadTimeout*>(&error) != nullptr ||
         dynamic_cast<const EPxReadLnMaxLineLengthExceeded*>(&error) != nullptr ||
         dynamic_cast<const EPxClosedSocket*>(&error) != nullptr;
}

void TPxMappedTelnetContext::AttemptFailed(const std::exception& error, const std::string& prefix) {
  const auto* own = dynamic_cast<const Exception*>(&error);
  // Stored before the report, so code run by the report can already read ErrorMsg.
  FErrorMsg = error.what();
  ReportException(error);
  Connection()->IOHandler()->WriteLn(prefix + "[" + (own != nullptr ? own->ClassName() : "Exception") +
                                     "] " + FErrorMsg);
}

std::chrono::steady_clock::time_point TPxMappedTelnetContext::PrepareOutbound() {
  TPxCustomMappedTelnet& server = TelnetServer();
  TPxTCPClient& client = NewOutboundClient();
  client.SetPort(server.MappedPort());
  client.SetHost(server.MappedHost());
  FAllowedConnectAttempts = server.AllowedConnectAttempts();
  FireLocalClientConnect();
  // Counted from after OnConnect has run, so time spent in that handler is not taken from the
  // client's.
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(server.LoginTimeout());
}

void TPxMappedTelnetContext::OutboundConnect() {
  TPxCustomMappedTelnet& server = TelnetServer();
  const auto deadline = PrepareOutbound();
  TPxTCPClient& client = *OutboundClient();
  do {
    // A limit of 3 counts down 2, 1, 0 and stops; -1 is not lowered and sets no limit; 0 still
    // gives one attempt.
    if (FAllowedConnectAttempts > 0) --FAllowedConnectAttempts;
    try {
      const std::string line = Trim(ReadTargetLine(*Connection()->IOHandler(), deadline, true));
      server.ExtractHostAndPortFromLine(this, line);
      if (client.Host().empty()) throw EPxException(LoadResString(RSEmptyHost));
      client.SetConnectTimeout(ConnectTimeOut());
      client.Connect();
    } catch (const std::exception& error) {
      if (EndsSelection(error)) {
        Connection()->Disconnect(false);
        throw;
      }
      AttemptFailed(error, "ERROR: ");
    }
  } while (!client.Connected() && FAllowedConnectAttempts != 0);
  if (client.Connected())
    FireOutboundClientConnect();
  else
    Connection()->Disconnect(false);
}

// ---------------------------------------------------------------------------------------------
// TPxCustomMappedTelnet

TPxCustomMappedTelnet::TPxCustomMappedTelnet() {
  SetDefaultPort(23);
  SetMappedPort(23);
  SetContextClass(PxContextClassOf<TPxMappedTelnetContext>());
}

TPxCustomMappedTelnet::~TPxCustomMappedTelnet() {
  // Connection threads call back into this object, so they are stopped before its members go.
  StopOnDestroy();
}

void TPxCustomMappedTelnet::DoCheckHostPort(TPxContext* context, const std::string& hostPort,
                                            std::string& host, std::string& port) {
  if (OnCheckHostPort) OnCheckHostPort(context, hostPort, host, port);
}

void TPxCustomMappedTelnet::ExtractHostAndPortFromLine(TPxMappedTelnetContext* context,
                                                       const std::string& line) {
  std::string host;
  std::string port;
  SplitHostAndPort(line, host, port);
  DoCheckHostPort(context, line, host, port);
  TPxTCPClient& client = *context->OutboundClient();
  if (!host.empty()) client.SetHost(host);
  if (!port.empty()) {
    // Text that is not a number falls back to the current port; 0 or 70000 leaves the port as it
    // was.
    const int number = PraxoStrToInt(port, client.Port());
    if (number > 0 && number <= 65535) client.SetPort(static_cast<std::uint16_t>(number));
  }
}

TPxMappedTelnet::~TPxMappedTelnet() {
  StopOnDestroy();
}

}  // namespace Praxo
