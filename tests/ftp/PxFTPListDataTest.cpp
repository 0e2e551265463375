// The stored listing lines of tests/data/ftp/listing-lines.txt, read against the clock of their
// capture: each group is taken by its parser and each entry gives its name, kind, size and time.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "PxFTPTestUtil.h"
#include "PxTestEnv.h"
#include "Protocols/ftp/PxFTPListParseBase.h"
#include "rtl/PxConvert.h"

using namespace Praxo;

namespace {

struct TExpected {
  std::string name, type, size, time;
};

// One block of the data file: ident is the parser that must be chosen, syst goes to the detection,
// and source only labels failures. Entries stand in the order of the parsed items.
struct TGroup {
  std::string ident, syst, source;
  TStrings listing;
  std::vector<TExpected> entries;
};

std::vector<std::string> SplitBars(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    // Without a further bar, find returns npos and the length becomes huge; substr clips it to the
    // end, so the last part is stored before returning. Empty text gives one empty part.
    const std::size_t bar = text.find(" | ", start);
    parts.push_back(Trim(text.substr(start, bar - start)));
    if (bar == std::string::npos) return parts;
    start = bar + 3;
  }
}

std::vector<TGroup> ReadGroups(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<TGroup> groups;
  std::string line;
  // An entry line needs a group heading before it, because back() requires a non-empty vector. A
  // missing field throws from at().
  while (std::getline(in, line)) {
    if (line.starts_with("#")) continue;
    if (line.starts_with("== ")) {
      const std::vector<std::string> head = SplitBars(line.substr(3));
      groups.push_back({head.at(0), head.at(1), head.at(2), {}, {}});
    } else if (line.starts_with("=> ")) {
      const std::vector<std::string> e = SplitBars(line.substr(3));
      groups.back().entries.push_back({e.at(0), e.at(1), e.at(2), e.at(3)});
    } else if (!groups.empty()) {
      groups.back().listing.Add(line);
    }
  }
  return groups;
}

// Both link kinds share one word, and a kind without its own case reads as "file".
const char* Kind(TPxDirItemType type) {
  switch (type) {
    case TPxDirItemType::ditDirectory: return "dir";
    case TPxDirItemType::ditSymbolicLink:
    case TPxDirItemType::ditSymbolicLinkDir: return "link";
    case TPxDirItemType::ditFIFO: return "fifo";
    case TPxDirItemType::ditCharDev: return "char";
    default: return "file";
  }
}

}  // namespace

TEST(PxFTPListData, StoredLinesReadAgainstTheirCaptureDate) {
  PxTest::ScopedTimeZone zone("UTC");
  PxFTPTest::ScopedFTPClock clock(EncodeDateTime(2026, 12, 27, 8, 0, 0, 0));
  const std::vector<TGroup> groups = ReadGroups(PRAXO_TEST_DATA_DIR "/ftp/listing-lines.txt");
  // An unreadable file yields no groups, and the loop would then pass without checking anything.
  ASSERT_GE(groups.size(), 9u);
  for (const TGroup& group : groups) {
    SCOPED_TRACE(group.source);
    EXPECT_EQ(PxFTPListParseBase::CheckListing(group.listing, group.syst, true), group.ident);
    TPxFTPListItems dir;
    // The parser comes from the file, not from the detection above, so a wrong detection still
    // lets the parsing be checked.
    ASSERT_TRUE(PxFTPListParseBase::ParseListing(group.listing, dir, group.ident));
    // The loop indexes entries by item number, so unequal counts must end the test here.
    ASSERT_EQ(dir.Count(), static_cast<int>(group.entries.size()));
    for (int i = 0; i < dir.Count(); ++i) {
      const TPxFTPListItem* item = dir.Items(i);
      const TExpected& expected = group.entries[static_cast<std::size_t>(i)];
      EXPECT_EQ(item->FileName(), expected.name);
      EXPECT_EQ(Kind(item->ItemType()), expected.type) << expected.name;
      EXPECT_EQ(std::to_string(item->Size()), expected.size) << expected.name;
      EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", item->ModifiedDate()), expected.time)
          << expected.name;
    }
  }
}
