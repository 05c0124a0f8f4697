#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/base/AnalysisMode.h"
#include "model/base/SystemTime.h"
#include "model/settings/SweepSettings.h"

// Where a sweep's points lie: its first bin (the settings' Start plus the start offset), its bin size
// and its number of bins. Sweeps of one geometry are drawn on one axis; a sweep drawn on the axis of
// another geometry shows every point at a frequency it was not measured at.
struct SweepGeometry {
  double start = 0;
  double binSize = 0;
  uint32_t length = 0;
  // The x axis of another mode is another axis (time in zero span), even where the numbers agree.
  int analysisMode = AnalysisMode::Swept;
  bool operator==(const SweepGeometry&) const = default;
};

// The frequency that point `point` of a sweep measures: the device's first point lies `startOffset` from
// the settings' Start (its points keep to a grid of its own), the others follow at `binSize`. Every
// frequency a user sees or acts on (marker, peak, CSV row, limit, channel edge) is counted this one way,
// so that a frequency shown for a point leads back to that same point whatever Start the next sweep has.
inline double PointFrequency(double start, double startOffset, double binSize, double point) {
  return start + startOffset + point * binSize;
}

// One sweep: a minimum and a maximum per bin (dBm for logarithmic units, mV for linear ones), the bin
// geometry and the settings it was taken with. `length` bins are in use; the arrays hold at least that
// many values (Bins() is the number that may be read, whatever `length` says).
struct Trace {
  explicit Trace(uint32_t capacity = 0);
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  std::vector<double> min;
  std::vector<double> max;
  double binSize = 0;      // Hz (seconds per bin in zero span)
  double startOffset = 0;  // the device's first bin minus the settings' Start
  double peak = 0;
  uint32_t length = 0;
  std::unique_ptr<SweepSettings> settings;
  SystemTime timestamp;
  int sweepNumber = 0;
  // The analysis mode the settings snapshot was configured in: the points, their axis and every
  // read-out of them (a marker's frequency is a time in zero span) belong to it.
  int analysisMode = AnalysisMode::Swept;

  // Deep copy of the geometry, settings (not the changed flag) with their analysis mode, sweep number,
  // timestamp and `length` values of both arrays; `peak` stays. The arrays grow when needed and never shrink,
  // so a trace that the device fills keeps its full capacity after a copy.
  void CopyFrom(const Trace& source);
  // Exchanges everything, arrays by their pointers; cannot fail.
  void Swap(Trace& other) noexcept;
  // peak := the largest value of `max`, floor -1000; an empty trace keeps its peak.
  void UpdatePeak();

  SweepGeometry Geometry() const { return {settings->Start + startOffset, binSize, length, analysisMode}; }

  // PointFrequency of this trace's point `point` (outside zero span, where the x axis is time).
  double Frequency(double point) const {
    return PointFrequency(settings->Start, startOffset, binSize, point);
  }

  uint32_t Bins() const;
  uint32_t Capacity() const;
  // Sets `length`, growing the arrays when needed.
  void Resize(uint32_t newLength);
};
