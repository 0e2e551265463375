// Syslog messages: the codes and texts, the MSG part, writing and parsing.
#include <gtest/gtest.h>

#include <string>

#include "Protocols/netservices/PxSysLogMessage.h"
#include "system/PxGlobal.h"

using namespace Praxo;
using namespace Praxo::PxSysLogMessage;

namespace {

// A syslog time stamp carries no year, so expected dates are built with the year taken from Now().
int CurrentYear() {
  int year, month, day;
  DecodeDate(Now(), year, month, day);
  return year;
}

// Parses raw as one datagram from peer and gives back the text the message kept after reading.
std::string MessageOf(const std::string& raw, const std::string& peer = "192.0.2.7") {
  TPxSysLogMessage message;
  message.ReadFromBytes(TPxBytes(raw.begin(), raw.end()), peer);
  return message.RawMessage();
}

}  // namespace

TEST(SyslogCodes, FacilitiesAndSeveritiesWithTheirTexts) {
  EXPECT_EQ(logFacilityToNo(TPxSyslogFacility::sfLocalUseZero), 16);
  EXPECT_EQ(NoToFacility(4), TPxSyslogFacility::sfSecurityOne);
  EXPECT_EQ(NoToFacility(24), TPxSyslogFacility::sfLocalUseSeven);
  // Numbers out of range do not throw: -1 and 24 both end at the last facility, 23, and 8 ends at
  // the last severity, 7.
  EXPECT_EQ(NoToFacility(-1), TPxSyslogFacility::sfLocalUseSeven);
  EXPECT_EQ(logSeverityToNo(TPxSyslogSeverity::slDebug), 7);
  EXPECT_EQ(NoToSeverity(3), TPxSyslogSeverity::slError);
  EXPECT_EQ(NoToSeverity(8), TPxSyslogSeverity::slDebug);
  EXPECT_EQ(FacilityToString(TPxSyslogFacility::sfKernel), "kernel messages");
  EXPECT_EQ(FacilityToString(TPxSyslogFacility::sfSysLogInternal),
            "messages generated internally by syslogd");
  EXPECT_EQ(FacilityToString(TPxSyslogFacility::sfLocalUseSeven), "local use 7  (local7)");
  EXPECT_EQ(FacilityToString(static_cast<TPxSyslogFacility>(30)),
            "Unknown or illegale facility code");
  EXPECT_EQ(SeverityToString(TPxSyslogSeverity::slEmergency), "Emergency: system is unusable");
  EXPECT_EQ(SeverityToString(static_cast<TPxSyslogSeverity>(9)),
            "Unknown or illegale security code");
}

TEST(SyslogMsgPart, TextSplitsIntoProcessPIDAndContent) {
  // The process name ends at the first character that is no letter or digit, or after 32: the long
  // row keeps 26 letters and 012345, and 6789 opens the content. A number in brackets is the PID,
  // [abc] is dropped, and an unclosed bracket stays in the content.
  struct Case {
    const char* text;
    const char* process;
    int pid;
    const char* content;
    // The text is put together again from its parts, so it can differ from what was set: a colon
    // follows even an empty process, and "kernel text" comes back as "kernel: text".
    const char* written;  // GetText afterwards
  } cases[] = {
      {"su[123]: hello", "su", 123, "hello", "su[123]: hello"},
      {"cron: job done", "cron", -1, "job done", "cron: job done"},
      {"cron:job", "cron", -1, "job", "cron: job"},
      {"kernel text", "kernel", -1, "text", "kernel: text"},
      {" starts with a space", "", -1, "starts with a space", ": starts with a space"},
      {"-dash", "", -1, "-dash", ": -dash"},
      {"p[abc]: x", "p", -1, "x", "p: x"},
      {"p[12 no end", "p", -1, "[12 no end", "p: [12 no end"},
      {"abcdefghijklmnopqrstuvwxyz0123456789: long", "abcdefghijklmnopqrstuvwxyz012345", -1,
       "6789: long", "abcdefghijklmnopqrstuvwxyz012345: 6789: long"},
      {"", "", -1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TPxSysLogMsgPart part;
    part.SetText(c.text);
    EXPECT_EQ(part.Process(), c.process);
    EXPECT_EQ(part.PID(), c.pid);
    EXPECT_EQ(part.PIDAvailable(), c.pid != -1);
    EXPECT_EQ(part.Content(), c.content);
    EXPECT_EQ(part.Text(), c.written);
  }
  TPxSysLogMsgPart part;
  part.SetProcess("my-daemon");
  EXPECT_EQ(part.Process(), "my");
  part.SetPID(-1);
  EXPECT_FALSE(part.PIDAvailable());
  part.SetPID(7);
  part.SetContent("up");
  TPxSysLogMsgPart copy;
  copy.Assign(part);
  EXPECT_EQ(copy.Text(), "my[7]: up");
}

TEST(SyslogMessage, PriFacilitySeverityAndHostName) {
  TPxSysLogMessage message;
  // 13 is facility 1 times 8 plus severity 5: user level and notice.
  EXPECT_EQ(message.Pri(), 13);
  EXPECT_EQ(message.Facility(), TPxSyslogFacility::sfUserLevel);
  EXPECT_EQ(message.Severity(), TPxSyslogSeverity::slNotice);
  EXPECT_FALSE(message.Hostname().empty());
  // Each setter replaces its own share of the PRI and keeps the other: facility 16 gives 16 * 8 +
  // 5 = 133, then severity 3 gives 128 + 3 = 131.
  message.SetFacility(TPxSyslogFacility::sfLocalUseZero);
  message.SetSeverity(TPxSyslogSeverity::slError);
  EXPECT_EQ(message.Pri(), 131);
  EXPECT_EQ(message.EncodeMessage().rfind("<131>", 0), 0u);
  // 191 = 23 * 8 + 7 is the highest PRI there is, so 192 is the first one refused.
  message.SetPri(191);
  EXPECT_EQ(message.Facility(), TPxSyslogFacility::sfLocalUseSeven);
  EXPECT_EQ(message.Severity(), TPxSyslogSeverity::slDebug);
  try {
    message.SetPri(192);
    FAIL() << "no exception";
  } catch (const EInvalidSyslogMessage& e) {
    EXPECT_STREQ(e.what(), "Invalid syslog message: incorrect PRI number \"192\"");
  }
  EXPECT_EQ(message.Pri(), 191);
  try {
    // A space ends the host name in the header, so one inside the name would shift the rest into
    // the MSG part.
    message.SetHostname("two words");
    FAIL() << "no exception";
  } catch (const EInvalidSyslogMessage& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid host name. A SYSLOG host name cannot contain any space (\"two words\")+");
  }
  try {
    message.DecodeTimeStamp("Jan 32 10:00:00 ");
    FAIL() << "no exception";
  } catch (const EInvalidSyslogMessage& e) {
    EXPECT_STREQ(e.what(), "Invalid syslog message: incorrect timestamp \"Jan 32 10:00:00 \"");
  }
}

TEST(SyslogMessage, WritesTheHeaderAndCutsTo1024Characters) {
  const int year = CurrentYear();
  TPxSysLogMessage message;
  message.SetHostname("h");
  // A day below 10 is padded with a space, not a zero, which keeps the stamp at 15 characters.
  message.SetTimeStamp(EncodeDateTime(year, 3, 5, 9, 3, 7, 0));
  message.Msg().SetText("su[123]: hello");
  EXPECT_EQ(message.GetHeader(), "Mar  5 09:03:07 h");
  EXPECT_EQ(message.EncodeMessage(), "<13>Mar  5 09:03:07 h su[123]: hello");
  message.SetTimeStamp(EncodeDateTime(year, 11, 25, 23, 59, 1, 0));
  EXPECT_EQ(message.GetHeader(), "Nov 25 23:59:01 h");

  // A time stamp of another year is replaced by now.
  message.SetTimeStamp(EncodeDateTime(year - 1, 3, 5, 9, 3, 7, 0));
  // EncodeMessage writes the new time back into the message, so the stamp is checked between two
  // readings of the clock, with a second of slack on either side.
  TDateTime before = Now();
  message.EncodeMessage();
  EXPECT_GE(message.TimeStamp(), before - OneSecond);
  EXPECT_LE(message.TimeStamp(), Now() + OneSecond);

  // Cut to 1024 characters, counted as characters, not bytes.
  message.Msg().SetContent(std::string(2000, 'x'));
  // The limit covers the whole line: 31 characters of PRI, header and "su[123]: " leave room for
  // 993 of the 2000.
  EXPECT_EQ(message.EncodeMessage().size(), 1024u);
  std::string accents;
  // Each accented letter is two bytes, so 993 of them after the 31 make 2017 bytes; a cut by bytes
  // could split one.
  for (int i = 0; i < 1100; ++i) accents += "\xC3\xA9";
  message.Msg().SetContent(accents);
  std::string encoded = message.EncodeMessage();
  EXPECT_EQ(UTF8Length(encoded), 1024u);
  EXPECT_TRUE(IsValidUTF8(encoded));
}

TEST(SyslogMessage, ParsingToleratesWhatPeersSend) {
  const int year = CurrentYear();
  // Reading falls back by steps instead of failing. A PRI that is missing, empty, unclosed or
  // above 191 gives 13, and the whole text, brackets included, becomes the MSG part. A good PRI
  // before a bad time stamp is kept, and the rest becomes the MSG part, so "Foo" or "Oct" ends up
  // as the process. Where no host name is read, as with "su:" right after the time stamp, the
  // peer's address stands in.
  struct Case {
    std::string raw;
    int pri;
    bool header;  // a time stamp was read
    const char* hostname;
    const char* process;
    const char* content;
  } cases[] = {
      {"<34>Oct 11 22:14:15 mymachine su: 'su root' failed for lonvick on /dev/pts/8", 34, true,
       "mymachine", "su", "'su root' failed for lonvick on /dev/pts/8"},
      {"<13>Feb  5 17:32:18 10.0.0.99 myproc[42]: started", 13, true, "10.0.0.99", "myproc",
       "started"},
      {"<13>hello there", 13, false, "192.0.2.7", "hello", "there"},  // no header
      {"<13>Dec 26 16:00:00 su: no host", 13, true, "192.0.2.7", "su", "no host"},
      {"<999>Oct 11 22:14:15 host x: y", 13, false, "192.0.2.7", "", "<999>Oct 11 22:14:15 host x: y"},
      {"<256>text", 13, false, "192.0.2.7", "", "<256>text"},
      {"<12345>text", 13, false, "192.0.2.7", "", "<12345>text"},
      {"<>text", 13, false, "192.0.2.7", "", "<>text"},
      {"<0013>a: b", 13, false, "192.0.2.7", "a", "b"},
      {"<7", 13, false, "192.0.2.7", "", "<7"},
      {"no pri at all", 13, false, "192.0.2.7", "no", "pri at all"},
      {"<165>Foo 11 22:14:15 host x: y", 165, false, "192.0.2.7", "Foo", "11 22:14:15 host x: y"},
      {"<165>Oct 11 25:14:15 host x: y", 165, false, "192.0.2.7", "Oct", "11 25:14:15 host x: y"},
      {"<14>Oct 11 22:14:15 h\xC3\xA9st x: y", 14, true, "h?st", "x", "y"},
      {"<14>Oct 11 22:14:15 lonehost", 14, true, "lonehost", "", ""},
      {"<14>Oct 11 22:14:15 lonehost ", 14, true, "lonehost", "", ""},
      {"", 13, false, "192.0.2.7", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    TPxSysLogMessage message;
    TDateTime before = Now();
    message.ReadFromBytes(TPxBytes(c.raw.begin(), c.raw.end()), "192.0.2.7");
    // The text is kept unchanged even where the header was given up or the host name got a ? for a
    // character.
    EXPECT_EQ(message.RawMessage(), c.raw);
    EXPECT_EQ(message.Pri(), c.pri);
    EXPECT_EQ(message.Hostname(), c.hostname);
    EXPECT_EQ(message.Msg().Process(), c.process);
    EXPECT_EQ(message.Msg().Content(), c.content);
    if (c.header) {
      int y, m, d;
      DecodeDate(message.TimeStamp(), y, m, d);
      EXPECT_EQ(y, year);
    } else {
      EXPECT_GE(message.TimeStamp(), before - OneSecond);  // the time of receipt
    }
  }
  TPxSysLogMessage message;
  message.SetRawMessage("<34>Oct 11 22:14:15 mymachine su: x");
  EXPECT_EQ(message.TimeStamp(), EncodeDateTime(year, 10, 11, 22, 14, 15, 0));
  EXPECT_EQ(message.Facility(), TPxSyslogFacility::sfSecurityOne);
  EXPECT_EQ(message.Severity(), TPxSyslogSeverity::slCritical);
  EXPECT_EQ(message.Message(), "su: x");
  // A datagram is read up to its first 1024 bytes.
  EXPECT_EQ(MessageOf("<13>" + std::string(3000, 'a')).size(), 1024u);
}

TEST(SyslogMessage, DatagramsAreReadAsUTF8AndOtherBytesAsLatin1) {
  // The choice is made per sequence, not per datagram: valid UTF-8 is kept, and a byte outside it
  // becomes the character of the same number. \xE9 is thus U+00E9, written C3 A9, and the
  // surrogate's three bytes become three characters.
  struct Case {
    std::string bytes;  // the MSG content of "<13>app: ..."
    const char* content;
  } cases[] = {
      {"caf\xE9", "caf\xC3\xA9"},                // 8-bit text, as RFC 3164 senders write it
      {"caf\xC3\xA9", "caf\xC3\xA9"},            // UTF-8 stays as it is
      {"\xE9\xC3\xA9\xE9", "\xC3\xA9\xC3\xA9\xC3\xA9"},  // both in one datagram
      {"\xE2\x82\xAC 5", "\xE2\x82\xAC 5"},      // a three-byte sequence
      {"x\xC3", "x\xC3\x83"},                   // a sequence cut by the end
      {"\xC0\xAF\xFF", "\xC3\x80\xC2\xAF\xC3\xBF"},  // an overlong form and a byte that never leads
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    std::string raw = "<13>app: " + c.bytes;
    TPxSysLogMessage message;
    message.ReadFromBytes(TPxBytes(raw.begin(), raw.end()), "192.0.2.7");
    EXPECT_EQ(message.Msg().Content(), c.content);
    // The bytes are converted before the text is stored, so RawMessage is valid UTF-8 even when
    // the datagram was not, and can be longer than it.
    EXPECT_TRUE(IsValidUTF8(message.RawMessage()));
  }
}
