#pragma once

#include <cstdint>

// How the simulated analyzer's firmware reads a StepRecord: which RF frequency each step puts at the
// centre of the digitised IF (20 MHz of the 80 MS/s stream), with which gain and attenuation.
namespace qm::sim {

enum class SimModel { QM40 = 1, QM90 = 2 };

// One decoded record: `steps` consecutive steps, each of `packetsPerStep` packets, the first tuned
// to `frequency` and every next one `stepWidth` higher.
struct SimRecord {
  double frequency = 0.0;  // F = LO1 − LO2 − first IF (or the high bands' formula of the second model)
  double stepWidth = 0.0;
  int packetsPerStep = 0;
  int steps = 0;
  uint8_t control = 0;
  int bandCode = -1;      // the model's band code; -1 when the record's band bytes are not a known code
  int group = 0;          // calibration band group the band code selects (first model)
  int gainIndex = 0;      // 0 … 3 (first model; 0 on the second)
  int attenuationDb = 0;  // 0 … 30 (first model; 0 on the second)
  double secondLo = 0.0;  // Hz, as the record's word sets it
  // The second LO is the one the band's regular steps use; a spur step moves both LOs (by 10 MHz),
  // keeping the step frequency, and the internal spurs of the regular tuning with them.
  bool regularTuning = true;
  bool rfPath() const { return bandCode >= 0; }
};

// Decodes the 16-byte record. `stream` says the record came in a stream command (the second
// model's stream records carry a halved first tuning word in its upper bands).
SimRecord DecodeStepRecord(SimModel model, const uint8_t* record, bool stream);

}  // namespace qm::sim
