// Stored listings of tests/data/ftp/listings: each file names the ident that must take it
// ("# ident: ...") and where its lines come from ("# source: ..."), then holds the listing.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "rtl/PxStrings.h"

namespace PxFTPTest {

/// The parsed item at the index as the item class its parser makes.
template <class T>
const T& As(const Praxo::TPxFTPListItems& items, int index) {
  return dynamic_cast<const T&>(*items.Items(index));
}

struct TListingFixture {
  std::string file;
  std::string ident;
  Praxo::TStrings lines;
};

inline TListingFixture ReadListingFixture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  TListingFixture fixture;
  fixture.file = path.filename().string();
  std::string line;
  bool head = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (head && line.starts_with("#")) {
      if (line.starts_with("# ident: ")) fixture.ident = line.substr(9);
      continue;
    }
    head = false;
    fixture.lines.Add(line);
  }
  return fixture;
}

inline std::filesystem::path ListingFixtureDir() {
  return std::filesystem::path(PRAXO_TEST_DATA_DIR) / "ftp" / "listings";
}

inline TListingFixture ListingFixture(std::string_view name) {
  return ReadListingFixture(ListingFixtureDir() / name);
}

/// Every stored listing, in file-name order.
inline std::vector<TListingFixture> AllListingFixtures() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(ListingFixtureDir()))
    if (entry.path().extension() == ".txt") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<TListingFixture> fixtures;
  for (const auto& path : paths) fixtures.push_back(ReadListingFixture(path));
  return fixtures;
}

/// The items a stored listing gives under its own ident.
struct TParsedFixture {
  Praxo::TPxFTPListItems items;
  bool ok = false;
};

inline std::unique_ptr<TParsedFixture> ParseFixture(const TListingFixture& fixture) {
  auto parsed = std::make_unique<TParsedFixture>();
  parsed->ok = Praxo::PxFTPListParseBase::ParseListing(fixture.lines, parsed->items, fixture.ident);
  return parsed;
}

}  // namespace PxFTPTest
