/*
 * Chooses a model's band row for a frequency and works out the frequency that a built command
 * really tunes to, by passing that row to RealisedFrequency: a stream record adds the spur offset,
 * and a sweep step adds the caller's offset.
 */
#include "plan/ModelDescription.h"

#include <cmath>

namespace qm {

namespace {

// The check is inclusive on both sides: with a spur at 2.24 GHz, the range 2.2301 to 2.2499 GHz
// gets the offset.
constexpr double kSingleSpurWindow = 9.9e6;

}  // namespace

int FindBandRow(const ModelDescription& model, double frequency) {
  const int rows = int(model.bands.size());
  // The bands are ascending, so the first row whose high edge exceeds the frequency is the row
  // that contains it.
  for (int row = 0; row < rows; ++row) {
    if (model.bands[row].high > frequency) return row;
  }
  return rows - 1;
}

double SingleTuningSpurOffset(const ModelDescription& model, double frequency) {
  // Every row gives the same kSpurOffset, so when spur windows overlap, it does not matter which
  // row matches first.
  for (const SpurRow& spur : model.spurs) {
    if (std::fabs(frequency - spur.tracePosition) <= kSingleSpurWindow) return kSpurOffset;
  }
  return 0.0;
}

double RealisedSingleTuning(const ModelDescription& model, double frequency) {
  return RealisedFrequency(model.words, RecordKind::Stream, model.bands[FindBandRow(model, frequency)],
                           frequency, SingleTuningSpurOffset(model, frequency));
}

double RealisedSweepStep(const ModelDescription& model, double frequency, double frequencyOffset) {
  return RealisedFrequency(model.words, RecordKind::Sweep, model.bands[FindBandRow(model, frequency)],
                           frequency, frequencyOffset);
}

}  // namespace qm
