#include "Protocols/services/PxTelnet.h"

#include <cstring>

#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxSysUtils.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

namespace PxTelnet {

TPxBytes EscapeIAC(const TPxBytes& bytes) {
  TPxBytes out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    out.push_back(b);
    if (b == TNC_IAC) out.push_back(TNC_IAC);
  }
  return out;
}

namespace {

// How far a run is scanned and copied byte by byte before memchr and memmove take over: on input
// dense with commands or escaped 255s runs are a few bytes long, where a call costs more than
// the work.
constexpr std::ptrdiff_t ShortRun = 16;

// The first IAC in [p, stop), or stop.
const std::uint8_t* FindIac(const std::uint8_t* p, const std::uint8_t* stop) {
  const std::uint8_t* const nearEnd = stop - p > ShortRun ? p + ShortRun : stop;
  for (; p < nearEnd; ++p)
    if (*p == TNC_IAC) return p;
  if (p == stop) return stop;
  const void* found = std::memchr(p, TNC_IAC, static_cast<std::size_t>(stop - p));
  return found ? static_cast<const std::uint8_t*>(found) : stop;
}

// Gathers the runs of one stretch of data for a vector: short runs are copied byte by byte into
// a chunk on the stack (a byte store through the vector would make it reload its end each time),
// which joins the vector whole; long runs go straight in.
class TRunCollector {
 public:
  explicit TRunCollector(TPxBytes& to) : FTo(to) {}
  TRunCollector(const TRunCollector&) = delete;
  TRunCollector& operator=(const TRunCollector&) = delete;
  ~TRunCollector() { Flush(); }

  void Add(const std::uint8_t* from, const std::uint8_t* end) {
    const std::size_t n = static_cast<std::size_t>(end - from);
    if (n > static_cast<std::size_t>(ShortRun) || FCount + n > sizeof FChunk) {
      Flush();
      if (n > static_cast<std::size_t>(ShortRun)) {
        FTo.insert(FTo.end(), from, end);
        return;
      }
    }
    std::size_t count = FCount;
    for (; from < end; ++from) FChunk[count++] = *from;
    FCount = count;
  }

 private:
  void Flush() {
    FTo.insert(FTo.end(), FChunk, FChunk + FCount);
    FCount = 0;
  }

  TPxBytes& FTo;
  std::size_t FCount = 0;
  std::uint8_t FChunk[512];
};

}  // namespace

void TPxTelnetReader::Reset() {
  FState = TState::Data;
  FData.clear();
  FSub.clear();
}

void TPxTelnetReader::Feed(const std::uint8_t* bytes, std::size_t count, THandler& handler) {
  auto flush = [&] {
    if (FData.empty()) return;
    handler.Data(FData);
    FData.clear();
  };
  // Told once per read, at its first IAC: before any event of that read, without a store per
  // command on input dense with them.
  bool seen = false;
  auto seeTelnet = [&] {
    if (seen) return;
    seen = true;
    handler.TelnetSeen();
  };
  // The data of one read never exceeds the read, so its runs are appended without regrowing.
  FData.reserve(FData.size() + count);
  const std::uint8_t* const stop = bytes + count;
  std::size_t i = 0;
  while (i < count) {
    const std::uint8_t b = bytes[i];
    switch (FState) {
      case TState::Data: {
        // Runs of data go in one piece up to the next IAC; an escaped 255 (IAC IAC) within the
        // read joins the run, so data dense with 255 is still copied run by run.
        const std::uint8_t* run = bytes + i;
        const std::uint8_t* iac = FindIac(run, stop);
        {
          TRunCollector collector(FData);
          while (iac != stop && iac + 1 != stop && iac[1] == TNC_IAC) {
            seeTelnet();
            collector.Add(run, iac + 1);
            run = iac + 2;
            iac = FindIac(run, stop);
          }
          collector.Add(run, iac);
        }
        i = static_cast<std::size_t>(iac - bytes);
        if (iac != stop) {
          ++i;
          FState = TState::Iac;
          seeTelnet();
        }
        break;
      }
      case TState::Iac:
        ++i;
        FState = TState::Data;
        if (b == TNC_IAC) {
          FData.push_back(TNC_IAC);
        } else if (b == TNC_EOR) {
          flush();
        } else if (b == TNC_SB) {
          flush();
          FState = TState::SbOption;
        } else if (b >= TNC_WILL && b <= TNC_DONT) {
          FVerb = b;
          FState = TState::Verb;
        }  // any other command is read and ignored
        break;
      case TState::Verb:
        ++i;
        FState = TState::Data;
        handler.Option(FVerb, b);
        break;
      case TState::SbOption:
      case TState::SbNextOption:
        ++i;
        FOption = b;
        FSub.clear();
        FState = TState::Sb;
        break;
      case TState::Sb: {
        const void* found = std::memchr(bytes + i, TNC_IAC, count - i);
        const std::size_t end =
            found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes)
                  : count;
        // Beyond the bound the bytes are dropped until the sub-negotiation ends.
        const std::size_t room = MaxSubNegotiation - std::min(MaxSubNegotiation, FSub.size());
        FSub.insert(FSub.end(), bytes + i, bytes + i + std::min(room, end - i));
        i = end;
        if (found) {
          ++i;
          FState = TState::SbIac;
        }
        break;
      }
      case TState::SbIac:
        ++i;
        FState = TState::Sb;
        if (b == TNC_IAC) {
          if (FSub.size() < MaxSubNegotiation) FSub.push_back(TNC_IAC);
        } else if (b == TNC_SE) {
          handler.SubNegotiation(FOption, FSub);
          FSub.clear();
          FState = TState::Data;
        } else if (b == TNC_SB) {
          handler.SubNegotiation(FOption, FSub);
          FSub.clear();
          FState = TState::SbNextOption;
        }  // IAC and any other byte: both dropped
        break;
    }
  }
  flush();
}

}  // namespace PxTelnet

using namespace PxTelnet;

// ---------------------------------------------------------------------------------------------
// The reader thread

TPxTelnetReadThread::TPxTelnetReadThread(TPxTelnet* client)
    : TPxThread(true, "telnet reader"), FClient(client) {}

TPxTelnetReadThread::~TPxTelnetReadThread() {
  StopOnDestroy();
}

void TPxTelnetReadThread::Terminate() {
  TPxThread::Terminate();
}

void TPxTelnetReadThread::Run() {
  TPxIOHandler* io = FClient->IOHandler();
  if (io == nullptr || !io->Opened()) {
    Stop();
    return;
  }
  if (io->InputBufferIsEmpty()) io->CheckForDataOnSource(PxTimeoutInfinite);
  if (Terminated()) return;
  if (!io->InputBufferIsEmpty()) {
    if (FClient->ThreadedEvent())
      FClient->Negotiate();
    else
      Synchronize([this] { FClient->Negotiate(); });
  }
  // Raises once the connection is closed, which ends the reader.
  io->CheckForDisconnect(true, false);
}

bool TPxTelnetReadThread::HandleRunException(const std::exception& error) {
  (void)error;
  return false;
}

// ---------------------------------------------------------------------------------------------
// The client

TPxTelnet::TPxTelnet() {
  SetPort(TelnetPort);
}

TPxTelnet::~TPxTelnet() {
  try {
    Disconnect(true);
  } catch (...) {
    PxIgnoreException("TPxTelnet.Destroy");
  }
  FreeFinishedThread();
}

void TPxTelnet::FreeFinishedThread() {
  std::unique_ptr<TPxTelnetReadThread> finished;
  {
    std::lock_guard guard(FThreadLock);
    if (FFinishedThread && TPxThread::CurrentThread() != FFinishedThread.get())
      finished = std::move(FFinishedThread);
  }
  // Joined outside the lock: the thread may still be returning from its last event.
  finished.reset();
}

TPxTelnetReadThread* TPxTelnet::TelnetThread() const {
  std::lock_guard guard(FThreadLock);
  return FTelnetThread.get();
}

void TPxTelnet::Connect() {
  // A reader of an earlier connection is joined before the handler is used again.
  std::unique_ptr<TPxTelnetReadThread> earlier;
  {
    std::lock_guard guard(FThreadLock);
    if (FTelnetThread && (IOHandler() == nullptr || !IOHandler()->Opened()))
      earlier = std::move(FTelnetThread);
  }
  if (earlier) earlier->TerminateAndWaitFor();
  earlier.reset();
  FreeFinishedThread();
  TPxTCPClientCustom::Connect();
  fIamTelnet = false;
  FReader.Reset();
  FLastRemoteAnswer.fill(0);
  FLastLocalAnswer.fill(0);
  try {
    auto thread = std::make_unique<TPxTelnetReadThread>(this);
    TPxTelnetReadThread* started = thread.get();
    {
      std::lock_guard guard(FThreadLock);
      FTelnetThread = std::move(thread);
    }
    started->Start();
  } catch (...) {
    {
      std::lock_guard guard(FThreadLock);
      FTelnetThread.reset();
    }
    try {
      Disconnect(true);
    } catch (...) {
      PxIgnoreException("TPxTelnet.Connect");
    }
    PraxoRaiseOuterException<EPxTelnetClientConnectError>(
        LoadResString(PxResourceStringsCore::RSThreadCreateError));
  }
}

void TPxTelnet::DisconnectImpl(bool notifyPeer) {
  std::unique_ptr<TPxTelnetReadThread> reader;
  {
    std::lock_guard guard(FThreadLock);
    if (FTelnetThread) {
      FTelnetThread->Terminate();
      if (TPxThread::CurrentThread() == FTelnetThread.get()) {
        // Called from an event on the reader: it cannot wait for itself; it ends when the
        // event returns, and is joined by the next Connect or the destructor.
        FFinishedThread = std::move(FTelnetThread);
      } else {
        reader = std::move(FTelnetThread);
      }
    }
  }
  TPxTCPClientCustom::DisconnectImpl(notifyPeer);
  if (reader) reader->WaitFor();
}

TPxBytes TPxTelnet::WireForm(std::string_view text) const {
  const bool telnet = fIamTelnet;
  TPxBytes out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char ch : text) {
    const std::uint8_t b = static_cast<std::uint8_t>(ch);
    out.push_back(b);
    if (b == '\r' && !telnet)
      out.push_back('\n');
    else if (b == TNC_IAC)
      out.push_back(TNC_IAC);
  }
  return out;
}

void TPxTelnet::SendCh(char ch) {
  TPxIOHandler* io = IOHandler();
  if (io == nullptr || !io->Opened()) return;
  const std::uint8_t b = static_cast<std::uint8_t>(ch);
  if (b == '\r' && !fIamTelnet)
    io->Write(TPxBytes{'\r', '\n'});
  else if (b == TNC_IAC)
    io->Write(TPxBytes{TNC_IAC, TNC_IAC});
  else
    io->Write(TPxBytes{b});
}

void TPxTelnet::SendString(std::string_view text) {
  if (text.empty()) return;
  IOHandler()->Write(WireForm(text));
}

void TPxTelnet::SendNegotiationResp(std::uint8_t verb, std::uint8_t option) {
  IOHandler()->Write(TPxBytes{TNC_IAC, verb, option});
}

void TPxTelnet::SendSubNegotiationResp(std::uint8_t option, const TPxBytes& data) {
  TPxBytes out{TNC_IAC, TNC_SB, option};
  const TPxBytes escaped = EscapeIAC(data);
  out.insert(out.end(), escaped.begin(), escaped.end());
  out.push_back(TNC_IAC);
  out.push_back(TNC_SE);
  IOHandler()->Write(out);
}

void TPxTelnet::Negotiate() {
  TPxIOHandler* io = IOHandler();
  while (io != nullptr && !io->InputBufferIsEmpty()) {
    // Copied out first (an event may disconnect, which frees the input buffer), into a buffer
    // kept from read to read.
    io->InputBuffer().ExtractToBytes(FIncoming, TPxBuffer::npos, false);
    FReader.Feed(FIncoming.data(), FIncoming.size(), *this);
    io = IOHandler();
  }
}

void TPxTelnet::DoOnDataAvailable(const TPxBytes& buffer) {
  if (!OnDataAvailable)
    throw EPxTelnetServerOnDataAvailableIsNil(LoadResString(RSTELNETCLIENTONDATAAVAILABLEISNIL));
  OnDataAvailable(this, buffer);
}

void TPxTelnet::DoTelnetCommand(TPxTelnetCommand status) {
  if (OnTelnetCommand) OnTelnetCommand(this, status);
}

void TPxTelnet::Data(TPxBytes& data) {
  DoOnDataAvailable(data);
}

void TPxTelnet::Option(std::uint8_t verb, std::uint8_t option) {
  std::uint8_t answer = 0;
  bool hasEvent = false;
  TPxTelnetCommand event = TPxTelnetCommand::tncEcho;
  const bool remote = verb == TNC_WILL || verb == TNC_WONT;
  switch (verb) {
    case TNC_WILL:
      answer = option == TNO_ECHO || option == TNO_EOR ? TNC_DO : TNC_DONT;
      if (option == TNO_ECHO) hasEvent = true, event = TPxTelnetCommand::tncNoLocalEcho;
      break;
    case TNC_WONT:
      answer = TNC_DONT;
      if (option == TNO_ECHO) hasEvent = true, event = TPxTelnetCommand::tncLocalEcho;
      break;
    case TNC_DO:
      answer = option == TNO_ECHO || option == TNO_TERMTYPE ? TNC_WILL : TNC_WONT;
      if (option == TNO_ECHO) hasEvent = true, event = TPxTelnetCommand::tncLocalEcho;
      break;
    default:  // DONT
      answer = TNC_WONT;
      if (option == TNO_ECHO) hasEvent = true, event = TPxTelnetCommand::tncEcho;
      break;
  }
  // A request for the state already in force gets no answer (RFC 854): two peers that each
  // answer every request would otherwise send each other the same pair without end.
  std::uint8_t& last = remote ? FLastRemoteAnswer[option] : FLastLocalAnswer[option];
  if (last == answer) return;
  last = answer;
  SendNegotiationResp(answer, option);
  if (hasEvent) DoTelnetCommand(event);
}

void TPxTelnet::SubNegotiation(std::uint8_t option, const TPxBytes& data) {
  Handle_SB(option, data);
}

void TPxTelnet::Handle_SB(std::uint8_t option, const TPxBytes& data) {
  if (option != TNO_TERMTYPE || data.empty() || data[0] != TNS_SEND) return;
  if (FTerminal.empty()) FTerminal = "UNKNOWN";
  TPxBytes reply{TNS_IS};
  reply.insert(reply.end(), FTerminal.begin(), FTerminal.end());
  SendSubNegotiationResp(TNO_TERMTYPE, reply);
}

}  // namespace Praxo
