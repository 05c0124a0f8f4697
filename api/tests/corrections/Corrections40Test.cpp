#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>

#include "corrections/CalibrationImage.h"
#include "corrections/Corrections40.h"
#include "plan/SweepPlan.h"
#include "settings/Settings.h"

namespace qm {
namespace {

using RfFunction = std::function<float(int band, int att, int gain, int temp, int point)>;

CalibrationData DataFrom(const RfFunction& rf) {
  CalibrationData data = CalibrationData::Zeroed();
  for (int b = 0; b < kCalRFBands; ++b) {
    const int count = kRFBands40[b].count;
    for (int a = 0; a < 4; ++a) {
      for (int g = 0; g < 4; ++g) {
        for (int t = 0; t < 8; ++t) {
          for (int i = 0; i < count; ++i)
            data.rf[b][std::size_t((a * 4 + g) * 8 + t) * count + i] = rf(b, a, g, t, i);
        }
      }
    }
  }
  for (int i = 0; i < 8; ++i) data.temperaturePoints[i] = 15.0f + 10.0f * i;
  data.triggerLatency.fill(0.0f);
  return data;
}

void Load(Corrections40& c, const CalibrationData& data) {
  ASSERT_TRUE(c.LoadCalibrationImage(EncodeCalibrationImage(data), 0));
}

std::unique_ptr<Settings40> MakeSettings(double start, double stop, double refLevel, double attenuation,
                                         int gain) {
  auto s = std::make_unique<Settings40>();
  s->start = start;
  s->stop = stop;
  s->center = (start + stop) / 2;
  s->span = stop - start;
  s->refLevel = refLevel;
  s->attenuation = attenuation;
  s->gain = gain;
  return s;
}

using Pair = std::pair<int, int>;  // (gain index, attenuation index)

Pair Chosen(const Corrections40& c, int group) {
  return {c.GetGainIndex(group), c.AttenuationIndex(group)};
}

TEST(Corrections40Temperature, InterpolationPoints) {
  Corrections40 c;
  c.Reset();  // points 15, 25, ..., 85
  struct Case {
    double t;
    int bin;
    float fraction;
  };
  const Case cases[] = {
      {14.9, 0, 0.0f}, {15.0, 0, 0.0f},  {20.0, 0, 0.5f},
      {65.0, 5, 0.0f}, {74.0, 5, 0.9f},  {75.0, 6, 1.0f},
      {80.0, 6, 1.0f}, {200.0, 6, 1.0f}, {std::numeric_limits<double>::quiet_NaN(), 0, 0.0f},
  };
  const Settings40 s;
  for (const Case& k : cases) {
    c.SetOperatingPoint(k.t, s, SweepPlan{});
    EXPECT_EQ(c.TemperatureBin(), k.bin) << k.t;
    EXPECT_FLOAT_EQ(c.TemperatureFraction(), k.fraction) << k.t;
  }
}

TEST(Corrections40Choice, FixedAttenuationAndGain) {
  Corrections40 c;
  c.Reset();
  struct Case {
    double attenuation;
    int gain;
    Pair expected;  // in every group
  };
  const Case cases[] = {
      {35, 2, {2, 3}},  // attenuation clamped to 30 dB
      {30, 3, {3, 3}},
      {19.9, 1, {1, 1}},
      {0, 0, {0, 0}},
  };
  for (const Case& k : cases) {
    c.SetOperatingPoint(25.0, *MakeSettings(100e3, 6e9, 0, k.attenuation, k.gain), SweepPlan{});
    for (int g = 0; g < 5; ++g)
      EXPECT_EQ(Chosen(c, g), k.expected) << k.attenuation << " " << k.gain << " group " << g;
    EXPECT_EQ(c.GetAttenuationDb(2), k.expected.second * 10);
  }
}

TEST(Corrections40Choice, FixedAttenuationChoosesTheMostSensitiveQualifyingGain) {
  // Values: gain 3 gives 5 dB, gain 2 gives 25 dB, gain 1 gives 30 dB of table value.
  Corrections40 c;
  Load(c, DataFrom([](int, int, int g, int, int) { return g == 3 ? 5.0f : g == 2 ? 25.0f : 30.0f; }));
  c.SetOperatingPoint(25.0, *MakeSettings(100e3, 6e9, 0, 10, -1), SweepPlan{});
  // Groups 0, 1 and 3 take 10 dB off gain 2's margin (15 dB: still above 10).
  for (int g = 0; g < 5; ++g) EXPECT_EQ(Chosen(c, g), Pair(2, 1)) << g;
  c.SetOperatingPoint(25.0, *MakeSettings(100e3, 6e9, 6, 10, -1), SweepPlan{});
  // Margin of gain 2: 19 dB in groups 2 and 4, 9 dB with the penalty elsewhere, where gain 1 (24 dB) wins.
  EXPECT_EQ(Chosen(c, 0), Pair(1, 1));
  EXPECT_EQ(Chosen(c, 1), Pair(1, 1));
  EXPECT_EQ(Chosen(c, 2), Pair(2, 1));
  EXPECT_EQ(Chosen(c, 3), Pair(1, 1));
  EXPECT_EQ(Chosen(c, 4), Pair(2, 1));
  c.SetOperatingPoint(25.0, *MakeSettings(100e3, 6e9, 40, 10, -1), SweepPlan{});
  EXPECT_EQ(Chosen(c, 2), Pair(0, 1));  // nothing qualifies: gain 0
}

// The automatic walk, decided in group 2 (RF band 3) with table values per (gain, attenuation).
// Group 1 (RF band 2) is held at (3,0) by a large margin so that no cross-group rule interferes.
Pair AutomaticChoice(double refLevel, std::map<Pair, float> band3) {
  Corrections40 c;
  CalibrationData data = DataFrom([&](int b, int a, int g, int, int) {
    if (b != 3) return 100.0f;
    auto it = band3.find({g, a});
    return it == band3.end() ? -100.0f : it->second;
  });
  EXPECT_TRUE(c.LoadCalibrationImage(EncodeCalibrationImage(data), 0));
  c.SetOperatingPoint(25.0, *MakeSettings(100e3, 6e9, refLevel, -1, -1), SweepPlan{});
  EXPECT_EQ(Chosen(c, 1), Pair(3, 0));
  return Chosen(c, 2);
}

TEST(Corrections40Choice, AutomaticWalk) {
  // Minus 20 dBm: the first qualifying pair wins, (1,0) included.
  EXPECT_EQ(AutomaticChoice(-20, {{{3, 0}, -15}, {{2, 0}, -15}, {{1, 0}, 0}}), Pair(1, 0));
  EXPECT_EQ(AutomaticChoice(-20, {{{3, 0}, -9.9f}}), Pair(3, 0));
  EXPECT_EQ(AutomaticChoice(-20, {{{3, 0}, -10}, {{2, 1}, -5}}), Pair(2, 1));  // a margin of exactly 10 fails
  // 0 dBm: a (1,0) with 12 dB is passed over; (2,3) with 10 dB is only the fallback ...
  EXPECT_EQ(AutomaticChoice(0, {{{1, 0}, 12}, {{2, 3}, 10}}), Pair(2, 3));
  // ... unless a later pair qualifies ...
  EXPECT_EQ(AutomaticChoice(0, {{{1, 0}, 12}, {{2, 3}, 10}, {{1, 1}, 11}}), Pair(1, 1));
  // ... and with 16 dB (2,3) is taken at once.
  EXPECT_EQ(AutomaticChoice(0, {{{1, 0}, 12}, {{2, 3}, 16}, {{1, 1}, 30}}), Pair(2, 3));
  // Above 1 dBm (1,1) is never chosen.
  EXPECT_EQ(AutomaticChoice(1.5, {{{1, 1}, 30}, {{1, 2}, 30}}), Pair(1, 2));
  EXPECT_EQ(AutomaticChoice(1.0, {{{1, 1}, 30}, {{1, 2}, 30}}), Pair(1, 1));
  // Nothing qualifies: gain 0, attenuation 0.
  EXPECT_EQ(AutomaticChoice(0, {}), Pair(0, 0));
  EXPECT_EQ(AutomaticChoice(0, {{{0, 3}, 11}}), Pair(0, 3));
}

TEST(Corrections40Choice, WorstPointOfTheSweptRangeDecides) {
  // RF band 3 (1.99 to 3.14 GHz): plenty of margin except a dip at point 10 (2.09 GHz).
  Corrections40 c;
  Load(c, DataFrom([](int b, int, int, int, int i) { return b == 3 && i == 10 ? -5.0f : 100.0f; }));
  c.SetOperatingPoint(25.0, *MakeSettings(2.0e9, 2.2e9, 0, -1, -1), SweepPlan{});
  EXPECT_EQ(Chosen(c, 2), Pair(0, 0));  // the dip fails every pair
  c.SetOperatingPoint(25.0, *MakeSettings(2.5e9, 2.6e9, 0, -1, -1), SweepPlan{});
  EXPECT_EQ(Chosen(c, 2), Pair(3, 0));
  c.SetOperatingPoint(25.0, *MakeSettings(2.095e9, 2.6e9, 0, -1, -1), SweepPlan{});
  EXPECT_EQ(Chosen(c, 2), Pair(0, 0));  // the scan starts at the point at or below the start
  c.SetOperatingPoint(25.0, *MakeSettings(2.1e9, 2.6e9, 0, -1, -1), SweepPlan{});
  EXPECT_EQ(Chosen(c, 2), Pair(3, 0));
}

TEST(Corrections40Choice, CrossGroupRules) {
  struct Case {
    Pair group1Wanted;  // what band 2's values make group 1 choose
    Pair group2Wanted;
    Pair group2Expected;
  };
  // Table values that make exactly `wanted` the first qualifying pair at -20 dBm.
  auto only = [](Pair wanted) {
    return [wanted](int g, int a) { return Pair(g, a) == wanted ? 5.0f : -100.0f; };
  };
  const Case cases[] = {
      {{1, 0}, {3, 0}, {1, 2}},
      {{2, 2}, {2, 2}, {2, 3}},
      {{2, 2}, {3, 0}, {3, 0}},
      {{3, 0}, {2, 2}, {2, 2}},
  };
  for (const Case& k : cases) {
    auto g1 = only(k.group1Wanted);
    auto g2 = only(k.group2Wanted);
    Corrections40 c;
    // Group 0 reads band 0 from 100 kHz; group 1 reads band 2 from 1.2 GHz.
    Load(c, DataFrom([&](int b, int a, int g, int, int) {
           if (b == 2) return g1(g, a);
           if (b == 3) return g2(g, a);
           return 100.0f;
         }));
    c.SetOperatingPoint(25.0, *MakeSettings(100e3, 6e9, -20, -1, -1), SweepPlan{});
    EXPECT_EQ(Chosen(c, 1), k.group1Wanted);
    EXPECT_EQ(Chosen(c, 2), k.group2Expected) << k.group1Wanted.first << k.group1Wanted.second;
  }

  // Group 3 (band 4) steers group 4's attenuation.
  for (auto [group3, attenuation4] : {std::pair<Pair, int>{{1, 0}, 1}, {{1, 2}, 3}, {{2, 0}, 0}}) {
    auto g3 = only(group3);
    Corrections40 c;
    Load(c, DataFrom([&](int b, int a, int g, int, int) {
           if (b == 4) return g3(g, a);
           return 100.0f;
         }));
    c.SetOperatingPoint(25.0, *MakeSettings(100e3, 6e9, -20, -1, -1), SweepPlan{});
    EXPECT_EQ(Chosen(c, 3), group3);
    EXPECT_EQ(Chosen(c, 4), Pair(3, attenuation4));
  }
}

// ---- Lookups ----

// RF value = point index + 100 x temperature index; IF and flatness zero unless set.
class Corrections40Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    Load(c, DataFrom([](int, int, int, int t, int i) { return float(i + 100 * t); }));
    c.SetOperatingPoint(15.0, *MakeSettings(100e3, 6e9, 0, 0, 1), SweepPlan{});  // bin 0, fraction 0
  }
  Corrections40 c;
};

TEST_F(Corrections40Lookup, RfBandEdges) {
  struct Case {
    int group;
    double frequency;
    double expected;
  };
  const Case cases[] = {
      {0, 10e3, 0.0},         // band 0 at its first point
      {0, 0.0, 0.0},          // 0 Hz: the first point, no log of zero
      {0, -5e6, 0.0},         // below 0 Hz likewise
      {0, 100e3, 20.0},       // 10 kHz x 10^(20/20)
      {0, 999.9e3, 39.9991},  // just below the band-1 switch
      {0, 1e6, 0.0},          // band 1 point 0
      {0, 19.5e6, 18.5},      // band 1 between its last two points
      {0, 20e6, 0.0},         // band 2 point 0
      {1, 1.98e9, 196.0},     // band 2 last point
      {1, 1.985e9, 196.5},    // beyond it: extrapolated
      {2, 1.99e9, 0.0},       // band 3 first point
      {2, 1.985e9, -0.5},     // within one spacing below: extrapolated
      {2, 1.97e9, -2.0},      // further below: indices clamped, still a straight line
      {2, 3.14e9, 115.0},    {3, 3.15e9, 0.0},
      {4, 6.4e9, 159.0},     {4, 6.5e9, 169.0},  // above the table: extrapolated from the last two points
  };
  for (const Case& k : cases) {
    const double v = c.RFCorrectionAt(k.group, k.frequency, 0.0, 0.0);
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(v, k.expected, 2e-4) << k.group << " " << k.frequency;
  }
}

TEST_F(Corrections40Lookup, TemperatureMixAndOffset) {
  c.SetOperatingPoint(30.0, *MakeSettings(100e3, 6e9, 0, 0, 1),
                      SweepPlan{});  // bin 1, fraction 0.5: rows 1 and 2
  EXPECT_NEAR(c.RFCorrectionAt(2, 2.0e9, 0.0, 0.0), 1.0 + 150.0, 1e-4);
  // The offset moves the frequency: 2.0 GHz + 5 MHz is point 1.5.
  EXPECT_NEAR(c.RFCorrectionAt(2, 2.0e9, 5e6, 0.0), 1.5 + 150.0, 1e-4);
}

TEST_F(Corrections40Lookup, IfTablesAndFlatness) {
  CalibrationData data = DataFrom([](int, int, int, int, int) { return 0.0f; });
  for (int t = 0; t < 4; ++t) {
    for (int p = 0; p < 8; ++p) {
      for (int i = 0; i < kCalIFPoints; ++i) data.ifResponse[t][p * kCalIFPoints + i] = float(1000 * t + i);
    }
  }
  Load(c, data);
  c.SetOperatingPoint(15.0, *MakeSettings(100e3, 6e9, 0, 0, 1), SweepPlan{});
  // Offset 0 lies at IF position 150 (30 MHz / 200 kHz); the correction is minus the response.
  EXPECT_NEAR(c.IFCorrectionAt(0, 0.0, 0.0), -150.0, 1e-4);
  EXPECT_NEAR(c.IFCorrectionAt(1, 0.0, 0.0), -150.0, 1e-4);  // groups 0 and 1 share table 0
  EXPECT_NEAR(c.IFCorrectionAt(2, 0.0, 0.0), -1150.0, 1e-4);
  EXPECT_NEAR(c.IFCorrectionAt(4, 1e6, 0.0), -3145.0, 1e-4);
  EXPECT_NEAR(c.IFCorrectionAt(2, 0.0, 10e6), -1200.0, 1e-4);  // a spur step looks 10 MHz up
  // Far outside the table the index is clamped and the line extended.
  EXPECT_TRUE(std::isfinite(c.IFCorrectionAt(2, 1e9, 0.0)));
  EXPECT_NEAR(c.IFCorrectionAt(2, -30e6, 0.0), -1300.0, 1e-4);  // position 300: the last point

  std::array<double, kIfFlatnessPoints> flatness{};
  for (int k = 0; k < kIfFlatnessPoints; ++k) flatness[k] = 0.01 * k;
  c.SetIfFlatness(flatness.data());
  // Offset 0 is flatness position 288.
  EXPECT_NEAR(c.IFCorrectionAt(0, 0.0, 0.0), -150.0 - 2.88, 1e-4);
  c.SetIfFlatness(nullptr);  // changes nothing
  EXPECT_NEAR(c.IFCorrectionAt(0, 0.0, 0.0), -150.0 - 2.88, 1e-4);
  c.ClearIfFlatness();
  EXPECT_NEAR(c.IFCorrectionAt(0, 0.0, 0.0), -150.0, 1e-4);
}

TEST(Corrections40Bands, FindBandAndRfBandOfEachGroup) {
  Corrections40 c;
  const std::pair<double, int> bands[] = {{0.0, 0},     {1.19e9, 0}, {1.2e9, 1},  {1.98e9, 1}, {1.99e9, 2},
                                          {3.149e9, 2}, {3.15e9, 3}, {4.81e9, 4}, {6.5e9, 4},  {7e9, 4}};
  for (auto [f, group] : bands) EXPECT_EQ(c.FindBand(f), group) << f;
  EXPECT_EQ(c.GetRFCorr(0, 999e3), &c.RFBand(0));
  EXPECT_EQ(c.GetRFCorr(1, 1e6), &c.RFBand(1));
  EXPECT_EQ(c.GetRFCorr(0, 20e6), &c.RFBand(2));
  EXPECT_EQ(c.GetRFCorr(2, 0.0), &c.RFBand(3));
  EXPECT_EQ(c.GetRFCorr(4, 0.0), &c.RFBand(5));
  EXPECT_EQ(c.GetRFCorr(9, 0.0), &c.RFBand(5));
}

TEST(Corrections40Trigger, LatencyByBandColumn) {
  Corrections40 c;
  CalibrationData data = DataFrom([](int, int, int, int, int) { return 0.0f; });
  data.triggerLatency.fill(0.0f);  // nothing valid: built-in rows
  Load(c, data);
  c.SetOperatingPoint(15.0, *MakeSettings(100e3, 6e9, 0, 0, 1), SweepPlan{});
  EXPECT_EQ(c.GetTriggerLatency(100e6), 86);  // group 0: column 0 (86.4536)
  EXPECT_EQ(c.GetTriggerLatency(1.5e9), 86);  // group 1: column 0
  EXPECT_EQ(c.GetTriggerLatency(2.4e9), 88);  // column 1 (88.4438)
  EXPECT_EQ(c.GetTriggerLatency(4e9), 86);    // column 2 (85.9148)
  EXPECT_EQ(c.GetTriggerLatency(6e9), 88);    // column 3
  data.triggerLatency.fill(0.0f);
  data.triggerLatency[1 * 4 + 2] = 100.4f;  // row 1, column 2
  data.triggerLatency[2 * 4 + 2] = 101.6f;  // row 2, column 2
  Load(c, data);
  c.SetOperatingPoint(30.0, *MakeSettings(100e3, 6e9, 0, 0, 1), SweepPlan{});  // halfway between rows 1 and 2
  EXPECT_EQ(c.GetTriggerLatency(4e9), 101);                                    // 101.0 rounds to 101
}

}  // namespace
}  // namespace qm
