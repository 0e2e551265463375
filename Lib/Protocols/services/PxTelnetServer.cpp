#include "Protocols/services/PxTelnetServer.h"

#include <algorithm>
#include <vector>

#include "Protocols/services/PxTelnet.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxResourceStringsCore.h"
#include "core/PxTCPConnection.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxTelnetServer;
using namespace PxTelnet;

namespace {

constexpr int TabWidth = 8;
// How long the server waits for a client's acknowledgement that echo is off again, and for the
// rest of a command that has begun.
constexpr int EchoAckWait = 1000;
constexpr int ReadSlice = 200;
// What is read of a refused client's input before the close, and how long it may pause.
constexpr std::size_t DrainLimit = 1024 * 1024;
constexpr int DrainTimeout = 200;

// Reads one line typed at the client's terminal: Telnet commands the client sends on the way
// are taken out, each character is echoed (or the mask for each), backspace and DEL erase the
// last character, a tab becomes blanks up to the next multiple of TabWidth; CR or LF ends the
// line (a LF or NUL right after a CR is the same line end). The line is bounded by the
// handler's MaxLineLength and every read by the deadline.
class TLoginLineReader {
 public:
  TLoginLineReader(TPxIOHandler& io, std::uint64_t start, int limit)
      : FIO(io), FStart(start), FLimit(limit) {}

  std::string ReadLine(std::string_view mask) {
    DropBufferedLineEnd();
    const std::size_t maxLength =
        FIO.MaxLineLength() > 0 ? static_cast<std::size_t>(FIO.MaxLineLength()) : SIZE_MAX;
    std::string line;
    std::vector<std::size_t> sizes;  // bytes of each character of the line, for erasing
    std::size_t column = 0;
    auto append = [&](const std::string& text) {
      if (line.size() + text.size() > maxLength)
        throw EPxReadLnMaxLineLengthExceeded(
            LoadResString(PxResourceStringsCore::RSReadLnMaxLineLengthExceeded));
      line += text;
      sizes.push_back(text.size());
      ++column;
      FIO.Write(mask.empty() ? std::string_view(text) : mask);
    };
    for (;;) {
      std::uint8_t c = NextDataByte();
      if (FSkipLineEnd) {
        FSkipLineEnd = false;
        if (c == '\n' || c == 0) continue;
      }
      if (c == '\r' || c == '\n') {
        FSkipLineEnd = c == '\r';
        DropBufferedLineEnd();
        break;
      }
      if (c == 8 || c == 127) {
        if (!sizes.empty()) {
          line.resize(line.size() - sizes.back());
          sizes.pop_back();
          --column;
          FIO.Write("\b \b");
        }
        continue;
      }
      if (c == '\t') {
        const std::size_t spaces = TabWidth - column % TabWidth;
        for (std::size_t i = 0; i < spaces; ++i) append(" ");
        continue;
      }
      if (c < 32) continue;
      // A character of UTF-8 text is its lead byte and the continuation bytes after it.
      std::string ch(1, static_cast<char>(c));
      const int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
      for (int i = 0; i < more; ++i) ch += static_cast<char>(NextDataByte());
      append(ch);
    }
    FIO.Write(EOL);
    return line;
  }

 private:
  std::uint8_t NextByte() {
    const std::uint64_t elapsed = GetElapsedTicks(FStart);
    if (elapsed >= static_cast<std::uint64_t>(FLimit))
      throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
    FIO.SetReadTimeout(static_cast<int>(FLimit - elapsed));
    return FIO.ReadByte();
  }

  // The next byte of data, past any Telnet command: IAC IAC is a data byte 255, IAC with an
  // option verb takes its option, IAC SB runs to IAC SE, IAC with anything else is one command.
  std::uint8_t NextDataByte() {
    for (;;) {
      std::uint8_t b = NextByte();
      if (b != TNC_IAC) return b;
      b = NextByte();
      if (b == TNC_IAC) return b;
      if (b >= TNC_WILL && b <= TNC_DONT) {
        const std::uint8_t option = NextByte();
        if (option == TNO_ECHO && (b == TNC_DO || b == TNC_DONT)) {
          FEchoRefused = b == TNC_DONT;
          FEchoAccepted = b == TNC_DO;
        }
      } else if (b == TNC_SB) {
        // Dropped up to IAC SE; the login deadline bounds how long that may take.
        for (std::uint8_t prev = 0;;) {
          b = NextByte();
          if (prev == TNC_IAC && b == TNC_SE) break;
          prev = prev == TNC_IAC && b == TNC_IAC ? 0 : b;
        }
      }
    }
  }

  // The LF or NUL of a CR line end when it has arrived with it, so that what the application
  // reads after the login starts after the line end.
  void DropBufferedLineEnd() {
    if (!FSkipLineEnd || FIO.InputBufferIsEmpty()) return;
    const std::uint8_t next = FIO.InputBuffer().PeekByte(0);
    if (next == '\n' || next == 0) FIO.ReadByte();
    FSkipLineEnd = false;
  }

  TPxIOHandler& FIO;
  std::uint64_t FStart;
 public:
  /// The client answered the server's offer to echo with DONT ECHO (so echo never went on), or
  /// with DO ECHO.
  bool FEchoRefused = false;
  bool FEchoAccepted = false;

  /// After the offer to echo is withdrawn from a client that took it, the client acknowledges
  /// with DONT ECHO (RFC 857); that answer is read here (within waitMs and the login's time), so
  /// that it does not reach the application as data. Stops at the first data byte.
  void TakeEchoAcknowledgement(int waitMs) {
    const std::uint64_t start = Ticks64();
    FEchoAccepted = false;
    for (;;) {
      if (FIO.InputBufferIsEmpty()) {
        const std::uint64_t elapsed = GetElapsedTicks(start);
        if (elapsed >= static_cast<std::uint64_t>(waitMs)) return;
        FIO.CheckForDataOnSource(static_cast<int>(waitMs - elapsed));
        if (FIO.InputBufferIsEmpty()) return;
      }
      if (FIO.InputBuffer().PeekByte(0) != TNC_IAC) return;
      if (FIO.InputBuffer().Size() < 3) {
        // The rest of the command is on its way.
        FIO.CheckForDataOnSource(ReadSlice);
        if (FIO.InputBuffer().Size() < 3) return;
      }
      const std::uint8_t verb = FIO.InputBuffer().PeekByte(1);
      if (verb < TNC_WILL || verb > TNC_DONT) return;
      const std::uint8_t option = FIO.InputBuffer().PeekByte(2);
      FIO.InputBuffer().Remove(3);
      if (option == TNO_ECHO && (verb == TNC_DONT || verb == TNC_DO)) return;
    }
  }

 private:
  int FLimit;
  bool FSkipLineEnd = false;
};

}  // namespace

TPxTelnetServer::TPxTelnetServer() {
  SetDefaultPort(TelnetPort);
  SetContextClass(PxContextClassOf<TPxTelnetServerContext>());
}

TPxTelnetServer::~TPxTelnetServer() {
  StopOnDestroy();  // the connection threads use this object's DoConnect and events
}

bool TPxTelnetServer::DoAuthenticate(TPxContext* context, const std::string& username,
                                     const std::string& password) {
  if (!OnAuthentication) throw EPxException(LoadResString(RSTELNETSRVNoAuthHandler));
  bool authenticated = false;
  OnAuthentication(context, username, password, authenticated);
  return authenticated;
}

void TPxTelnetServer::DoNegotiate(TPxContext* context) {
  if (OnNegotiate) OnNegotiate(context);
}

void TPxTelnetServer::Login(TPxContext* context) {
  TPxIOHandler& io = *context->Connection()->IOHandler();
  TTelnetData& data = *static_cast<TPxTelnetServerContext*>(context)->TelnetData();
  const int readTimeout = io.ReadTimeout();
  TLoginLineReader reader(io, Ticks64(), FLoginTimeout);
  for (int attempt = 1;; ++attempt) {
    io.Write(LoadResString(RSTELNETSRVUsernamePrompt));
    data.Username = reader.ReadLine({});
    if (FHidePasswordEcho) io.Write(TPxBytes{TNC_IAC, TNC_WILL, TNO_ECHO});
    io.Write(LoadResString(RSTELNETSRVPasswordPrompt));
    data.Password = reader.ReadLine("*");
    // A client that refused the offer is not told again that it is withdrawn (RFC 854: no
    // answer to a state already in force), which would make it answer once more after the login.
    if (FHidePasswordEcho && !reader.FEchoRefused)
      io.Write(TPxBytes{TNC_IAC, TNC_WONT, TNO_ECHO});
    io.WriteLn();
    if (FHidePasswordEcho && reader.FEchoAccepted) reader.TakeEchoAcknowledgement(EchoAckWait);
    if (DoAuthenticate(context, data.Username, data.Password)) break;
    io.WriteLn(LoadResString(RSTELNETSRVInvalidLogin));
    if (attempt >= FLoginAttempts) throw EPxException(LoadResString(RSTELNETSRVMaxloginAttempt));
  }
  io.SetReadTimeout(readTimeout);
}

void TPxTelnetServer::DoConnect(TPxContext* context) {
  TPxCustomTCPServer::DoConnect(context);
  TPxTCPConnection& connection = *context->Connection();
  try {
    DoNegotiate(context);
    if (!FLoginMessage.empty()) {
      connection.IOHandler()->WriteLn(FLoginMessage);
      connection.IOHandler()->WriteLn();
    }
    if (OnAuthentication) Login(context);
  } catch (const std::exception& error) {
    try {
      if (!PxEndsConnection(error)) {
        TPxIOHandler& io = *connection.IOHandler();
        io.WriteLn(error.what());
        // What the client still sends (the rest of an overlong line) is read for a moment
        // before the close, so that the close does not reset the connection and take the
        // message with it.
        io.InputBuffer().Clear();
        TPxBytes rest;
        std::size_t drained = 0;
        while (drained < DrainLimit && io.ReadAvailable(rest, 65536, DrainTimeout) > 0)
          drained += rest.size();
      }
    } catch (...) {
      // The client is gone: nothing more can be told.
    }
    connection.Disconnect(false);
  }
}

}  // namespace Praxo
