#include "model/files/IniFile.h"

#include <locale.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace {

// One line of the file as it was read: its text without the line end, and that line end.
struct IniLine {
  std::string text;
  std::string ending;  // "\r\n", "\n" or "" (last line without one)
};

struct IniDocument {
  std::vector<IniLine> lines;
  std::string bom;  // a UTF-8 byte-order mark in front of the first line, kept as it was
};

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

IniDocument Parse(const std::string& content) {
  IniDocument doc;
  std::string_view rest(content);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
    doc.bom = "\xEF\xBB\xBF";
    rest.remove_prefix(3);
  }
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    IniLine line;
    if (nl == std::string_view::npos) {
      line.text = std::string(rest);
      rest = {};
    } else {
      std::string_view body = rest.substr(0, nl);
      if (!body.empty() && body.back() == '\r') {
        body.remove_suffix(1);
        line.ending = "\r\n";
      } else {
        line.ending = "\n";
      }
      line.text = std::string(body);
      rest.remove_prefix(nl + 1);
    }
    doc.lines.push_back(std::move(line));
  }
  return doc;
}

// The section name of a "[name]" line, or nothing for other lines.
std::optional<std::string_view> SectionName(std::string_view text) {
  const auto t = Trim(text);
  if (t.empty() || t.front() != '[') return std::nullopt;
  auto name = t.substr(1);
  const auto close = name.find(']');
  if (close != std::string_view::npos) name = name.substr(0, close);
  return Trim(name);
}

// The key name of a "key=value" line (a line without '=' names a key without value).
std::string_view KeyName(std::string_view text) {
  const auto eq = text.find('=');
  return Trim(eq == std::string_view::npos ? text : text.substr(0, eq));
}

std::string_view KeyValue(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return {};
  auto v = Trim(text.substr(eq + 1));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return v;
}

// Line range [begin, end) of the first section of that name; begin is its header line.
std::optional<std::pair<std::size_t, std::size_t>> FindSection(const IniDocument& doc,
                                                               std::string_view section) {
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const auto name = SectionName(doc.lines[i].text);
    if (!name || !SameName(*name, section)) continue;
    std::size_t end = i + 1;
    while (end < doc.lines.size() && !SectionName(doc.lines[end].text)) ++end;
    return std::make_pair(i, end);
  }
  return std::nullopt;
}

std::optional<std::size_t> FindKey(const IniDocument& doc, std::pair<std::size_t, std::size_t> range,
                                   std::string_view key) {
  for (std::size_t i = range.first + 1; i < range.second; ++i) {
    const auto& text = doc.lines[i].text;
    if (Trim(text).empty()) continue;
    if (SameName(KeyName(text), key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> LookUp(std::string_view section, std::string_view key, const std::string& path) {
  const auto content = ReadWholeFile(path);
  if (!content) return std::nullopt;
  const auto doc = Parse(*content);
  const auto range = FindSection(doc, section);
  if (!range) return std::nullopt;
  const auto line = FindKey(doc, *range, key);
  if (!line) return std::nullopt;
  return std::string(KeyValue(doc.lines[*line].text));
}

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace

std::string IniGetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                         const std::string& path, std::size_t maxChars) {
  std::string value;
  if (auto found = LookUp(section, key, path)) {
    value = std::move(*found);
  } else {
    const auto last = defaultValue.find_last_not_of(' ');
    value =
        std::string(last == std::string_view::npos ? std::string_view{} : defaultValue.substr(0, last + 1));
  }
  if (value.size() > maxChars) value.resize(maxChars);
  return value;
}

int IniParseInt(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint32_t value = 0;  // unsigned, so that a long number wraps instead of overflowing
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10u + static_cast<std::uint32_t>(c - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

double IniParseDouble(std::string_view text) {
  const std::string s(text);
  return strtod_l(s.c_str(), nullptr, CLocale());
}

int IniGetInt(std::string_view section, std::string_view key, int defaultValue, const std::string& path) {
  const auto found = LookUp(section, key, path);
  if (!found || found->empty()) return defaultValue;
  return IniParseInt(*found);
}

bool IniWriteString(std::string_view section, std::string_view key, std::string_view value,
                    const std::string& path) {
  IniDocument doc;
  if (auto content = ReadWholeFile(path)) doc = Parse(*content);

  // New lines follow the file's own line ends; a new file gets the Windows ones.
  std::string ending = "\r\n";
  for (const auto& line : doc.lines) {
    if (!line.ending.empty()) {
      ending = line.ending;
      break;
    }
  }
  auto terminateLast = [&] {
    if (!doc.lines.empty() && doc.lines.back().ending.empty()) doc.lines.back().ending = ending;
  };

  if (const auto range = FindSection(doc, section)) {
    if (const auto line = FindKey(doc, *range, key)) {
      auto& target = doc.lines[*line];
      target.text = std::string(KeyName(target.text)) + "=" + std::string(value);
    } else {
      // After the section's last non-blank line, so blank lines before the next section stay.
      std::size_t at = range->second;
      while (at > range->first + 1 && Trim(doc.lines[at - 1].text).empty()) --at;
      if (at == doc.lines.size()) terminateLast();
      doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at),
                       IniLine{std::string(key) + "=" + std::string(value), ending});
    }
  } else {
    terminateLast();
    doc.lines.push_back(IniLine{"[" + std::string(section) + "]", ending});
    doc.lines.push_back(IniLine{std::string(key) + "=" + std::string(value), ending});
  }

  std::string out = doc.bom;
  for (const auto& line : doc.lines) out += line.text + line.ending;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) return false;
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  return static_cast<bool>(file);
}

std::string IniFormatDouble(double value) {
  char buffer[400];  // "%lf" of the largest double needs 316 characters
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

std::string IniFormatInt(int value) {
  return std::to_string(value);
}

bool IniWriteDouble(std::string_view section, std::string_view key, double value, const std::string& path) {
  return IniWriteString(section, key, IniFormatDouble(value), path);
}

bool IniWriteInt(std::string_view section, std::string_view key, int value, const std::string& path) {
  return IniWriteString(section, key, IniFormatInt(value), path);
}

double IniReadDouble(double defaultValue, std::string_view section, std::string_view key,
                     const std::string& path) {
  return IniParseDouble(IniGetString(section, key, IniFormatDouble(defaultValue), path, 255));
}

bool IniReadBool(std::string_view key, const std::string& path, std::string_view section) {
  return IniGetString(section, key, "True", path, 255) == "True";
}

bool IniWriteBool(bool value, std::string_view key, const std::string& path, std::string_view section) {
  return IniWriteString(section, key, value ? "True" : "False", path);
}
