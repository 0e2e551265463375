/*
 * Checks string lists as text, as name=value stores, as comma-separated text, as carriers of
 * attached objects and as a base for derived classes. Most tests fill a list through one entry
 * point and compare it whole, often by copying it into a vector with Lines. Writers and readers
 * are checked in pairs, first with fixed tables and then with random lines that must come back
 * unchanged. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PxTestProcess.h"
#include "rtl/PxRandom.h"
#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {
namespace {

std::vector<std::string> Lines(const TStrings& list) {
  // A plain vector lets one comparison cover count, order and content, and prints the whole list
  // on failure.
  return {list.begin(), list.end()};
}

TEST(PxStrings, SetTextSplitsAtEveryLineBreak) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"\r\n", {""}},
      {"a\r\n\n", {"a", ""}},
      {"x\r\ny\nz\rw", {"x", "y", "z", "w"}},
  };
  // One list serves every row, so SetText must also drop what the row before left in it.
  TStringList list;
  for (const Case& c : cases) {
    // PrintToString shows CR and LF as escapes, so a failing row can be read in the output.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    list.SetText(c.text);
    // CR LF is one break, but LF CR is two: in "a\n\rb" the LF ends "a", the CR ends an empty
    // line, and "b" follows. A break at the very end closes the last line without starting
    // another.
    EXPECT_EQ(Lines(list), c.lines);
  }
}

TEST(PxStrings, TextJoinsWithCrLfAfterEveryLine) {
  TStringList list{"a", "", "b"};
  // The last line gets its CR LF too. That is what lets a list ending in an empty line survive
  // SetText.
  EXPECT_EQ(list.Text(), "a\r\n\r\nb\r\n");
  EXPECT_EQ(TStringList().Text(), "");
  TStringList again;
  again.SetText(list.Text());
  EXPECT_TRUE(again.Equals(list));
}

TEST(PxStrings, NamesAndValues) {
  TStringList list;
  list.SetText("Host=example.org\nplain line\nkey=a=b\nEmpty=\n");
  EXPECT_EQ(list.Names(0), "Host");
  // A line without '=' has no name and no value, so IndexOfName does not find it by its text
  // either.
  EXPECT_EQ(list.Names(1), "");
  EXPECT_EQ(list.ValueFromIndex(1), "");
  EXPECT_EQ(list.ValueFromIndex(2), "a=b");
  EXPECT_EQ(list.Values("HOST"), "example.org");
  EXPECT_EQ(list.Values("key"), "a=b");
  EXPECT_EQ(list.Values("absent"), "");
  // "Empty=" still has a name. Values returns "" both for it and for an absent name, so only the
  // index tells them apart.
  EXPECT_EQ(list.IndexOfName("empty"), 3);
  EXPECT_EQ(list.IndexOfName("plain line"), -1);

  list.SetValues("host", "other.org");  // replaces in place, keeping the given name
  EXPECT_EQ(list[0], "host=other.org");
  list.SetValues("new", "1");
  EXPECT_EQ(list[list.Count() - 1], "new=1");
  int count = list.Count();
  list.SetValues("KEY", "");  // an empty value deletes the line
  EXPECT_EQ(list.Count(), count - 1);
  EXPECT_EQ(list.IndexOfName("key"), -1);
  list.SetValues("absent", "");  // deleting an absent name changes nothing
  EXPECT_EQ(list.Count(), count - 1);
  list.SetValueFromIndex(0, "x");
  EXPECT_EQ(list[0], "host=x");
}

TEST(PxStrings, CaseInsensitiveLookupsUnlessSwitched) {
  TStringList list{"Alpha", "beta", "BETA"};
  EXPECT_EQ(list.IndexOf("ALPHA"), 0);
  // Both "beta" and "BETA" match without case, and the first one wins. Once case counts, "BETA" is
  // found at 2.
  EXPECT_EQ(list.IndexOf("Beta"), 1);
  EXPECT_EQ(list.IndexOf("gamma"), -1);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("ALPHA"), -1);
  EXPECT_EQ(list.IndexOf("BETA"), 2);
}

TEST(PxStrings, CommaTextWrite) {
  struct Case {
    std::vector<std::string> lines;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"a", "b"}, "a,b"},
      {{"a b", "c"}, "\"a b\",c"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"x,y", "", "z"}, "\"x,y\",,z"},
      {{"tab\there"}, "\"tab\there\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList list;
    for (const std::string& s : c.lines) list.Add(s);
    // A list with one empty line is written as a quoted "" to differ from an empty list. Among
    // other lines an empty one needs no quotes, since the commas show it. A quote inside a quoted
    // line is doubled.
    EXPECT_EQ(list.CommaText(), c.text);
  }
}

TEST(PxStrings, CommaTextRead) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a,b", {"a", "b"}},
      {"auth,auth-int", {"auth", "auth-int"}},
      {"auth auth-int", {"auth", "auth-int"}},  // blanks separate too
      {"  a ,  b  ", {"a", "b"}},
      {"\"a b\",c", {"a b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"\"x,y\" z", {"x,y", "z"}},
      {"\"open", {"open"}},
      {"\"\"", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList list;
    list.SetCommaText(c.text);
    // Blanks around a comma belong to it and add no entry, while a comma at the end does add an
    // empty one. A missing closing quote is accepted, and the entry runs to the end of the text.
    EXPECT_EQ(Lines(list), c.lines);
  }
  // Writing then reading gives the lines back.
  TStringList list{"plain", "with blank", "with \"quote\"", "", "a,b"};
  TStringList back;
  back.SetCommaText(list.CommaText());
  EXPECT_TRUE(back.Equals(list));
}

TEST(PxStrings, RandomListsSurviveCommaTextAndText) {
  // Holds the characters that separate, quote or break lines, plus the two halves of a UTF-8
  // character. The halves can come alone or in the wrong order, so lines must be kept as plain
  // bytes.
  const char alphabet[] = {'a', 'B', ' ', '\t', ',', '"', '=', '\r', '\n', '\x01', '\xC3', '\xA9'};
  for (int round = 0; round < 500; ++round) {
    TStringList list;
    int count = PxRandomInt(5);
    for (int i = 0; i < count; ++i) {
      std::string line;
      int length = PxRandomInt(6);
      // The index relies on PxRandomInt staying below its argument.
      for (int k = 0; k < length; ++k) line.push_back(alphabet[PxRandomInt(sizeof alphabet)]);
      list.Add(line);
    }
    // The input differs from run to run, so a failure has to print the list that caused it.
    SCOPED_TRACE(testing::PrintToString(Lines(list)));
    TStringList back;
    back.SetCommaText(list.CommaText());
    // A single empty line is written as "" and comes back; an empty list stays empty.
    EXPECT_TRUE(back.Equals(list));
    // Text keeps every line that holds no line break.
    TStringList plain;
    // A line such as "a\rb" would come back from SetText as two, so such lines are left out. Comma
    // text has no such limit.
    for (const std::string& line : list)
      if (line.find_first_of("\r\n") == std::string::npos) plain.Add(line);
    back.SetText(plain.Text());
    EXPECT_TRUE(back.Equals(plain));
  }
}

TEST(PxStrings, ObjectsMoveWithTheirLines) {
  TStringList list;
  list.AddObject("charlie", 3);
  list.AddObject("Alpha", 1);
  list.AddObject("bravo", 2);
  list.Add("alpha");  // equal to "Alpha" without case: stays after it
  list.Sort();
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Alpha", "alpha", "bravo", "charlie"}));
  EXPECT_EQ(*list.ObjectAs<int>(0), 1);
  // "alpha" was added without an object, so an empty one must have moved along with it.
  EXPECT_FALSE(list.Objects(1).has_value());
  EXPECT_EQ(*list.ObjectAs<int>(2), 2);
  EXPECT_EQ(*list.ObjectAs<int>(3), 3);
  // Asking for the wrong type gives a null pointer, not an exception.
  EXPECT_EQ(list.ObjectAs<std::string>(3), nullptr);

  list.Exchange(0, 3);
  EXPECT_EQ(*list.ObjectAs<int>(0), 3);
  // After the exchange the order is charlie, alpha, bravo, Alpha. The target index counts after
  // the removal, so "charlie" ends at 2 and "alpha" at 0.
  list.Move(0, 2);
  EXPECT_EQ(list[2], "charlie");
  EXPECT_EQ(*list.ObjectAs<int>(2), 3);
  list.InsertObject(0, "first", std::string("obj"));
  EXPECT_EQ(*list.ObjectAs<std::string>(0), "obj");
  list.Delete(0);
  EXPECT_EQ(list[0], "alpha");

  TStringList copy;
  copy.Add("old");
  copy.Assign(list);
  ASSERT_EQ(copy.Count(), list.Count());
  EXPECT_EQ(*copy.ObjectAs<int>(2), 3);

  list.CustomSort([](const TStringList& l, int a, int b) {
    // Sorts the longest line first. The sizes are cast to int because an unsigned difference could
    // not be negative.
    return static_cast<int>(l[b].size()) - static_cast<int>(l[a].size());
  });
  EXPECT_EQ(list[0], "charlie");
  EXPECT_EQ(*list.ObjectAs<int>(0), 3);
}

TEST(PxStrings, IndexErrors) {
  TStringList list{"a"};
  EXPECT_THROW(list.Strings(1), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);
  // With one line, 0 and 1 are valid places to insert, but only 0 is valid to read or delete.
  EXPECT_THROW(list.Insert(3, "x"), EListError);
  list.Insert(1, "b");  // inserting at the end is allowed
  EXPECT_EQ(list[1], "b");
  try {
    list.Objects(5);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (5)");
  }
}

// A derived list overriding the virtual hooks, the way a header list does.
class TUpperList : public TStringList {
 public:
  void AddStrings(const TStrings& source) override {
    // The bracket holds notifications back, so a listener sees one change and not one for each
    // added line.
    BeginUpdate();
    for (const std::string& s : source) Add(UpperCase(s));
    EndUpdate();
  }
  void AssignTo(TStrings& dest) const override {
    dest.Clear();
    for (const std::string& s : *this) dest.Add("converted:" + s);
  }
  int Changes = 0;

 protected:
  void Changed() override {
    TStringList::Changed();
    // Calls that arrive while a bracket is open are not counted.
    if (UpdateCount() == 0) ++Changes;
  }
};

TEST(PxStrings, VirtualHooksOverride) {
  TStringList plain{"a", "b"};
  TUpperList upper;
  upper.Assign(plain);  // Assign goes through the override of AddStrings
  EXPECT_EQ(Lines(upper), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(upper.Changes, 1);  // one notification for the whole bracket
  TStringList dest;
  upper.AssignTo(dest);
  EXPECT_EQ(Lines(dest), (std::vector<std::string>{"converted:A", "converted:B"}));
  TStrings& base = upper;
  base.AddStrings(plain);
  // AddStrings appends where Assign replaces, so two more lines make four. The call through the
  // base reference must still reach the override.
  EXPECT_EQ(upper.Count(), 4);
}

TEST(PxStrings, FileAndStreamRoundTrip) {
  PxTest::TempDir dir;
  TStringList list{"first", "", "last é"};
  list.SaveToFile(dir.File("lines.txt"));
  EXPECT_EQ(PxTest::ReadFile(dir.File("lines.txt")), "first\r\n\r\nlast é\r\n");
  PxTest::WriteFile(dir.File("bom.txt"), "\xEF\xBB\xBFone\ntwo");
  TStringList loaded;
  loaded.LoadFromFile(dir.File("bom.txt"));
  // The UTF-8 byte order mark is dropped on loading; otherwise it would become part of the first
  // line.
  EXPECT_EQ(Lines(loaded), (std::vector<std::string>{"one", "two"}));
  TMemoryStream stream;
  list.SaveToStream(stream);
  // Saving leaves the position at the end, so without this rewind there would be nothing to load.
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  EXPECT_TRUE(loaded.Equals(list));
  EXPECT_THROW(loaded.LoadFromFile(dir.File("absent.txt")), EFOpenError);
}

}  // namespace
}  // namespace Praxo
