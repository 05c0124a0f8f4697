#pragma once

#include <cstdint>

namespace qm {

// The 16-byte record of one run of steps in a CommandBlock payload: how the device tunes, how many
// DataPackets it takes per step and over how many steps of a fixed increment.
struct StepRecord {
  static constexpr int kBytes = 16;

  uint8_t control = 0;         // command-kind bits OR the IO byte
  uint8_t packetsCode = 0;     // log2 of the packets per step, in bits 7-4
  uint8_t bandCode = 0;        // band/filter code with the gain modifiers
  uint8_t levelCode = 0;       // 0x40 + 2 x attenuation dB, + 0x80 for the two highest gains
  uint16_t loWord2 = 0;        // second tuning frequency, 100 kHz units
  uint16_t loWord1 = 0;        // first tuning frequency, 100 kHz units (halved in bands above code 1)
  uint16_t stepWidthWord = 0;  // increment between the record's steps, 100 kHz units (halved likewise)
  uint16_t packetsPerStep = 0;
  uint16_t stepsInRecord = 0;
  uint16_t reserved = 0;

  // Little-endian, byte by byte.
  void EncodeTo(uint8_t* out) const;
  static StepRecord DecodeFrom(const uint8_t* in);
  bool operator==(const StepRecord&) const = default;
};

// Packets exponent of a packets-per-step value: k = floor(log2 p), and whether p is not a power
// of two. Integer bit tests, so no rounding can misplace a value; 0 gives k 0 and no flag.
struct PacketsExponent {
  int k = 0;
  bool nonPowerOfTwo = false;
};
PacketsExponent PacketsExponentOf(uint32_t packets);

// Transient input of EncodeStepControl.
struct StepControlParams {
  int bandCode = 0;       // 0 to 3 (first model), 0 to 8 (second model)
  int attenuationDb = 0;  // 0, 10, 20, 30 (a raw sweep's automatic -1 passes through)
  int gainIndex = 0;      // 0 to 3
  int packetsExponent = 0;
  bool stream = false;
  bool nonPowerOfTwo = false;
};

// Writes bytes 0 to 3 of a record (control, packetsCode, bandCode, levelCode).
void EncodeStepControl(StepRecord& record, const StepControlParams& params, int ioByte);

// The second model's bytes 0 to 3: its band selection goes into the packets byte's low nibble and
// the level byte's bits 7-5; bandCode stays 0. Gain and attenuation are not encoded.
void EncodeStepControl90(StepRecord& record, const StepControlParams& params, int ioByte);

}  // namespace qm
