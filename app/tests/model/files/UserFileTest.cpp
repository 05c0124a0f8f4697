// Files the user chooses: only regular files are read or written, without blocking on a FIFO, and a
// file beyond the caller's limit is not read.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ShellTestFiles.h"
#include "model/files/UserFile.h"

using UserFileTest = ScratchFolder;

TEST_F(UserFileTest, OnlyRegularFilesAreReadOrWrittenAndNothingElseIsTouched) {
  for (const std::string& path : MakeSpecialFiles("special")) {
    SCOPED_TRACE(path);
    std::string bytes = "old";
    UserFileRead read = UserFileRead::Ok;
    ASSERT_TRUE(ReturnsInTime([&] { read = ReadUserFile(path, 1 << 20, bytes); }, path));
    EXPECT_EQ(read, UserFileRead::Refused);
    EXPECT_TRUE(bytes.empty());
    std::FILE* in = nullptr;
    ASSERT_TRUE(ReturnsInTime([&] { in = OpenUserFileForReading(path); }, path));
    EXPECT_EQ(in, nullptr);
    std::FILE* out = nullptr;
    ASSERT_TRUE(ReturnsInTime([&] { out = OpenUserFileForWriting(path); }, path));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(IsWritableUserFilePath(path));
    EXPECT_TRUE(Unchanged(path));
    if (in) std::fclose(in);
    if (out) std::fclose(out);
  }
}

TEST_F(UserFileTest, RegularFilesAreReadWholeUpToTheLimitAndWrittenAfresh) {
  const std::string path = PathOf("table.csv");
  std::string bytes;
  EXPECT_EQ(ReadUserFile(path, 10, bytes), UserFileRead::Missing);
  EXPECT_TRUE(IsWritableUserFilePath(path));

  WriteFile(path, "0123456789");
  EXPECT_EQ(ReadUserFile(path, 10, bytes), UserFileRead::Ok);
  EXPECT_EQ(bytes, "0123456789");
  EXPECT_EQ(ReadUserFile(path, 9, bytes), UserFileRead::TooLarge);
  EXPECT_TRUE(bytes.empty());
  // A huge file is judged by its size, not read.
  MakeSparseFile(PathOf("huge"), std::uintmax_t{1} << 40);
  EXPECT_EQ(ReadUserFile(PathOf("huge"), 64u << 20, bytes), UserFileRead::TooLarge);

  // A write empties the file it replaces; a new name is created.
  std::FILE* out = OpenUserFileForWriting(path);
  ASSERT_NE(out, nullptr);
  std::fputs("ab", out);
  std::fclose(out);
  EXPECT_EQ(ReadFile(path), "ab");
  out = OpenUserFileForWriting(PathOf("new.csv"));
  ASSERT_NE(out, nullptr);
  std::fclose(out);
  EXPECT_TRUE(std::filesystem::is_regular_file(PathOf("new.csv")));
  std::FILE* in = OpenUserFileForReading(path);
  ASSERT_NE(in, nullptr);
  char text[4] = {};
  EXPECT_EQ(std::fread(text, 1, 3, in), 2u);
  std::fclose(in);
}

// A file whose writing failed is removed, and only that file: through a link the file it names goes and
// the link stays; a name that stands for another file by now keeps that file.
TEST_F(UserFileTest, AnIncompleteFileIsRemovedAndNothingElse) {
  const std::string path = PathOf("picture.bmp");
  std::FILE* out = OpenUserFileForWriting(path);
  ASSERT_NE(out, nullptr);
  std::fputs("whole", out);
  EXPECT_TRUE(FinishUserFile(out, path, true));
  EXPECT_EQ(ReadFile(path), "whole");

  out = OpenUserFileForWriting(path);
  ASSERT_NE(out, nullptr);
  std::fputs("part", out);
  EXPECT_FALSE(FinishUserFile(out, path, false));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));

  const std::string link = PathOf("shared.bmp");
  std::filesystem::create_symlink(path, link);
  out = OpenUserFileForWriting(link);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(FinishUserFile(out, link, false));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  EXPECT_TRUE(std::filesystem::is_symlink(link));

  out = OpenUserFileForWriting(path);
  ASSERT_NE(out, nullptr);
  WriteFile(PathOf("other.bmp"), "other");
  std::filesystem::rename(PathOf("other.bmp"), path);
  EXPECT_FALSE(FinishUserFile(out, path, false));
  EXPECT_EQ(ReadFile(path), "other");

  EXPECT_FALSE(FinishUserFile(nullptr, path, true));
}
