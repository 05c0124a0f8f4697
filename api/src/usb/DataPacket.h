#pragma once

#include <cstddef>
#include <cstdint>

#include "base/AnalyzerConstants.h"
#include "usb/ByteOrder.h"

namespace qm {

// Field access of one 32,768-byte DataPacket held in a byte buffer. Readers serve the packet
// dispatch; writers serve the simulated analyzer, which builds packets as the hardware does.
struct DataPacket {
  static constexpr std::size_t kSize = kDataPacketBytes;
  static constexpr std::size_t kStatusTypeOffset = 12;
  static constexpr std::size_t kStatusValueOffset = 14;
  static constexpr std::size_t kSampleOffset = 32;
  static constexpr std::size_t kGroups = 2336;
  static constexpr std::size_t kGroupWords = 7;
  static constexpr std::size_t kSampleBytes = kGroups * kGroupWords * 2;  // 32,704
  static constexpr std::size_t kSequenceOffset = 32736;
  static constexpr std::size_t kOverflowOffset = 32742;
  static constexpr std::size_t kFpgaIdOffset = 32744;
  static constexpr std::size_t kTriggerCountOffset = 32748;
  static constexpr std::size_t kTriggerPositionOffset = 32750;

  // Status types carried in the header.
  static constexpr uint16_t kStatusDiagnostic1 = 0;
  static constexpr uint16_t kStatusUsbVoltage = 1;
  static constexpr uint16_t kStatusDiagnostic2 = 2;
  static constexpr uint16_t kStatusUsbCurrent = 3;
  static constexpr uint16_t kStatusTemperature = 4;

  static uint16_t StatusType(const uint8_t* packet) { return LoadU16(packet + kStatusTypeOffset); }
  static uint16_t StatusValue(const uint8_t* packet) { return LoadU16(packet + kStatusValueOffset); }
  static uint16_t Sequence(const uint8_t* packet) { return LoadU16(packet + kSequenceOffset); }
  static uint16_t OverflowCount(const uint8_t* packet) { return LoadU16(packet + kOverflowOffset); }
  static uint32_t FpgaId(const uint8_t* packet) { return LoadU32(packet + kFpgaIdOffset); }
  static uint16_t TriggerCount(const uint8_t* packet) { return LoadU16(packet + kTriggerCountOffset); }
  static uint16_t TriggerPosition(const uint8_t* packet) { return LoadU16(packet + kTriggerPositionOffset); }
  static const uint8_t* Samples(const uint8_t* packet) { return packet + kSampleOffset; }

  static void SetStatusType(uint8_t* packet, uint16_t v) { StoreU16(packet + kStatusTypeOffset, v); }
  static void SetStatusValue(uint8_t* packet, uint16_t v) { StoreU16(packet + kStatusValueOffset, v); }
  static void SetSequence(uint8_t* packet, uint16_t v) { StoreU16(packet + kSequenceOffset, v); }
  static void SetOverflowCount(uint8_t* packet, uint16_t v) { StoreU16(packet + kOverflowOffset, v); }
  static void SetFpgaId(uint8_t* packet, uint32_t v) { StoreU32(packet + kFpgaIdOffset, v); }
  static void SetTriggerCount(uint8_t* packet, uint16_t v) { StoreU16(packet + kTriggerCountOffset, v); }
  static void SetTriggerPosition(uint8_t* packet, uint16_t v) {
    StoreU16(packet + kTriggerPositionOffset, v);
  }
  static uint8_t* Samples(uint8_t* packet) { return packet + kSampleOffset; }
};

static_assert(DataPacket::kSampleOffset + DataPacket::kSampleBytes == DataPacket::kSequenceOffset);
static_assert(DataPacket::kGroups * 8 == kPacketSamples);

// Unpacks the 2,336 seven-word groups of one packet (source: the 32,704 sample bytes, that is the
// packet from byte 32) into 18,688 signed 16-bit samples with the 14 significant bits left-aligned.
void UnpackPacket(const uint8_t* source, int16_t* destination);

// The inverse: packs 18,688 samples into the 32,704 sample bytes of a packet. The two low bits of
// every sample do not exist on the wire and are dropped.
void PackPacket(const int16_t* source, uint8_t* destination);

namespace detail {

// The two packet conversions' builds, reachable one by one so that the SSE2 build is compared with
// the plain one, which on x86-64 converts only the last group of each packet otherwise.
enum class PackBuild { Scalar, Sse2 };
bool CanRun(PackBuild build);
// As UnpackPacket and PackPacket. Precondition: CanRun(build).
void UnpackPacket(PackBuild build, const uint8_t* source, int16_t* destination);
void PackPacket(PackBuild build, const int16_t* source, uint8_t* destination);

}  // namespace detail

// One TransferPair as the link hands it to its owner: the two 262,144-byte transfers of IN
// endpoints A and B, 8 packets each, in time order A0, B0, A1, B1, … A7, B7. The buffers belong to
// the link and stay valid only during the owner's OnTransferComplete.
struct TransferPair {
  const uint8_t* a = nullptr;
  const uint8_t* b = nullptr;
  std::size_t bytesA = 0;  // bytes the transfers actually delivered (short transfers exist)
  std::size_t bytesB = 0;
  // Both transfers completed in full. A pair that is not intact may hold an older pair's bytes: the
  // link also makes its packet-0 sequence words fail the framing check (B − A ≠ 1), so a dispatch
  // that reads only those still reports the pair as broken.
  bool intact = false;

  const uint8_t* PacketA(int k) const { return a + static_cast<std::size_t>(k) * kDataPacketBytes; }
  const uint8_t* PacketB(int k) const { return b + static_cast<std::size_t>(k) * kDataPacketBytes; }
  // Packet in time slot j (0 … 15); it starts at sample 18,688 j of the pair.
  const uint8_t* PacketInTimeOrder(int j) const { return (j & 1) ? PacketB(j >> 1) : PacketA(j >> 1); }
};

// Unpacks all 16 packets of a pair into 299,008 samples: packet k of A to 37,376 k, packet k of B
// to 37,376 k + 18,688.
void UnpackTransferPair(const TransferPair& pair, int16_t* samples);

}  // namespace qm
