// The simulated analyzer's vector builds against the sample-by-sample paths: a machine runs only the
// quantiser build CpuHas picks and only the SSE2 packing of all but each packet's last group, so every
// build the processor has is run here on the same inputs and must give the same bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "sim/SimSynth.h"
#include "usb/DataPacket.h"

namespace qm {
namespace {

using sim::detail::QuantiseBuild;
using PackBuild = detail::PackBuild;

constexpr float kInf = std::numeric_limits<float>::infinity();

std::string Name(QuantiseBuild build) {
  switch (build) {
    case QuantiseBuild::Scalar:
      return "Scalar";
    case QuantiseBuild::Baseline:
      return "Baseline";
    case QuantiseBuild::Avx2:
      return "Avx2";
  }
  return "?";
}

// An input in ADC units (full scale ±8192) and what the 14-bit converter makes of it: round half to
// even, clamp to -8192 … 8191, and a clip only beyond half a step outside that range.
struct Quantised {
  float adc;
  int16_t code;
  bool clipped;
};

const Quantised kTable[] = {
    {0.0f, 0, false},         {-0.0f, 0, false},
    {1e-40f, 0, false},  // subnormal
    {0.5f, 0, false},         {1.5f, 2, false},
    {2.5f, 2, false},         {-0.5f, 0, false},
    {-1.5f, -2, false},       {-2.5f, -2, false},
    {0.49999997f, 0, false},  {4095.5f, 4096, false},
    {-4096.5f, -4096, false}, {8190.5f, 8190, false},
    {8191.0f, 8191, false},   {8191.25f, 8191, false},
    {8191.5f, 8191, false},   {std::nextafter(8191.5f, kInf), 8191, true},
    {8192.0f, 8191, true},    {-8192.0f, -8192, false},
    {-8192.5f, -8192, false}, {std::nextafter(-8192.5f, -kInf), -8192, true},
    {-8193.0f, -8192, true},  {1e30f, 8191, true},
    {-1e30f, -8192, true},    {kInf, 8191, true},
    {-kInf, -8192, true},
};
constexpr std::size_t kTableSize = sizeof kTable / sizeof kTable[0];

class SimQuantiseBuilds : public testing::TestWithParam<QuantiseBuild> {};

TEST_P(SimQuantiseBuilds, GiveTheConvertersCodesAndClips) {
  const QuantiseBuild build = GetParam();
  if (!sim::detail::CanRun(build))
    GTEST_SKIP() << "the " << Name(build) << " quantiser: this processor has not got it";
  // Runs of every length up to three vectors and a few longer odd ones, starting at every table
  // entry, so each input meets every lane and the one-by-one tail.
  std::vector<std::size_t> runs;
  for (std::size_t r = 1; r <= 24; ++r) runs.push_back(r);
  for (std::size_t r : {31u, 33u, 63u, 65u, 127u}) runs.push_back(r);

  for (const bool toneBuffer : {false, true}) {
    for (std::size_t first = 0; first < kTableSize; ++first) {
      for (std::size_t run : runs) {
        // The input is the noise times a sigma of 1, plus a tone buffer of zeros when there is one (or
        // the input in the tone buffer over zero noise, alternately): either sum is the input itself.
        std::vector<float> noise(run), tones(run);
        std::vector<const Quantised*> expected(run);
        for (std::size_t i = 0; i < run; ++i) {
          const Quantised& q = kTable[(first + i) % kTableSize];
          const float v = q.adc / 8192.0f;
          const bool inTone = toneBuffer && i % 2 == 1;
          noise[i] = inTone ? 0.0f : v;
          tones[i] = inTone ? v : 0.0f;
          expected[i] = &q;
        }
        SCOPED_TRACE(testing::Message() << (toneBuffer ? "with tones" : "noise only") << ", run " << run
                                        << " from entry " << first);
        std::vector<int16_t> out(run + 1, 0x5A5A);
        const uint32_t clipped = sim::detail::QuantiseRun(build, toneBuffer ? tones.data() : nullptr,
                                                          noise.data(), 1.0f, run, out.data());
        uint32_t clips = 0;
        for (std::size_t i = 0; i < run; ++i) {
          ASSERT_EQ(out[i], int16_t(expected[i]->code * 4)) << "input " << expected[i]->adc << " at " << i;
          clips += expected[i]->clipped ? 1 : 0;
        }
        ASSERT_EQ(clipped, clips);
        ASSERT_EQ(out[run], 0x5A5A) << "written past the run";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryBuild, SimQuantiseBuilds,
                         testing::Values(QuantiseBuild::Scalar, QuantiseBuild::Baseline, QuantiseBuild::Avx2),
                         [](const testing::TestParamInfo<QuantiseBuild>& info) { return Name(info.param); });

// Samples that exercise every bit the wire keeps (the two low bits it drops are set too) and the
// extremes; the packet's last group is the one the SSE2 builds leave to the plain loop.
std::vector<int16_t> PacketSamples() {
  std::vector<int16_t> samples(kPacketSamples);
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> any(-32768, 32767);
  for (int16_t& s : samples) s = static_cast<int16_t>(any(random));
  const int16_t edges[] = {0, -1, 1, 3, -4, 32767, -32768, 0x7FFC, int16_t(0x8003), 0x5555, int16_t(0xAAAA)};
  for (std::size_t i = 0; i < std::size(edges); ++i) {
    samples[i] = edges[i];
    samples[kPacketSamples - 1 - i] = edges[i];
  }
  return samples;
}

TEST(PacketBuilds, Sse2PackingAndUnpackingGiveThePlainBytesAndSamples) {
  if (!detail::CanRun(PackBuild::Sse2)) GTEST_SKIP() << "the SSE2 packing: this processor has not got it";
  constexpr std::size_t kGuard = 16;
  const std::vector<int16_t> samples = PacketSamples();

  std::vector<uint8_t> plain(DataPacket::kSampleBytes + kGuard, 0xEE);
  std::vector<uint8_t> vector(DataPacket::kSampleBytes + kGuard, 0xEE);
  detail::PackPacket(PackBuild::Scalar, samples.data(), plain.data());
  detail::PackPacket(PackBuild::Sse2, samples.data(), vector.data());
  EXPECT_EQ(plain, vector);
  for (std::size_t i = DataPacket::kSampleBytes; i < vector.size(); ++i) {
    ASSERT_EQ(vector[i], 0xEE) << "written past the packet at byte " << i;
  }

  // Unpacking the packed samples gives them back without their two low bits, both ways; unpacking any
  // bytes gives the same samples both ways.
  std::vector<uint8_t> noise(DataPacket::kSampleBytes + kGuard);
  std::mt19937 random(7);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  for (const std::vector<uint8_t>* bytes : {&plain, &noise}) {
    std::vector<int16_t> fromPlain(kPacketSamples + 1, 0x5A5A), fromVector(kPacketSamples + 1, 0x5A5A);
    detail::UnpackPacket(PackBuild::Scalar, bytes->data(), fromPlain.data());
    detail::UnpackPacket(PackBuild::Sse2, bytes->data(), fromVector.data());
    EXPECT_EQ(fromPlain, fromVector);
    EXPECT_EQ(fromVector[kPacketSamples], 0x5A5A) << "written past the samples";
    if (bytes == &plain) {
      for (std::size_t i = 0; i < kPacketSamples; ++i) {
        ASSERT_EQ(fromVector[i], int16_t(samples[i] & ~3)) << "sample " << i;
      }
    }
  }
}

}  // namespace
}  // namespace qm
