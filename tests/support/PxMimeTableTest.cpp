#include "Protocols/support/PxGlobalProtocolsMimeTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace Praxo {
namespace {

class PxMimeTableBuiltIn : public ::testing::Test {
 protected:
  PxMimeTableBuiltIn() : Table(false) {
    Table.SetLoadTypesFromOS(false);
    Table.BuildCache();
  }
  TPxMimeTable Table;
};

TEST_F(PxMimeTableBuiltIn, FileTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"report.PDF", "application/pdf"},
      {"a.tar.gz", "application/x-gzip"},
      {"a", "application/octet-stream"},
      {"a.unknownext", "application/octet-stream"},
      {"dir.d/README", "application/octet-stream"},  // the "." is not in the file's name
      {"song.mp3", "audio/x-mpg"},                   // first of two built-in lines wins
      {"clip.rm", "audio/x-pn-realaudio"},
      {"list.asx", "video/x-ms-asf"},
      {"icon.xbm", "image/xbm"},
      {"pic.cpt", "image/x-corelphotopaint"},
      {"play.m3u", "audio/mpegurl"},
      {"x.mjf", "audio/x-vnd.audioexplosion.mjuicemediafile"},  // stored lower case
      {"setup.pkg", "application/vnd.apple.installer+xml"},
      {"unit.pas", "text/x-pascal"},
  };
  EXPECT_EQ(Table.Count(), 372);  // 384 lines, twelve extensions listed twice
  for (const auto& [file, type] : cases) EXPECT_EQ(Table.GetFileMIMEType(file), type) << file;
  EXPECT_EQ(Table.GetDefaultFileExt("TEXT/HTML"), ".htm");
  EXPECT_EQ(Table.GetDefaultFileExt("no/such-type"), "");
}

TEST_F(PxMimeTableBuiltIn, AddMimeType) {
  Table.AddMimeType("XYZ", "Application/X-Test", false);
  EXPECT_EQ(Table.GetFileMIMEType("f.xyz"), "application/x-test");
  EXPECT_EQ(Table.GetDefaultFileExt("application/x-test"), ".xyz");
  try {
    Table.AddMimeType(".xyz", "text/plain", true);
    FAIL() << "no exception";
  } catch (const EPxExtensionAlreadyExists& e) {
    EXPECT_EQ(e.Message(), "Extension already exits");
  }
  EXPECT_EQ(Table.GetFileMIMEType("f.xyz"), "application/x-test");
  try {
    Table.AddMimeType("", "text/plain", true);
    FAIL() << "no exception";
  } catch (const EPxException& e) {
    EXPECT_EQ(e.Message(), "Extension is empty");
  }
  try {
    Table.AddMimeType(".q", "", true);
    FAIL() << "no exception";
  } catch (const EPxException& e) {
    EXPECT_EQ(e.Message(), "Mimetype is empty");
  }
  const int count = Table.Count();
  Table.AddMimeType("", "", false);
  EXPECT_EQ(Table.Count(), count);
}

TEST(PxMimeTable, LoadAndSaveStrings) {
  TPxMimeTable table(false);
  TStringList lines;
  lines.Add(".a=t/1");
  lines.Add(".A=t/2");
  lines.Add("noseparator");
  lines.Add("b=T/3");
  table.LoadFromStrings(&lines, '=');
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(table.GetFileMIMEType("x.a"), "t/1");
  TStringList saved;
  saved.Add("old line");
  table.SaveToStrings(&saved, ':');
  ASSERT_EQ(saved.Count(), 2);
  EXPECT_EQ(saved[0], ".a:t/1");
  EXPECT_EQ(saved[1], ".b:t/3");
}

TEST(PxMimeTable, BuildCacheEventReplacesFillingAndRunsOnEveryMiss) {
  TPxMimeTable table(false);
  int calls = 0;
  table.OnBuildCache = [&calls](TPxMimeTable* sender) {
    ++calls;
    sender->AddMimeType(".own", "x/own", false);
  };
  table.BuildCache();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(table.GetFileMIMEType("a.own"), "x/own");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(table.GetFileMIMEType("a.html"), "application/octet-stream");
  EXPECT_EQ(table.GetDefaultFileExt("text/html"), "");
  EXPECT_EQ(calls, 3);
}

// The system's registered media types: each extension of a line of /etc/mime.types maps to
// that line's type (the later line for an extension listed twice).
TEST(PxMimeTable, SystemTypesOverrideTheBuiltInList) {
  std::ifstream in(TPxMimeTable::OSMimeTypesFile);
  ASSERT_TRUE(in) << "the media-types package provides " << TPxMimeTable::OSMimeTypesFile;
  std::map<std::string, std::string> expected;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string type, ext;
    if (!(words >> type)) continue;
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (words >> ext) {
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      expected["." + ext] = type;
    }
  }
  ASSERT_GT(expected.size(), 500u);
  TPxMimeTable table;
  TStringList saved;
  table.SaveToStrings(&saved, '=');
  for (const auto& [ext, type] : expected) {
    EXPECT_EQ(saved.Values(ext), type) << ext;
    // A file name's extension starts at its last ".", so ".tm.json" is in the table but no
    // file name reaches it.
    if (ext.find('.', 1) != std::string::npos) continue;
    EXPECT_EQ(table.GetFileMIMEType("file" + ext), type) << ext;
    // The free routines use the same default table.
    EXPECT_EQ(PxGlobalProtocols::GetMIMETypeFromFile("dir.x/FILE" + ext), type) << ext;
  }
  // Built-in extensions the system does not list keep their built-in type.
  if (!expected.count(".nml")) {
    EXPECT_EQ(table.GetFileMIMEType("a.nml"), "animation/narrative");
  }
  EXPECT_EQ(PxGlobalProtocols::GetMIMEDefaultFileExt("TEXT/HTML"), ".htm");
  EXPECT_EQ(PxGlobalProtocols::GetMIMETypeFromFile("noext"), "application/octet-stream");
}

}  // namespace
}  // namespace Praxo
