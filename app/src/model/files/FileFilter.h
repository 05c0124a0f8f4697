#pragma once
// File-dialog filters written as pairs of description and patterns, each part ended by '|' and the
// whole list by an empty part: "CSV Files (*.csv)|*.csv||". Patterns within a pair are separated
// by ';'.

#include <string>
#include <string_view>
#include <vector>

struct FileFilterEntry {
  std::string description;            // "CSV Files (*.csv)"
  std::vector<std::string> patterns;  // {"*.csv"}
};

// The pairs in order; a description without its pattern part is dropped.
std::vector<FileFilterEntry> ParseFileFilter(std::string_view filter);
