// Limit-line and path-loss tables (CSV text): any text is refused with an empty table or gives rows
// of rising, finite frequencies, which interpolate onto a trace over the table and one beside it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "model/files/TraceCsv.h"
#include "model/traces/TraceSet.h"
#include "model/units/AmplitudeUnit.h"

namespace {

void Interpolate(const LimitTable& table, double start, double stop, int unit) {
  Trace trace(101);
  trace.Resize(101);
  trace.settings = std::make_unique<SweepSettings>();
  trace.settings->Start = start;
  trace.settings->Stop = stop;
  trace.settings->AmpUnits = unit;
  trace.binSize = (stop - start) / 100;
  (void)InterpolateLimitTable(table, trace, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  LimitTable table;
  if (ParseLimitTable(text, table) != TableParse::Ok) {
    if (!table.Empty()) std::abort();
    return 0;
  }
  const auto& f = table.Frequency();
  if (table.Lower().size() != f.size() || table.Upper().size() != f.size()) std::abort();
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (!std::isfinite(f[i]) || !std::isfinite(table.Lower()[i]) || !std::isfinite(table.Upper()[i]))
      std::abort();
    if (i > 0 && !(f[i] > f[i - 1])) std::abort();
  }
  if (table.Empty()) return 0;
  const double first = f.front();
  const double last = f.back();
  if (last > first && std::isfinite(last - first)) Interpolate(table, first, last, AmplitudeUnit::dBm);
  Interpolate(table, 1e6, 6e9, AmplitudeUnit::mV);
  return 0;
}
