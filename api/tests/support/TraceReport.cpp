/*
 * Formats the points of a trace around a given index into a string, one point per line. Each line
 * can carry the point's frequency in MHz, and the index looked at is marked.
 */
#include "support/TraceReport.h"

#include <algorithm>
#include <locale>
#include <sstream>

namespace qm::test {

std::string TraceNearPeak(const double* trace, std::int64_t length, std::int64_t peak, double start,
                          double binSize, int radius) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << "\ntrace near point " << peak << " of " << length << ":\n";
  // The window is clamped to the trace: for peak 1 and radius 4 the lines run from point 0 to
  // point 5.
  const std::int64_t first = std::max<std::int64_t>(0, peak - radius);
  const std::int64_t last = std::min<std::int64_t>(length - 1, peak + radius);
  for (std::int64_t k = first; k <= last; ++k) {
    text << (k == peak ? "* point " : "  point ") << k;
    if (binSize != 0.0) {
      // Fixed notation is set only for the frequency and then cleared, so the trace value prints
      // with six significant digits in the default notation.
      text.setf(std::ios::fixed);
      text.precision(6);
      text << " (" << (start + double(k) * binSize) / 1e6 << " MHz)";
      text.unsetf(std::ios::fixed);
    }
    text.precision(6);
    text << ": " << trace[k] << "\n";
  }
  return text.str();
}

}  // namespace qm::test
