#include "model/files/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <utility>

namespace {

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

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Closes the descriptor on every way out.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
};

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::string> ReadIniText(const std::string& path) {
  // Opened without blocking, so that a FIFO cannot stall the open; what it is decides before any read.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

bool ReplaceIniText(const std::string& path, std::string_view text) {
  namespace fs = std::filesystem;
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  // Like the in-place rewrite it stands for: only a regular file the user may write is replaced.
  if (exists && (!S_ISREG(existing.st_mode) || ::access(path.c_str(), W_OK) != 0)) return false;

  std::string temporary = path + ".XXXXXX";
  FileDescriptor file(::mkstemp(temporary.data()));
  if (file.fd < 0) return false;
  // The replacement keeps the old file's permissions; a new file gets the usual ones.
  const mode_t mode = exists ? (existing.st_mode & 07777) : 0644;
  const bool written = ::fchmod(file.fd, mode) == 0 && WriteAll(file.fd, text) && ::fsync(file.fd) == 0;
  const bool closed = ::close(file.fd) == 0;
  file.fd = -1;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

IniText::IniText(std::string_view rest) {
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
    bom_ = "\xEF\xBB\xBF";
    rest.remove_prefix(3);
  }
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    Line line;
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
    lines_.push_back(std::move(line));
  }
}

// Line range [begin, end) of the first section of that name; begin is its header line.
std::optional<std::pair<std::size_t, std::size_t>> IniText::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto name = SectionName(lines_[i].text);
    if (!name || !SameName(*name, section)) continue;
    std::size_t end = i + 1;
    while (end < lines_.size() && !SectionName(lines_[end].text)) ++end;
    return std::make_pair(i, end);
  }
  return std::nullopt;
}

std::optional<std::size_t> IniText::FindKey(std::pair<std::size_t, std::size_t> range,
                                            std::string_view key) const {
  for (std::size_t i = range.first + 1; i < range.second; ++i) {
    const auto& text = lines_[i].text;
    if (Trim(text).empty()) continue;
    if (SameName(KeyName(text), key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> IniText::Find(std::string_view section, std::string_view key) const {
  const auto range = FindSection(section);
  if (!range) return std::nullopt;
  const auto line = FindKey(*range, key);
  if (!line) return std::nullopt;
  return std::string(KeyValue(lines_[*line].text));
}

std::string IniText::GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                               std::size_t maxChars) const {
  std::string value;
  if (auto found = Find(section, key)) {
    value = std::move(*found);
  } else {
    const auto last = defaultValue.find_last_not_of(' ');
    value =
        std::string(last == std::string_view::npos ? std::string_view{} : defaultValue.substr(0, last + 1));
  }
  if (value.size() > maxChars) value.resize(maxChars);
  return value;
}

int IniText::GetInt(std::string_view section, std::string_view key, int defaultValue) const {
  const auto found = Find(section, key);
  if (!found || found->empty()) return defaultValue;
  return IniParseInt(*found);
}

double IniText::GetDouble(double defaultValue, std::string_view section, std::string_view key) const {
  return IniParseDouble(GetString(section, key, IniFormatDouble(defaultValue), 255));
}

bool IniText::GetBool(std::string_view key, std::string_view section) const {
  return GetString(section, key, "True", 255) == "True";
}

void IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
  // New lines follow the text's own line ends; a new text gets the Windows ones.
  std::string ending = "\r\n";
  for (const auto& line : lines_) {
    if (!line.ending.empty()) {
      ending = line.ending;
      break;
    }
  }
  auto terminateLast = [&] {
    if (!lines_.empty() && lines_.back().ending.empty()) lines_.back().ending = ending;
  };

  if (const auto range = FindSection(section)) {
    if (const auto line = FindKey(*range, key)) {
      auto& target = lines_[*line];
      target.text = std::string(KeyName(target.text)) + "=" + std::string(value);
    } else {
      // After the section's last non-blank line, so blank lines before the next section stay.
      std::size_t at = range->second;
      while (at > range->first + 1 && Trim(lines_[at - 1].text).empty()) --at;
      if (at == lines_.size()) terminateLast();
      lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                    Line{std::string(key) + "=" + std::string(value), ending});
    }
  } else {
    terminateLast();
    lines_.push_back(Line{"[" + std::string(section) + "]", ending});
    lines_.push_back(Line{std::string(key) + "=" + std::string(value), ending});
  }
}

std::string IniText::Text() const {
  std::string out = bom_;
  for (const auto& line : lines_) out += line.text + line.ending;
  return out;
}

std::string IniGetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                         const std::string& path, std::size_t maxChars) {
  return IniText(ReadIniText(path).value_or(std::string())).GetString(section, key, defaultValue, maxChars);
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
    if (!IsDigit(c)) break;
    value = value * 10u + static_cast<std::uint32_t>(c - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

double IniParseDouble(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The longest decimal number at the front: digits, a point, digits, and an exponent only when
  // digits follow its sign.
  std::size_t end = 0;
  std::size_t digits = 0;
  while (end < text.size() && IsDigit(text[end])) ++end, ++digits;
  if (end < text.size() && text[end] == '.') {
    ++end;
    while (end < text.size() && IsDigit(text[end])) ++end, ++digits;
  }
  if (digits == 0) return 0.0;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t e = end + 1;
    if (e < text.size() && (text[e] == '-' || text[e] == '+')) ++e;
    if (e < text.size() && IsDigit(text[e])) {
      while (e < text.size() && IsDigit(text[e])) ++e;
      end = e;
    }
  }
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + end, value, std::chars_format::general);
  if (result.ec != std::errc() || !std::isfinite(value)) return 0.0;
  return negative ? -value : value;
}

int IniGetInt(std::string_view section, std::string_view key, int defaultValue, const std::string& path) {
  return IniText(ReadIniText(path).value_or(std::string())).GetInt(section, key, defaultValue);
}

bool IniWriteString(std::string_view section, std::string_view key, std::string_view value,
                    const std::string& path) {
  IniText ini(ReadIniText(path).value_or(std::string()));
  ini.Set(section, key, value);
  return ReplaceIniText(path, ini.Text());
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
  return IniText(ReadIniText(path).value_or(std::string())).GetDouble(defaultValue, section, key);
}

bool IniReadBool(std::string_view key, const std::string& path, std::string_view section) {
  return IniText(ReadIniText(path).value_or(std::string())).GetBool(key, section);
}

bool IniWriteBool(bool value, std::string_view key, const std::string& path, std::string_view section) {
  return IniWriteString(section, key, value ? "True" : "False", path);
}
