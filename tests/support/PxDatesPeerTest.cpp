// The date readers against Python's standard library on random instants from 1970 to 2100: one
// Python process writes the dates and its own reading of each, the library reads them back.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DatesTestSupport.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "PxTestProcess.h"
#include "rtl/PxDateTime.h"

namespace Praxo {
namespace {

using namespace PxGlobalProtocols;

// Runs the program with a limit of 120 seconds and splits each output line at its tabs. A bad exit
// code is recorded without stopping, since a fatal gtest assertion needs a void function; the
// callers therefore assert the row count before they use the rows.
std::vector<std::vector<std::string>> RunPeer(const std::string& program) {
  PxTest::ProcessResult r = PxTest::RunPython(program, {}, {}, std::chrono::seconds(120));
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(r.Out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos) {
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    // The last field has no tab after it, so it is added here. A line without tabs becomes a row
    // of one field.
    fields.push_back(line.substr(start));
    rows.push_back(std::move(fields));
  }
  return rows;
}

// Milliseconds since 1970 of the instant a date text names (its zone applied).
std::int64_t InstantOf(const std::string& text) {
  TDateTime written = StrInternetToDateTime(text);
  // A text that cannot be read gives a value no Python row can hold, so it counts as a mismatch
  // instead of passing for a real instant.
  if (written == 0) return INT64_MIN;
  // The first reader returns the clock time as written, so the offset is subtracted to reach UTC:
  // 10:00 +0200 becomes 08:00.
  return PxDatesTest::UnixMSecs(written - GmtOffsetStrToDateTime(GetGMTOffsetStr(text)));
}

// Put in front of each test's program. The fixed seed makes every run draw the same instants, so a
// failure can be repeated. The name lists are indexed by tm_wday, where Monday is 0, and by tm_mon
// - 1.
const char* const kPythonCommon = R"(
import calendar, random, time, datetime, email.utils
rnd = random.Random(20261226)
LO = calendar.timegm((1970, 1, 1, 0, 0, 0))
HI = calendar.timegm((2100, 12, 31, 23, 59, 59))
DAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun']
LONGDAYS = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday']
MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']
)";

// Writes each random instant in four forms and compares three values: the instant drawn, Python's
// reading of the text and the library's. The asctime form names no zone, so it must be read as
// UTC.
TEST(PxDatesPeer, HTTPAndMailFormsAgreeWithParsedateTz) {
  // In the last form the clock fields are shifted by the zone before printing, so the text still
  // names t: with t = 0 and EST (-300 minutes) it reads 31 Dec 1969 19:00:00. zone_text divides
  // the absolute value because Python's // rounds down: -210 must give -0330, while -210 // 60 is
  // -4.
  const std::string program = std::string(kPythonCommon) + R"(
ZONES = [('GMT', 0), ('UT', 0), ('EST', -300), ('EDT', -240), ('CST', -360), ('CDT', -300),
         ('MST', -420), ('MDT', -360), ('PST', -480), ('PDT', -420)]
def zone_text(minutes):
    sign = '-' if minutes < 0 else '+'
    return '%s%02d%02d' % (sign, abs(minutes) // 60, abs(minutes) % 60)
def emit(text, t):
    p = email.utils.parsedate_tz(text)
    print('%s\t%d\t%d' % (text, email.utils.mktime_tz(p), t))
for i in range(10000):
    t = rnd.randint(LO, HI)
    g = time.gmtime(t)
    emit(email.utils.formatdate(t, usegmt=True), t)
    # RFC 850 with a two-digit year where both readers' windows agree, else four digits.
    year = '%02d' % (g.tm_year % 100) if g.tm_year < 2050 else '%d' % g.tm_year
    emit('%s, %02d-%s-%s %02d:%02d:%02d GMT' % (LONGDAYS[g.tm_wday], g.tm_mday,
         MONTHS[g.tm_mon - 1], year, g.tm_hour, g.tm_min, g.tm_sec), t)
    emit(time.asctime(g), t)
    # RFC 5322 with a numeric or a named zone; the day of month without a leading zero.
    if rnd.random() < 0.5:
        name, minutes = rnd.choice(ZONES)
    else:
        minutes = rnd.randint(-14 * 4, 14 * 4) * 15
        name = zone_text(minutes)
    l = time.gmtime(t + minutes * 60)
    emit('%s, %d %s %d %02d:%02d:%02d %s' % (DAYS[l.tm_wday], l.tm_mday, MONTHS[l.tm_mon - 1],
         l.tm_year, l.tm_hour, l.tm_min, l.tm_sec, name), t)
)";
  auto rows = RunPeer(program);
  // 10000 instants in four forms. The exact count also keeps an empty or cut-off output from
  // passing with nothing compared.
  ASSERT_EQ(rows.size(), 40000u);
  int failures = 0;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    std::int64_t python = std::stoll(row[1]) * 1000;
    // Python's reading must first match the instant the text was made from, so that a misreading
    // by the peer is not counted against the library.
    ASSERT_EQ(python, std::stoll(row[2]) * 1000) << "Python misread " << row[0];
    std::int64_t ours = InstantOf(row[0]);
    // The counter rises only on a mismatch. The first ten are printed and the rest are just
    // counted for the final check.
    if (ours != python && ++failures <= 10)
      ADD_FAILURE() << row[0] << ": " << ours << " instead of " << python;
  }
  EXPECT_EQ(failures, 0);
}

// Compares ISO 8601 texts with and without seconds, with fractions of up to six digits, and with
// no zone, Z or a numeric offset. A text without a zone counts as UTC on both sides.
TEST(PxDatesPeer, ISO8601AgreesWithFromisoformat) {
  // The offset is appended without shifting the clock fields, so the text names t minus the
  // offset, and the expected value comes from parsing the text, not from t. The floor division
  // drops digits beyond the millisecond: a fraction of .9996 must read as 999 ms, not round up to
  // the next second.
  const std::string program = std::string(kPythonCommon) + R"(
EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
for i in range(10000):
    t = rnd.randint(LO, HI)
    micro = rnd.randint(0, 999999)
    digits = rnd.randint(0, 6)
    g = time.gmtime(t)
    text = '%04d-%02d-%02dT%02d:%02d' % (g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min)
    if digits > 0 or rnd.random() < 0.9:
        text += ':%02d' % g.tm_sec
        if digits > 0:
            text += '.' + ('%06d' % micro)[:digits]
    zone = rnd.choice(['', 'Z', 'offset', 'offset'])
    if zone == 'offset':
        minutes = rnd.randint(-14 * 4, 14 * 4) * 15
        zone = '%s%02d:%02d' % ('-' if minutes < 0 else '+', abs(minutes) // 60, abs(minutes) % 60)
    text += zone
    d = datetime.datetime.fromisoformat(text)
    if d.tzinfo is None:
        d = d.replace(tzinfo=datetime.timezone.utc)
    print('%s\t%d' % (text, (d - EPOCH) // datetime.timedelta(milliseconds=1)))
)";
  auto rows = RunPeer(program);
  ASSERT_EQ(rows.size(), 10000u);
  int failures = 0;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    // The program already prints milliseconds, so nothing is scaled here, unlike in the tests
    // whose programs print seconds.
    std::int64_t python = std::stoll(row[1]);
    std::int64_t ours = InstantOf(row[0]);
    if (ours != python && ++failures <= 10)
      ADD_FAILURE() << row[0] << ": " << ours << " instead of " << python;
  }
  EXPECT_EQ(failures, 0);
}

// Converts GMT texts to local time in three zones and compares the clock time with zoneinfo's,
// with extra weight on the moments when the offset changes.
TEST(PxDatesPeer, LocalTimeAgreesWithZoneinfo) {
  // Bisection keeps the old offset at a and a different one at b until they are one second apart,
  // so b is the first second of the new offset. The instants b - 1 and b then test both sides of
  // the change. Two changes within one weekly step that cancel out would go unnoticed.
  const std::string program = std::string(kPythonCommon) + R"(
import zoneinfo
def offset(zone, t):
    return datetime.datetime.fromtimestamp(t, zone).utcoffset()
for name in ['America/New_York', 'Australia/Sydney', 'Asia/Kolkata']:
    zone = zoneinfo.ZoneInfo(name)
    instants = [rnd.randint(LO, HI) for i in range(3000)]
    # Every change of offset, found by weekly steps and bisection, and the seconds around it.
    t = LO
    while t < HI:
        u = t + 7 * 86400
        if offset(zone, t) != offset(zone, u):
            a, b = t, u
            while b - a > 1:
                m = (a + b) // 2
                if offset(zone, a) == offset(zone, m): a = m
                else: b = m
            instants += [b - 3600, b - 1, b, b + 1, b + 3600]
        t = u
    for t in instants:
        local = datetime.datetime.fromtimestamp(t, zone)
        print('%s\t%s\t%s' % (name, email.utils.formatdate(t, usegmt=True),
                              local.strftime('%Y-%m-%d %H:%M:%S')))
)";
  auto rows = RunPeer(program);
  // The random instants alone give 3 times 3000 rows, so more than 9000 means that at least one
  // offset change was found as well.
  ASSERT_GT(rows.size(), 9000u);
  // Holds pointers into rows, which must stay alive and unmodified while the groups are in use.
  std::map<std::string, std::vector<const std::vector<std::string>*>> byZone;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    byZone[row[0]].push_back(&row);
  }
  ASSERT_EQ(byZone.size(), 3u);
  int failures = 0;
  for (const auto& [zone, zoneRows] : byZone) {
    // The guard lives for one pass of the outer loop, so all rows of a zone are converted under a
    // single setting.
    PxDatesTest::TzGuard tz(zone.c_str());
    for (const auto* row : zoneRows) {
      std::string ours = FormatDateTime("yyyy-mm-dd hh:nn:ss", GMTToLocalDateTime((*row)[1]));
      if (ours != (*row)[2] && ++failures <= 10)
        ADD_FAILURE() << zone << " " << (*row)[1] << ": " << ours << " instead of " << (*row)[2];
    }
  }
  EXPECT_EQ(failures, 0);
}

// Reads fixed cookie date forms and random ones. The program exits with an error if http2time
// cannot read a fixed form, which RunPeer reports. Two-digit years are kept only when http2time
// returns the original instant, since its window moves with the current year.
TEST(PxDatesPeer, CookieDatesAgreeWithHttp2time) {
  const std::string program = std::string(kPythonCommon) + R"(
import http.cookiejar
texts = ['Wed, 09 Jun 2021 10:18:14 GMT', 'Wed, 09-Jun-2021 10:18:14 GMT',
         'Wednesday, 09-Jun-21 10:18:14 GMT', '09-Jun-21 10:18:14', '09 Jun 2021 10:18:14 GMT',
         'Thu, 01 Jan 1970 00:00:00 GMT', 'Tue, 19 Jan 2038 03:14:08 GMT',
         'Fri, 31 Dec 9999 23:59:59 GMT']
for text in texts:
    if http.cookiejar.http2time(text) is None:
        raise SystemExit('http2time cannot read ' + text)
for i in range(3000):
    t = rnd.randint(LO, HI)
    g = time.gmtime(t)
    texts.append(email.utils.formatdate(t, usegmt=True))
    texts.append('%s, %02d-%s-%d %02d:%02d:%02d GMT' % (DAYS[g.tm_wday], g.tm_mday,
                 MONTHS[g.tm_mon - 1], g.tm_year, g.tm_hour, g.tm_min, g.tm_sec))
    # Two-digit years where RFC 6265's window (1970-2069) and http2time's window around the
    # current year agree.
    two = ('%s, %02d-%s-%02d %02d:%02d:%02d GMT' % (LONGDAYS[g.tm_wday], g.tm_mday,
           MONTHS[g.tm_mon - 1], g.tm_year % 100, g.tm_hour, g.tm_min, g.tm_sec))
    if 1970 <= g.tm_year <= 2069 and http.cookiejar.http2time(two) == t:
        texts.append(two)
for text in texts:
    print('%s\t%d' % (text, http.cookiejar.http2time(text)))
)";
  auto rows = RunPeer(program);
  // The 8 fixed texts and two forms of 3000 instants give 6008 rows; the number of two-digit texts
  // varies, so only a lower bound is checked.
  ASSERT_GT(rows.size(), 6000u);
  // The cookie reader returns local time while UnixMSecs takes its argument as UTC. Under the UTC
  // zone the two agree; in another zone each result would be off by that zone's offset.
  PxDatesTest::TzGuard tz("UTC");
  int failures = 0;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    std::int64_t python = std::stoll(row[1]) * 1000;
    std::int64_t ours = PxDatesTest::UnixMSecs(CookieStrToLocalDateTime(row[0]));
    if (ours != python && ++failures <= 10)
      ADD_FAILURE() << row[0] << ": " << ours << " instead of " << python;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace Praxo
