// Reading the header fields of real messages: Python's e-mail test messages and the enmime test
// messages, where Debian installs them, compared with Python's email package on the subject, the
// From and To pairs, the date, the content type and the charset.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Protocols/message/PxMessage.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "PxTestEnv.h"
#include "PxTestProcess.h"
#include "rtl/PxConvert.h"
#include "rtl/PxDateTime.h"

using namespace Praxo;

namespace {

const char* const PythonCorpus = "/usr/lib/python3.11/test/test_email/data";
const char* const EnmimeCorpus = "/usr/share/gocode/src/github.com/jhillyerd/enmime/testdata";

// Python's reading of each file, one line of tab-separated fields: name, subject, From pairs,
// To pairs, date (Unix seconds), content type, charset.
const char* const PythonFields = R"(
import email, email.policy, os, sys
def esc(s):
    return s.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n').replace('\r', '\\r')
def pairs(msg, name):
    try:
        v = msg[name]
        return '' if v is None else ' | '.join(
            a.display_name + ' <' + a.addr_spec + '>' for a in v.addresses)
    except Exception as e:
        return 'error ' + type(e).__name__
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    try:
        subject = str(msg['subject'] or '')
    except Exception as e:
        subject = 'error ' + type(e).__name__
    try:
        d = msg['date']
        dt = None if d is None else d.datetime
        if dt is not None and dt.tzinfo is None:  # "-0000": UTC, with the zone unknown
            import datetime
            dt = dt.replace(tzinfo=datetime.timezone.utc)
        date = '' if dt is None else str(int(dt.timestamp()))
    except Exception as e:
        date = 'error ' + type(e).__name__
    print('\t'.join([os.path.basename(os.path.dirname(path)) + '/' + os.path.basename(path),
                     esc(subject), esc(pairs(msg, 'from')), esc(pairs(msg, 'to')), date,
                     msg.get_content_type(), msg.get_content_charset() or '']))
)";

const char* const FieldNames[] = {"subject", "from", "to", "date", "content type", "charset"};

std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::vector<std::string> Split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

// The header block as the message client reads it: lines up to the first empty one, each
// ending in LF with a CR before it dropped, appended unchanged (continuation lines too).
void FillHeaders(TPxMessage& message, const std::string& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t end = data.find('\n', at);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    message.AddHeader(line);
  }
}

std::string Pairs(const TPxEMailAddressList& list) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) out += " | ";
    out += list.Items(i)->Name() + " <" + list.Items(i)->Address() + ">";
  }
  return out;
}

// Our reading of the file, in the fields Python prints.
std::vector<std::string> OurFields(const std::string& path) {
  TPxMessage message;
  FillHeaders(message, PxTest::ReadFile(path));
  message.ProcessHeaders();
  const std::string date =
      message.Date() == 0 ? std::string() : std::to_string(DateTimeToUnix(message.Date(), true));
  return {Escape(message.Subject()),
          Escape(Pairs(message.FromList())),
          Escape(Pairs(message.Recipients())),
          date,
          LowerCase(PxGlobalProtocols::ExtractHeaderItem(message.ContentType())),
          LowerCase(message.CharSet())};
}

// Whether the two address lists differ only in names that the message writes as comments
// ("(Name)") where Python has none.
bool CommentNamesOnly(const std::string& ours, const std::string& theirs, const std::string& file) {
  const std::vector<std::string> a = Split(ours, '|'), b = Split(theirs, '|');
  if (a.size() != b.size()) return false;
  const std::string raw = PxTest::ReadFile(file);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string x = Trim(a[i]), y = Trim(b[i]);
    if (x == y) continue;
    const std::size_t bracket = x.rfind(" <");
    if (!y.starts_with("<") || bracket == std::string::npos || x.substr(bracket + 1) != y ||
        raw.find("(" + x.substr(0, bracket) + ")") == std::string::npos)
      return false;
  }
  return true;
}

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator(PythonCorpus)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("msg_", 0) == 0 && entry.path().extension() == ".txt")
      files.push_back(entry.path().string());
  }
  for (const auto& entry : fs::recursive_directory_iterator(EnmimeCorpus))
    if (entry.is_regular_file() && entry.path().extension() == ".raw")
      files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(MessageProcessHeadersPeer, CorporaAgreeWithPythonsEmail) {
  // Dates are compared in UTC seconds; the locale plays no part in reading.
  PxTest::ScopedTimeZone zone("UTC");
  PxTest::ScopedEnv locale("LC_ALL", "C");
  const std::vector<std::string> files = CorpusFiles();
  std::size_t pythonCount = 0;
  for (const std::string& file : files) pythonCount += file.find(PythonCorpus) == 0;
  ASSERT_EQ(pythonCount, 47u) << "Python's e-mail test messages (libpython3.11-testsuite)";
  ASSERT_EQ(files.size() - pythonCount, 79u) << "enmime's test messages";

  const auto python = PxTest::RunPython(PythonFields, files);
  ASSERT_EQ(python.ExitCode, 0) << python.Err;
  std::map<std::string, std::vector<std::string>> theirs;
  for (const std::string& line : Split(python.Out, '\n')) {
    if (line.empty()) continue;
    std::vector<std::string> fields = Split(line, '\t');
    ASSERT_EQ(fields.size(), 7u) << line;
    theirs[fields[0]] = std::vector<std::string>(fields.begin() + 1, fields.end());
  }
  ASSERT_EQ(theirs.size(), files.size());

  // Where our reading differs from Python's on purpose, file by file.
  const std::map<std::pair<std::string, std::string>, std::string> intended = {
      {{"data/msg_14.txt", "content type"},
       "\"text\" without a subtype is kept as the message names it; Python puts text/plain in "
       "place of a type it finds invalid"},
      {{"parts/barren-content-type.raw", "content type"},
       "\"Content-Type: ;\" is kept as the message gives it (no type); Python puts text/plain in "
       "place of it"},
      {{"data/msg_27.txt", "subject"},
       "the header list joins a continuation line to its header with one blank; Python keeps "
       "the tab that begins it"},
      {{"data/msg_43.txt", "from"},
       "\"<>\" is the null address and reads as an empty address; Python keeps \"<>\" as the "
       "address"},
      {{"mail/malformed-multiple-address-header-values.raw", "from"},
       "two mailboxes without a comma between them: the tolerant address parser reads on and "
       "makes one item of both; Python keeps the first"},
      {{"mail/qp-utf8-header-recursed.raw", "from"},
       "Python raises on this From value; the tolerant address parser reads it"},
      {{"parts/missing-closing-param-quote.raw", "charset"},
       "a quoted charset whose closing quote is missing is no charset (the text type then takes "
       "us-ascii); Python takes the rest of the line as the charset"},
  };
  std::set<std::pair<std::string, std::string>> seen;
  for (const std::string& file : files) {
    const std::filesystem::path path(file);
    const std::string key = path.parent_path().filename().string() + "/" + path.filename().string();
    const std::vector<std::string> ours = OurFields(file);
    const std::vector<std::string>& expected = theirs[key];
    for (std::size_t field = 0; field < ours.size(); ++field) {
      if (ours[field] == expected[field]) continue;
      // A text type that names no charset is us-ascii (RFC 2045 section 5.2), and so is a
      // message without Content-Type; Python reports no charset for both.
      if (FieldNames[field] == std::string("charset") && expected[field].empty() &&
          ours[field] == "us-ascii" && ours[4].rfind("text", 0) == 0)
        continue;
      // A mailbox in the old form "address (Name)" takes the comment as its display name;
      // Python's header registry drops it.
      if ((field == 1 || field == 2) && CommentNamesOnly(ours[field], expected[field], file))
        continue;
      const auto difference = intended.find({key, FieldNames[field]});
      if (difference != intended.end()) {
        seen.insert(difference->first);
        continue;
      }
      ADD_FAILURE() << key << " " << FieldNames[field] << ": ours \"" << ours[field]
                    << "\", Python's \"" << expected[field] << "\"";
    }
  }
  for (const auto& [where, reason] : intended)
    EXPECT_TRUE(seen.count(where)) << where.first << " " << where.second
                                   << " agrees now; the listed difference is gone: " << reason;
}

}  // namespace
