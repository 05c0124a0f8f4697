#include "model/files/TraceCsv.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/base/AnalysisMode.h"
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

// "%lf, %lf, %lf": the count of numbers read (0 for an empty or unreadable line).
int ScanRow(const char* p, double values[3]) {
  int count = 0;
  while (count < 3) {
    if (count > 0) {
      if (*p != ',') break;
      ++p;
      while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    }
    if (!ScanNumber(p, values[count])) break;
    ++count;
  }
  return count;
}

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
    const double x =
        zeroSpan ? i * trace.binSize * 1000 : (s.Start + trace.startOffset + i * trace.binSize) / 1e6;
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
  table.Clear();
  size_t at = 0;
  while (at < text.size()) {
    // A line as a 256-byte line buffer holds it: up to 255 characters, the line feed included; a longer
    // line goes on as the next piece.
    size_t n = 0;
    while (n < kLinePiece && at + n < text.size()) {
      if (text[at + n++] == '\n') break;
    }
    char line[kLinePiece + 1];
    std::memcpy(line, text.data() + at, n);
    line[n] = '\0';
    at += n;

    double v[3] = {0, 0, 0};
    const int count = ScanRow(line, v);
    bool added = false;
    if (count == 2) added = table.Append(v[0] * 1e6, kLowerWhenMissing, v[1]);
    if (count == 3) added = table.Append(v[0] * 1e6, v[1], v[2]);
    if (!added) {
      table.Clear();
      return TableParse::UnknownFormat;
    }
  }
  return TableParse::Ok;
}
