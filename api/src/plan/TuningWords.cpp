/*
 * Converts a step record's frequency into the two 16-bit tuning words that the records carry, and
 * converts those words back into the frequency they actually tune to. RealisedFrequency re-encodes
 * its arguments and decodes the result with the matching unit, so both functions must be given the
 * same rule, kind, band and offset.
 */
#include "plan/TuningWords.h"

#include <cmath>

namespace qm {

namespace {

// Rounds half up: 250 kHz in 100 kHz units gives floor(2.5 + 0.5) = 3, and -250 kHz gives -2.
int64_t Units(double hz, double unitHz) {
  return int64_t(std::floor(hz / unitHz + 0.5));
}

}  // namespace

bool HalvesFirstWord(const TuningWordRule& rule, RecordKind kind, int bandCode) {
  return bandCode > rule.halvedAboveCode && (kind == RecordKind::Stream || rule.sweepRecordsHalved);
}

TuningWords EncodeTuningWords(const TuningWordRule& rule, RecordKind kind, const BandRow& band,
                              double frequency, double offset) {
  // The upper bands' first tuning frequency needs 17 bits before it is halved.
  int64_t first = Units(band.firstLoOffset + frequency + offset, rule.unitHz);
  if (HalvesFirstWord(rule, kind, band.code)) first /= 2;
  const int64_t second = Units(band.secondLo + offset, rule.unitHz);
  return {uint16_t(first & 0xFFFF), uint16_t(second & 0xFFFF)};
}

double RealisedFrequency(const TuningWordRule& rule, RecordKind kind, const BandRow& band, double frequency,
                         double offset) {
  const TuningWords words = EncodeTuningWords(rule, kind, band, frequency, offset);
  // A halved word counts two units, so an odd rounded count loses one unit: 10001 units encode as
  // 5000 and decode as 10000, which is 100 kHz below.
  const double firstUnit = HalvesFirstWord(rule, kind, band.code) ? 2.0 * rule.unitHz : rule.unitHz;
  const double firstLo = double(words.first) * firstUnit;
  const double secondLo = double(words.second) * rule.unitHz;
  return (firstLo - band.firstLoOffset) - (secondLo - band.secondLo);
}

}  // namespace qm
