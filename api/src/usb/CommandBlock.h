#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/AnalyzerConstants.h"
#include "usb/ByteOrder.h"

namespace qm {

// Opcodes of byte 0.
inline constexpr uint8_t kOpcodeAcquire = 0;       // sweeps, streams, raw sweeps and their stops
inline constexpr uint8_t kOpcodeIfMeasure = 5;     // IF response measurement (first model)
inline constexpr uint8_t kOpcodeReadFlash = 17;    // argument1: 64 KiB page 0 … 15
inline constexpr uint8_t kOpcodeWriteFlash = 18;   // argument1: 256-byte page, argument2: guard word
inline constexpr uint8_t kOpcodeEraseFlash = 19;   // both arguments: guard word
inline constexpr uint8_t kOpcodePreset = 20;       // argument1: 2
inline constexpr uint8_t kOpcodeConfigureIO = 21;  // IO byte as 32-bit value at bytes 16 … 19

// argument1 of kOpcodeAcquire.
inline constexpr uint16_t kAcquireFinite = 1;        // n records, a known number of pairs; also the loop stop
inline constexpr uint16_t kAcquireStream = 2;        // one record, stream until its stop
inline constexpr uint16_t kAcquireRawSweepLoop = 3;  // n raw-sweep records, endless

// Bits of a StepRecord's control byte the link looks at.
inline constexpr uint8_t kControlStopBit = 0x01;
inline constexpr uint8_t kControlKindBit = 0x02;

// The 1,024-byte host-to-device message. It persists between commands: a builder sets only the
// fields of its opcode and every other byte keeps what the previous command left there, so the
// accessors below touch exactly their own bytes and nothing clears implicitly.
class CommandBlock {
 public:
  static constexpr std::size_t kSize = kCommandBlockBytes;
  static constexpr std::size_t kPayloadOffset = 16;
  static constexpr std::size_t kStepRecordBytes = 16;
  static constexpr int kMaxStepRecords = static_cast<int>((kSize - kPayloadOffset) / kStepRecordBytes);  // 63
  // Offsets inside a StepRecord that the link reads.
  static constexpr std::size_t kRecordControl = 0;
  static constexpr std::size_t kRecordPacketsPerStep = 10;
  static constexpr std::size_t kRecordSteps = 12;
  static constexpr std::size_t kIoValueOffset = 16;

  CommandBlock() { Clear(); }

  void Clear() { bytes_.fill(0); }

  uint8_t Opcode() const { return bytes_[0]; }
  void SetOpcode(uint8_t opcode) { bytes_[0] = opcode; }
  uint16_t Argument1() const { return LoadU16(&bytes_[4]); }
  void SetArgument1(uint16_t value) { StoreU16(&bytes_[4], value); }
  uint16_t Argument2() const { return LoadU16(&bytes_[6]); }
  void SetArgument2(uint16_t value) { StoreU16(&bytes_[6], value); }

  // Whole-block access, for builders that write payload bytes directly.
  uint8_t* Data() { return bytes_.data(); }
  const uint8_t* Data() const { return bytes_.data(); }
  uint8_t* Payload() { return bytes_.data() + kPayloadOffset; }
  const uint8_t* Payload() const { return bytes_.data() + kPayloadOffset; }

  // Little-endian fields at any offset; offsets past the block are a programming error (asserted
  // by the caller's tests, not checked here on every access).
  uint8_t U8At(std::size_t offset) const { return bytes_[offset]; }
  void SetU8At(std::size_t offset, uint8_t value) { bytes_[offset] = value; }
  uint32_t U32At(std::size_t offset) const { return LoadU32(&bytes_[offset]); }
  void SetU32At(std::size_t offset, uint32_t value) { StoreU32(&bytes_[offset], value); }

  // StepRecord i (0 … 62) of the payload.
  uint8_t* Record(int i) { return Payload() + static_cast<std::size_t>(i) * kStepRecordBytes; }
  const uint8_t* Record(int i) const { return Payload() + static_cast<std::size_t>(i) * kStepRecordBytes; }
  uint8_t RecordControl(int i) const { return Record(i)[kRecordControl]; }
  uint16_t RecordPacketsPerStep(int i) const { return LoadU16(Record(i) + kRecordPacketsPerStep); }
  uint16_t RecordSteps(int i) const { return LoadU16(Record(i) + kRecordSteps); }

  // Pairs a finite read of this command yields: Σ over the argument2 records (at most the 63 that
  // fit the block) of packets per step × steps, divided by the 16 packets of a pair; a remainder is
  // not requested.
  int64_t FinitePairCount() const;

  bool operator==(const CommandBlock& other) const { return bytes_ == other.bytes_; }

 private:
  std::array<uint8_t, kSize> bytes_;
};

}  // namespace qm
