#include "sim/SimStepDecoder.h"

#include <cmath>

#include "usb/ByteOrder.h"

namespace qm::sim {

namespace {

constexpr double kFirstIf = 140e6;  // LO1 − LO2 − F in every band that mixes down directly

// The second LO of each band code's regular steps.
constexpr double kSecondLo40[4] = {2.30e9, 1.12e9, 2.30e9, 1.12e9};
constexpr double kSecondLo90[9] = {2.28e9, 1.12e9, 2.28e9, 2.28e9, 2.28e9, 2.28e9, 2.56e9, 2.56e9, 2.56e9};

void DecodeSecondLo(double lo2, double regular, double wordUnit, SimRecord& out) {
  out.secondLo = lo2;
  out.regularTuning = std::fabs(lo2 - regular) < wordUnit / 2;
}

struct BandByte {
  uint8_t value;
  int code;
  int gain;  // 2 stands for "2 or 3": the level byte's top bit tells
};

// The first model's band byte per band code and gain (codes 0 … 3 select band rows 0/1, 2, 3, 4).
constexpr BandByte kBandBytes40[] = {
    {0xA9, 0, 0}, {0x89, 0, 1}, {0x81, 0, 2}, {0x68, 1, 0}, {0x48, 1, 1}, {0x4C, 1, 2},
    {0xBA, 2, 0}, {0x9A, 2, 1}, {0x9E, 2, 2}, {0x7A, 3, 0}, {0x5A, 3, 1}, {0x5E, 3, 2},
};

struct Selection90 {
  int subCode;
  uint8_t level;
};

// The second model's band selection (packets byte low nibble, level byte bits 7-5) per band code.
constexpr Selection90 kSelections90[9] = {{0, 0x00}, {0, 0x20}, {1, 0x40}, {2, 0x40}, {3, 0x60},
                                          {4, 0x80}, {2, 0x80}, {2, 0xA0}, {3, 0xA0}};

void DecodeCommon(const uint8_t* r, SimRecord& out) {
  out.control = r[0];
  out.packetsPerStep = LoadU16(r + 10);
  out.steps = LoadU16(r + 12);
}

SimRecord Decode40(const uint8_t* r) {
  SimRecord out;
  DecodeCommon(r, out);
  const uint8_t bandByte = r[2];
  const uint8_t levelByte = r[3];
  for (const BandByte& b : kBandBytes40) {
    if (b.value == bandByte) {
      out.bandCode = b.code;
      out.gainIndex = b.gain == 2 && (levelByte & 0x80) ? 3 : b.gain;
    }
  }
  if (out.bandCode < 0) return out;
  const int twiceAtt = (levelByte & 0x7F) - 0x40;
  out.attenuationDb = twiceAtt < 0 ? 0 : twiceAtt / 2;
  // Band codes above 1 run their first LO through a divider: the word and the step are halved.
  const double scale = out.bandCode > 1 ? 200e3 : 100e3;
  const double lo2 = LoadU16(r + 4) * 100e3;
  const double lo1 = LoadU16(r + 6) * scale;
  out.frequency = lo1 - lo2 - kFirstIf;
  out.stepWidth = LoadU16(r + 8) * scale;
  DecodeSecondLo(lo2, kSecondLo40[out.bandCode], 100e3, out);
  static constexpr int kGroupOfCode[4] = {0, 2, 3, 4};
  out.group = kGroupOfCode[out.bandCode];
  if (out.bandCode == 0 && out.frequency >= 1.2e9) out.group = 1;
  return out;
}

SimRecord Decode90(const uint8_t* r, bool stream) {
  SimRecord out;
  DecodeCommon(r, out);
  const int subCode = r[1] & 0x0F;
  const uint8_t level = r[3] & 0xE0;
  for (int code = 0; code < 9; ++code) {
    if (kSelections90[code].subCode == subCode && kSelections90[code].level == level) out.bandCode = code;
  }
  if (out.bandCode < 0) return out;
  const double lo2 = LoadU16(r + 4) * 400e3;
  const double lo1 = LoadU16(r + 6) * (stream && out.bandCode > 1 ? 800e3 : 400e3);
  // Rows 6 to 8 mix with the first LO below the signal and a higher second LO.
  out.frequency = out.bandCode >= 6 ? lo1 - lo2 + 4.98e9 : lo1 - lo2 - kFirstIf;
  out.stepWidth = LoadU16(r + 8) * 400e3;
  DecodeSecondLo(lo2, kSecondLo90[out.bandCode], 400e3, out);
  out.group = out.bandCode;
  return out;
}

}  // namespace

SimRecord DecodeStepRecord(SimModel model, const uint8_t* record, bool stream) {
  return model == SimModel::QM40 ? Decode40(record) : Decode90(record, stream);
}

}  // namespace qm::sim
