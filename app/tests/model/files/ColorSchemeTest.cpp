/*
 * Exercises the colour scheme file in a scratch folder. It covers reading a missing or partial
 * file, the exact text a save writes and what reads back, and a save through a symbolic link to a
 * shared file. Each test builds a ColorScheme on a path, sets or changes its colors, then calls
 * ReadColorScheme or WriteColorScheme and checks the file's bytes or the colors read back. The
 * last test checks the per-user folders that the default path is built from.
 */
#include <unistd.h>

#include <filesystem>

#include "ShellTestFiles.h"
#include "model/files/ColorScheme.h"
#include "model/files/UserFolders.h"

using ColorSchemeTest = ScratchFolder;

TEST_F(ColorSchemeTest, NoFileKeepsTheBuiltInColours) {
  ColorScheme scheme(PathOf("cs.ini"));
  ReadColorScheme(scheme);
  EXPECT_EQ(scheme.colors, kBuiltInColors);
  // A read on its own never creates the file; the built-in colours stay in memory only.
  EXPECT_FALSE(std::filesystem::exists(scheme.path));
}

TEST_F(ColorSchemeTest, MissingKeysTakeTheirOwnColumn) {
  ColorScheme scheme(PathOf("cs.ini"));
  WriteFile(scheme.path, "[ColorScheme]\r\nBackground=0\r\n");
  ReadColorScheme(scheme);
  EXPECT_EQ(scheme[ColorSlot::Background], 0u);
  // A key missing from a partial file does not fall back to kBuiltInColors: each slot gets the
  // fixed value checked here.
  EXPECT_EQ(scheme[ColorSlot::HoldTrace], 0xFFFF00u);  // cyan, not the built-in blue
  EXPECT_EQ(scheme[ColorSlot::MainTrace], 0xFFFFFFu);
  EXPECT_EQ(scheme[ColorSlot::TraceB], 0x00FFFFu);
  EXPECT_EQ(scheme[ColorSlot::TraceC], 0xFF00FFu);
  EXPECT_EQ(scheme[ColorSlot::AvgTrace], 0xFF0000u);
}

TEST_F(ColorSchemeTest, SaveWritesElevenKeysAndReadsBack) {
  ColorScheme saved(PathOf("cs.ini"));
  saved.colors = kPrinterFriendlyColors;
  // In the expected text this is Markers=197121, which is 1 + 2×256 + 3×65536: the three arguments
  // packed with the first in the low byte.
  saved[ColorSlot::Markers] = MakeColorRef(1, 2, 3);
  WriteColorScheme(saved);
  EXPECT_EQ(ReadFile(saved.path),
            "[ColorScheme]\r\nVersion=1.000000\r\nText=0\r\nMainTrace=0\r\nTraceB=16711680\r\n"
            "TraceC=65280\r\nGraticule=0\r\nBackground=16777215\r\nMarkers=197121\r\n"
            "MarkerText=16777215\r\nHoldTrace=255\r\nAvgTrace=16711935\r\n");
  ColorScheme read(saved.path);
  ReadColorScheme(read);
  EXPECT_EQ(read.colors, saved.colors);
}

// One scheme shared by a link from each user's folder: saving updates the shared file, not the link.
TEST_F(ColorSchemeTest, SavedThroughALinkToASharedScheme) {
  std::filesystem::create_directory(PathOf("shared"));
  WriteFile(PathOf("shared/cs.ini"), "[ColorScheme]\r\nVersion=1.000000\r\n");
  std::filesystem::create_symlink(PathOf("shared/cs.ini"), PathOf("cs.ini"));
  ColorScheme saved(PathOf("cs.ini"));
  saved.colors = kPrinterFriendlyColors;
  ASSERT_TRUE(WriteColorScheme(saved));
  // The link still names the shared file, so the save wrote through it and did not replace the
  // link with a plain file.
  EXPECT_EQ(std::filesystem::read_symlink(saved.path), PathOf("shared/cs.ini"));
  // Byte for byte what a save over a plain file of the same text leaves.
  WriteFile(PathOf("plain.ini"), "[ColorScheme]\r\nVersion=1.000000\r\n");
  ColorScheme plain(PathOf("plain.ini"));
  plain.colors = saved.colors;
  ASSERT_TRUE(WriteColorScheme(plain));
  EXPECT_EQ(ReadFile(PathOf("shared/cs.ini")), ReadFile(plain.path));
  EXPECT_NE(ReadFile(plain.path).find("\r\nAvgTrace="), std::string::npos);
  ColorScheme read(PathOf("shared/cs.ini"));
  ReadColorScheme(read);
  EXPECT_EQ(read.colors, saved.colors);
}

TEST_F(ColorSchemeTest, FoldersAreCreatedOnceBelowThePlatformFolders) {
  const std::string data = PathOf("data");
  const std::string docs = PathOf("home/docs");
  int asked = 0;
  SetPlatformFolders({[&] {
                        ++asked;
                        return data;
                      },
                      [&] {
                        ++asked;
                        return docs;
                      }});
  // Clears the cached folders so the getters call the two injected functions again. The count of 2
  // after a second GetLocalAppDataFolder call shows that each function is asked once and the
  // result is then cached.
  ResetUserFoldersForTest();
  EXPECT_EQ(GetLocalAppDataFolder(), data + "/Kelvory");
  EXPECT_EQ(GetDocumentsFolder(), docs + "/Kelvory");
  EXPECT_TRUE(std::filesystem::is_directory(data + "/Kelvory"));
  EXPECT_TRUE(std::filesystem::is_directory(docs + "/Kelvory"));
  EXPECT_EQ(GetLocalAppDataFolder(), data + "/Kelvory");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(ColorScheme().path, data + "/Kelvory/cs.ini");
  // Restores the default lookups and clears the cache so that later tests see the real folders.
  SetPlatformFolders({});
  ResetUserFoldersForTest();
}
