/*
 * Maps markers to a trace's bins: a frequency becomes its nearest bin counted from BinOrigin. The
 * amplitude is read from `max` only for a bin inside Bins(), and delta readings follow; MarkerSet
 * runs these under its lock.
 */
#include "model/traces/Marker.h"

#include "model/traces/TraceAnalysis.h"

namespace {
bool Inside(const Trace& trace, long long bin) {
  return bin >= 0 && bin < static_cast<long long>(trace.Bins());
}
}  // namespace

void Marker::UpdateDelta(const Trace& trace, double x0) {
  const auto ref = NearestBin(refFrequency, x0, trace.binSize);
  if (ref) refBin = *ref;
  // A reference bin outside the trace is still stored in refBin, but refValid marks it as not to
  // be read.
  refValid = ref && Inside(trace, *ref);
  deltaFrequency = frequency - refFrequency;
  deltaAmplitude = amplitude - refAmplitude;
}

void Marker::SetBin(const Trace& trace, int newBin, int analysisMode) {
  if (!on) return;
  const double x0 = BinOrigin(trace, analysisMode);
  bin = newBin;
  frequency = x0 + newBin * trace.binSize;
  // `bin < length` rather than `bin <= length - 1`: the latter wraps for an empty trace.
  valid = Inside(trace, newBin);
  if (valid) amplitude = trace.max[static_cast<size_t>(newBin)];
  if (delta) UpdateDelta(trace, x0);
}

void Marker::Update(const Trace& trace, int analysisMode) {
  if (!on || !update) return;
  const double x0 = BinOrigin(trace, analysisMode);
  const auto nearest = NearestBin(frequency, x0, trace.binSize);
  // Outside the trace the frequency stays as it was, so the marker returns to the same point once
  // a sweep covers it again.
  if (nearest) bin = *nearest;
  if (nearest && Inside(trace, *nearest)) {
    frequency = x0 + bin * trace.binSize;
    amplitude = trace.max[static_cast<size_t>(bin)];
    valid = true;
  } else {
    valid = false;
  }
  if (delta) UpdateDelta(trace, x0);
}

void MarkerSet::UpdateAll(const Trace& trace, int analysisMode) {
  std::lock_guard<std::mutex> guard(lock);
  for (Marker& m : markers) m.Update(trace, analysisMode);
}

std::array<Marker, MarkerSet::kCount> MarkerSet::Snapshot() const {
  std::lock_guard<std::mutex> guard(lock);
  // Copied under the lock, so a reader never sees a marker half written by another thread.
  return markers;
}
