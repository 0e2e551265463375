// Word and column cutters shared by the listing parsers of this area.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rtl/PxStrings.h"

namespace Praxo::PxFTPListWords {

/// Skips the blanks in front of the next word and returns the word (up to the next blank);
/// rest keeps the text from the blank that ends the word.
std::string NextWord(std::string_view& rest);
/// The blank-separated words of a line (runs of blanks separate, no empty words).
std::vector<std::string> Words(std::string_view line);
/// The words as a list whose index past the end raises EListError (for formats whose words
/// are read without counting them).
TStrings WordList(std::string_view line);
/// The word at index, or empty past the end.
std::string WordAt(const std::vector<std::string>& words, std::size_t index);
/// The characters of the 1-based columns first to last; what lies past the line's end reads as
/// empty.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t last);
/// The column, trimmed of blanks.
std::string TrimmedColumns(std::string_view line, std::size_t first, std::size_t last);
/// The 1-based column's character, or NUL past the end.
char ColumnChar(std::string_view line, std::size_t column);
std::string TrimLeft(std::string_view text);

}  // namespace Praxo::PxFTPListWords
