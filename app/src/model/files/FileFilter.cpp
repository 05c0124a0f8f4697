/*
 * Parses filter text by splitting it at '|' into description and pattern parts and splitting each
 * pattern part again at ';'. Empty patterns are dropped, and so is a pair that is left with no
 * pattern.
 */
#include "model/files/FileFilter.h"

#include <algorithm>

namespace {

std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  // The "<=" keeps a final empty part: "a|" gives {"a", ""} and an empty text gives {""}.
  while (begin <= text.size()) {
    const size_t end = std::min(text.find(separator, begin), text.size());
    parts.emplace_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

}  // namespace

std::vector<FileFilterEntry> ParseFileFilter(std::string_view filter) {
  std::vector<FileFilterEntry> entries;
  const std::vector<std::string> parts = Split(filter, '|');
  // The loop needs a pattern part after each description, so an unpaired trailing description is
  // skipped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty()) break;  // the empty part that ends the list
    FileFilterEntry entry{parts[i], {}};
    for (std::string& pattern : Split(parts[i + 1], ';')) {
      if (!pattern.empty()) entry.patterns.push_back(std::move(pattern));
    }
    if (!entry.patterns.empty()) entries.push_back(std::move(entry));
  }
  return entries;
}
