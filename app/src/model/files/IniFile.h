#pragma once
// Private-profile files as the Windows functions keep them, so preset and colour files written here
// and there stay byte-compatible: section and key names compare without regard to case, values are
// trimmed (and lose one pair of enclosing quotes), a write replaces the key's line in place or adds
// it at the end of its section, and every line the module does not touch is kept as it was.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The largest INI file read at all: a preset or colour scheme of ours is under 2 KB, so a file far
// beyond this holds no such thing (and a huge one would only cost time and memory to look through).
inline constexpr std::size_t kMaxIniFileSize = 64 * 1024;

// The whole text of the file at `path`, or nothing when there is no readable regular file of at most
// kMaxIniFileSize bytes there. Folders, FIFOs, sockets and devices count as unreadable: they are never
// read, so a stray name can neither throw out of a read nor block the program waiting for a writer.
std::optional<std::string> ReadIniText(const std::string& path);

// The text a write edits: the file's text, or an empty text when there is no file yet; nothing when a
// file is there that ReadIniText refuses, which a write then leaves alone rather than replace unread.
std::optional<std::string> IniTextToEdit(const std::string& path);

// Replaces the file at `path` with `text` through a temporary file beside it, renamed over it once
// fully written: a failure part-way leaves the old file as it was. A symbolic link (or a chain of
// them) is written through: the file it ends in is replaced, and made when missing, and the link
// stays. A file with further hard links is rewritten in place instead, so all its names keep it.
// False when nothing was replaced, also when the file named exists as something other than a
// regular file, the links loop, or `text` is longer than ReadIniText takes (a file written then
// could never be read back).
bool ReplaceIniText(const std::string& path, std::string_view text);

// An INI file's text held in memory, read and edited by the same rules as the file functions below
// (which are built on it): one parse for many keys, and parsing that needs no file. The parse indexes
// the first section of each name and the first line of each key in it, so a lookup or a write does
// not look through the text again.
class IniText {
 public:
  explicit IniText(std::string_view content = {});

  // The key's value as the file holds it (trimmed, unquoted), or nothing when section or key is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                        std::size_t maxChars = 255) const;
  int GetInt(std::string_view section, std::string_view key, int defaultValue) const;
  // The key's text converted like the C library's text-to-double conversion of decimal numbers; text
  // that is not a number reads 0, a number followed by other text reads as that number. Only decimal
  // notation is a number: "nan", "inf", hexadecimal and values beyond the range of a double ("1e999")
  // read 0 like any other word, so no non-finite value ever comes out of a file.
  double GetDouble(std::string_view section, std::string_view key, double defaultValue) const;
  // Booleans are the words "True" and "False": exactly "True" reads true, anything else (other letter
  // cases, digits, an empty value) reads false.
  bool GetBool(std::string_view section, std::string_view key, bool defaultValue) const;

  // key=value, replacing the key's line in place or adding it at the end of its section (made when
  // missing); new lines take the text's own line ends, "\r\n" in a new text.
  void Set(std::string_view section, std::string_view key, std::string_view value);

  std::string Text() const;

 private:
  struct Line {
    std::string text;
    std::string ending;  // "\r\n", "\n" or "" (last line without one)
  };
  // The lines before the first section line, or a section line and the lines up to the next one.
  using Block = std::vector<Line>;
  struct SectionIndex {
    std::size_t block = 0;
    std::unordered_map<std::string, std::size_t> keys;  // lower-case key name to its first line
  };
  void IndexSection(std::size_t block);
  const SectionIndex* FindSection(std::string_view section) const;
  void TerminateLastLine();

  std::vector<Block> blocks_{1};
  // Lower-case section name to the first section of that name; later ones are kept but never read.
  std::unordered_map<std::string, SectionIndex> sections_;
  std::string ending_ = "\r\n";  // for new lines: the text's first line end, or the Windows one
  std::string bom_;              // a UTF-8 byte-order mark in front of the first line, kept as it was
};

// The text of `key` in `section`, or `defaultValue` (without trailing blanks) when the file, the
// section or the key is missing; at most `maxChars` characters, like a caller's fixed buffer.
std::string IniGetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                         const std::string& path, std::size_t maxChars = 255);

// The key read as an integer: optional sign, then decimal digits up to the first other character
// (none reads 0, the value wraps at 32 bits); a missing or empty key gives `defaultValue`.
int IniGetInt(std::string_view section, std::string_view key, int defaultValue, const std::string& path);

// Writes key=value into the file (creating file and section as needed). False when the file cannot
// be written.
bool IniWriteString(std::string_view section, std::string_view key, std::string_view value,
                    const std::string& path);

// The number rules of the preset and colour files: "%lf" (six decimals) and "%d", always with a
// decimal point whatever the user's locale.
std::string IniFormatDouble(double value);
std::string IniFormatInt(int value);

// The number parsers on their own, by the rules of IniText::GetInt and GetDouble.
int IniParseInt(std::string_view text);
double IniParseDouble(std::string_view text);
