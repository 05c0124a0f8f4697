/*
 * Checks the wire formats against bytes the tests build by hand. It covers the packing of 14-bit
 * samples into groups of seven 16-bit words, and the little-endian offsets of a data packet's
 * header and trailer fields. It also checks the time order of a transfer pair's packets, and the
 * command block's fields, how they persist between commands and its finite pair count. Expected
 * values come from the layout itself, not from the simulator.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "usb/CommandBlock.h"
#include "usb/DataPacket.h"

namespace qm {
namespace {

// Only the first group's seven words are set; every later group stays all zero, which the check on
// sample 8 relies on.
std::vector<uint8_t> GroupBytes(const std::array<uint16_t, 7>& words) {
  std::vector<uint8_t> bytes(DataPacket::kSampleBytes, 0);
  for (int i = 0; i < 7; ++i) StoreU16(&bytes[2 * i], words[i]);
  return bytes;
}

TEST(UnpackPacket, GroupRuleExamples) {
  struct Case {
    std::array<uint16_t, 7> words;
    std::array<uint16_t, 8> samples;
  };
  // Each case gives one group's seven words and the eight samples they unpack to; the all-ones
  // case shows that the two low bits of each sample come out zero.
  const Case cases[] = {
      {{0x0001, 0x0002, 0x0003, 0x0000, 0x0001, 0x0002, 0x0003}, {0x6C6C, 0, 0, 0, 0, 0, 0, 0}},
      {{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
       {0xFFFC, 0xFFFC, 0xFFFC, 0xFFFC, 0xFFFC, 0xFFFC, 0xFFFC, 0xFFFC}},
      // The two-bit fields come from the word's low bits only; the high bits are samples 1 … 7.
      {{0x8001, 0x1234, 0x0000, 0x0000, 0x0000, 0x0000, 0x0002}, {0x4008, 0x8000, 0x1234, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = GroupBytes(c.words);
    // The output is prefilled with 123, so a sample the unpacker skipped would show.
    std::vector<int16_t> out(kPacketSamples, 123);
    UnpackPacket(bytes.data(), out.data());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<uint16_t>(out[i]), c.samples[i]) << "sample " << i;
    EXPECT_EQ(out[8], 0);  // the next group, all zero words
    // Samples are 14 bits aligned to the left, so the low two bits of every unpacked sample are
    // zero.
    EXPECT_EQ(static_cast<uint16_t>(out[7]) & 3, 0);
  }
  // 0xFFFC read as a signed sample is -4, the smallest negative step at 14 bits.
  EXPECT_EQ(static_cast<int16_t>(0xFFFC), -4);
}

TEST(UnpackPacket, PackRoundTripOverRandomSamples) {
  // A fixed seed gives the same random samples on every run.
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> value(-8192, 8191);
  std::vector<int16_t> samples(kPacketSamples);
  // Multiplying by 4 puts the 14-bit value in the top bits: -8192 × 4 = -32768 and 8191 × 4 =
  // 32764, the two extremes set below.
  for (int16_t& s : samples) s = static_cast<int16_t>(value(random) * 4);  // 14 bits, left-aligned
  samples[0] = -32768;
  samples[1] = 32764;
  samples[kPacketSamples - 1] = -4;

  // The 0xEE fill marks the bytes outside the sample area, so a write past that area would change
  // them.
  std::vector<uint8_t> packet(kDataPacketBytes, 0xEE);
  PackPacket(samples.data(), DataPacket::Samples(packet.data()));
  // Packing writes exactly the sample bytes: the header and trailer keep their bytes.
  EXPECT_EQ(packet[DataPacket::kSampleOffset - 1], 0xEE);
  EXPECT_EQ(packet[DataPacket::kSequenceOffset], 0xEE);

  std::vector<int16_t> back(kPacketSamples);
  UnpackPacket(DataPacket::Samples(packet.data()), back.data());
  EXPECT_EQ(back, samples);

  // Bits below the 14 significant ones do not travel.
  std::vector<int16_t> noisy(samples);
  // Setting the two low bits changes every sample, yet the round trip still gives back the samples
  // without those bits.
  for (int16_t& s : noisy) s = static_cast<int16_t>(s | 3);
  PackPacket(noisy.data(), DataPacket::Samples(packet.data()));
  UnpackPacket(DataPacket::Samples(packet.data()), back.data());
  EXPECT_EQ(back, samples);
}

TEST(DataPacket, FieldsAreLittleEndianAtTheirOffsets) {
  std::vector<uint8_t> p(kDataPacketBytes, 0);
  DataPacket::SetStatusType(p.data(), 4);
  DataPacket::SetStatusValue(p.data(), 0x0190);
  DataPacket::SetSequence(p.data(), 0xABCD);
  DataPacket::SetOverflowCount(p.data(), 0x0102);
  DataPacket::SetFpgaId(p.data(), 0x11223344);
  DataPacket::SetTriggerCount(p.data(), 7);
  DataPacket::SetTriggerPosition(p.data(), 0x4321);
  // Status type and value sit at bytes 12 and 14 near the start of the packet. Sequence, overflow
  // count, FPGA id, trigger count and trigger position sit at 32736, 32742, 32744, 32748 and 32750
  // near the end, each with its least significant byte first.
  EXPECT_EQ(p[12], 4);
  EXPECT_EQ(p[13], 0);
  EXPECT_EQ(p[14], 0x90);
  EXPECT_EQ(p[15], 0x01);
  EXPECT_EQ(p[32736], 0xCD);
  EXPECT_EQ(p[32737], 0xAB);
  EXPECT_EQ(p[32742], 0x02);
  EXPECT_EQ(p[32744], 0x44);
  EXPECT_EQ(p[32747], 0x11);
  EXPECT_EQ(p[32748], 7);
  EXPECT_EQ(p[32750], 0x21);
  EXPECT_EQ(p[32751], 0x43);
  EXPECT_EQ(DataPacket::StatusType(p.data()), 4);
  EXPECT_EQ(DataPacket::StatusValue(p.data()), 0x0190);
  EXPECT_EQ(DataPacket::Sequence(p.data()), 0xABCD);
  EXPECT_EQ(DataPacket::OverflowCount(p.data()), 0x0102);
  EXPECT_EQ(DataPacket::FpgaId(p.data()), 0x11223344u);
  EXPECT_EQ(DataPacket::TriggerCount(p.data()), 7);
  EXPECT_EQ(DataPacket::TriggerPosition(p.data()), 0x4321);
}

TEST(TransferPair, UnpacksPacketsInTimeOrder) {
  std::vector<uint8_t> a(kTransferBytes, 0), b(kTransferBytes, 0);
  // Every sample of packet k carries its time slot: A k → 2k, B k → 2k + 1.
  std::vector<int16_t> fill(kPacketSamples);
  // Packet k of A holds time slot 2k and packet k of B holds slot 2k + 1, each value times 4 for
  // the left alignment; slot 5, for example, is B's packet 2 filled with 20.
  for (int k = 0; k < 8; ++k) {
    std::fill(fill.begin(), fill.end(), static_cast<int16_t>((2 * k) * 4));
    PackPacket(fill.data(), DataPacket::Samples(a.data() + k * kDataPacketBytes));
    std::fill(fill.begin(), fill.end(), static_cast<int16_t>((2 * k + 1) * 4));
    PackPacket(fill.data(), DataPacket::Samples(b.data() + k * kDataPacketBytes));
  }
  TransferPair pair{a.data(), b.data(), kTransferBytes, kTransferBytes, true};
  std::vector<int16_t> samples(kPairSamples, -1);
  UnpackTransferPair(pair, samples.data());
  for (int slot = 0; slot < 16; ++slot) {
    EXPECT_EQ(samples[slot * kPacketSamples], slot * 4);
    // Checking both the first and the last sample of each slot shows that the whole packet landed
    // in its own slot.
    EXPECT_EQ(samples[(slot + 1) * kPacketSamples - 1], slot * 4);
    EXPECT_EQ(pair.PacketInTimeOrder(slot), (slot & 1 ? b.data() : a.data()) + (slot / 2) * kDataPacketBytes);
  }
}

TEST(CommandBlock, FieldsAndPersistenceBetweenCommands) {
  CommandBlock block;
  // A flash write …
  block.SetOpcode(kOpcodeWriteFlash);
  block.SetArgument1(4095);
  block.SetArgument2(kFlashGuardWord);
  // Bytes 16 to 271 hold the write's payload.
  for (int i = 0; i < 256; ++i) block.SetU8At(16 + i, static_cast<uint8_t>(i ^ 0x5A));
  // Argument1 4095 is stored low byte first at bytes 4 and 5, and argument2 at bytes 6 and 7.
  EXPECT_EQ(block.Data()[4], 0xFF);
  EXPECT_EQ(block.Data()[5], 0x0F);
  EXPECT_EQ(block.Data()[6], kFlashGuardWord & 0xFF);
  EXPECT_EQ(block.Data()[7], kFlashGuardWord >> 8);
  // A copy to compare against once the preset has been set.
  const CommandBlock afterWrite = block;

  // … then a preset, which sets only its opcode and argument1.
  block.SetOpcode(kOpcodePreset);
  block.SetArgument1(2);
  EXPECT_EQ(block.Opcode(), kOpcodePreset);
  EXPECT_EQ(block.Argument1(), 2);
  EXPECT_EQ(block.Argument2(), kFlashGuardWord);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(block.U8At(16 + i), afterWrite.U8At(16 + i));
  // Every byte from 8 onward, the payload included, survives the preset; only the opcode and
  // argument1 changed.
  for (std::size_t i = 8; i < CommandBlock::kSize; ++i) ASSERT_EQ(block.U8At(i), afterWrite.U8At(i)) << i;

  block.SetU32At(CommandBlock::kIoValueOffset, 0x48);
  // The I/O value lands at byte 16, where the flash payload began.
  EXPECT_EQ(block.Data()[16], 0x48);
  EXPECT_EQ(block.U32At(16), 0x48u);

  block.Clear();
  for (std::size_t i = 0; i < CommandBlock::kSize; ++i) ASSERT_EQ(block.U8At(i), 0);
}

TEST(CommandBlock, FinitePairCount) {
  struct Case {
    std::vector<std::pair<uint16_t, uint16_t>> records;  // packets per step, steps
    uint16_t argument2;
    int64_t pairs;
  };
  // The pair count sums packets per step times steps over the first argument2 records, then
  // divides by 16 packets a pair and rounds down. For example, 8 × 5 = 40 packets gives 2 pairs.
  const Case cases[] = {
      {{{8, 5}}, 1, 2},  // 40 packets: 2 pairs, the remainder is not requested
      {{{16, 288}}, 1, 288},
      {{{16, 10}, {32, 3}}, 2, 16},  // (160 + 96) / 16
      {{{16, 10}, {32, 3}}, 1, 10},  // only argument2 records count
      {{{0xFFFF, 0xFFFF}}, 1, int64_t{0xFFFF} * 0xFFFF / 16},
  };
  for (const Case& c : cases) {
    CommandBlock block;
    block.SetArgument2(c.argument2);
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      StoreU16(block.Record(static_cast<int>(i)) + CommandBlock::kRecordPacketsPerStep, c.records[i].first);
      StoreU16(block.Record(static_cast<int>(i)) + CommandBlock::kRecordSteps, c.records[i].second);
    }
    EXPECT_EQ(block.FinitePairCount(), c.pairs);
  }
  // A record count beyond the block reads only the 63 records that fit.
  CommandBlock full;
  for (int i = 0; i < CommandBlock::kMaxStepRecords; ++i) {
    StoreU16(full.Record(i) + CommandBlock::kRecordPacketsPerStep, 16);
    StoreU16(full.Record(i) + CommandBlock::kRecordSteps, 1);
  }
  full.SetArgument2(1000);
  // Each record gives exactly one pair, so the count equals the number of records read.
  EXPECT_EQ(full.FinitePairCount(), 63);
}

}  // namespace
}  // namespace qm
