/*
 * Cuts listing lines into words or 1-based column ranges for the parsers; the space is the only
 * separator used, and positions past the end give empty results except in WordList.
 */
#include "Protocols/ftp/listing/PxFTPListParseWords.h"

#include "system/PxGlobal.h"

namespace Praxo::PxFTPListWords {

// "  ab cd" returns "ab" and leaves " cd". An empty or all-blank rest gives an empty word and
// becomes empty, so a caller may keep asking after the last word.
std::string NextWord(std::string_view& rest) {
  std::size_t i = 0;
  while (i < rest.size() && rest[i] == ' ') ++i;
  std::size_t end = rest.find(' ', i);
  if (end == std::string_view::npos) end = rest.size();
  std::string word(rest.substr(i, end - i));
  rest.remove_prefix(end);
  return word;
}

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  SplitDelimitedString(line, words, ' ', true);
  return words;
}

TStrings WordList(std::string_view line) {
  TStrings words;
  SplitDelimitedString(line, words, ' ', true);
  return words;
}

std::string WordAt(const std::vector<std::string>& words, std::size_t index) {
  return index < words.size() ? words[index] : std::string();
}

std::string_view Columns(std::string_view line, std::size_t first, std::size_t last) {
  // substr throws when it starts past the end, hence the test of first; it shortens a count that
  // is too long, so columns 36 to 45 of a 40-character line give the last five characters.
  if (first == 0 || first > line.size() || last < first) return {};
  return line.substr(first - 1, last - first + 1);
}

std::string TrimmedColumns(std::string_view line, std::size_t first, std::size_t last) {
  std::string_view text = Columns(line, first, last);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

char ColumnChar(std::string_view line, std::size_t column) {
  return column >= 1 && column <= line.size() ? line[column - 1] : '\0';
}

std::string TrimLeft(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return std::string(text.substr(i));
}

}  // namespace Praxo::PxFTPListWords
