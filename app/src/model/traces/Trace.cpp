/*
 * Manages a trace's min and max arrays, which only ever grow, and a failed growth becomes a fatal
 * error. Bins() bounds every read, and CopyFrom and Swap move a whole sweep with its settings
 * between traces.
 */
#include "model/traces/Trace.h"

#include <algorithm>
#include <new>
#include <utility>

#include "model/base/UserMessage.h"

namespace {

void Grow(std::vector<double>& v, size_t n) {
  if (v.size() >= n) return;
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    FatalError("Unable to Allocate Trace Memory");
  } catch (const std::length_error&) {
    FatalError("Unable to Allocate Trace Memory");
  }
}

}  // namespace

Trace::Trace(uint32_t capacity) : settings(std::make_unique<SweepSettings>()) {
  Grow(min, capacity);
  Grow(max, capacity);
}

uint32_t Trace::Bins() const {
  // If `length` exceeds what either array holds, readers stop at the shorter array instead.
  return static_cast<uint32_t>(std::min<size_t>({static_cast<size_t>(length), min.size(), max.size()}));
}

uint32_t Trace::Capacity() const {
  return static_cast<uint32_t>(std::min(min.size(), max.size()));
}

void Trace::Resize(uint32_t newLength) {
  Grow(min, newLength);
  Grow(max, newLength);
  length = newLength;
}

void Trace::CopyFrom(const Trace& source) {
  // A copy onto itself would change nothing, so it returns at once.
  if (&source == this) return;
  const uint32_t n = source.Bins();
  Grow(min, n);
  Grow(max, n);
  std::copy_n(source.min.begin(), n, min.begin());
  std::copy_n(source.max.begin(), n, max.begin());
  length = n;
  binSize = source.binSize;
  settings->CopyFrom(*source.settings);
  sweepNumber = source.sweepNumber;
  startOffset = source.startOffset;
  timestamp = source.timestamp;
  analysisMode = source.analysisMode;
}

void Trace::Swap(Trace& other) noexcept {
  min.swap(other.min);
  max.swap(other.max);
  std::swap(binSize, other.binSize);
  std::swap(startOffset, other.startOffset);
  std::swap(peak, other.peak);
  std::swap(length, other.length);
  // Settings are exchanged by pointer, so each trace keeps the settings its points were taken
  // with.
  settings.swap(other.settings);
  std::swap(timestamp, other.timestamp);
  std::swap(sweepNumber, other.sweepNumber);
  std::swap(analysisMode, other.analysisMode);
}

void Trace::UpdatePeak() {
  const uint32_t n = Bins();
  if (n == 0) return;
  // Starting at -1000 sets a floor: a trace whose values all lie below it reports -1000.
  peak = -1000;
  for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, max[i]);
}
