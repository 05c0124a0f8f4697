/*
 * Packs and unpacks the 16-byte step record and fills its first four bytes for each analyzer
 * model. EncodeTo and DecodeFrom cover the same ten fields at the same offsets, so a record that
 * is encoded and then decoded compares equal to the original. Each model's control encoder writes
 * only bytes 0 to 3 from StepControlParams.
 */
#include "plan/StepRecord.h"

#include <algorithm>
#include <bit>

namespace qm {

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

uint16_t Get16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

// Band/filter code of each band code at gain index 1.
constexpr uint8_t kBandCodes[4] = {0x89, 0x48, 0x9A, 0x5A};

// The second model's band selection per band code 0 to 8: the packets byte's sub-code and the level
// byte.
struct Selection90 {
  uint8_t subCode;
  uint8_t level;
};
constexpr Selection90 kSelections90[9] = {{0, 0x00}, {0, 0x20}, {1, 0x40}, {2, 0x40}, {3, 0x60},
                                          {4, 0x80}, {2, 0x80}, {2, 0xA0}, {3, 0xA0}};

int ControlByte(const StepControlParams& params, int ioByte) {
  // The control byte is 0 for a stream record and 1 for a sweep record, or 3 if the packets are
  // not a power of two. For example, a power-of-two sweep with ioByte 0x40 gives 0x41.
  const int control = params.stream ? 0 : (params.nonPowerOfTwo ? 3 : 1);
  return control | (ioByte & 0xFF);
}

}  // namespace

void StepRecord::EncodeTo(uint8_t* out) const {
  out[0] = control;
  out[1] = packetsCode;
  out[2] = bandCode;
  out[3] = levelCode;
  Put16(out + 4, loWord2);
  Put16(out + 6, loWord1);
  Put16(out + 8, stepWidthWord);
  Put16(out + 10, packetsPerStep);
  Put16(out + 12, stepsInRecord);
  Put16(out + 14, reserved);
}

StepRecord StepRecord::DecodeFrom(const uint8_t* in) {
  StepRecord r;
  r.control = in[0];
  r.packetsCode = in[1];
  r.bandCode = in[2];
  r.levelCode = in[3];
  r.loWord2 = Get16(in + 4);
  r.loWord1 = Get16(in + 6);
  r.stepWidthWord = Get16(in + 8);
  r.packetsPerStep = Get16(in + 10);
  r.stepsInRecord = Get16(in + 12);
  r.reserved = Get16(in + 14);
  return r;
}

PacketsExponent PacketsExponentOf(uint32_t packets) {
  if (packets == 0) return {};
  // For example, 48 packets gives bit_width 6, so k is 5 and the flag is set; 64 packets gives k 6
  // and no flag.
  return {static_cast<int>(std::bit_width(packets)) - 1, !std::has_single_bit(packets)};
}

void EncodeStepControl(StepRecord& record, const StepControlParams& params, int ioByte) {
  const int code = std::clamp(params.bandCode, 0, 3);
  const int gain = std::clamp(params.gainIndex, 0, 3);
  const int control = ControlByte(params, ioByte);
  int band = kBandCodes[code];
  // For example, code 2 (0x9A) at gain 2 becomes 0x9E, while gain 0 on code 1 gives 0x48 + 0x20 =
  // 0x68.
  if (gain > 1) band ^= code == 0 ? 0x08 : 0x04;
  if (gain == 0) band += 0x20;
  // For example, gain 3 with 20 dB gives 0x80 + 0x40 + 40 = 0xE8, and the automatic -1 gives 0x3E.
  const int level = (gain > 2 ? 0x80 : 0) + 0x40 + 2 * params.attenuationDb;
  record.control = uint8_t(control);
  // Only the low four bits of the exponent fit in bits 7 to 4.
  record.packetsCode = uint8_t((params.packetsExponent & 0x0F) << 4);
  record.bandCode = uint8_t(band);
  record.levelCode = uint8_t(level & 0xFF);
}

void EncodeStepControl90(StepRecord& record, const StepControlParams& params, int ioByte) {
  // For example, band code 6 with exponent 5 gives packetsCode 0x52 and level 0x80.
  const Selection90 selection = kSelections90[std::clamp(params.bandCode, 0, 8)];
  record.control = uint8_t(ControlByte(params, ioByte));
  record.packetsCode = uint8_t(((params.packetsExponent & 0x0F) << 4) + selection.subCode);
  record.bandCode = 0;
  record.levelCode = selection.level;
}

}  // namespace qm
