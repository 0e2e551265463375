#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/support/PxHeaderList.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace Praxo {
namespace {

using Q = TPxHeaderQuotingType;

std::vector<std::string> Lines(const TStrings& list) {
  return {list.begin(), list.end()};
}

TPxHeaderList ListOf(std::initializer_list<std::string_view> lines, Q type = Q::QuoteRFC822) {
  TPxHeaderList list(type);
  for (auto line : lines) list.Add(line);
  return list;
}

TEST(PxHeaderList, ReadingNamesAndValues) {
  TPxHeaderList list =
      ListOf({"Subject:hello", "Odd : spaced", "X: a", " b", "\tc", "Note: x", " Key: folded"});
  EXPECT_EQ(list.GetValue("subject"), "hello");
  EXPECT_EQ(list.IndexOfName("Odd"), -1);  // the name is "Odd " with its blank
  EXPECT_EQ(list.GetValue("Odd "), "spaced");
  EXPECT_EQ(list.GetValue("x"), "a b c");
  EXPECT_EQ(list.IndexOfName(" Key"), 6);  // continuation lines are tested too
  TPxHeaderList bare = ListOf({"A: 1", "no separator here "});
  EXPECT_EQ(bare.GetName(1), "");
  EXPECT_EQ(bare.GetValue(""), "no separator here");
  EXPECT_EQ(list.GetValue("Missing"), "");
  list.SetUnfoldLines(false);
  EXPECT_EQ(list.GetValue("X"), "a");

  TStringList values;
  TPxHeaderList received = ListOf({"Received: one", " more", "Other: x", "received: two"});
  received.Extract("RECEIVED", &values);
  EXPECT_EQ(Lines(values), (std::vector<std::string>{"one more", "two"}));
  received.Extract("Received", nullptr);  // no destination: nothing happens

  TStringList std;
  std.Add("kept");
  received.ConvertToStdValues(std);
  EXPECT_EQ(Lines(std),
            (std::vector<std::string>{"kept", "Received=one more", "Other=x", "received=two"}));
}

TEST(PxHeaderList, WritingReplacesInPlaceAndDeletes) {
  TPxHeaderList list = ListOf({"A: 1", "X: old", " continued", " more", "B: 2"});
  list.SetValue("x", "new");
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"A: 1", "x: new", "B: 2"}));
  list.SetValue("C", "3");
  EXPECT_EQ(list[3], "C: 3");
  list.SetValue("Missing", "");
  EXPECT_EQ(list.Count(), 4);
  list.SetValue("a", "");
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"x: new", "B: 2", "C: 3"}));

  TPxHeaderList unfolded = ListOf({"X: old", " continued", "B: 2"});
  unfolded.SetFoldLines(false);
  unfolded.SetValue("X", "new");
  EXPECT_EQ(Lines(unfolded), (std::vector<std::string>{"X: new", " continued", "B: 2"}));
  EXPECT_EQ(unfolded.GetValue("X"), "new continued");
  TPxHeaderList deleting = ListOf({"X: old", " continued", "B: 2"});
  deleting.SetValue("X", "");
  EXPECT_EQ(Lines(deleting), (std::vector<std::string>{"B: 2"}));

  list.AddValue("x", "second");
  list.AddValue("", "v");
  list.AddValue("Y", "");
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"x: new", "B: 2", "C: 3", "x: second"}));
}

TEST(PxHeaderList, FoldsAtTheColumn) {
  TPxHeaderList list(Q::QuoteRFC822);
  std::string words;
  while (words.size() < 200) words += "word" + std::to_string(words.size() % 10) + " ";
  words.pop_back();
  list.AddValue("Subject", words);
  ASSERT_GT(list.Count(), 2);
  for (int i = 0; i < list.Count(); ++i) {
    EXPECT_LE(list[i].size(), 78u) << list[i];
    if (i > 0) {
      EXPECT_EQ(list[i].substr(0, 1), " ");
      EXPECT_NE(list[i][1], ' ');
    }
  }
  EXPECT_EQ(list.GetValue("Subject"), words);

  TPxHeaderList solid(Q::QuoteRFC822);
  std::string token(200, 'x');
  solid.AddValue("Message-ID", token);
  EXPECT_EQ(Lines(solid), (std::vector<std::string>{"Message-ID:", " " + token}));

  // Nothing inside double quotes is a break point.
  TPxHeaderList quoted(Q::QuoteRFC822);
  std::string name = "\"" + std::string(40, 'a') + " " + std::string(40, 'b') + "\"";
  quoted.AddValue("To", name + " <a@example.com>");
  EXPECT_EQ(quoted[0], "To: " + name);
  EXPECT_EQ(quoted[1], " <a@example.com>");

  // An escaped quote inside a quoted string does not end it: the commas of the next quoted
  // string are no break points either (a break after one would add a blank to the value).
  TPxHeaderList escaped(Q::QuoteMIME);
  std::string items;
  for (int i = 0; i < 20; ++i) items += "v" + std::to_string(i) + ",";
  std::string escapedValue = "text/plain; a=\"say \\\"x\"; b=\"" + items + "\"";
  escaped.AddValue("Content-Type", escapedValue);
  EXPECT_EQ(escaped.GetValue("Content-Type"), escapedValue) << escaped.Text();
  EXPECT_EQ(escaped.GetParam("Content-Type", "b"), items);

  // A comma with a blank after it: the continuation begins with two blanks.
  TPxHeaderList commas(Q::QuoteRFC822);
  std::string first(73, 'a');  // the comma falls on the column
  commas.AddValue("To", first + ", b@example.com");
  EXPECT_EQ(Lines(commas), (std::vector<std::string>{"To: " + first + ",", "  b@example.com"}));

  // With one character left after the column passes, no break is made.
  TPxHeaderList last(Q::QuoteRFC822);
  last.AddValue("S", std::string(74, 'a') + " b");
  EXPECT_EQ(Lines(last), (std::vector<std::string>{"S: " + std::string(74, 'a') + " b"}));
}

TEST(PxHeaderList, HTTPListsFoldOnlyAtExistingBreaks) {
  TPxHeaderList list(Q::QuoteHTTP);
  EXPECT_EQ(list.FoldLength(), 2147483647);
  std::string longValue;
  for (int i = 0; i < 60; ++i) longValue += "token" + std::to_string(i) + ", ";
  list.AddValue("Accept", longValue);
  EXPECT_EQ(list.Count(), 1);
  list.AddValue("X-Folded", "one\r\n two");
  EXPECT_EQ(list[1], "X-Folded: one");
  EXPECT_EQ(list[2], " two");
  EXPECT_EQ(list.GetValue("X-Folded"), "one two");
}

TEST(PxHeaderList, Parameters) {
  TPxHeaderList list =
      ListOf({"Content-Disposition: attachment; filename=a.b.txt", "X-Other: v; filename=a.b.txt"});
  EXPECT_EQ(list.GetParam("Content-Disposition", "FILENAME"), "a.b.txt");  // MIME specials
  EXPECT_EQ(list.GetParam("X-Other", "filename"), "a");                    // RFC 822 specials
  EXPECT_EQ(list.GetParam("Missing", "x"), "");

  TPxHeaderList mime = ListOf({"Content-Type: text/plain", "X-Other: v; p=a.b"}, Q::QuoteMIME);
  EXPECT_EQ(mime.GetParam("X-Other", "p"), "a");  // other headers of a MIME list: RFC 822
  mime.SetParam("Content-Type", "charset", "utf-8");
  EXPECT_EQ(mime.GetValue("Content-Type"), "text/plain; charset=utf-8");
  mime.SetParam("Content-Type", "name", "my file.txt");
  EXPECT_EQ(mime.GetParam("Content-Type", "name"), "my file.txt");
  mime.SetParam("Content-Type", "charset", "");
  EXPECT_EQ(mime.GetValue("Content-Type"), "text/plain; name=\"my file.txt\"");
  EXPECT_EQ(mime.GetAllParams("Content-Type"), "name=\"my file.txt\"");

  int before = mime.Count();
  mime.SetParam("Absent", "x", "1");
  EXPECT_EQ(mime.Count(), before);
  EXPECT_EQ(mime.IndexOfName("Absent"), -1);

  mime.SetAllParams("Content-Type", "boundary=\"b1\"");
  EXPECT_EQ(mime.GetValue("Content-Type"), "text/plain; boundary=\"b1\"");
  mime.SetAllParams("Content-Type", "");
  EXPECT_EQ(mime.GetValue("Content-Type"), "text/plain");
  mime.SetAllParams("Absent", "a=b");
  EXPECT_EQ(mime.IndexOfName("Absent"), -1);
  EXPECT_EQ(mime.GetAllParams("Content-Type"), "");
}

TEST(PxHeaderList, AssignAndAddStrings) {
  TStringList std;
  std.Add("Subject=hello");
  std.Add("Empty=");
  std.Add("To=a@b");
  TPxHeaderList list(Q::QuoteRFC822);
  list.AddStrings(std);  // name=value lines become headers
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Subject: hello", "To: a@b"}));

  TPxHeaderList other = ListOf({"Raw:  as  is", " cont"});
  list.AddStrings(other);  // header lines are appended as they are
  EXPECT_EQ(list[2], "Raw:  as  is");
  EXPECT_EQ(list[3], " cont");

  TStringList plain;
  plain.Add("kept");
  list.AssignTo(plain);
  EXPECT_EQ(Lines(plain),
            (std::vector<std::string>{"kept", "Subject=hello", "To=a@b", "Raw=as  is cont"}));
  TPxHeaderList copy(Q::QuoteRFC822);
  list.AssignTo(copy);
  EXPECT_EQ(Lines(copy), Lines(list));
  TPxHeaderList assigned(Q::QuoteRFC822);
  assigned.Add("Old: gone");
  assigned.Assign(list);  // a header list's lines come over as they are
  EXPECT_EQ(Lines(assigned), Lines(list));
  assigned.Assign(std);  // name=value lines become headers
  EXPECT_EQ(Lines(assigned), (std::vector<std::string>{"Subject: hello", "To: a@b"}));
}

TEST(PxHeaderList, ValuesNeverStartANewHeaderLine) {
  struct Case {
    const char* Value;
  } cases[] = {
      {"a\r\nBcc: victim@example.com"},
      {"a\nBcc: x"},
      {"a\rBcc: x"},
      {"a\r\n\r\nbody"},
      {"a\r\n \r\nBcc: x"},
      {"a\r\n"},
      {"a\r\n\tok\r\nBcc: x"},
  };
  for (const auto& c : cases) {
    for (bool fold : {true, false}) {
      TPxHeaderList list(Q::QuoteMIME);
      list.SetFoldLines(fold);
      list.SetValue("Subject", c.Value);
      list.AddValue("Comments", c.Value);
      list.AddValue("Content-Type", "text/plain");
      list.SetParam("Content-Type", "name", c.Value);
      list.SetAllParams("Comments", std::string("x=") + c.Value);
      std::string wire = list.Text();
      // Every line of the written block is a header line or a continuation, none is empty, and
      // no line begins a Bcc header.
      TStringList lines;
      lines.SetText(wire);
      for (const auto& line : lines) {
        EXPECT_FALSE(line.empty()) << c.Value;
        EXPECT_TRUE(line[0] == ' ' || line[0] == '\t' || line.find(':') != std::string::npos)
            << line;
        EXPECT_NE(line.rfind("Bcc", 0), 0u) << wire;
      }
      EXPECT_EQ(wire.find('\0'), std::string::npos);
      EXPECT_EQ(list.IndexOfName("Bcc"), -1) << wire;
    }
  }
  // A fold in a value is kept, NUL becomes a blank.
  TPxHeaderList list(Q::QuoteRFC822);
  list.SetValue("Subject", std::string("a\r\n b\0c", 7));
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Subject: a", " b c"}));
  // A name cannot carry a line break either.
  list.SetValue("X\r\nBcc", "v");
  EXPECT_EQ(list.IndexOfName("Bcc"), -1);
  EXPECT_EQ(list.GetValue("X  Bcc"), "v");
  // Lines added as lines stay as given: that is how received headers are kept.
  list.Add("Raw: a\r\nb");
  EXPECT_EQ(list[list.Count() - 1], "Raw: a\r\nb");
}

// A name holding a blank or a comma is never folded: the fold comes after the separator at the
// earliest, so the header keeps its name and is not merged into the header before it.
// A value folded into a great many lines is stored and replaced whole, with the headers around
// it kept (writing it and replacing it again must not cost the square of its line count).
TEST(PxHeaderList, ValueOfManyFoldedLinesIsStoredAndReplaced) {
  std::string value;
  for (int i = 0; i < 200000; ++i) value += "word" + std::to_string(i % 10) + ' ';
  value.pop_back();
  TPxHeaderList list = ListOf({"A: first", "Big: old", " old continuation", "Z: last"});
  list.SetValue("Big", value);
  EXPECT_GT(list.Count(), 10000);
  EXPECT_EQ(list[0], "A: first");
  EXPECT_EQ(list[list.Count() - 1], "Z: last");
  EXPECT_EQ(list.GetValue("Big"), value);
  list.SetValue("Big", "small");
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"A: first", "Big: small", "Z: last"}));
}

TEST(PxHeaderList, FoldingNeverCutsTheName) {
  struct Case {
    const char* Name;
    int FoldLength;
  } cases[] = {
      {"\x0b wb;arzorype", 14},  // a received name (vertical tab, blank) read back by the fuzzer
      {"X Long Name", 4},
      {"a,b,c", 2},
      {"Tab\tName", 3},
  };
  for (const auto& c : cases) {
    TPxHeaderList list(Q::QuoteMIME);
    list.SetFoldLength(c.FoldLength);
    list.AddValue("First", "one");
    list.AddValue(c.Name, "rlloy and more words");
    TPxHeaderList reread(Q::QuoteMIME);
    reread.SetText(list.Text());
    EXPECT_EQ(reread.GetValue("First"), "one") << c.Name;
    EXPECT_EQ(reread.GetValue(c.Name), "rlloy and more words") << list.Text();
    int at = reread.IndexOfName(c.Name);
    ASSERT_GE(at, 0) << list.Text();
    EXPECT_EQ(reread[at].rfind(std::string(c.Name) + ":", 0), 0u) << list.Text();
    // Setting the value in place folds the same way.
    list.SetValue(c.Name, "two words");
    EXPECT_EQ(list.GetValue(c.Name), "two words") << list.Text();
  }
}

// Folding as a property over generated values: every folded line fits FoldLength wherever the
// text offers a break in time, unfolding gives the value back.
TEST(PxHeaderList, FoldingPropertyOverGeneratedValues) {
  std::mt19937 random(20261226);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int round = 0; round < 2000; ++round) {
    int foldLength = pick(20, 100);
    // Words shorter than the room a continuation line has, joined by a blank or ", ".
    int maxWord = foldLength - 4;
    std::string value;
    int words = pick(1, 40);
    for (int w = 0; w < words; ++w) {
      if (w > 0) value += pick(0, 3) == 0 ? ", " : " ";
      int length = pick(1, pick(0, 5) == 0 ? maxWord : 8);
      for (int i = 0; i < length; ++i) value += char('a' + pick(0, 25));
    }
    std::string name = "X-" + std::string(std::size_t(pick(1, 10)), 'h');
    TPxHeaderList list(Q::QuoteRFC822);
    list.SetFoldLength(foldLength);
    list.AddValue(name, value);
    for (int i = 0; i < list.Count(); ++i) {
      bool lastLine = i == list.Count() - 1;
      // The one exception: a break is not made with only one character left.
      std::size_t allowed = std::size_t(foldLength) + (lastLine ? 1 : 0);
      ASSERT_LE(list[i].size(), allowed) << "fold " << foldLength << ": " << list.Text();
      if (i > 0) {
        ASSERT_EQ(list[i][0], ' ');
      }
    }
    ASSERT_EQ(list.GetValue(name), value) << list.Text();
  }
}

TEST(PxHeaderList, HTTPFoldingPropertyOverGeneratedValues) {
  std::mt19937 random(7);
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  for (int round = 0; round < 500; ++round) {
    std::string value;
    int existingBreaks = 0;
    for (int w = 0, words = pick(1, 60); w < words; ++w) {
      if (w > 0) {
        int kind = pick(0, 9);
        if (kind == 0) {
          value += "\r\n ";
          ++existingBreaks;
        } else {
          value += kind < 5 ? ", " : " ";
        }
      }
      for (int i = pick(1, 30); i > 0; --i) value += char('a' + pick(0, 25));
    }
    TPxHeaderList list(Q::QuoteHTTP);
    list.AddValue("Accept", value);
    ASSERT_EQ(list.Count(), existingBreaks + 1) << value;
  }
}

}  // namespace
}  // namespace Praxo
