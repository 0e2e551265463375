// Reads a directory listing as an FTP server sends it (LIST output, such as 'ls -l' or 'ls -lR'
// writes) from a file or standard input, finds the format with the library's listing parsers
// and prints each entry: kind, size, modification time and name.
//
//   ftplisting [--syst "SYST reply text"] [--names] [file]
//
// --syst gives the text of the server's SYST reply, which some formats are told by; --names
// reads the listing as a name list (NLST) instead of a detailed one.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/listing/PxFTPListParseUnix.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;

namespace {

const char* KindOf(TPxDirItemType type) {
  switch (type) {
    case TPxDirItemType::ditDirectory: return "dir";
    case TPxDirItemType::ditFile: return "file";
    case TPxDirItemType::ditSymbolicLink: return "link";
    case TPxDirItemType::ditSymbolicLinkDir: return "linkdir";
    case TPxDirItemType::ditBlockDev: return "block";
    case TPxDirItemType::ditCharDev: return "char";
    case TPxDirItemType::ditFIFO: return "fifo";
    case TPxDirItemType::ditSocket: return "socket";
  }
  return "?";
}

int Usage() {
  std::cerr << "usage: ftplisting [--syst TEXT] [--names] [file]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string syst, file;
  bool details = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--syst" && i + 1 < argc)
      syst = argv[++i];
    else if (arg == "--names")
      details = false;
    else if (!arg.empty() && arg[0] == '-' && arg != "-")
      return Usage();
    else if (file.empty())
      file = arg;
    else
      return Usage();
  }
  std::stringstream text;
  if (file.empty() || file == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "ftplisting: cannot open " << file << "\n";
      return 1;
    }
    text << in.rdbuf();
  }
  TStrings listing;
  listing.SetText(text.str());
  TPxFTPListItems dir;
  std::string format;
  TPxFTPListParseClass parser = nullptr;
  try {
    if (!PxFTPListParseBase::CheckListParseCapa(listing, dir, format, parser, syst, details)) {
      std::cerr << "ftplisting: no listing parser knows this format\n";
      return 1;
    }
  } catch (const Exception& e) {
    std::cerr << "ftplisting: " << e.Message() << "\n";
    return 1;
  }
  std::cout << "format: " << format << "\n";
  for (int i = 0; i < dir.Count(); ++i) {
    const TPxFTPListItem* item = dir.Items(i);
    std::cout << KindOf(item->ItemType()) << "\t"
              << (item->SizeAvail() ? std::to_string(item->Size()) : std::string("-")) << "\t"
              << (item->ModifiedAvail() ? FormatDateTime("yyyy-mm-dd hh:nn", item->ModifiedDate())
                                        : std::string("-"))
              << "\t" << item->FileName();
    if (const auto* unix = dynamic_cast<const TPxUnixBaseFTPListItem*>(item))
      if (!unix->LinkedItemName().empty()) std::cout << " -> " << unix->LinkedItemName();
    std::cout << "\n";
  }
  return 0;
}
