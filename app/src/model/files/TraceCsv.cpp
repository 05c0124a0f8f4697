#include "model/files/TraceCsv.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/base/AnalysisMode.h"
#include "model/files/UserFile.h"
#include "model/units/AmplitudeUnit.h"
#include "model/units/NumberFormat.h"

namespace {

constexpr double kLowerWhenMissing = -250;
constexpr size_t kLinePiece = 255;

// Writes through a fixed buffer; remembers the first failed write.
class BufferedOut {
 public:
  explicit BufferedOut(std::FILE* file) : file_(file) {}
  void Put(std::string_view text) {
    if (used_ + text.size() > sizeof buffer_) Flush();
    if (text.size() > sizeof buffer_) {
      ok_ = ok_ && std::fwrite(text.data(), 1, text.size(), file_) == text.size();
      return;
    }
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
  }
  // "%f": six decimals, a point as the decimal separator.
  void Fixed(double v) {
    char text[400];
    const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6);
    Put(std::string_view(text, static_cast<size_t>(r.ptr - text)));
  }
  bool Flush() {
    if (used_) ok_ = ok_ && std::fwrite(buffer_, 1, used_, file_) == used_;
    used_ = 0;
    return ok_;
  }

 private:
  std::FILE* file_;
  char buffer_[4096];
  size_t used_ = 0;
  bool ok_ = true;
};

// One number as "%lf" reads it: white space skipped, then the longest number strtod takes.
bool ScanNumber(const char*& p, double& value) {
  const char* end = nullptr;
  value = ParseLeadingDouble(p, &end);
  if (end == p) return false;
  p = end;
  return true;
}

bool IsScanSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMaxExactPower = 22;
constexpr uint64_t kExactMantissa = uint64_t{1} << 53;
constexpr int kMaxDigits = 19;  // any 19 decimal digits fit a uint64_t

// A piece of a table file as "%lf" sees it: the text up to `end`, or up to a NUL before it.
struct Piece {
  const char* begin;
  const char* end;
  char At(const char* p) const { return p < end ? *p : '\0'; }
  bool Digit(const char* p) const { return At(p) >= '0' && At(p) <= '9'; }
};

enum class Number { Read, Unusual };

// The plain decimal numbers of a table ([sign] digits [. digits] [e [sign] digits]) without the C
// library: a mantissa of at most 53 bits times, or over, an exact power of ten up to 1e22 is a single
// rounding of exact operands, so the value is the correctly rounded one strtod gives. Anything else
// (no digits, hexadecimal, inf, nan, more digits, a larger power) is Unusual and left to strtod.
Number ScanPlainNumber(const Piece& piece, const char*& p, double& value) {
  const char* q = p;
  while (IsScanSpace(piece.At(q))) ++q;
  bool negative = false;
  if (piece.At(q) == '+' || piece.At(q) == '-') negative = piece.At(q++) == '-';
  if (piece.At(q) == '0' && (piece.At(q + 1) == 'x' || piece.At(q + 1) == 'X')) return Number::Unusual;
  uint64_t mantissa = 0;
  int significant = 0;
  int exponent = 0;
  bool anyDigit = false;
  const auto take = [&](char c) {
    anyDigit = true;
    if (mantissa == 0 && c == '0') return true;
    if (++significant > kMaxDigits) return false;
    mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
    return true;
  };
  for (; piece.Digit(q); ++q) {
    if (!take(*q)) return Number::Unusual;
  }
  if (piece.At(q) == '.') {
    for (++q; piece.Digit(q); ++q) {
      if (!take(*q)) return Number::Unusual;
      --exponent;
    }
  }
  if (!anyDigit) return Number::Unusual;
  if (piece.At(q) == 'e' || piece.At(q) == 'E') {
    // Only an exponent with digits belongs to the number; "1e" or "1e+" end before the 'e'.
    const char* e = q + 1;
    bool negativeExponent = false;
    if (piece.At(e) == '+' || piece.At(e) == '-') negativeExponent = piece.At(e++) == '-';
    if (piece.Digit(e)) {
      int power = 0;
      for (; piece.Digit(e); ++e) {
        if (power < 100000) power = power * 10 + (*e - '0');
      }
      exponent += negativeExponent ? -power : power;
      q = e;
    }
  }
  double v = 0;
  if (mantissa != 0) {
    if (mantissa > kExactMantissa || exponent < -kMaxExactPower || exponent > kMaxExactPower)
      return Number::Unusual;
    v = static_cast<double>(mantissa);
    v = exponent < 0 ? v / kExactPowersOfTen[-exponent] : v * kExactPowersOfTen[exponent];
  }
  value = negative ? -v : v;
  p = q;
  return Number::Read;
}

// "%lf, %lf, %lf" over one piece: the count of numbers read (0 for an empty or unreadable piece).
int ScanRow(const Piece& piece, double values[3]) {
  const char* p = piece.begin;
  int count = 0;
  while (count < 3) {
    if (count > 0) {
      if (piece.At(p) != ',') break;
      ++p;
      while (IsScanSpace(piece.At(p))) ++p;
    }
    if (ScanPlainNumber(piece, p, values[count]) == Number::Unusual) {
      // The C library reads it, from the same place in the piece made a C string.
      char line[kLinePiece + 1];
      const size_t n = static_cast<size_t>(piece.end - piece.begin);
      std::memcpy(line, piece.begin, n);
      line[n] = '\0';
      const char* at = line + (p - piece.begin);
      if (!ScanNumber(at, values[count])) break;
      p = piece.begin + (at - line);
    }
    ++count;
  }
  return count;
}

// The rows of a table's text, taken piece by piece as they come: a piece is a line as a 256-byte line
// buffer holds it, up to 255 characters with the line feed; a longer line goes on as the next piece.
class TableParser {
 public:
  explicit TableParser(LimitTable& table) : table_(table) { table_.Clear(); }

  // Parses the whole pieces at the front of `text`, and with `last` the rest too; the bytes taken, or
  // nothing (the table emptied) at the first piece that is no row.
  std::optional<size_t> Parse(std::string_view text, bool last) {
    size_t at = 0;
    while (at < text.size()) {
      const size_t span = std::min(text.size() - at, kLinePiece);
      const auto* end = static_cast<const char*>(std::memchr(text.data() + at, '\n', span));
      size_t n = span;
      if (end) {
        n = static_cast<size_t>(end - (text.data() + at)) + 1;
      } else if (span < kLinePiece && !last) {
        break;  // the rest of the line is still to come
      }
      double v[3] = {0, 0, 0};
      const int count = ScanRow(Piece{text.data() + at, text.data() + at + n}, v);
      bool added = false;
      if (count == 2) added = table_.Append(v[0] * 1e6, kLowerWhenMissing, v[1]);
      if (count == 3) added = table_.Append(v[0] * 1e6, v[1], v[2]);
      if (!added) {
        table_.Clear();
        return std::nullopt;
      }
      at += n;
    }
    return at;
  }

 private:
  LimitTable& table_;
};

// The rows to make room for, before any line is parsed, in a text of `bytes` bytes with `lineEnds` line
// feeds: one for each line (the last may lack its line feed), but no more than the text would hold in
// the shortest rows, "1,2" and a line feed, 4 bytes each. Nothing of the text is checked first: a text
// of empty lines gets the room of a text of shortest rows as long, and a table file at the size limit
// made of either asks for 16 Mi rows (384 MiB) before its first line is looked at. A line longer than
// a piece can give more than one row; the table grows past the room for those.
size_t RowsToReserve(size_t lineEnds, size_t bytes) {
  return std::min(lineEnds + 1, bytes / 4 + 1);
}

// Table files are read in slices of this size, each parsed before the next is read.
constexpr size_t kReadSlice = 1u << 20;

}  // namespace

bool ExportTraceCSV(const Trace& trace, int analysisMode, std::FILE* file) {
  const SweepValues& s = *trace.settings;
  const bool zeroSpan = analysisMode == AnalysisMode::ZeroSpan;
  const bool frequencyAxis = zeroSpan && s.ZeroSpanDemod == 1;
  const int unit = s.AmpUnits;
  // The trace holds dBm for logarithmic units and mV for linear ones; any other unit (a played file may
  // carry one) leaves the values as they are.
  const int from = IsLogUnit(unit) ? AmplitudeUnit::dBm : IsLinearUnit(unit) ? AmplitudeUnit::mV : unit;
  const std::string unitName = frequencyAxis ? "HZ" : std::string(UnitName(unit));

  BufferedOut out(file);
  out.Put(zeroSpan ? "Time(ms)" : "Frequency(hz)");
  out.Put(", Amp Min(");
  out.Put(unitName);
  out.Put("), Amp Max(");
  out.Put(unitName);
  out.Put(")\n");
  const uint32_t bins = trace.Bins();
  for (uint32_t i = 0; i < bins; ++i) {
    const double x = zeroSpan ? i * trace.binSize * 1000 : trace.Frequency(i) / 1e6;
    double lo = trace.min[i];
    double hi = trace.max[i];
    if (!frequencyAxis) {
      lo = ConvertAmplitudeOrKeep(from, unit, lo);
      hi = ConvertAmplitudeOrKeep(from, unit, hi);
    }
    out.Fixed(x);
    out.Put(", ");
    out.Fixed(lo);
    out.Put(", ");
    out.Fixed(hi);
    out.Put("\n");
  }
  return out.Flush();
}

TableParse ParseLimitTable(std::string_view text, LimitTable& table) {
  TableParser parser(table);
  table.Reserve(RowsToReserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), text.size()));
  // The parser leaves the table empty at a piece that is no row.
  return parser.Parse(text, true) ? TableParse::Ok : TableParse::UnknownFormat;
}

std::FILE* OpenLimitTableFile(const std::string& path) {
  std::FILE* file = OpenUserFileForReading(path);
  struct stat info {};
  if (file && (::fstat(::fileno(file), &info) != 0 ||
               static_cast<unsigned long long>(info.st_size) > kMaxLimitTableFileSize)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

TableRead ReadLimitTableFile(std::FILE* file, LimitTable& table, const std::function<bool()>& abandoned) {
  table.Clear();
  if (!file) return TableRead::Unreadable;
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> closing(file);
  const auto wanted = [&] { return !abandoned || !abandoned(); };
  // Read twice, slice by slice, rather than whole: the rows are counted first so that the table is
  // made once at its size, and no copy of the text is held beside the table.
  std::vector<char> buffer(kReadSlice + kLinePiece);
  bool readable = true;
  size_t bytes = 0;
  size_t lineEnds = 0;
  bool givenUp = false;
  while (readable) {
    const size_t n = std::fread(buffer.data(), 1, kReadSlice, file);
    bytes += n;
    lineEnds += static_cast<size_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
    // A file growing since it was opened is read no further than the limit.
    if (bytes > kMaxLimitTableFileSize) readable = false;
    if (n < kReadSlice) break;
    // Counting a table at the size limit is a read of its own: a reader that gives up (the program
    // closing) is not kept waiting for the rest of it.
    if (readable && !wanted()) {
      givenUp = true;
      break;
    }
  }
  readable = readable && !givenUp && !std::ferror(file) && std::fseek(file, 0, SEEK_SET) == 0;

  TableRead result = givenUp ? TableRead::Abandoned : readable ? TableRead::Ok : TableRead::Unreadable;
  if (result == TableRead::Ok && !wanted()) result = TableRead::Abandoned;
  if (result == TableRead::Ok) {
    TableParser parser(table);
    table.Reserve(RowsToReserve(lineEnds, bytes));
    size_t held = 0;
    bytes = 0;
    for (bool last = false; !last;) {
      const size_t n = std::fread(buffer.data() + held, 1, buffer.size() - held, file);
      bytes += n;
      if (std::ferror(file) || bytes > kMaxLimitTableFileSize) {
        result = TableRead::Unreadable;
        break;
      }
      last = n < buffer.size() - held;
      held += n;
      const std::optional<size_t> taken = parser.Parse(std::string_view(buffer.data(), held), last);
      if (!taken) {
        result = TableRead::UnknownFormat;
        break;
      }
      held -= *taken;
      std::memmove(buffer.data(), buffer.data() + *taken, held);
      if (!last && !wanted()) {
        result = TableRead::Abandoned;
        break;
      }
    }
  }
  closing.reset();
  if (result != TableRead::Ok) {
    // Nothing of a table that was not read whole stays, nor the room made for it.
    LimitTable().Swap(table);
  }
  return result;
}
