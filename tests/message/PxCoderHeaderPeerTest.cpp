// Encoded words and addresses against independent readers: Python's email package
// (/usr/bin/python3), Perl's Encode (MIME-Header) and iconv.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "PxTestProcess.h"
#include "Protocols/message/PxCoderHeader.h"
#include "Protocols/message/PxEMailAddress.h"
#include "Protocols/message/PxHeaderCoder2022JP.h"

using namespace Praxo;

namespace {

std::string Hex(std::string_view text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every input line is a header in hexadecimal; every output line its decoded text.
constexpr const char* PythonDecode = R"(
import sys
from email.header import decode_header, make_header
for line in sys.stdin.read().split():
    print(str(make_header(decode_header(bytes.fromhex(line).decode('ascii')))).encode('utf-8').hex())
)";
constexpr const char* PerlDecode =
    "use Encode; binmode STDOUT; while (<STDIN>) { chomp; my $h = pack('H*', $_); "
    "print unpack('H*', encode('UTF-8', decode('MIME-Header', $h))), \"\\n\"; }";

std::vector<std::string> Texts() {
  std::string e40, emoji, cyrillic, japanese;
  for (int i = 0; i < 40; ++i) e40 += "\xC3\xA9";
  for (int i = 0; i < 30; ++i) emoji += "\xF0\x9F\x98\x80";
  for (int i = 0; i < 12; ++i) cyrillic += "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 ";
  for (int i = 0; i < 20; ++i) japanese += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
  return {"Caf\xC3\xA9 au lait",
          e40,
          "Re: " + e40 + " and more plain words",
          emoji,
          "Subject " + cyrillic + "end",
          japanese,
          "\xE4\xBC\x9A\xE8\xAD\xB0 2026 \xE3\x81\xAE\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B"};
}

TEST(CoderHeaderPeer, PythonAndPerlDecodeWhatEncodeHeaderWrites) {
  struct Case {
    std::string Text, Encoded;
  };
  std::vector<Case> cases;
  for (const std::string& text : Texts()) {
    for (char letter : {'Q', 'B'}) {
      for (const char* charSet : {"UTF-8", "utf-8"}) {
        cases.push_back({text, PxCoderHeader::EncodeHeader(text, "", letter, charSet)});
      }
    }
  }
  // Japanese in its own mail charset as well.
  for (char letter : {'Q', 'B'})
    cases.push_back({Texts()[5], PxCoderHeader::EncodeHeader(Texts()[5], "", letter, "ISO-2022-JP")});
  cases.push_back({Texts()[4], PxCoderHeader::EncodeHeader(Texts()[4], "", 'B', "KOI8-R")});

  std::string input;
  for (const auto& c : cases) input += Hex(c.Encoded) + "\n";
  const auto python = PxTest::RunPython(PythonDecode, {}, input);
  ASSERT_EQ(python.ExitCode, 0) << python.Err;
  const auto perl = PxTest::RunProcess({"perl", "-e", PerlDecode}, input);
  ASSERT_EQ(perl.ExitCode, 0) << perl.Err;
  const auto pythonLines = Lines(python.Out), perlLines = Lines(perl.Out);
  ASSERT_EQ(pythonLines.size(), cases.size());
  ASSERT_EQ(perlLines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Encoded);
    EXPECT_EQ(Unhex(pythonLines[i]), cases[i].Text);
    EXPECT_EQ(Unhex(perlLines[i]), cases[i].Text);
    EXPECT_EQ(PxCoderHeader::DecodeHeader(cases[i].Encoded), cases[i].Text);
  }
}

// Half-width katakana go out as their full-width forms, voiced marks joined, as iconv reads
// them; Python's normalisation (NFKC) of the Shift-JIS text gives the same characters.
TEST(CoderHeaderPeer, ISO2022JPKanaAsIconvReadsThem) {
  // テスト ガギ パピ ヴ ー。「」 in half-width Shift-JIS, with ASCII between.
  const std::vector<int> sjis = {0xC3, 0xBD, 0xC4, ' ', 0xB6, 0xDE, 0xB7, 0xDE, ' ', 0xCA, 0xDF,
                                 0xCB, 0xDF, ' ', 0xB3, 0xDE, ' ', 0xB0, 0xA1, 0xA2, 0xA3, 'x'};
  TPxBytes bytes;
  for (int b : sjis) bytes.push_back(std::uint8_t(b));
  const TPxBytes jis = TPxHeaderCoder2022JP::Encode(
      "ISO-2022-JP", PraxoTextEncoding_8Bit()->GetString(bytes));
  const auto iconv = PxTest::RunProcess({"iconv", "-f", "ISO-2022-JP", "-t", "UTF-8"},
                                        std::string(jis.begin(), jis.end()));
  ASSERT_EQ(iconv.ExitCode, 0) << iconv.Err;
  const auto python = PxTest::RunPython(
      "import sys, unicodedata\n"
      "b = bytes.fromhex(sys.argv[1]).decode('shift_jis')\n"
      "sys.stdout.write(unicodedata.normalize('NFKC', b))\n",
      {Hex(std::string(bytes.begin(), bytes.end()))});
  ASSERT_EQ(python.ExitCode, 0) << python.Err;
  EXPECT_EQ(iconv.Out, python.Out);
  EXPECT_EQ(iconv.Out,
            "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 \xE3\x82\xAC\xE3\x82\xAE "
            "\xE3\x83\x91\xE3\x83\x94 \xE3\x83\xB4 \xE3\x83\xBC\xE3\x80\x82\xE3\x80\x8C"
            "\xE3\x80\x8Dx");
}

// Each input line is a header value in hexadecimal; each output line the (name, address) pairs
// of getaddresses, each in hexadecimal, separated by tabs.
constexpr const char* PythonAddresses = R"(
import sys
from email.utils import getaddresses
for line in sys.stdin.read().split('\n'):
    if not line: continue
    pairs = getaddresses([bytes.fromhex(line).decode('utf-8')])
    print('\t'.join(n.encode().hex() + ',' + a.encode().hex() for n, a in pairs if n or a) or '-')
)";

TEST(CoderHeaderPeer, AddressListsAsPythonReadsThem) {
  // Values where the two parsers' rules agree.
  const char* values[] = {
      "john@example.com",
      "John Smith <john@example.com>",
      "\"Smith, John\" <john@example.com>",
      "<john@example.com>",
      "a@example.com, b@example.com, c@example.com",
      "Ann <a@example.com>, \"Lee, B\" <b@example.com>, c@example.com",
      "friends: a@example.com, Bea <b@example.com>;",
      "a@example.com,, b@example.com",
      "\"J. R. Smith\" <jr@example.com>",
      "first.last@sub.example.com",
      "Andr\xC3\xA9 <andre@example.com>",
      "<\"john smith\"@example.com>",
  };
  // Intended differences, left out above:
  // - "undisclosed-recipients:;": Python gives one empty pair, the list here has no item.
  // - "\"a \\\"b\\\"\" <x@example.com>": the name keeps its escapes here (quoted text runs to
  //   the last quote); Python removes them.
  // - "john@example.com (John Smith)": Python takes the comment as the name; comments are
  //   dropped here.
  std::string input;
  for (const char* v : values) input += Hex(v) + "\n";
  const auto python = PxTest::RunPython(PythonAddresses, {}, input);
  ASSERT_EQ(python.ExitCode, 0) << python.Err;
  const auto lines = Lines(python.Out);
  ASSERT_EQ(lines.size(), std::size(values));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(values[i]);
    TPxEMailAddressList list;
    list.SetEMailAddresses(values[i]);
    std::string ours;
    for (int k = 0; k < list.Count(); ++k) {
      if (k) ours += '\t';
      const std::string name = list.Items(k)->Name();
      std::string address = list.Items(k)->Address();
      // Python keeps the quotes of a quoted local part.
      if (address.find(' ') != std::string::npos) {
        const auto at = address.rfind('@');
        address = "\"" + address.substr(0, at) + "\"" + address.substr(at);
      }
      ours += Hex(name) + "," + Hex(address);
    }
    EXPECT_EQ(ours, lines[i]);
  }
}

// Each input line is a header value in hexadecimal; each output line the pairs of getaddresses,
// a "|", and the pairs of the header registry (policy default), each pair "name,address" in
// hexadecimal, pairs separated by tabs.
constexpr const char* PythonBothReaders = R"(
import sys, email, email.policy
from email.utils import getaddresses
def joined(pairs):
    return '\t'.join(n.encode().hex() + ',' + a.encode().hex() for n, a in pairs if n or a)
for line in sys.stdin.read().split('\n'):
    if not line: continue
    value = bytes.fromhex(line)
    utils = getaddresses([value.decode('utf-8')])
    msg = email.message_from_bytes(b'To: ' + value + b'\r\n\r\n', policy=email.policy.default)
    registry = [(a.display_name, a.addr_spec) for a in msg['to'].addresses]
    print(joined(utils) + '|' + joined(registry))
)";

std::string OurPairs(std::string_view value) {
  TPxEMailAddressList list;
  list.SetEMailAddresses(value);
  std::string ours;
  for (int k = 0; k < list.Count(); ++k) {
    if (k) ours += '\t';
    ours += Hex(list.Items(k)->Name()) + "," + Hex(list.Items(k)->Address());
  }
  return ours;
}

// Mailboxes whose brackets are unbalanced or blank-padded, or that carry an obsolete route:
// both of Python's readers agree on the address, and so does the list. Text that holds two
// addresses in angle brackets is no mailbox: getaddresses refuses it, and so does the list.
TEST(CoderHeaderPeer, MalformedMailboxesAsBothPythonReadersReadThem) {
  const char* agreed[] = {
      "Name <a@example.com",
      "<@relay.example:a@example.com>",
      "Name <@relay.example:a@example.com>",
      "Name < a@example.com >",
      "Ann <a@example.com, b@example.com",
      "A <a@x.example>, <@r:b@y.example>",
      "g: <@r:b@y.example>;",
  };
  const char* refused[] = {
      "Name <a@example.com> <b@example.com>",
      "<a@x.example> <b@x.example>",
  };
  std::string input;
  for (const char* v : agreed) input += Hex(v) + "\n";
  for (const char* v : refused) input += Hex(v) + "\n";
  const auto python = PxTest::RunPython(PythonBothReaders, {}, input);
  ASSERT_EQ(python.ExitCode, 0) << python.Err;
  const auto lines = Lines(python.Out);
  ASSERT_EQ(lines.size(), std::size(agreed) + std::size(refused));
  for (std::size_t i = 0; i < std::size(agreed); ++i) {
    SCOPED_TRACE(agreed[i]);
    const auto bar = lines[i].find('|');
    ASSERT_NE(bar, std::string::npos);
    ASSERT_EQ(lines[i].substr(0, bar), lines[i].substr(bar + 1));  // the readers agree
    EXPECT_EQ(OurPairs(agreed[i]), lines[i].substr(0, bar));
  }
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE(refused[i]);
    EXPECT_EQ(lines[std::size(agreed) + i].substr(0, 1), "|");  // getaddresses gives nothing
    EXPECT_EQ(OurPairs(refused[i]), "");
  }
}

// formataddr of ASCII names and addresses, as Text writes them.
TEST(CoderHeaderPeer, MailboxTextAsPythonFormatsIt) {
  const std::pair<const char*, const char*> items[] = {
      {"", "john@example.com"},
      {"John Smith", "john@example.com"},
      {"Smith, John", "john@example.com"},
      {"J. Smith", "j@example.com"},
      {"Ann \"A\" Lee", "ann@example.com"},
      {"back\\slash", "b@example.com"},
      {"O'Brien", "ob@example.com"},
  };
  std::string script = "from email.utils import formataddr\n";
  for (const auto& [name, address] : items)
    script += "print(formataddr((bytes.fromhex('" + Hex(name) + "').decode(), '" + address +
              "')))\n";
  const auto python = PxTest::RunPython(script);
  ASSERT_EQ(python.ExitCode, 0) << python.Err;
  const auto lines = Lines(python.Out);
  ASSERT_EQ(lines.size(), std::size(items));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    TPxEMailAddressItem item;
    item.SetName(items[i].first);
    item.SetAddress(items[i].second);
    EXPECT_EQ(item.Text(), lines[i]);
  }
}

}  // namespace
