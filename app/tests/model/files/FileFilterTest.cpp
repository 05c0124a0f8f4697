/*
 * Checks that ParseFileFilter splits a bar-separated filter into description and pattern pairs,
 * with semicolon-separated patterns, an optional end mark, and no entry at all when the pattern
 * part is missing.
 */
#include <gtest/gtest.h>

#include "model/files/FileFilter.h"

namespace {

TEST(FileFilter, PairsOfDescriptionAndPatterns) {
  struct Case {
    const char* filter;
    std::vector<FileFilterEntry> expected;
  };
  const Case cases[] = {
      {"CSV Files (*.csv)|*.csv||", {{"CSV Files (*.csv)", {"*.csv"}}}},
      {"QM40 Playback Files (*.q4p)|*.q4p||", {{"QM40 Playback Files (*.q4p)", {"*.q4p"}}}},
      {"Images|*.bmp;*.png|All Files (*.*)|*.*||", {{"Images", {"*.bmp", "*.png"}}, {"All Files (*.*)", {"*.*"}}}},
      {"No end mark|*.txt", {{"No end mark", {"*.txt"}}}},
      {"Missing patterns||", {}},
      {"Missing patterns", {}},
      {"", {}},
  };
  // SCOPED_TRACE labels any failure with its filter text, because all the cases share one test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const std::vector<FileFilterEntry> entries = ParseFileFilter(c.filter);
    ASSERT_EQ(entries.size(), c.expected.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].description, c.expected[i].description);
      EXPECT_EQ(entries[i].patterns, c.expected[i].patterns);
    }
  }
}

}  // namespace
