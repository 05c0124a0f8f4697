/*
 * Tests the two settings models' setters: preset and Reset defaults, the frequency, level, gain,
 * bandwidth, detector, scale, window and unit checks, and CopyFrom. Every refused call is compared
 * field by field against a Snapshot taken beforehand, so a setter that fails must leave all fields
 * unchanged. Settings40 and Settings90 run the same cases side by side. Where their expected
 * results differ, the difference shows each model's own limits, for example the highest stop
 * frequency and the highest gain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "settings/Settings.h"

namespace qm {
namespace {

// NaN and both infinities are fed to every numeric setter, to check that they are refused rather
// than stored.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every field, so that "changes nothing" can be checked in one comparison.
struct Snapshot {
  // The defaulted == compares these members one by one. A Settings field missing here, or from the
  // constructor, would let a refused call change that field without any test noticing.
  double start, stop, center, span, refLevel, attenuation;
  int gain;
  double rbw, vbw, sweepTime;
  int rbwType;
  bool spurReject;
  int window;
  double effectiveBandwidth;
  int procUnits, detector;
  bool logScale, fullScale;

  explicit Snapshot(const Settings& s)
      : start(s.start),
        stop(s.stop),
        center(s.center),
        span(s.span),
        refLevel(s.refLevel),
        attenuation(s.attenuation),
        gain(s.gain),
        rbw(s.rbw),
        vbw(s.vbw),
        sweepTime(s.sweepTime),
        rbwType(s.rbwType),
        spurReject(s.spurReject),
        window(s.window),
        effectiveBandwidth(s.effectiveBandwidth),
        procUnits(s.procUnits),
        detector(s.detector),
        logScale(s.logScale),
        fullScale(s.fullScale) {}
  // A field holding NaN would make even two snapshots of the same unchanged settings compare
  // unequal. So this comparison only works because the setters refuse NaN.
  bool operator==(const Snapshot&) const = default;
};

TEST(Settings, PresetAndResetDefaults) {
  // Both models start from the same preset values.
  Settings40 first;
  Settings90 second;
  for (Settings* s : {static_cast<Settings*>(&first), static_cast<Settings*>(&second)}) {
    EXPECT_EQ(s->start, 890e6);
    EXPECT_EQ(s->stop, 910e6);
    EXPECT_EQ(s->center, 900e6);
    EXPECT_EQ(s->span, 20e6);
    EXPECT_EQ(s->refLevel, 0);
    EXPECT_EQ(s->attenuation, -1);
    EXPECT_EQ(s->gain, -1);
    EXPECT_EQ(s->rbw, 10000);
    EXPECT_EQ(s->vbw, 10000);
    EXPECT_EQ(s->sweepTime, 0.001);
    EXPECT_EQ(s->rbwType, 0);
    EXPECT_FALSE(s->spurReject);
    EXPECT_EQ(s->window, 0);
    EXPECT_EQ(s->effectiveBandwidth, 0);
    EXPECT_EQ(s->procUnits, qmPowerUnits);
    EXPECT_EQ(s->detector, qmMinMax);
    EXPECT_TRUE(s->logScale);
    EXPECT_FALSE(s->fullScale);

    // The centre is moved first so that the return to 900 MHz after Reset is visible. Reset
    // differs from construction: attenuation becomes 0 and the units become log, while gain stays
    // at -1.
    s->SetCenterSpan(100e6, 1e6);
    ASSERT_EQ(s->Reset(), qmNoError);
    EXPECT_EQ(s->center, 900e6);
    EXPECT_EQ(s->attenuation, 0);
    EXPECT_EQ(s->procUnits, qmLogUnits);
    EXPECT_EQ(s->gain, -1);
  }
}

TEST(Settings, CenterSpanLimitsByModel) {
  // Both models need a span of at least 20 Hz and a start of at least 9 kHz. The stop may reach
  // 6.5 GHz on Settings40 and 12.4 GHz on Settings90. For example, 6.49e9 + 20e6 / 2 gives a stop
  // of exactly 6.5e9, which both accept.
  struct Case {
    double center, span;
    qmStatus want40, want90;
  } cases[] = {
      {900e6, 19.99, qmInvalidSpanErr, qmInvalidSpanErr},
      {4505, 9, qmInvalidSpanErr, qmInvalidSpanErr},  // span refused before the range is looked at
      {900e6, 20, qmNoError, qmNoError},
      {6.49e9, 20e6, qmNoError, qmNoError},  // stop exactly 6.5 GHz
      {6.495e9, 20e6, qmFrequencyRangeErr, qmNoError},
      {12.39e9, 20e6, qmFrequencyRangeErr, qmNoError},  // stop exactly 12.4 GHz
      {12.395e9, 20e6, qmFrequencyRangeErr, qmFrequencyRangeErr},
      {10e3, 2e3, qmNoError, qmNoError},  // start exactly 9 kHz
      {10e3, 2.002e3, qmFrequencyRangeErr, qmFrequencyRangeErr},
      // Non-numbers are refused with the check of the value they stand in.
      {900e6, kNaN, qmInvalidSpanErr, qmInvalidSpanErr},
      {900e6, kInf, qmInvalidSpanErr, qmInvalidSpanErr},
      {kNaN, 1e6, qmFrequencyRangeErr, qmFrequencyRangeErr},
      {kInf, 1e6, qmFrequencyRangeErr, qmFrequencyRangeErr},
      {-kInf, 1e6, qmFrequencyRangeErr, qmFrequencyRangeErr},
      {kNaN, kNaN, qmInvalidSpanErr, qmInvalidSpanErr},
  };
  for (const Case& c : cases) {
    Settings40 s40;
    Settings90 s90;
    // Taken before the call, so that a refused call can be checked against every field at once.
    const Snapshot before40(s40), before90(s90);
    EXPECT_EQ(s40.SetCenterSpan(c.center, c.span), c.want40) << c.center << " " << c.span;
    EXPECT_EQ(s90.SetCenterSpan(c.center, c.span), c.want90) << c.center << " " << c.span;
    // The same expectations run for both models, each against its own wanted status.
    for (auto [s, before, want] :
         {std::tuple<Settings*, const Snapshot*, qmStatus>{&s40, &before40, c.want40},
          {&s90, &before90, c.want90}}) {
      if (want == qmNoError) {
        EXPECT_EQ(s->center, c.center);
        EXPECT_EQ(s->span, c.span);
        // Start and stop are compared exactly against centre ∓ span / 2 as computed here.
        EXPECT_EQ(s->start, c.center - c.span / 2);
        EXPECT_EQ(s->stop, c.center + c.span / 2);
      } else {
        EXPECT_TRUE(Snapshot(*s) == *before) << c.center << " " << c.span;
      }
    }
  }
}

TEST(Settings, LevelChecks) {
  // The reference level may be at most 20 and the attenuation at most 30. The case {25, 40} breaks
  // both limits, and its reference-level error shows that the reference level is checked first.
  struct Case {
    double refLevel, attenuation;
    qmStatus want;
  } cases[] = {
      {20, -10, qmNoError},  // a negative attenuation other than -1 is kept as it is
      {20, 30, qmNoError},
      {-200, -1, qmNoError},
      {20.5, 0, qmReferenceLevelErr},
      {25, 40, qmReferenceLevelErr},  // reference level is tested first
      {0, 30.01, qmInvalidAttenuationErr},
      {kNaN, 0, qmReferenceLevelErr},
      {-kInf, 0, qmReferenceLevelErr},
      {0, kNaN, qmInvalidAttenuationErr},
      {0, -kInf, qmInvalidAttenuationErr},
  };
  for (const Case& c : cases) {
    Settings40 s;
    const Snapshot before(s);
    EXPECT_EQ(s.SetLevel(c.refLevel, c.attenuation), c.want) << c.refLevel << " " << c.attenuation;
    if (c.want == qmNoError) {
      EXPECT_EQ(s.refLevel, c.refLevel);
      EXPECT_EQ(s.attenuation, c.attenuation);
    } else {
      EXPECT_TRUE(Snapshot(s) == before);
    }
  }
}

TEST(Settings, GainRangeByModel) {
  // Settings40 accepts gains -1 to 3 and Settings90 accepts -1 to 4. A refused gain leaves the
  // default of -1 in place.
  struct Case {
    int gain;
    qmStatus want40, want90;
  } cases[] = {
      {-2, qmInvalidGainErr, qmInvalidGainErr},
      {-1, qmNoError, qmNoError},
      {0, qmNoError, qmNoError},
      {3, qmNoError, qmNoError},
      {4, qmInvalidGainErr, qmNoError},
      {5, qmInvalidGainErr, qmInvalidGainErr},
  };
  for (const Case& c : cases) {
    Settings40 s40;
    Settings90 s90;
    EXPECT_EQ(s40.SetGain(c.gain), c.want40) << c.gain;
    EXPECT_EQ(s90.SetGain(c.gain), c.want90) << c.gain;
    EXPECT_EQ(s40.gain, c.want40 == qmNoError ? c.gain : -1);
    EXPECT_EQ(s90.gain, c.want90 == qmNoError ? c.gain : -1);
  }
}

TEST(Settings, SweepCouplingChecksSnapsAndClamps) {
  // The native RBW and VBW snap to table rows: 10,000 becomes 9,863.28125 and 3,000 becomes
  // 2,465.820313. Sweep time is clamped to between 0.00001 and 0.1 s without an error. RBW must
  // lie between 0.301003456 and 10,100,000, and VBW may not exceed RBW.
  struct Case {
    double rbw, vbw, sweepTime;
    int rbwType, rejection;
    qmStatus want;
    double wantRbw = 0, wantVbw = 0, wantSweepTime = 0, wantEffective = 0;
  } cases[] = {
      // Native: both snapped to the nearest table row; sweep time clamped silently.
      {10000, 10000, 0, 0, 0, qmNoError, 9863.28125, 9863.28125, 0.00001, 0},
      {10000, 10000, 5, 0, 1, qmNoError, 9863.28125, 9863.28125, 0.1, 0},
      {10000, 3000, 0.001, 0, 0, qmNoError, 9863.28125, 2465.820313, 0.001, 0},
      {10100000, 0.301003456, 0.05, 0, 0, qmNoError, 10100000, 0.301003456, 0.05, 0},
      // Non-native: kept as given, the window cut-off follows the FFT size.
      {10000, 3000, 0.001, 1, 0, qmNoError, 10000, 3000, 0.001, 2.56},
      {10100000, 10100000, 0.001, 1, 0, qmNoError, 10100000, 10100000, 0.001, 2.525},
      {0.3, 0.3, 0.001, 0, 0, qmBandwidthErr},
      {10100001, 1000, 0.001, 0, 0, qmBandwidthErr},
      {1000, 2000, 0.001, 0, 0, qmBandwidthErr},
      {1000, 0.3, 0.001, 0, 0, qmBandwidthErr},
      {1000, 1000, 0.001, 2, 2, qmInvalidParameterErr},  // rejection before the RBW type
      {1000, 1000, 0.001, 2, 0, qmInvalidBandwidthTypeErr},
      {1000, 1000, 0.001, -1, 0, qmInvalidBandwidthTypeErr},
      {kNaN, 1000, 0.001, 0, 0, qmBandwidthErr},
      {kInf, 1000, 0.001, 0, 0, qmBandwidthErr},
      {1000, kNaN, 0.001, 0, 0, qmBandwidthErr},
      {1000, 1000, kNaN, 0, 0, qmInvalidParameterErr},
      {1000, 1000, kInf, 0, 0, qmInvalidParameterErr},
      {1000, 1000, -kInf, 0, 0, qmInvalidParameterErr},
  };
  for (const Case& c : cases) {
    Settings40 s;
    // The prior state is a non-native 5,000 Hz RBW with rejection. It differs from every
    // successful case, so a field left unwritten would show up.
    s.SetSweepCoupling(5000, 5000, 0.002, 1, 1);  // a prior valid state that a failure must keep
    const Snapshot before(s);
    EXPECT_EQ(s.SetSweepCoupling(c.rbw, c.vbw, c.sweepTime, c.rbwType, c.rejection), c.want)
        << c.rbw << " " << c.vbw << " " << c.sweepTime << " " << c.rbwType << " " << c.rejection;
    if (c.want != qmNoError) {
      EXPECT_TRUE(Snapshot(s) == before);
      continue;
    }
    EXPECT_EQ(s.rbw, c.wantRbw);
    EXPECT_EQ(s.vbw, c.wantVbw);
    EXPECT_EQ(s.sweepTime, c.wantSweepTime);
    EXPECT_EQ(s.rbwType, c.rbwType);
    EXPECT_EQ(s.spurReject, c.rejection == 1);
    // A native RBW leaves the cut-off of the last non-native one (5,000 Hz: FFT 65,536).
    EXPECT_DOUBLE_EQ(s.effectiveBandwidth, c.rbwType == 1 ? c.wantEffective : 5000 * 0.625 * 65536 / 80e6);
  }
}

TEST(Settings, AcquisitionWindowAndUnits) {
  // Bit 0 of the scale selects linear over log and bit 1 selects full scale, so the valid scales
  // are 0 to 3.
  struct ScaleCase {
    int scale;
    bool logScale, fullScale;
  } scales[] = {{0, true, false}, {1, false, false}, {2, true, true}, {3, false, true}};
  for (const ScaleCase& c : scales) {
    Settings40 s;
    ASSERT_EQ(s.SetAcquisition(1, c.scale), qmNoError);
    EXPECT_EQ(s.detector, 1);
    EXPECT_EQ(s.logScale, c.logScale) << c.scale;
    EXPECT_EQ(s.fullScale, c.fullScale) << c.scale;
  }

  Settings90 s;
  const Snapshot before(s);
  // Only detectors 0 and 1 are accepted, and a scale of 4 or more is refused.
  EXPECT_EQ(s.SetAcquisition(2, 0), qmInvalidDetectorErr);
  EXPECT_EQ(s.SetAcquisition(-1, 9), qmInvalidDetectorErr);
  EXPECT_EQ(s.SetAcquisition(1, 4), qmInvalidScaleErr);  // detector must stay unchanged
  EXPECT_EQ(s.SetAcquisition(0, -1), qmInvalidScaleErr);
  EXPECT_EQ(s.SetWindow(4), qmInvalidWindowErr);
  EXPECT_EQ(s.SetWindow(-1), qmInvalidWindowErr);
  EXPECT_EQ(s.SetProcUnits(4), qmInvalidProcUnitsErr);
  EXPECT_EQ(s.SetProcUnits(-1), qmInvalidProcUnitsErr);
  // All eight refused calls together must leave every field as it was. This covers the detector
  // passed along with the bad scale.
  EXPECT_TRUE(Snapshot(s) == before);

  EXPECT_EQ(s.SetWindow(qmFlatTop), qmNoError);
  EXPECT_EQ(s.window, qmFlatTop);
  EXPECT_EQ(s.SetProcUnits(qmBypass), qmNoError);
  EXPECT_EQ(s.procUnits, qmBypass);
}

TEST(Settings, CopyFromTakesEveryFieldAndKeepsTheModel) {
  Settings40 source;
  source.SetCenterSpan(100e6, 2e6);
  source.SetLevel(-10, 20);
  source.SetGain(2);
  source.SetSweepCoupling(3000, 1000, 0.01, 1, 1);
  source.SetWindow(qmHamming);
  source.SetProcUnits(qmVoltageUnits);
  source.SetAcquisition(qmAverage, qmLinFullScale);

  Settings90 copy;
  // CopyFrom copies every Snapshot field across models.
  copy.CopyFrom(source);
  EXPECT_TRUE(Snapshot(copy) == Snapshot(source));
  // A gain of 4 is accepted only by Settings90, so the copy still follows its own model's rules.
  EXPECT_EQ(copy.SetGain(4), qmNoError);  // still the second model's rules
}

TEST(Settings, FreedThroughTheBase) {
  // Holding either model through the base must destroy it completely (checked under the sanitizers).
  std::unique_ptr<Settings> s = std::make_unique<Settings90>();
  // A 12 GHz centre is within range only on Settings90.
  EXPECT_EQ(s->SetCenterSpan(12e9, 1e6), qmNoError);
}

}  // namespace
}  // namespace qm
