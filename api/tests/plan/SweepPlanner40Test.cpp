#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "plan/SweepPlanner.h"
#include "settings/Settings.h"

namespace qm {
namespace {

// A device's planning state: settings copy, plan and spur fields.
struct Bench {
  Bench() { s->sweepTime = 0.001; }
  PlanTarget Target(double r = 1.0) { return {*s, plan, spurStepCount, spurRows, r}; }
  void Range(double start, double stop) {
    s->start = start;
    s->stop = stop;
    s->center = (start + stop) / 2;
    s->span = stop - start;
  }
  void CenterSpan(double center, double span) { Range(center - span / 2, center + span / 2); }
  void Bandwidth(double rbw, double vbw, int type = qmNativeRbw) {
    s->rbw = rbw;
    s->vbw = vbw;
    s->rbwType = type;
  }

  std::unique_ptr<Settings40> s = std::make_unique<Settings40>();
  SweepPlan plan;
  int32_t spurStepCount = 0;
  std::array<int32_t, kMaxSpurSteps> spurRows{};
};

// ---- Swept analysis ----

struct SweepCase {
  const char* name;
  double start, stop, rbw, vbw;
  int rbwType;
  bool spurReject, fullScale;
  // expected
  qmStatus status;
  int32_t fftSize, decimation, stepWidth;
  double firstStep;
  int32_t stepCount, packetsPerStep, traceLength, startBin, spurSteps;
};

TEST(PlanSweep, Table) {
  const SweepCase cases[] = {
      // 10 kHz native around 900 MHz: full rate, one 20 MHz step.
      {"20 MHz at 900 MHz", 890e6, 910e6, 10000, 10000, qmNativeRbw, false, false,  //
       qmNoError, 16384, 1, 200, 900e6, 1, 16, 4096, 0, 0},
      // Every spur position lies inside: six spur steps; 306 steps rounded to a multiple of 8.
      {"10 MHz to 6 GHz", 10e6, 6e9, 10000, 10000, qmNativeRbw, false, false,  //
       qmNoError, 16384, 1, 200, 20e6, 312, 2, 1226752, 0, 6},
      {"100 MHz to 2 GHz", 100e6, 2e9, 10000, 10000, qmNativeRbw, false, false,  //
       qmNoError, 16384, 1, 200, 100e6, 96, 2, 389120, 2048, 0},
      // The first step on the 20 MHz grid, or the 10 MHz grid with the full-scale flag.
      {"20 MHz grid", 1005e6, 1025e6, 10000, 10000, qmNativeRbw, false, false,  //
       qmNoError, 16384, 1, 200, 1000e6, 2, 8, 4096, 3072, 0},
      {"10 MHz grid", 1005e6, 1025e6, 10000, 10000, qmNativeRbw, false, true,  //
       qmNoError, 16384, 1, 200, 1010e6, 2, 8, 4096, 1024, 0},
      // Rejection: 10 MHz steps from the 10 MHz grid below the start.
      {"rejection", 905e6, 925e6, 10000, 10000, qmNativeRbw, true, false,  //
       qmNoError, 16384, 1, 100, 900e6, 4, 4, 4096, 1024, 0},
      // Narrow spans with fine native RBWs are decimated.
      {"decimation 256", 899.99e6, 900.01e6, 38.52844238, 38.52844238, qmNativeRbw, false, false,  //
       qmNoError, 4194304, 256, 4, 900e6, 1, 384, 1049, 1524, 0},
      {"decimation 256, rejection", 899.99e6, 900.01e6, 38.52844238, 38.52844238, qmNativeRbw, true,
       false,  //
       qmNoError, 4194304, 256, 4, 900e6, 2, 384, 1049, 1524, 0},
      {"decimation 16", 899.9e6, 900.1e6, 616.4550781, 616.4550781, qmNativeRbw, false, false,  //
       qmNoError, 262144, 16, 4, 900e6, 1, 48, 655, 1720, 0},
      {"1,232.9 Hz never decimated", 899.9e6, 900.1e6, 1232.910156, 1232.910156, qmNativeRbw, false,
       false,  //
       qmNoError, 131072, 1, 200, 900e6, 1, 16, 328, 16220, 0},
      // A non-native RBW of 1 kHz is decimated too; its steps get the four settle packets.
      {"non-native 1 kHz", 899.9e6, 900.1e6, 1000, 1000, qmNonNativeRbw, false, false,  //
       qmNoError, 262144, 16, 4, 900e6, 1, 48, 655, 1720, 0},
      // Buffers over 2^30 bytes, counted in 64 bits.
      {"allocation limit", 100e6, 1.1e9, 4.816055298, 4.816055298, qmNativeRbw, false, false,  //
       qmAllocationLimitErr, 33554432, 1, 200, 100e6, 0, 0, 0, 0, 0},
      {"allocation limit, many steps", 10e6, 6e9, 77.05688477, 77.05688477, qmNativeRbw, false, false,  //
       qmAllocationLimitErr, 2097152, 1, 200, 20e6, 0, 0, 0, 0, 6},
      // More packets per step than the 16-bit field holds.
      {"packets over 32,768", 899.5e6, 900.5e6, 0.301003456, 0.301003456, qmNativeRbw, false, false,  //
       qmBandwidthErr, 536870912, 1, 200, 900e6, 0, 0, 0, 0, 0},
  };
  for (const SweepCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.Range(c.start, c.stop);
    b.Bandwidth(c.rbw, c.vbw, c.rbwType);
    b.s->spurReject = c.spurReject;
    b.s->fullScale = c.fullScale;
    auto target = b.Target();
    const SweepPlanResult r = PlanSweep(target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(b.plan.fftSize, c.fftSize);
    EXPECT_EQ(b.plan.decimation, c.decimation);
    EXPECT_EQ(b.plan.stepWidth, c.stepWidth);
    EXPECT_EQ(b.plan.firstStep, c.firstStep);
    EXPECT_EQ(b.spurStepCount, c.spurSteps);
    if (c.status != qmNoError) continue;
    EXPECT_EQ(b.plan.stepCount, c.stepCount);
    EXPECT_EQ(b.plan.packetsPerStep, c.packetsPerStep);
    EXPECT_EQ(b.plan.samplesPerStep, c.packetsPerStep * 18688);
    EXPECT_EQ(b.plan.traceLength, c.traceLength);
    EXPECT_EQ(b.plan.startBin, c.startBin);
    EXPECT_DOUBLE_EQ(b.plan.binSize, 80e6 / c.fftSize);
    EXPECT_EQ(r.narrow, c.decimation > 1);
    if (c.decimation == 1) {
      // Whole 16-packet transfers.
      EXPECT_EQ(int64_t(b.plan.stepCount) * b.plan.packetsPerStep % 16, 0);
    } else {
      // After the four settle packets every step still holds one FFT of decimated samples.
      EXPECT_GE(int64_t(b.plan.packetsPerStep - 4) * (18688 / c.decimation), c.fftSize / c.decimation);
      EXPECT_GE(b.plan.packetsPerStep, 32);
      EXPECT_EQ(b.plan.binOffset, 0);
    }
  }
}

TEST(PlanSweep, SpurRowsInTableOrder) {
  Bench b;
  b.Range(10e6, 6e9);
  b.Bandwidth(10000, 10000);
  auto target = b.Target();
  const SweepPlanResult r = PlanSweep(target);
  ASSERT_EQ(r.status, qmNoError);
  ASSERT_EQ(b.spurStepCount, 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b.spurRows[i], i);
  EXPECT_TRUE(r.lowStartFlag);
  EXPECT_EQ(b.plan.start, 10e6);

  // Positions at or below the start are skipped; the first above the stop ends the scan.
  Bench c;
  c.Range(2.24e9, 4.6e9);
  c.Bandwidth(10000, 10000);
  auto t2 = c.Target();
  ASSERT_EQ(PlanSweep(t2).status, qmNoError);
  ASSERT_EQ(c.spurStepCount, 2);
  EXPECT_EQ(c.spurRows[0], 2);
  EXPECT_EQ(c.spurRows[1], 3);
}

// A span under one and a half bins gives one point, which stands for the whole span: the grid bin
// nearest the centre, not the start. The steps reach that bin even when it lies past the stop
// (within a quarter of a bin of it), with and without rejection; a decimated sweep keeps it too.
TEST(PlanSweep, OnePointIsTheBinNearestTheCentre) {
  struct Case {
    const char* name;
    double center, span, rbw;
    bool spurReject;
    int32_t decimation;
  };
  const Case cases[] = {
      // 5 MHz bins (FFT 16): 7.4 MHz is just under one and a half of them.
      {"just under 1.5 bins", 1000e6, 7.4e6, 10.1e6, false, 1},
      {"just under 1.5 bins, rejection", 1000e6, 7.4e6, 10.1e6, true, 1},
      {"off the grid", 1003e6, 3e6, 10.1e6, false, 1},
      // The centre's bin (1,010 MHz) lies 0.5 MHz above the stop, where the one step would end.
      {"past the stop", 1008e6, 3e6, 10.1e6, false, 1},
      {"past the stop, rejection", 1018e6, 3e6, 10.1e6, true, 1},
      // A non-native 300 kHz RBW: 78.125 kHz bins (FFT 1,024).
      {"non-native", 1000e6, 100e3, 300e3, false, 1},
      // 305.2 Hz bins, decimated by 16.
      {"decimated", 900.00002e6, 400, 616.4550781, false, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.CenterSpan(c.center, c.span);
    b.Bandwidth(c.rbw, c.rbw, c.rbw == 300e3 ? qmNonNativeRbw : qmNativeRbw);
    b.s->spurReject = c.spurReject;
    auto target = b.Target();
    ASSERT_EQ(PlanSweep(target).status, qmNoError);
    ASSERT_EQ(b.plan.decimation, c.decimation);
    ASSERT_EQ(b.plan.traceLength, 1);
    EXPECT_LE(std::abs(b.plan.start - c.center), b.plan.binSize / 2 + 1e-6);
    // The bins the steps cover, from bin 0 of the grid on.
    const int32_t n = b.plan.fftSize;
    const int32_t regular = b.plan.stepCount - b.spurStepCount;
    const int64_t covered = c.decimation > 1 ? n / (4 * c.decimation)
                            : c.spurReject   ? int64_t(regular - 1) * (n / 8)
                                             : int64_t(regular) * (n / 4);
    EXPECT_GE(b.plan.startBin, 0);
    EXPECT_LT(b.plan.startBin, covered);
  }
}

TEST(PlanSweep, NarrowLocalOscillators) {
  Bench b;
  b.CenterSpan(900.123e6, 20e3);
  b.Bandwidth(38.52844238, 38.52844238);
  auto target = b.Target();
  const SweepPlanResult r = PlanSweep(target);
  ASSERT_EQ(r.status, qmNoError);
  // k = 900,123 kHz, n = 2,250 (900 MHz): the centre sits 123 kHz above the step.
  EXPECT_EQ(r.narrowLoKHz[0], 20123);
  EXPECT_EQ(r.narrowLoKHz[1], 19723);
  EXPECT_EQ(b.plan.firstStep, 900e6);
}

TEST(PlanSweep, SelfCalibrationOffsetAndReferenceFactor) {
  Bench b;
  b.Range(890e6, 910e6);
  b.Bandwidth(10000, 10000);
  b.plan.selfCalIfOffset = 0.00390625;  // 2 x 39,062.5 Hz
  const double r = 1.000002;
  auto target = b.Target(r);
  ASSERT_EQ(PlanSweep(target).status, qmNoError);
  EXPECT_EQ(b.plan.binOffset, 16);  // nearest(4,096 x 0.00390625)
  EXPECT_DOUBLE_EQ(b.plan.ifOffset, 16.0 / 4096);
  EXPECT_DOUBLE_EQ(b.plan.binSize, r * 4882.8125);
  // Output point 0 lies on the bin grid within one bin of the requested start.
  EXPECT_NEAR(b.plan.start, 890e6, b.plan.binSize / 2);
  EXPECT_EQ(b.plan.selfCalIfOffset, 0.00390625);
}

// ---- Real time ----

TEST(PlanRealTime, Limits) {
  struct Case {
    double span, rbw;
    qmStatus status;
  };
  const Case cases[] = {
      {200e3, 9863.28125, qmNoError},
      {20e6, 9863.28125, qmNoError},
      {199999, 9863.28125, qmInvalidParameterErr},
      {20.000001e6, 9863.28125, qmInvalidParameterErr},
      {1e6, 2465, qmNoError},
      {1e6, 631250, qmNoError},
      {1e6, 2464.9, qmInvalidParameterErr},
      {1e6, 631250.1, qmInvalidParameterErr},
      // The widest RBW's bins (312.5 kHz) must leave a point of the span.
      {200e3, 631250, qmInvalidParameterErr},
      {312499, 631250, qmInvalidParameterErr},
      {312.5e3, 631250, qmNoError},
      {200e3, 315625, qmNoError},
  };
  for (const Case& c : cases) {
    Bench b;
    b.CenterSpan(900e6, c.span);
    b.Bandwidth(c.rbw, c.rbw);
    auto target = b.Target();
    EXPECT_EQ(PlanRealTime(target).status, c.status) << c.span << " " << c.rbw;
  }
}

TEST(PlanRealTime, TuningResidueAndTrace) {
  Bench b;
  b.CenterSpan(1000.25e6, 1e6);
  b.Bandwidth(9863.28125, 9863.28125);
  b.s->sweepTime = 0.00001;
  auto target = b.Target();
  const RealTimePlanResult r = PlanRealTime(target);
  ASSERT_EQ(r.status, qmNoError);
  EXPECT_EQ(b.s->sweepTime, 0.001);  // raised to 1 ms
  EXPECT_EQ(r.tunedFrequency, 1000.4e6);
  EXPECT_EQ(b.plan.firstStep, 1000.4e6);
  EXPECT_EQ(b.s->center, 1000.4e6);
  EXPECT_DOUBLE_EQ(b.plan.ifOffset, -150e3 / 20e6);
  EXPECT_EQ(b.plan.binOffset, -31);  // nearest(-30.72)
  EXPECT_DOUBLE_EQ(b.s->start, 999.75e6);
  EXPECT_DOUBLE_EQ(b.s->stop, 1000.75e6);
  EXPECT_EQ(b.plan.fftSize, 16384);
  EXPECT_EQ(b.plan.traceLength, 204);
  EXPECT_EQ(b.plan.startBin, 1946);
  // The first point is kept bin 1,946, FFT bin 2,048 - 31 + 1,946: 133 bins below the tuning.
  EXPECT_DOUBLE_EQ(b.plan.start, 1000.4e6 - 133 * 4882.8125);
  EXPECT_EQ(b.plan.stepCount, 1);
  EXPECT_EQ(b.plan.stepWidth, 0);
  EXPECT_EQ(b.plan.packetsPerStep, 16);
  EXPECT_EQ(b.plan.samplesPerStep, 299008);
  EXPECT_EQ(r.framesPerTrace, 19);  // 0.001 s x (80,000,000 div 4,096)
}

// ---- Time gate ----

TEST(PlanTimeGate, GateAndCapture) {
  struct Case {
    double rbw, length, timeout;
    qmStatus status;
    int32_t transfers;
  };
  const Case cases[] = {
      {9863.28125, 96e-6, 1.1, qmInvalidParameterErr, 512},  // one FFT needs more than the gate
      {78906.25, 96e-6, 1.1, qmNoError, 512},                // 2,560 samples within 7,680
      {78906.25, 96e-6, 0.0, qmNoError, 2},                  // at least 32 packets
      {78906.25, 96e-6, 10.0, qmBandwidthErr, 0},            // over 32,768 packets
  };
  for (const Case& c : cases) {
    Bench b;
    b.CenterSpan(900e6, 10e6);
    b.Bandwidth(c.rbw, c.rbw);
    b.s->spurReject = true;
    auto target = b.Target();
    const TimeGatePlanResult r = PlanTimeGate40(target, {2e-6, c.length, c.timeout});
    EXPECT_EQ(r.status, c.status) << c.rbw << " " << c.timeout;
    if (r.status == qmBandwidthErr) continue;
    EXPECT_EQ(r.transfers, c.transfers);
    EXPECT_EQ(b.plan.packetsPerStep, c.transfers * 16);
    EXPECT_EQ(r.lengthSamples, 7680);
    EXPECT_EQ(r.delaySamples, 160);
    if (r.status != qmNoError) continue;
    EXPECT_FALSE(b.s->spurReject);
    EXPECT_EQ(b.plan.fftSize, 2048);
    EXPECT_DOUBLE_EQ(b.plan.binSize, 39062.5);
    EXPECT_EQ(b.plan.stepWidth, 200);
  }
}

// ---- Zero span ----

TEST(PlanZeroSpan, CaptureAndTuning) {
  Bench b;
  b.CenterSpan(100.123456e6, 1e6);
  b.Bandwidth(10000, 10000);
  b.plan.stepWidth = 77;  // left over from another mode
  auto target = b.Target();
  const ZeroSpanPlanResult r = PlanZeroSpan(target, qmZeroSpanFrequency, {qmNoTrigger, 0.0});
  ASSERT_EQ(r.status, qmNoError);
  EXPECT_TRUE(r.frequencyAxis);
  EXPECT_EQ(b.plan.packetsPerStep, 64);  // 3 x 16 + 5 = 53, rounded up to a power of two
  EXPECT_EQ(r.decimation, 16);
  EXPECT_EQ(r.outputDecimation, 1);
  EXPECT_EQ(b.plan.decimation, 1);
  EXPECT_EQ(b.plan.traceLength, 5000);
  EXPECT_DOUBLE_EQ(b.plan.binSize, 0.001 / 5000);
  EXPECT_EQ(b.plan.firstStep, 100e6);
  EXPECT_EQ(r.oscillatorKHz, 20123.0);
  EXPECT_EQ(b.plan.start, 100123000.0);
  EXPECT_EQ(b.plan.stepWidth, 200);

  Bench t;
  t.CenterSpan(100e6, 1e6);
  t.Bandwidth(10000, 10000);
  t.s->sweepTime = 1e-7;
  auto target2 = t.Target();
  const ZeroSpanPlanResult r2 = PlanZeroSpan(target2, 0, {qmVideoTrigger, 0.1});
  ASSERT_EQ(r2.status, qmNoError);
  EXPECT_FALSE(r2.frequencyAxis);
  EXPECT_EQ(t.s->sweepTime, 1e-5);
  EXPECT_EQ(t.plan.packetsPerStep, 512);  // 48 + 429 from the trigger time-out
}

TEST(PlanZeroSpan, VeryNarrowVideoBandwidthIsRefused) {
  Bench b;
  b.CenterSpan(100e6, 1e6);
  b.Bandwidth(10000, 5);
  auto target = b.Target();
  EXPECT_EQ(PlanZeroSpan(target, 0, {qmNoTrigger, 0.0}).status, qmBandwidthErr);
}

// ---- Raw streaming, raw sweep, audio ----

TEST(PlanRawStreaming, TwentyAndSevenMegahertz) {
  for (int flag : {qmRaw20MHz, qmRaw7MHz}) {
    for (int io : {0x00, 0x40}) {
      Bench b;
      b.CenterSpan(1000.25e6, 1e6);
      b.plan.packetsPerStep = 3;  // stale
      auto target = b.Target(1.000001);
      const RawStreamingPlanResult r = PlanRawStreaming(target, flag, io);
      ASSERT_EQ(r.status, qmNoError);
      EXPECT_EQ(r.ppsTimestamps, flag == qmRaw7MHz && io == 0x40);
      EXPECT_EQ(b.s->span, 20e6);
      EXPECT_EQ(b.plan.packetsPerStep, 16);
      EXPECT_EQ(b.plan.samplesPerStep, 299008);
      EXPECT_EQ(b.plan.fftSize, 4096);
      EXPECT_EQ(b.plan.traceLength, 1024);
      const double d = 1000.25e6 / 1.000001 - r.tunedFrequency;
      EXPECT_EQ(r.tunedFrequency, 1000.4e6);
      EXPECT_DOUBLE_EQ(r.streamingCenter, 1000.4e6 * 1.000001);
      EXPECT_EQ(r.binOffsetAfterTuning, int(std::floor(d / 20e6 * 1024 + 0.5)));
      EXPECT_EQ(r.binOffsetAfterTuning, -8);
      // The 7 MHz stream builds its corrections and descriptor with no IF offset.
      EXPECT_EQ(b.plan.binOffset, flag == qmRaw7MHz ? 0 : -8);
      EXPECT_EQ(b.plan.ifOffset, flag == qmRaw7MHz ? 0.0 : d / 20e6);
      EXPECT_DOUBLE_EQ(b.plan.start, (1000.4e6 - 10e6 + d) * 1.000001);
    }
  }
}

TEST(PlanRawSweep, ConfigurationAndRefusals) {
  const RawSweepConfig config{true, 8, 2, 50e6};
  Bench b;
  b.s->gain = -1;
  auto target = b.Target();
  EXPECT_EQ(PlanRawSweep40(target, config, false).status, qmGainCannotBeAutoErr);
  b.s->gain = 1;
  EXPECT_EQ(PlanRawSweep40(target, RawSweepConfig{}, false).status, qmDeviceNotConfiguredErr);

  // Another mode's plan in between does not disturb the configuration.
  b.Range(890e6, 910e6);
  ASSERT_EQ(PlanSweep(target).status, qmNoError);
  b.s->start = 30e6;
  const RawSweepPlanResult r = PlanRawSweep40(target, config, true);
  ASSERT_EQ(r.status, qmNoError);
  EXPECT_TRUE(r.loop);
  EXPECT_EQ(r.capturePackets, 16);
  EXPECT_EQ(b.plan.packetsPerStep, 8);
  EXPECT_EQ(b.plan.stepCount, 2);
  EXPECT_EQ(b.plan.firstStep, 50e6);
  EXPECT_EQ(b.plan.samplesPerStep, 8 * 18688);
  EXPECT_EQ(b.plan.stepWidth, 200);
  EXPECT_EQ(b.plan.start, 30e6);
}

TEST(PlanAudio, TuningAndStepCount) {
  Bench b;
  b.plan.stepCount = 300;  // stale
  auto target = b.Target();
  const AudioPlanResult r = PlanAudioDemod40(target, 100.3e6);
  ASSERT_EQ(r.status, qmNoError);
  EXPECT_EQ(r.tunedFrequency, 100.4e6);
  EXPECT_EQ(b.plan.stepCount, 1);
  EXPECT_EQ(b.plan.packetsPerStep, 16);
  EXPECT_EQ(b.plan.samplesPerStep, 299008);
  EXPECT_EQ(b.s->start, 90.4e6);
  EXPECT_EQ(b.s->stop, 110.4e6);
  EXPECT_EQ(b.plan.start, 90.4e6);
}

// ---- Every plan writes every field its consumers read ----

// The fields that a plan must write, by name; the command builders' fields and the values that
// carry over between acquisitions are left out.
std::vector<std::pair<std::string, double>> Fields(const SweepPlan& p) {
  return {{"traceLength", p.traceLength},
          {"fftSize", p.fftSize},
          {"samplesPerStep", p.samplesPerStep},
          {"packetsPerStep", p.packetsPerStep},
          {"stepCount", p.stepCount},
          {"binSize", p.binSize},
          {"start", p.start},
          {"decimation", p.decimation},
          {"firstStep", p.firstStep},
          {"startBin", p.startBin},
          {"stepWidth", p.stepWidth},
          {"binOffset", p.binOffset},
          {"ifOffset", p.ifOffset}};
}

SweepPlan Dirty() {
  SweepPlan p;
  p.traceLength = 11;
  p.fftSize = 12;
  p.samplesPerStep = 13;
  p.packetsPerStep = 14;
  p.stepCount = 15;
  p.binSize = 16;
  p.start = 17;
  p.decimation = 18;
  p.firstStep = 19;
  p.startBin = 20;
  p.stepWidth = 21;
  p.binOffset = 22;
  p.ifOffset = 0.25;  // a qmSetIFOffset value
  return p;
}

TEST(PlanFields, EveryPlanOverwritesWhatItsConsumersRead) {
  struct Mode {
    const char* name;
    std::function<qmStatus(PlanTarget&)> plan;
    std::set<std::string> carriedOver;
  };
  const RawSweepConfig config{true, 16, 4, 70e6};
  const Mode modes[] = {
      {"sweep", [](PlanTarget& t) { return PlanSweep(t).status; }, {}},
      {"narrow sweep",
       [](PlanTarget& t) {
         t.settings.rbw = t.settings.vbw = 38.52844238;
         t.settings.start = 899.99e6;
         t.settings.stop = 900.01e6;
         t.settings.span = 20e3;
         return PlanSweep(t).status;
       },
       {}},
      {"real time", [](PlanTarget& t) { return PlanRealTime(t).status; }, {}},
      {"time gate",
       [](PlanTarget& t) {
         t.settings.rbw = t.settings.vbw = 78906.25;
         return PlanTimeGate40(t, {2e-6, 96e-6, 1.1}).status;
       },
       {}},
      {"zero span", [](PlanTarget& t) { return PlanZeroSpan(t, 0, {}).status; }, {"fftSize", "ifOffset"}},
      {"raw streaming", [](PlanTarget& t) { return PlanRawStreaming(t, 0, 0).status; }, {}},
      {"raw sweep",
       [&](PlanTarget& t) {
         t.settings.gain = 1;
         return PlanRawSweep40(t, config, false).status;
       },
       {"fftSize", "ifOffset"}},
      {"audio", [](PlanTarget& t) { return PlanAudioDemod40(t, 433.92e6).status; }, {"ifOffset"}},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    Bench fresh;
    Bench dirty;
    dirty.plan = Dirty();
    dirty.spurStepCount = 5;
    fresh.plan.ifOffset = dirty.plan.ifOffset;
    auto a = fresh.Target();
    auto b = dirty.Target();
    ASSERT_EQ(m.plan(a), qmNoError);
    ASSERT_EQ(m.plan(b), qmNoError);
    const auto fa = Fields(fresh.plan);
    const auto fb = Fields(dirty.plan);
    for (std::size_t i = 0; i < fa.size(); ++i) {
      if (m.carriedOver.count(fa[i].first)) continue;
      EXPECT_EQ(fa[i].second, fb[i].second) << fa[i].first;
    }
    EXPECT_EQ(fresh.spurStepCount, dirty.spurStepCount);
  }
}

}  // namespace
}  // namespace qm
