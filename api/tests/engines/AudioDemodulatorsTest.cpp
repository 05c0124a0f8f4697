#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

#include "engines/AudioDemodulators.h"
#include "qm_api.h"
#include "support/AudioMeasure.h"

namespace qm {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRate = 640000.0;
constexpr int kIn = AudioDemodulators::kBlockInput;
constexpr int kOut = AudioDemodulators::kBlockAudio;

DemodSettings Defaults(int modulation) {
  DemodSettings s;
  s.modulation = modulation;
  s.ifBandwidth = 160000.0f;
  s.highPassFreq = 20.0f;
  s.lowPassFreq = 12000.0f;
  s.fmDeemphasis = 75.0f;
  return s;
}

// Runs `blocks` blocks of the baseband signal `at(t)` (t in seconds from the start) and returns the
// audio of the last block.
std::vector<float> RunBlocks(AudioDemodulators& demod, const DemodSettings& s, int blocks,
                             const std::function<std::complex<double>(double)>& at) {
  std::vector<std::complex<float>> in(kIn);
  std::vector<float> audio(kOut, 0.0f);
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < kIn; ++i) in[i] = std::complex<float>(at((double(b) * kIn + i) / kRate));
    demod.Process(s.modulation, s.ifBandwidth, in.data(), audio.data());
  }
  return audio;
}

using test::Amplitude;
using test::Db;

TEST(DemodSettings, ClampTable) {
  struct Case {
    float value, expected;
  };
  struct Field {
    const char* name;
    float DemodSettings::*member;
    std::vector<Case> cases;
  };
  const Field fields[] = {
      {"high pass",
       &DemodSettings::highPassFreq,
       {{0, 20}, {19.9f, 20}, {300, 300}, {1000, 1000}, {5000, 1000}, {NAN, 20}}},
      {"low pass", &DemodSettings::lowPassFreq, {{10, 1000}, {8000, 8000}, {12001, 12000}}},
      {"IF bandwidth",
       &DemodSettings::ifBandwidth,
       {{0, 2000}, {1e6f, 500000}, {160000, 160000}, {-5, 2000}}},
      {"de-emphasis", &DemodSettings::fmDeemphasis, {{0, 1}, {75, 75}, {150, 100}}},
  };
  for (const Field& f : fields) {
    for (const Case c : f.cases) {
      DemodSettings s = Defaults(qmDemodAM);
      s.*f.member = c.value;
      s.Clamp();
      EXPECT_EQ(s.*f.member, c.expected) << f.name << " " << c.value;
    }
  }
  // CW is the lower sideband 520 Hz higher; the other modulations keep their centre.
  DemodSettings cw = Defaults(qmDemodCW);
  cw.centerFreq = 7.03e6;
  cw.Clamp();
  EXPECT_EQ(cw.modulation, qmDemodLSB);
  EXPECT_DOUBLE_EQ(cw.centerFreq, 7.03e6 + 520.0);
  DemodSettings usb = Defaults(qmDemodUSB);
  usb.centerFreq = 7.03e6;
  usb.Clamp();
  EXPECT_EQ(usb.modulation, qmDemodUSB);
  EXPECT_DOUBLE_EQ(usb.centerFreq, 7.03e6);
}

TEST(AudioDemodulators, HilbertCoefficients) {
  const auto& h = AudioDemodulators::HilbertCoefficients();
  EXPECT_DOUBLE_EQ(h[62], 0.9994281838);
  EXPECT_DOUBLE_EQ(h[58], 0.1971551103);
  EXPECT_DOUBLE_EQ(h[0], 0.0012698413);
  EXPECT_EQ(h[63], 0.0);
  EXPECT_EQ(h[61], 0.0);
  for (int i = 0; i < 127; ++i) EXPECT_DOUBLE_EQ(h[126 - i], -h[i]) << i;
}

// Depth 0.5 at 1 kHz reads 0.5 once the carrier level has settled (time constant 100 ms).
TEST(AudioDemodulators, AmDepthIsTheAudioAmplitude) {
  const DemodSettings s = Defaults(qmDemodAM);
  AudioDemodulators demod(s);
  const auto audio = RunBlocks(demod, s, 12, [](double t) {
    return std::polar(0.3 * (1.0 + 0.5 * std::cos(2 * kPi * 1000 * t)), 0.7);
  });
  EXPECT_NEAR(Db(Amplitude(audio, 1000) / 0.5), 0.0, 0.5);
  EXPECT_NEAR(demod.AmCarrierLevel(), 0.3, 0.01);
}

// 10 kHz deviation at 1 kHz with the IF at 160 kHz: the phase step 2 pi x 10 kHz / 640 kHz per
// sample, times the 75 us de-emphasis at 1 kHz.
TEST(AudioDemodulators, FmDeviationGivesThePredictedAmplitude) {
  const DemodSettings s = Defaults(qmDemodFM);
  AudioDemodulators demod(s);
  const double deviation = 10e3;
  const auto signal = [&](double t) {
    return std::polar(0.2, deviation / 1000.0 * std::sin(2 * kPi * 1000 * t));
  };
  const auto audio = RunBlocks(demod, s, 4, signal);
  const double corner = 1.0 / (2 * kPi * 75e-6);
  const double expected = 2 * kPi * deviation / kRate / std::sqrt(1.0 + std::pow(1000.0 / corner, 2));
  EXPECT_NEAR(Db(Amplitude(audio, 1000) / expected), 0.0, 0.3);

  // A wider IF scales the audio down by 160 kHz over it.
  DemodSettings wide = s;
  wide.ifBandwidth = 320000.0f;
  AudioDemodulators demodWide(wide);
  const auto audioWide = RunBlocks(demodWide, wide, 4, signal);
  EXPECT_NEAR(Amplitude(audioWide, 1000) / Amplitude(audio, 1000), 0.5, 0.01);
}

// A tone 1 kHz above the centre lies at -1 kHz in this chain's baseband: a 1 kHz tone under USB,
// at least 25 dB lower under LSB. The mirror tone swaps the roles.
TEST(AudioDemodulators, SidebandsSelectTheirSide) {
  for (const double hz : {-1000.0, 1000.0}) {
    const auto tone = [hz](double t) { return std::polar(0.1, 2 * kPi * hz * t); };
    const DemodSettings usb = Defaults(qmDemodUSB);
    const DemodSettings lsb = Defaults(qmDemodLSB);
    AudioDemodulators upper(usb), lower(lsb);
    const double u = Amplitude(RunBlocks(upper, usb, 3, tone), 1000);
    const double l = Amplitude(RunBlocks(lower, lsb, 3, tone), 1000);
    const double wanted = hz < 0 ? u : l;
    const double unwanted = hz < 0 ? l : u;
    EXPECT_GT(wanted, 0.5) << hz;
    EXPECT_GT(Db(wanted / unwanted), 25.0) << hz;
  }
}

// CW: the centre moves 520 Hz up and the lower sideband is taken, so a carrier at the requested
// centre (520 Hz below the moved one, +520 Hz in this baseband) is a 520 Hz note.
TEST(AudioDemodulators, CwGivesA520HzNote) {
  DemodSettings s = Defaults(qmDemodCW);
  s.Clamp();
  AudioDemodulators demod(s);
  const auto audio = RunBlocks(demod, s, 3, [](double t) { return std::polar(0.1, 2 * kPi * 520.0 * t); });
  const double note = Amplitude(audio, 520);
  EXPECT_GT(note, 0.5);
  for (const double other : {260.0, 1040.0, 1560.0}) EXPECT_GT(note, 10 * Amplitude(audio, other)) << other;
}

// 200 s of exact silence leave the level-tracking demodulators finite, and a signal afterwards is heard
// again.
TEST(AudioDemodulators, LongSilenceStaysFinite) {
  const int silentBlocks = static_cast<int>(200.0 / 0.128) + 1;
  for (const int modulation : {qmDemodAM, qmDemodUSB}) {  // the two that divide by a level
    const DemodSettings s = Defaults(modulation);
    AudioDemodulators demod(s);
    const std::vector<std::complex<float>> silence(kIn);
    std::vector<float> quiet(kOut);
    for (int b = 0; b < silentBlocks; ++b) {
      demod.Process(s.modulation, s.ifBandwidth, silence.data(), quiet.data());
      for (float v : quiet) ASSERT_TRUE(std::isfinite(v)) << modulation << " block " << b;
    }
    EXPECT_GT(demod.AmCarrierLevel(), 0.0);
    EXPECT_GT(demod.SsbLevel(), 0.0);
    const auto back = RunBlocks(demod, s, 12, [](double t) {
      return std::polar(0.3 * (1.0 + 0.5 * std::cos(2 * kPi * 1000 * t)), 2.0 * std::sin(2 * kPi * 1000 * t));
    });
    for (float v : back) ASSERT_TRUE(std::isfinite(v)) << modulation;
    EXPECT_GT(Amplitude(back, 1000), 0.01) << modulation;
  }
}

}  // namespace
}  // namespace qm
