#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdint>

#include "ShellTestFiles.h"
#include "model/files/IniFile.h"

using IniFileTest = ScratchFolder;

TEST_F(IniFileTest, NewFileIsWrittenAsWindowsWritesIt) {
  const auto path = PathOf("cs.ini");
  ASSERT_TRUE(IniWriteString("ColorScheme", "Version", IniFormatDouble(1.0), path));
  ASSERT_TRUE(IniWriteString("ColorScheme", "Text", IniFormatInt(16777215), path));
  ASSERT_TRUE(IniWriteString("Other", "Gain", IniFormatInt(-1), path));
  EXPECT_EQ(ReadFile(path), "[ColorScheme]\r\nVersion=1.000000\r\nText=16777215\r\n[Other]\r\nGain=-1\r\n");
}

TEST_F(IniFileTest, WriteReplacesInPlaceAndKeepsEverythingElse) {
  const auto path = PathOf("preset1.ini");
  WriteFile(path,
            "; made by hand\r\n"
            "[Settings]\r\n"
            "Unknown = kept  \r\n"
            "span=1.000000\r\n"
            "Odd line without equals\r\n"
            "\r\n"
            "[Later]\r\n"
            "Span=7\r\n");
  ASSERT_TRUE(IniWriteString("SETTINGS", "Span", IniFormatDouble(2.5), path));
  ASSERT_TRUE(IniWriteString("Settings", "Center", "3", path));
  ASSERT_TRUE(IniWriteString("Third", "Key", "v", path));
  EXPECT_EQ(ReadFile(path),
            "; made by hand\r\n"
            "[Settings]\r\n"
            "Unknown = kept  \r\n"
            "span=2.500000\r\n"
            "Odd line without equals\r\n"
            "Center=3\r\n"
            "\r\n"
            "[Later]\r\n"
            "Span=7\r\n"
            "[Third]\r\n"
            "Key=v\r\n");
  EXPECT_EQ(IniGetString("Settings", "Unknown", "", path), "kept");
  EXPECT_EQ(IniGetString("later", "SPAN", "", path), "7");
}

TEST_F(IniFileTest, LineFeedFilesStayLineFeedAndAMissingLastNewlineIsMended) {
  const auto path = PathOf("lf.ini");
  WriteFile(path, "[ColorScheme]\nText=1\nMainTrace=2");
  EXPECT_EQ(IniGetInt("ColorScheme", "MainTrace", 9, path), 2);
  ASSERT_TRUE(IniWriteString("ColorScheme", "TraceB", IniFormatInt(3), path));
  EXPECT_EQ(ReadFile(path), "[ColorScheme]\nText=1\nMainTrace=2\nTraceB=3\n");
}

TEST_F(IniFileTest, ReadsCrLfLfAndByteOrderMark) {
  const auto path = PathOf("mixed.ini");
  WriteFile(path, "\xEF\xBB\xBF[Settings]\r\nA=1\nB = \"quoted value\" \r\n  C\t=\t'x'\r\n");
  EXPECT_EQ(IniGetString("Settings", "A", "", path), "1");
  EXPECT_EQ(IniGetString("settings", "b", "", path), "quoted value");
  EXPECT_EQ(IniGetString("Settings", "C", "", path), "x");
  ASSERT_TRUE(IniWriteString("Settings", "A", "2", path));
  EXPECT_EQ(ReadFile(path), "\xEF\xBB\xBF[Settings]\r\nA=2\nB = \"quoted value\" \r\n  C\t=\t'x'\r\n");
}

TEST_F(IniFileTest, MissingThingsGiveTheDefault) {
  const auto path = PathOf("d.ini");
  EXPECT_EQ(IniGetString("S", "K", "fallback   ", path), "fallback");  // no file
  WriteFile(path, "K=outside any section\r\n[S]\r\nK=first\r\nK=second\r\n[S]\r\nOther=1\r\n");
  EXPECT_EQ(IniGetString("S", "K", "", path), "first");
  EXPECT_EQ(IniGetString("S", "Other", "none", path), "none");  // only the first section counts
  EXPECT_EQ(IniGetString("T", "K", "none", path), "none");
  EXPECT_EQ(IniGetString("S", "K", "", path, 3), "fir");
}

TEST(IniParse, IntegersFollowTheWindowsRule) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"12", 12},
      {"-1", -1},
      {"+5", 5},
      {" 42abc", 42},
      {"abc", 0},
      {"12.7", 12},
      {"0x10", 0},
      {"-", 0},
      {"4294967295", -1},
      {"2147483648", INT32_MIN},
      {"16777215", 16777215},
  };
  for (const auto& c : cases) EXPECT_EQ(IniParseInt(c.text), c.value) << c.text;
}

TEST_F(IniFileTest, IntegerKeysTakeTheDefaultOnlyWhenMissingOrEmpty) {
  const auto path = PathOf("i.ini");
  WriteFile(path, "[Settings]\r\nEmpty=\r\nWord=abc\r\nGain=-1\r\n");
  EXPECT_EQ(IniGetInt("Settings", "Missing", 30, path), 30);
  EXPECT_EQ(IniGetInt("Settings", "Empty", 30, path), 30);
  EXPECT_EQ(IniGetInt("Settings", "Word", 30, path), 0);
  EXPECT_EQ(IniGetInt("Settings", "Gain", 30, path), -1);
}

TEST_F(IniFileTest, DoublesAndBooleans) {
  const auto path = PathOf("p.ini");
  WriteFile(path,
            "[Settings]\r\nSpan=1.5e6 Hz\r\nWord=abc\r\nTiny=0.000000\r\n"
            "AutoRBW=true\r\nAutoVBW=True\r\nSpurReject=1\r\nOff=False\r\n");
  const IniText ini(ReadFile(path));
  EXPECT_DOUBLE_EQ(ini.GetDouble("Settings", "Span", 0), 1.5e6);
  EXPECT_DOUBLE_EQ(ini.GetDouble("Settings", "Word", 7), 0.0);
  EXPECT_DOUBLE_EQ(ini.GetDouble("Settings", "Missing", 7), 7.0);
  EXPECT_DOUBLE_EQ(ini.GetDouble("Settings", "Tiny", 7), 0.0);
  EXPECT_FALSE(ini.GetBool("Settings", "AutoRBW", true));
  EXPECT_TRUE(ini.GetBool("Settings", "AutoVBW", true));
  EXPECT_FALSE(ini.GetBool("Settings", "SpurReject", true));
  EXPECT_FALSE(ini.GetBool("Settings", "Off", true));
  EXPECT_TRUE(ini.GetBool("Settings", "Missing", true));
  ASSERT_TRUE(IniWriteString("Settings", "AutoVBW", "False", path));
  EXPECT_FALSE(IniText(ReadFile(path)).GetBool("Settings", "AutoVBW", true));
  EXPECT_NE(ReadFile(path).find("AutoVBW=False\r\n"), std::string::npos);
}

// The getters over a text: a missing section or key reads the caller's default, a key that is there
// (even empty) reads its text.
TEST(IniTextGetters, OnlyAMissingKeyTakesTheCallersDefault) {
  const IniText ini("[S]\r\nOn=True\r\nLower=true\r\nEmpty=\r\nX=2.5\r\n");
  EXPECT_FALSE(ini.GetBool("S", "Missing", false));
  EXPECT_TRUE(ini.GetBool("S", "Missing", true));
  EXPECT_FALSE(ini.GetBool("Other", "On", false));
  EXPECT_TRUE(ini.GetBool("s", "ON", false));
  EXPECT_FALSE(ini.GetBool("S", "Lower", true));
  EXPECT_FALSE(ini.GetBool("S", "Empty", true));
  EXPECT_EQ(ini.GetDouble("S", "X", 7), 2.5);
  EXPECT_EQ(ini.GetDouble("S", "Missing", 7.25), 7.25);
  EXPECT_EQ(ini.GetDouble("S", "Empty", 7), 0.0);
}

TEST(IniParse, NumbersIgnoreTheUserLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old ? old : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale here";
  EXPECT_EQ(IniFormatDouble(1.0), "1.000000");
  EXPECT_EQ(IniFormatDouble(-2.5e-7), "-0.000000");
  EXPECT_EQ(IniFormatDouble(3005500000.0), "3005500000.000000");
  EXPECT_DOUBLE_EQ(IniParseDouble("2.25"), 2.25);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(IniFileTest, WriteToAnUnwritablePlaceFails) {
  EXPECT_FALSE(IniWriteString("S", "K", "v", PathOf("no/such/folder/x.ini")));
}

// A user shares one file between places by linking to it: a write goes to the file the links end in,
// every link stays as it was, and every name of the file reads the new text. A file with a second hard
// link keeps its inode, and shrinks to the new text.
TEST_F(IniFileTest, WritesGoThroughLinksToTheFileTheyName) {
  namespace fs = std::filesystem;
  for (const char* folder : {"mine", "via", "shared"}) fs::create_directory(PathOf(folder));
  const std::string oldText = "[S]\r\nK=an old value longer than the new text\r\nX=1\r\n";
  const std::string newText = "[S]\r\nK=new\r\n";
  auto shared = [&](const std::string& name) {
    WriteFile(PathOf("shared/" + name), oldText);
    fs::permissions(PathOf("shared/" + name),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    return PathOf("shared/" + name);
  };
  auto link = [&](const std::string& to, const std::string& name) {
    fs::create_symlink(to, PathOf(name));
    return PathOf(name);
  };

  struct Case {
    const char* what;
    std::string written;  // the name the write is given
    std::string file;     // where the text must arrive
    std::vector<std::string> links;
  };
  std::vector<Case> cases;
  cases.push_back({"a relative link", link("../shared/a.ini", "mine/a.ini"), shared("a.ini"), {}});
  // An absolute link to a relative one, itself in a folder reached through a link.
  fs::create_directory_symlink(PathOf("via"), PathOf("mine/via"));
  link("../shared/b.ini", "via/b.ini");
  cases.push_back({"a chain of links", link(PathOf("mine/via/b.ini"), "mine/b.ini"), shared("b.ini"), {}});
  shared("c.ini");
  fs::create_hard_link(PathOf("shared/c.ini"), PathOf("mine/c.ini"));
  cases.push_back({"a hard link", PathOf("mine/c.ini"), PathOf("shared/c.ini"), {}});
  shared("d.ini");
  fs::create_hard_link(PathOf("shared/d.ini"), PathOf("via/d.ini"));
  cases.push_back({"a link to a hard link", link("../via/d.ini", "mine/d.ini"), PathOf("shared/d.ini"), {}});
  cases.push_back({"a dangling link", link("../shared/e.ini", "mine/e.ini"), PathOf("shared/e.ini"), {}});

  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat before {};
    const bool existed = ::stat(c.file.c_str(), &before) == 0;
    std::vector<std::pair<std::string, fs::file_status>> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      names.emplace_back(entry.path().string(), fs::symlink_status(entry.path()));

    ASSERT_TRUE(ReplaceIniText(c.written, newText));
    EXPECT_EQ(ReadFile(c.file), newText);
    EXPECT_EQ(ReadFile(c.written), newText);
    if (existed) {
      struct stat after {};
      ASSERT_EQ(::stat(c.file.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & 07777, 0640u);
      EXPECT_EQ(after.st_nlink, before.st_nlink);
      if (before.st_nlink > 1) {
        EXPECT_EQ(after.st_ino, before.st_ino);
      }
    }
    // The same names of the same kinds, links to the same places: only the file itself is new.
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = entry.path().string();
      ++count;
      const auto was =
          std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.first == name; });
      if (was == names.end()) {
        EXPECT_EQ(name, c.file) << "left behind";
        continue;
      }
      EXPECT_EQ(fs::symlink_status(name).type(), was->second.type()) << name;
    }
    EXPECT_EQ(count, names.size() + (existed ? 0 : 1));
  }
  EXPECT_EQ(fs::read_symlink(PathOf("mine/a.ini")), "../shared/a.ini");
  EXPECT_EQ(ReadFile(PathOf("via/d.ini")), newText);
}

// A link does not make a write of what it names: a FIFO (never opened, so never waited on), a folder or a
// device stays as it is, and so does a chain of links that loops or ends in a missing folder.
TEST_F(IniFileTest, LinksToWhatIsNoFileAreRefused) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  for (const std::string& special : MakeSpecialFiles("special")) {
    names.push_back(PathOf(fs::path(special).filename().string() + ".ini"));
    fs::create_symlink(special, names.back());
  }
  fs::create_symlink("loop-b.ini", PathOf("loop-a.ini"));
  fs::create_symlink("loop-a.ini", PathOf("loop-b.ini"));
  names.push_back(PathOf("loop-a.ini"));
  fs::create_symlink("no/such/folder/x.ini", PathOf("nowhere.ini"));
  names.push_back(PathOf("nowhere.ini"));
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++count;

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    bool replaced = true;
    ASSERT_TRUE(ReturnsInTime([&] { replaced = ReplaceIniText(name, "[S]\r\nK=v\r\n"); }, name));
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(name)));
  }
  for (const char* special : {"special-fifo", "special-folder", "special-zero"})
    EXPECT_TRUE(Unchanged(PathOf(special))) << special;
  EXPECT_TRUE(fs::is_empty(PathOf("special-folder")));
  std::size_t after = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++after;
  EXPECT_EQ(after, count);
}

// One parse serves every lookup and write that follows: each goes to the first section of its name,
// whatever the case, and the text comes out as the file functions would leave it.
TEST(IniTextEdits, ManyEditsOnOneParseKeepTheWindowsRules) {
  IniText ini("[S]\nA=1\n\n[s]\nB=2\n[T]\nC=3");
  ini.Set("s", "b", "4");  // not in the first [S]: added there, before its blank line
  ini.Set("S", "a", "5");  // replaced in place, the key's own spelling kept
  ini.Set("s", "B", "7");  // the line just added is found again
  ini.Set("U", "D", "6");  // a new section at the end, the last line mended first
  EXPECT_EQ(ini.Find("S", "B"), "7");
  EXPECT_EQ(ini.Find("S", "A"), "5");
  EXPECT_EQ(ini.Find("u", "d"), "6");
  EXPECT_EQ(ini.Find("T", "C"), "3");
  EXPECT_EQ(ini.Text(), "[S]\nA=5\nb=7\n\n[s]\nB=2\n[T]\nC=3\n[U]\nD=6\n");
}
