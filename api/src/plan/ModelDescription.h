#pragma once

#include <span>

#include "plan/BandPlan40.h"
#include "plan/BandPlan90.h"
#include "plan/SpurTable40.h"
#include "plan/SpurTable90.h"
#include "plan/StepRecord.h"
#include "plan/TuningWords.h"
#include "qm_api.h"

namespace qm {

// Bytes 0 to 3 of a step record in a model's own encoding.
using StepControlEncoder = void (*)(StepRecord& record, const StepControlParams& params, int ioByte);

// What the real-time initiate answers for a span or RBW outside its limits, and whether a sweep time
// it had to raise to 1 ms is reported.
struct RealTimeLimits {
  qmStatus spanStatus = qmInvalidParameterErr;
  qmStatus rbwStatus = qmInvalidParameterErr;
  bool warnRaisedSweepTime = false;
};

// Everything in which the two analyzer models' planning and step commands differ. The planners, the
// command builders and the shared initiates read one of these and contain no model test of their own.
struct ModelDescription {
  std::span<const BandRow> bands;  // ascending; the last row takes everything above
  std::span<const SpurRow> spurs;  // in ascending trace position
  TuningWordRule words;
  StepControlEncoder encodeControl;
  // Sweep commands also write a fixed 128-word trailer behind the records; nothing else touches it.
  bool sweepTrailer;
  RealTimeLimits realTime;
};

// The first model: 100 kHz words, the first word halved above code 1 in every record.
inline constexpr ModelDescription kModel40{kBandPlan40,       kSpurTable40, {100e3, 1, true},
                                           EncodeStepControl, false,        {}};

// The second model: 400 kHz words, the first word halved above code 1 in stream records only.
inline constexpr ModelDescription kModel90{
    kBandPlan90,         kSpurTable90, {400e3, 1, false},
    EncodeStepControl90, true,         {qmInvalidSpanErr, qmBandwidthErr, true}};

// The first row whose high edge exceeds the frequency: also the band group of the corrections.
// Frequencies at or above the last edge (and NaN) get the last row, so the index is always valid.
int FindBandRow(const ModelDescription& model, double frequency);

// The offset a single-frequency command at `frequency` (adjusted Hz) adds to both tuning
// frequencies: 10 MHz near a spur position, else 0.
double SingleTuningSpurOffset(const ModelDescription& model, double frequency);
// The frequency (adjusted Hz) that the single-frequency command built for `frequency` tunes to.
double RealisedSingleTuning(const ModelDescription& model, double frequency);
// The frequency (adjusted Hz) that a sweep record's step built for `frequency` tunes to, with the
// plan's frequency offset in both tuning frequencies.
double RealisedSweepStep(const ModelDescription& model, double frequency, double frequencyOffset);

}  // namespace qm
