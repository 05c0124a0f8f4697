// Single-frequency tuning through the exported interface against the simulated first-model analyzer,
// which reads the tuning words it receives as the hardware does. At centres on and off the device's
// coarser grid, in bands that halve the first tuning word and bands that do not, every
// single-frequency mode must read a tone at its centre where it is and at its level, and the
// tuning the host works with must be the one the simulator decodes from the record it was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "device/Device.h"
#include "engines/ZeroSpanEngine.h"
#include "interface/DeviceTable.h"
#include "qm_api.h"
#include "settings/Settings.h"
#include "sim/SimDevice.h"
#include "sim/SimScene.h"
#include "sim/SimStepDecoder.h"
#include "sim/SimTransport.h"
#include "support/AudioMeasure.h"
#include "support/SimToneHarness.h"
#include "usb/CommandBlock.h"

namespace qm {
namespace {

constexpr double kLevel = -30.0;
constexpr double kRbw = 10e3;
constexpr int kRawBlockFloats = 299'008;

std::string Cw(double hz) {
  char line[64];
  std::snprintf(line, sizeof line, "cw %.1fHz %.1fdBm\n", hz, kLevel);
  return line;
}

// Replaces the scene of the open simulated analyzer (taken at its next acquisition).
void UseScene(const std::string& text) {
  const sim::SceneParseResult parsed = sim::ParseScene(text, "test");
  ASSERT_TRUE(parsed.scene.has_value()) << parsed.error;
  sim::SimRegistry::Instance().Device(0)->SetScene(std::make_shared<sim::Scene>(*parsed.scene));
}

struct Trace {
  int length = 0;
  double binSize = 0.0, start = 0.0;
  std::vector<double> min, max;

  int Peak() const { return int(std::max_element(max.begin(), max.end()) - max.begin()); }
  double Frequency(int point) const { return start + point * binSize; }
  double Mean() const {
    double sum = 0.0;
    for (double v : max) sum += v;
    return sum / double(max.size());
  }
};

// One centre of the table: the frequency, and what it exercises.
struct Centre {
  double hz;
  const char* what;
};

void PrintTo(const Centre& c, std::ostream* os) {
  *os << c.hz << " Hz (" << c.what << ")";
}

class SingleFrequencyTuning : public test::SceneSimulatorTest, public ::testing::WithParamInterface<Centre> {
 protected:
  void SetUp() override {
    centre_ = GetParam().hz;
    ASSERT_NO_FATAL_FAILURE(Open(Cw(centre_)));
    device_ = Devices().Get(handle_);
    ASSERT_NE(device_, nullptr);
  }
  void TearDown() override {
    device_.reset();
    if (handle_ >= 0) qmAbort(handle_);
    SceneSimulatorTest::TearDown();
  }

  // The frequency (true Hz) the simulated analyzer tunes to from record 0 of the last command the
  // library built, read as the analyzer reads it.
  double DecodedTuning() const {
    const bool stream = device_->command.Argument1() == kAcquireStream;
    const sim::SimRecord record =
        sim::DecodeStepRecord(sim::SimModel::QM40, device_->command.Record(0), stream);
    return record.frequency * device_->referenceFactor;
  }
  // The host's tuning (true Hz) must be the decoded one, and so must its step descriptor's.
  void ExpectHostTuning(double hostTuning, const char* mode) const {
    const double decoded = DecodedTuning();
    EXPECT_DOUBLE_EQ(hostTuning, decoded) << mode;
    ASSERT_FALSE(device_->steps.empty()) << mode;
    EXPECT_DOUBLE_EQ(device_->steps.back().stepFrequency * device_->referenceFactor, decoded) << mode;
  }

  void ConfigureTrace(double span, int window) {
    ASSERT_EQ(qmConfigureAcquisition(handle_, qmMinMax, qmLogScale), qmNoError);
    ASSERT_EQ(qmConfigureCenterSpan(handle_, centre_, span), qmNoError);
    ASSERT_EQ(qmConfigureLevel(handle_, -10, -1), qmNoError);
    ASSERT_GE(qmConfigureSweepCoupling(handle_, kRbw, kRbw, 0.001, qmNativeRbw, qmNoSpurReject), 0);
    ASSERT_EQ(qmConfigureWindow(handle_, window), qmNoError);
    ASSERT_EQ(qmConfigureProcUnits(handle_, qmPowerUnits), qmNoError);
  }
  Trace Fetch(int fetches) {
    Trace t;
    EXPECT_EQ(qmQueryTraceInfo(handle_, &t.length, &t.binSize, &t.start), qmNoError);
    t.min.assign(std::size_t(std::max(t.length, 1)), 0.0);
    t.max = t.min;
    for (int i = 0; i < fetches; ++i)
      EXPECT_GE(qmFetchTrace(handle_, t.length, t.min.data(), t.max.data()), 0);
    return t;
  }
  // The next raw block; a block that follows lost ones (the simulator outruns the test) is whole too.
  std::vector<float> RawBlock() {
    std::vector<float> block(kRawBlockFloats);
    const qmStatus status = qmFetchRaw(handle_, block.data(), nullptr);
    EXPECT_TRUE(status == qmNoError || status == qmPacketFramingErr) << status;
    return block;
  }
  double StreamingCenter() {
    double center = 0.0;
    EXPECT_EQ(qmQueryStreamingCenter(handle_, &center), qmNoError);
    return center;
  }

  double centre_ = 0.0;
  std::shared_ptr<Device> device_;
};

// Zero span: the tone at the centre reads its level through the 10 kHz filter, and a tone 3 kHz above
// it reads +3 kHz on the frequency axis. The engine's oscillator carries the centre's distance from
// the tuning.
TEST_P(SingleFrequencyTuning, ZeroSpan) {
  ConfigureTrace(1e6, qmFlatTop);
  ASSERT_EQ(qmInitiate(handle_, qmZeroSpan, qmZeroSpanAmplitude), qmNoError);
  const Trace amplitude = Fetch(2);
  ASSERT_GT(amplitude.length, 100);
  EXPECT_NEAR(amplitude.Mean(), kLevel, 0.5);
  const auto engine = std::dynamic_pointer_cast<ZeroSpanEngine>(device_->CurrentEngine());
  ASSERT_NE(engine, nullptr);
  ExpectHostTuning(amplitude.start - (engine->LoKHz() - 20000) * 1000.0 * device_->referenceFactor,
                   "zero span");

  ASSERT_EQ(qmAbort(handle_), qmNoError);
  ASSERT_NO_FATAL_FAILURE(UseScene(Cw(centre_ + 3e3)));
  ASSERT_EQ(qmInitiate(handle_, qmZeroSpan, qmZeroSpanFrequency), qmNoError);
  EXPECT_NEAR(Fetch(2).Mean(), 3e3, kRbw / 100);
}

// Real time: the tone at the centre peaks within one point of the centre. Its level is checked with
// the tone on the FFT bin nearest the centre (found from the simulator's own tuning): off a bin the
// Nuttall window of this mode reads up to 0.8 dB low wherever the tuning sits.
TEST_P(SingleFrequencyTuning, RealTime) {
  ConfigureTrace(2e6, qmNuttall);
  ASSERT_EQ(qmInitiate(handle_, qmRealTime, 0), qmNoError);
  ExpectHostTuning(device_->settings->center * device_->referenceFactor, "real time");
  Trace t = Fetch(3);
  ASSERT_GT(t.length, 100);
  EXPECT_NEAR(t.Frequency(t.Peak()), centre_, t.binSize);
  EXPECT_NEAR(t.max[t.Peak()], kLevel, 1.0);

  const double tuning = DecodedTuning();
  const double onBin = tuning + std::nearbyint((centre_ - tuning) / t.binSize) * t.binSize;
  ASSERT_EQ(qmAbort(handle_), qmNoError);
  ASSERT_NO_FATAL_FAILURE(UseScene(Cw(onBin)));
  ASSERT_EQ(qmInitiate(handle_, qmRealTime, 0), qmNoError);
  t = Fetch(3);
  EXPECT_NEAR(t.Frequency(t.Peak()), onBin, t.binSize);
  EXPECT_NEAR(t.max[t.Peak()], kLevel, 0.5);
}

// Time gate: a gate inside the always-on tone sees it at the centre and at its level (flat top).
TEST_P(SingleFrequencyTuning, TimeGate) {
  ASSERT_NO_FATAL_FAILURE(UseScene(Cw(centre_) + "trigger 1ms\n"));
  ASSERT_EQ(qmConfigureIO(handle_, qmPortOneIntRef, qmPortTwoTrigInRising), qmNoError);
  ConfigureTrace(2e6, qmFlatTop);
  ASSERT_EQ(qmConfigureTimeGate(handle_, 50e-6, 300e-6, 0.005), qmNoError);
  ASSERT_EQ(qmInitiate(handle_, qmTimeGate, 0), qmNoError);
  ExpectHostTuning(device_->settings->center * device_->referenceFactor, "time gate");
  const Trace t = Fetch(2);
  ASSERT_GT(t.length, 100);
  // The flat top's peak is flat over about a bin either way.
  EXPECT_NEAR(t.Frequency(t.Peak()), centre_, 2 * t.binSize);
  EXPECT_NEAR(t.max[t.Peak()], kLevel, 0.5);
}

// Raw streaming: at 20 MHz the tone sits at 20 MHz plus its distance from the reported streaming
// centre in the 80 MS/s samples; at 7 MHz the stream is centred on the requested centre (to the
// kHz), so the tone at the centre stands still.
TEST_P(SingleFrequencyTuning, RawStreaming) {
  ASSERT_EQ(qmConfigureCenterSpan(handle_, centre_, 20e6), qmNoError);
  ASSERT_EQ(qmInitiate(handle_, qmRawStreaming, qmRaw20MHz), qmNoError);
  double streamingCenter = StreamingCenter();
  ExpectHostTuning(streamingCenter, "raw 20 MHz");
  RawBlock();
  const std::vector<float> x = RawBlock();
  // A sinusoid obeys x[n+1] + x[n-1] = 2 cos(w) x[n]; least squares over the block.
  double xy = 0.0, xx = 0.0;
  for (std::size_t n = 1; n + 1 < x.size(); ++n) {
    xy += double(x[n]) * (double(x[n + 1]) + double(x[n - 1]));
    xx += double(x[n]) * double(x[n]);
  }
  const double digital = std::acos(xy / xx / 2.0) / (2.0 * M_PI) * 80e6;
  EXPECT_NEAR(digital, 20e6 + (centre_ - streamingCenter) / device_->referenceFactor, 100.0);

  ASSERT_EQ(qmAbort(handle_), qmNoError);
  ASSERT_EQ(qmInitiate(handle_, qmRawStreaming, qmRaw7MHz), qmNoError);
  streamingCenter = StreamingCenter();
  ExpectHostTuning(streamingCenter, "raw 7 MHz");
  RawBlock();
  const std::vector<float> z = RawBlock();
  // Mean phase step of the complex samples at 10 MS/s, after the filters' settling.
  std::complex<double> turn = 0.0;
  for (std::size_t i = 2000; i + 3 < z.size(); i += 2) {
    turn += std::complex<double>(z[i + 2], z[i + 3]) * std::conj(std::complex<double>(z[i], z[i + 1]));
  }
  const double residueKHz = std::nearbyint((centre_ - streamingCenter) / device_->referenceFactor / 1e3);
  const double expected = (centre_ - streamingCenter) / device_->referenceFactor - residueKHz * 1e3;
  EXPECT_NEAR(std::arg(turn) / (2.0 * M_PI) * 10e6, expected, 100.0);
}

// Audio: an AM carrier (50 % at 1 kHz) at the centre demodulates to its depth, measured over a whole
// block (128 periods of the tone) whose input continues the previous block's.
TEST_P(SingleFrequencyTuning, Audio) {
  ASSERT_NO_FATAL_FAILURE(UseScene("am " + std::to_string(centre_) + "Hz -30dBm 1kHz 50%\n"));
  ASSERT_EQ(qmConfigureDemod(handle_, qmDemodAM, centre_, 160000.0f, 8000.0f, 20.0f, 75.0f), qmNoError);
  ASSERT_EQ(qmInitiate(handle_, qmAudioDemod, 0), qmNoError);
  ExpectHostTuning(device_->settings->center * device_->referenceFactor, "audio");
  // The carrier level the AM detector divides by settles with a 100 ms time constant.
  const std::vector<float> audio = test::FetchWholeAudio(handle_, 8);
  EXPECT_NEAR(test::Db(test::Amplitude(audio, 1000.0) / 0.5), 0.0, 0.5);
}

// Band codes 0 and 1 take whole 100 kHz words; codes 2 (3.15 to 4.81 GHz) and 3 (above) halve the
// first one, so only every other 100 kHz can be tuned there. Zero span builds its command on a
// 500 kHz grid, the streaming modes on a 400 kHz grid.
const Centre kCentres[] = {
    {1000.5e6, "code 0, odd 100 kHz word"},
    {2000.5e6, "code 1, odd word"},
    {3149.5e6, "code 1, just below the 3.15 GHz edge"},
    {3150.5e6, "code 2, just above the 3.15 GHz edge"},
    {3901.2e6, "code 2, even word"},
    {3901.3e6, "code 2, odd zero-span word"},
    {3901.5e6, "code 2, odd zero-span word"},
    {3901.7e6, "code 2, odd zero-span word"},
    {4000.5e6, "code 2, odd zero-span word"},
    {4200.0e6, "code 2, on every grid"},
    {4200.1e6, "code 2"},
    {4200.2e6, "code 2"},
    {4200.3e6, "code 2, odd zero-span word"},
    {4200.4e6, "code 2"},
    {4600.5e6, "code 2, near the 4.6 GHz spur position: streams tune 10 MHz higher LOs"},
    {4809.5e6, "code 2, just below the 4.81 GHz edge"},
    {4810.5e6, "code 3, just above the 4.81 GHz edge"},
    {5001.5e6, "code 3, odd zero-span word"},
};

INSTANTIATE_TEST_SUITE_P(Centres, SingleFrequencyTuning, ::testing::ValuesIn(kCentres),
                         [](const ::testing::TestParamInfo<Centre>& info) {
                           return "at" + std::to_string(int64_t(info.param.hz / 1e5)) + "00kHz";
                         });

}  // namespace
}  // namespace qm
