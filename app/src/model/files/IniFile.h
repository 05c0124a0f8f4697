#pragma once
// Private-profile files as the Windows functions keep them, so preset and colour files written here
// and there stay byte-compatible: section and key names compare without regard to case, values are
// trimmed (and lose one pair of enclosing quotes), a write replaces the key's line in place or adds
// it at the end of its section, and every line the module does not touch is kept as it was.

#include <cstddef>
#include <string>
#include <string_view>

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
bool IniWriteDouble(std::string_view section, std::string_view key, double value, const std::string& path);
bool IniWriteInt(std::string_view section, std::string_view key, int value, const std::string& path);

// The key's text converted like the C library's text-to-double conversion; text that is not a
// number reads 0, a number followed by other text reads as that number.
double IniReadDouble(double defaultValue, std::string_view section, std::string_view key,
                     const std::string& path);

// Booleans are the words "True" and "False": exactly "True" reads true, a missing key reads true,
// anything else (other letter cases, digits) reads false.
bool IniReadBool(std::string_view key, const std::string& path, std::string_view section = "Settings");
bool IniWriteBool(bool value, std::string_view key, const std::string& path,
                  std::string_view section = "Settings");

// The number parsers on their own, for the rules above.
int IniParseInt(std::string_view text);
double IniParseDouble(std::string_view text);
