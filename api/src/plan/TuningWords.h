#pragma once

#include <cstdint>

#include "plan/BandPlan40.h"

namespace qm {

// How a model's step records carry their two tuning frequencies: each in whole units of a fixed
// step, and in some bands the first one halved, because there the first oscillator runs through a
// divide-by-two and can only be set to every other unit. A device therefore tunes to what the words
// stand for, which can differ from the frequency the record was built for; the host takes its
// tuning from the words, and leaves the rest of the centre to its own residue fields.
struct TuningWordRule {
  double unitHz = 100e3;           // Hz per word unit
  int halvedAboveCode = 1;         // bands whose code is above this halve the first word ...
  bool sweepRecordsHalved = true;  // ... in finite-sweep records too, not only in stream records
};

enum class RecordKind { Sweep, Stream };

struct TuningWords {
  uint16_t first = 0;   // the record's loWord1
  uint16_t second = 0;  // the record's loWord2
};

bool HalvesFirstWord(const TuningWordRule& rule, RecordKind kind, int bandCode);

// The words of a record at `frequency` (adjusted Hz) in `band`, with `offset` Hz added to both tuning
// frequencies: each rounded to the nearest unit, the first halved toward zero after rounding where
// the rule says, then kept to the 16 bits of the field.
TuningWords EncodeTuningWords(const TuningWordRule& rule, RecordKind kind, const BandRow& band,
                              double frequency, double offset);

// The frequency (adjusted Hz) that the record built for `frequency` with `offset` puts at the centre
// of the IF: the first oscillator the sent words set, less the second, less the band's first IF
// (firstLoOffset - secondLo). Equal to `frequency` whenever both words hold their tuning frequencies
// exactly.
double RealisedFrequency(const TuningWordRule& rule, RecordKind kind, const BandRow& band, double frequency,
                         double offset);

}  // namespace qm
