// Headers written by the header list, read back by an independent reader: Python's email
// package (/usr/bin/python3).
#include "Protocols/support/PxHeaderList.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PxTestProcess.h"

namespace Praxo {
namespace {

// Reads every message file named on the command line; for each one prints the number of
// headers and defects, then for every query line "header<TAB>param" of the file beside it one
// line: the parameter value in hexadecimal UTF-8, or "-" when Python finds none. A query with an
// empty param asks for the header's value, unfolded by RFC 5322 (CR LF before a blank removed).
constexpr const char* ReadParams = R"(
import email, re, sys
for path in sys.argv[1:]:
    with open(path, 'rb') as f:
        msg = email.message_from_bytes(f.read())
    print('headers %d defects %d' % (len(msg.keys()), len(msg.defects)))
    with open(path + '.q', encoding='utf-8') as f:
        for line in f.read().splitlines():
            header, param = line.split('\t')
            if param:
                value = msg.get_param(param, header=header)
            else:
                value = msg.get(header)
                if value is not None:
                    value = re.sub(r'\r?\n(?=[ \t])', '', value)
            print('-' if value is None else value.encode('utf-8').hex())
)";

std::string Hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

struct TCase {
  TPxHeaderList Headers{TPxHeaderQuotingType::QuoteRFC822};
  std::vector<std::pair<std::string, std::string>> Queries;  // header, param
  std::vector<std::string> Expected;                         // in hexadecimal
};

// Runs Python over the cases and compares every answer.
void CheckWithPython(std::vector<TCase>& cases) {
  PxTest::TempDir dir;
  std::vector<std::string> args;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string path = dir.File("case" + std::to_string(i) + ".eml");
    PxTest::WriteFile(path, cases[i].Headers.Text() + "\r\nbody\r\n");
    std::string queries;
    for (const auto& [header, param] : cases[i].Queries) queries += header + "\t" + param + "\n";
    PxTest::WriteFile(path + ".q", queries);
    args.push_back(path);
  }
  PxTest::ProcessResult r = PxTest::RunPython(ReadParams, args);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  std::istringstream out(r.Out);
  std::string line;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    ASSERT_TRUE(std::getline(out, line));
    int headers = 0;
    for (int j = 0; j < c.Headers.Count(); ++j)
      if (c.Headers[j][0] != ' ' && c.Headers[j][0] != '\t') ++headers;
    EXPECT_EQ(line, "headers " + std::to_string(headers) + " defects 0") << c.Headers.Text();
    for (std::size_t q = 0; q < c.Queries.size(); ++q) {
      ASSERT_TRUE(std::getline(out, line));
      EXPECT_EQ(line, c.Expected[q]) << c.Queries[q].first << " " << c.Queries[q].second << "\n"
                                     << c.Headers.Text();
    }
  }
}

TEST(PxHeaderListPeer, PythonReadsTheParametersTheListWrites) {
  const char* contentTypes[] = {"text/plain", "text/html",
                                "text/csv",   "application/octet-stream",
                                "image/png",  "application/pdf"};
  const char* dispositions[] = {"attachment", "inline"};
  const char* names[] = {"charset", "name", "boundary", "format", "filename", "size", "x-note"};
  const char* values[] = {
      "utf-8",
      "ISO-8859-1",
      "----=_NextPart_000_0012_01D2.3C4F",
      "=_abc",
      "simple",
      "with space",
      "semi;colon",
      "quote\"inside",
      "back\\slash",
      "a/b",
      "(paren)",
      "[bracket]",
      "why?",
      "x@example.com",
      "comma,value",
      "colon:value",
      "tab\tinside",
      "report.final.pdf",
      "Wed, 12 Feb 1997 16:29:51 -0500",
      "a rather long file name with many words that will not fit on one line at all.txt",
      "it's",
      "1234",
      "<angle>",
      "curly{brace}",
  };
  std::mt19937 random(5);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  std::vector<TCase> cases(50);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    TCase& c = cases[i];
    bool disposition = i % 2 == 1;
    std::string header = disposition ? "Content-Disposition" : "Content-Type";
    c.Headers.AddValue("From", "a@example.com");
    c.Headers.SetValue(header, disposition ? dispositions[pick(2)] : contentTypes[pick(6)]);
    std::vector<std::string> used;
    for (int p = 0, count = 1 + pick(4); p < count; ++p) {
      std::string name = names[pick(7)];
      bool again = false;
      for (const auto& u : used) again |= u == name;
      if (again) continue;
      used.push_back(name);
      // Every value of the pool turns up at least once.
      std::string value =
          p == 0 ? values[i % std::size(values)] : values[pick(int(std::size(values)))];
      c.Headers.SetParam(header, name, value);
      c.Queries.push_back({header, name});
      c.Expected.push_back(Hex(value));
    }
    c.Headers.AddValue("Subject", "case " + std::to_string(i));
  }
  CheckWithPython(cases);
}

TEST(PxHeaderListPeer, PythonUnfoldsWhatTheListFolded) {
  std::mt19937 random(11);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  auto word = [&] {
    std::string w;
    for (int i = pick(1, pick(0, 6) == 0 ? 60 : 9); i > 0; --i) w += char('a' + pick(0, 25));
    return w;
  };
  std::vector<TCase> cases(40);
  for (TCase& c : cases) {
    // An unstructured value with single blanks: RFC 5322 unfolding gives it back exactly.
    std::string subject = word();
    for (int i = pick(5, 60); i > 0; --i) subject += " " + word();
    c.Headers.AddValue("Subject", subject);
    c.Queries.push_back({"Subject", ""});
    c.Expected.push_back(Hex(subject));
    // A long Content-Type: folded between its parameters where a break falls outside quotes.
    c.Headers.SetValue("Content-Type", "text/plain");
    std::string boundary = "=_" + word(), note = word() + " " + word();
    c.Headers.SetParam("Content-Type", "boundary", boundary);
    c.Headers.SetParam("Content-Type", "x-long-parameter-name", note);
    c.Headers.SetParam("Content-Type", "charset", "utf-8");
    for (const auto& [param, value] : {std::pair<std::string, std::string>{"boundary", boundary},
                                       {"x-long-parameter-name", note},
                                       {"charset", "utf-8"}}) {
      c.Queries.push_back({"Content-Type", param});
      c.Expected.push_back(Hex(value));
    }
  }
  bool folded = false;
  for (const TCase& c : cases) folded |= c.Headers.Count() > 2;
  ASSERT_TRUE(folded);
  CheckWithPython(cases);
}

}  // namespace
}  // namespace Praxo
