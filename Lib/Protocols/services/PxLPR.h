// LPR (RFC 1179), the client: print jobs (a control file and a data file), the queue state,
// starting waiting jobs and removing jobs, from a privileged local port. Commands and
// control-file lines end in LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/PxTCPClient.h"
#include "rtl/PxClasses.h"
#include "rtl/PxResString.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"

namespace Praxo {

class TStream;

namespace PxResourceStringsLPR {
inline constexpr TPxResourceString RSLPRError{"RSLPRError", "Reply %d on Job ID %s"};
inline constexpr TPxResourceString RSLPRUnavailable{
    "RSLPRUnavailable", "Cannot bind to a LPR port from range %d to %d (No free Port)"};
inline constexpr TPxResourceString RSLPRInvalidValue{
    "RSLPRInvalidValue", "The LPR value \"%s\" holds a line break or NUL and cannot be sent"};
inline constexpr TPxResourceString RSLPRInvalidQueue{
    "RSLPRInvalidQueue", "The LPR queue name holds a blank, a line break or NUL"};
}  // namespace PxResourceStringsLPR

/// A refused step (a non-zero acknowledgement).
PX_DECLARE_EXCEPTION(EPxLPRErrorException, EPxException);
/// A value that would break a command or control-file line.
PX_DECLARE_EXCEPTION(EPxLPRInvalidValue, EPxLPRErrorException);

enum class TPxLPRFileFormat {
  ffCIF,
  ffDVI,
  ffFormattedText,
  ffPlot,
  ffControlCharText,
  ffDitroff,
  ffPostScript,
  ffPR,
  ffFORTRAM,
  ffTroff,
  ffSunRaster
};

enum class TPxLPRStatus {
  psPrinting,
  psJobCompleted,
  psError,
  psGettingQueueState,
  psGotQueueState,
  psDeletingJobs,
  psJobsDeleted,
  psPrintingWaitingJobs,
  psPrintedWaitingJobs
};

class TPxLPR;
using TPxLPRStatusEvent =
    std::function<void(TPxLPR* sender, TPxLPRStatus status, const std::string& statusText)>;

/// The attributes of a job from which its control file is written.
class TPxLPRControlFile : public TPersistent {
 public:
  TPxLPRControlFile();

  const std::string& HostName() const { return FHostName; }
  void SetHostName(std::string value) { FHostName = std::move(value); }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(std::string value) { FUserName = std::move(value); }
  const std::string& JobName() const { return FJobName; }
  void SetJobName(std::string value) { FJobName = std::move(value); }
  const std::string& BannerClass() const { return FBannerClass; }
  void SetBannerClass(std::string value) { FBannerClass = std::move(value); }
  bool BannerPage() const { return FBannerPage; }
  void SetBannerPage(bool value) { FBannerPage = value; }
  bool MailWhenPrinted() const { return FMailWhenPrinted; }
  void SetMailWhenPrinted(bool value) { FMailWhenPrinted = value; }
  int IndentCount() const { return FIndentCount; }
  void SetIndentCount(int value) { FIndentCount = value; }
  int OutputWidth() const { return FOutputWidth; }
  void SetOutputWidth(int value) { FOutputWidth = value; }
  TPxLPRFileFormat FileFormat() const { return FFileFormat; }
  void SetFileFormat(TPxLPRFileFormat value) { FFileFormat = value; }
  const std::string& TroffRomanFont() const { return FTroffRomanFont; }
  void SetTroffRomanFont(std::string value) { FTroffRomanFont = std::move(value); }
  const std::string& TroffItalicFont() const { return FTroffItalicFont; }
  void SetTroffItalicFont(std::string value) { FTroffItalicFont = std::move(value); }
  const std::string& TroffBoldFont() const { return FTroffBoldFont; }
  void SetTroffBoldFont(std::string value) { FTroffBoldFont = std::move(value); }
  const std::string& TroffSpecialFont() const { return FTroffSpecialFont; }
  void SetTroffSpecialFont(std::string value) { FTroffSpecialFont = std::move(value); }

  /// From another control file every attribute but HostName.
  void Assign(const TPersistent& source) override;

 private:
  std::string FHostName;
  std::string FUserName;
  std::string FJobName;
  std::string FBannerClass;
  bool FBannerPage = false;
  bool FMailWhenPrinted = false;
  int FIndentCount = 0;
  int FOutputWidth = 0;
  TPxLPRFileFormat FFileFormat = TPxLPRFileFormat::ffControlCharText;
  std::string FTroffRomanFont;
  std::string FTroffItalicFont;
  std::string FTroffBoldFont;
  std::string FTroffSpecialFont;
};

class TPxLPR : public TPxTCPClientCustom {
 public:
  TPxLPR();
  ~TPxLPR() override;

  const std::string& Queue() const { return FQueue; }
  void SetQueue(std::string value) { FQueue = std::move(value); }
  /// The job number as three digits; a written value is taken only when it is below 999.
  std::string JobId() const;
  void SetJobId(std::string_view value);
  TPxLPRControlFile& ControlFile() { return *FControlFile; }
  void SetControlFile(const TPxLPRControlFile& value) { FControlFile->Assign(value); }
  /// The most bytes a queue state may hold (beyond them the read's error).
  std::size_t MaxTextSize() const { return FMaxTextSize; }
  void SetMaxTextSize(std::size_t value) { FMaxTextSize = value; }

  TPxLPRStatusEvent OnLPRStatus;

  /// Connects from the bound port range, top down: a port in use (at bind, or a connection of
  /// the same ports still in TIME_WAIT at connect) moves to the next one.
  void Connect() override;
  using TPxTCPClientCustom::Connect;

  /// One job each; nothing happens unless connected. A refused step or a broken connection is
  /// reported as psError and closes the connection; a value that would break a line raises
  /// EPxLPRInvalidValue before anything is sent.
  void Print(std::string_view text);
  void Print(const TPxBytes& buffer);
  void PrintFile(const std::string& fileName);
  /// The server's answer up to its close (short or long form) for the jobs or users of list.
  std::string GetQueueState(bool shortFormat = false, std::string_view list = {});
  void PrintWaitingJobs();
  void RemoveJobList(std::string_view list, bool asRoot = false);

 protected:
  virtual void DoOnLPRStatus(TPxLPRStatus status, const std::string& text);
  /// Reads the one-byte acknowledgement; non-zero raises EPxLPRErrorException.
  void CheckReply();
  /// The control file of the current job.
  std::string GetControlData();
  void InternalPrint(TStream& stream);

 private:
  void CheckQueue() const;
  void SendLine(const std::string& line);

  std::string FQueue = "pr1";
  int FJobNumber = 1;
  std::unique_ptr<TPxLPRControlFile> FControlFile;
  std::size_t FMaxTextSize = 16 * 1024 * 1024;
};

}  // namespace Praxo
