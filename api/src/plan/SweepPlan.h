#pragma once

#include <array>
#include <cstdint>

#include "base/AnalyzerConstants.h"

namespace qm {

// The slots of a device's spur-step fields (spurStepPositions, spurRows): more than either model's
// spur table has rows.
inline constexpr int kMaxSpurSteps = 16;

// Geometry of the current acquisition of one device. The initiate operations fill it, the command
// builders add the band-record fields, and the corrections, engines and fetches read it. Only a
// state reset or a self-calibration resets it; every initiate writes every field its consumers read.
struct SweepPlan {
  int32_t traceLength = 0;
  int32_t fftSize = 16384;
  int32_t samplesPerStep = kPacketSamples;  // packetsPerStep x kPacketSamples
  int32_t packetsPerStep = 0;
  int32_t stepCount = 32;      // spur steps included
  double binSize = 4882.8125;  // Hz per point; seconds per point in zero span
  double start = 0.0;          // Hz of output point 0
  int32_t decimation = 0;      // 1, 16 or 256 in sweeps; block factor m in zero span
  double firstStep = 0.0;      // Hz of the first regular step, or the tuned centre
  int32_t bandRow = 0;         // band-table row of the first step
  int32_t recordCount = 0;     // band records of the last command
  std::array<int32_t, 16> stepsPerRecord{};
  int32_t startBin = 0;
  int32_t stepWidth = 0;         // units of 100 kHz (200 = 20 MHz)
  double ifOffset = 0.0;         // fraction of 20 MHz
  int32_t binOffset = 0;         // IF offset in FFT bins of the current FFT size
  double frequencyOffset = 0.0;  // Hz added to both tuning frequencies of step records
  double selfCalIfOffset = 0.0;  // fraction of 20 MHz, from the last self-calibration

  void Reset() { *this = SweepPlan{}; }
};

// The first of `length` consecutive bins, out of the `kept` (N/4, an even count) of a single-step FFT
// mode, that are centred on bin kept / 2, the centre's: an odd run has it in its middle, an even one
// as point length / 2. Every point then lies inside the span or within half a bin of it, and a
// one-point trace is the centre's bin.
inline constexpr int64_t CentredFirstBin(int64_t kept, int64_t length) {
  return kept / 2 - length / 2;
}

// One acquired step, in acquisition order (spur steps first, then the regular steps).
struct StepDescriptor {
  int32_t binsPerStep = 0;  // fftSize / (4 x decimation)
  int32_t bandRow = 0;
  int32_t binOffset = 0;         // the plan's binOffset when the descriptor was made
  double stepFrequency = 0.0;    // Hz
  double frequencyOffset = 0.0;  // 10 MHz for a spur step, else 0
};

}  // namespace qm
