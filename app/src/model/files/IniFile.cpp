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

#include "model/files/UserFile.h"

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

// The index key of a section or key name: names compare without regard to case.
std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = Lower(c);
  return lower;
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

// Symbolic links followed before a chain counts as a loop (the system's own limit).
constexpr int kMaxLinkHops = 40;

// The name at the end of the chain of symbolic links that starts at `path` (`path` itself when it is
// no link); that file need not exist. Nothing for a chain that loops or a link that cannot be read.
std::optional<std::string> FinalLinkTarget(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path name(path);
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name.string();
    std::error_code error;
    const fs::path target = fs::read_symlink(name, error);
    if (error) return std::nullopt;
    // A relative target is taken from the link's folder. The names are joined, not normalised: ".."
    // after a folder that is itself a link then goes where the system would go.
    name = target.is_absolute() ? target : name.parent_path() / target;
  }
  return std::nullopt;
}

// A temporary file beside `path` holding `text`, renamed over `path` once fully written: a failure
// part-way leaves the old file as it was.
bool ReplaceThroughTemporary(const std::string& path, std::string_view text, mode_t mode) {
  std::string temporary = path + ".XXXXXX";
  FileDescriptor file(::mkstemp(temporary.data()));
  if (file.fd < 0) return false;
  const bool written = ::fchmod(file.fd, mode) == 0 && WriteAll(file.fd, text) && ::fsync(file.fd) == 0;
  const bool closed = ::close(file.fd) == 0;
  file.fd = -1;
  if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
  }
  return true;
}

// A file with more than one name (hard links) keeps them only as long as it keeps its inode, which a
// rename would give up: it is rewritten where it is, the new text over the old first and the file cut
// to its length after, never emptied first. A program ended between the two leaves the new text with
// the old one's tail behind it, which reads as the new values (the first line of a key is the one
// read): a text without a final line end gets one just past it, which the cut takes off again, so the
// tail never runs on into its last line. A write cut short (a system crash, a full disk) can leave a mixture
// of old and new lines: that is what keeping the user's links costs, and a failure is answered as one.
bool RewriteInPlace(const std::string& path, std::string_view text) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const bool ended = text.empty() || text.back() == '\n';
  const bool written = WriteAll(file.fd, text) && (ended || WriteAll(file.fd, "\n")) &&
                       ::ftruncate(file.fd, static_cast<off_t>(text.size())) == 0 && ::fsync(file.fd) == 0;
  const bool closed = ::close(file.fd) == 0;
  file.fd = -1;
  return written && closed;
}

}  // namespace

std::optional<std::string> ReadIniText(const std::string& path) {
  std::string text;
  if (ReadUserFile(path, kMaxIniFileSize, text) != UserFileRead::Ok) return std::nullopt;
  return text;
}

std::optional<std::string> IniTextToEdit(const std::string& path) {
  std::string text;
  switch (ReadUserFile(path, kMaxIniFileSize, text)) {
    case UserFileRead::Ok:
      return text;
    case UserFileRead::Missing:
      return std::string();
    default:
      return std::nullopt;
  }
}

bool ReplaceIniText(const std::string& path, std::string_view text) {
  if (text.size() > kMaxIniFileSize) return false;
  // A name that is a link (one scheme or preset shared between places) is written through: replacing
  // the link itself would leave the shared file behind, silently no longer updated.
  const auto target = FinalLinkTarget(path);
  if (!target) return false;
  struct stat existing {};
  if (::lstat(target->c_str(), &existing) != 0) {
    // Nothing there yet, also at the end of a dangling link: made where the name points, as an open
    // for writing would make it.
    return errno == ENOENT && ReplaceThroughTemporary(*target, text, 0644);
  }
  // Like the in-place rewrite it stands for: only a regular file the user may write is replaced.
  if (!S_ISREG(existing.st_mode) || ::access(target->c_str(), W_OK) != 0) return false;
  if (existing.st_nlink > 1) return RewriteInPlace(*target, text);
  // The replacement keeps the old file's permissions.
  return ReplaceThroughTemporary(*target, text, existing.st_mode & 07777);
}

IniText::IniText(std::string_view rest) {
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
    bom_ = "\xEF\xBB\xBF";
    rest.remove_prefix(3);
  }
  bool endingFound = false;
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
    if (!endingFound && !line.ending.empty()) {
      ending_ = line.ending;
      endingFound = true;
    }
    if (SectionName(line.text)) blocks_.emplace_back();
    blocks_.back().push_back(std::move(line));
  }
  for (std::size_t b = 1; b < blocks_.size(); ++b) IndexSection(b);
}

void IniText::IndexSection(std::size_t block) {
  const Block& lines = blocks_[block];
  // Only the first section of a name is ever read or written.
  const auto [at, added] = sections_.try_emplace(LowerName(*SectionName(lines.front().text)));
  if (!added) return;
  at->second.block = block;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (Trim(lines[i].text).empty()) continue;
    at->second.keys.try_emplace(LowerName(KeyName(lines[i].text)), i);
  }
}

const IniText::SectionIndex* IniText::FindSection(std::string_view section) const {
  const auto found = sections_.find(LowerName(section));
  return found == sections_.end() ? nullptr : &found->second;
}

std::optional<std::string> IniText::Find(std::string_view section, std::string_view key) const {
  const SectionIndex* index = FindSection(section);
  if (!index) return std::nullopt;
  const auto line = index->keys.find(LowerName(key));
  if (line == index->keys.end()) return std::nullopt;
  return std::string(KeyValue(blocks_[index->block][line->second].text));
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

double IniText::GetDouble(std::string_view section, std::string_view key, double defaultValue) const {
  return IniParseDouble(GetString(section, key, IniFormatDouble(defaultValue), 255));
}

bool IniText::GetBool(std::string_view section, std::string_view key, bool defaultValue) const {
  const auto found = Find(section, key);
  return found ? *found == "True" : defaultValue;
}

void IniText::TerminateLastLine() {
  for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
    if (block->empty()) continue;
    if (block->back().ending.empty()) block->back().ending = ending_;
    return;
  }
}

void IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
  Line keyLine{std::string(key) + "=" + std::string(value), ending_};
  const auto found = sections_.find(LowerName(section));
  if (found == sections_.end()) {
    TerminateLastLine();
    blocks_.push_back(Block{Line{"[" + std::string(section) + "]", ending_}, std::move(keyLine)});
    IndexSection(blocks_.size() - 1);
    return;
  }
  SectionIndex& index = found->second;
  Block& lines = blocks_[index.block];
  if (const auto line = index.keys.find(LowerName(key)); line != index.keys.end()) {
    auto& target = lines[line->second];
    target.text = std::string(KeyName(target.text)) + "=" + std::string(value);
    return;
  }
  // After the section's last non-blank line, so blank lines before the next section stay; only blank
  // lines follow it, so no indexed line moves.
  std::size_t at = lines.size();
  while (at > 1 && Trim(lines[at - 1].text).empty()) --at;
  if (at == lines.size() && index.block == blocks_.size() - 1) TerminateLastLine();
  // Indexed under the name a parse of the text would find.
  index.keys.try_emplace(LowerName(KeyName(keyLine.text)), at);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(keyLine));
}

std::string IniText::Text() const {
  std::string out = bom_;
  for (const auto& block : blocks_) {
    for (const auto& line : block) out += line.text + line.ending;
  }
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
  const auto text = IniTextToEdit(path);
  if (!text) return false;
  IniText ini(*text);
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
