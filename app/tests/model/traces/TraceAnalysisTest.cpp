/*
 * Tests the trace analysis routines: peak search, signal finding, nearest-bin rounding, marker
 * placement, the locked marker set, and channel power setup and computation. Each test builds a
 * Trace with test::Fill from values, a start and a bin size, sometimes shifts its start offset or
 * settings, and then checks the routine's outputs against numbers worked out by hand. The
 * fixture's mode field selects the analysis mode. A test that switches to zero span does so last,
 * so only its final checks run in that mode.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TraceTestSupport.h"
#include "model/base/AnalysisMode.h"
#include "model/traces/ChannelPower.h"
#include "model/traces/Marker.h"
#include "model/traces/TraceAnalysis.h"

namespace {

using test::Fill;

// gtest builds a fresh fixture for each TEST_F, so mode is back to Swept in every test even after
// an earlier one switched it to ZeroSpan.
class AnalysisTest : public testing::Test {
 protected:
  // The analysis mode the markers and the peak search work in.
  int mode = AnalysisMode::Swept;
};

TEST_F(AnalysisTest, FindPeak) {
  struct Case {
    std::vector<double> values;
    double amplitude;
    int bin;
  };
  // The empty trace still reports -1000 at bin 0, so both outputs are written even with no points.
  const Case cases[] = {
      {{}, -1000, 0},
      {{-1200, -1000, -1500}, -1000, 0},
      {{-50, -20, -30, -20}, -20, 1},  // equal maxima: the lowest bin
      {{-50, -60, -5}, -5, 2},
  };
  for (const Case& c : cases) {
    Trace t;
    Fill(t, c.values, 2e6, 500);
    t.startOffset = -125;  // the peak's frequency is the one its point measures
    double f = -1, a = 0;
    FindPeak(t, mode, &f, &a);
    EXPECT_EQ(a, c.amplitude);
    // The frequency is Start plus the offset plus bin times bin size; for the equal maxima case
    // that is 2e6 - 125 + 1 x 500 = 2000375.
    EXPECT_EQ(f, 2e6 - 125 + c.bin * 500);
    FindPeak(t, mode, nullptr, nullptr);  // either output may be absent
  }
  mode = AnalysisMode::ZeroSpan;
  Trace t;
  // The peak is at bin 1, so 1 x 0.001 = 0.001 is expected: neither the 2e6 start nor the 0.0005
  // offset is added.
  Fill(t, {0, 5}, 2e6, 0.001);
  t.startOffset = 0.0005;
  double f = -1;
  FindPeak(t, mode, &f, nullptr);
  EXPECT_EQ(f, 0.001) << "zero span counts time from the trace start";
}

TEST_F(AnalysisTest, FindSignals) {
  std::vector<double> bumps(20, 0.0);
  // Two separate runs above a zero floor; each run reports only its highest bin, 30 at bin 4 and
  // 25 at bin 13.
  bumps[3] = 20, bumps[4] = 30, bumps[5] = 10, bumps[12] = 20, bumps[13] = 25;
  std::vector<double> toTheEnd(9, 0.0);
  // Nine zeros followed by 40, 41, 42: the run is still rising at bin 11, the last bin, which must
  // still be reported.
  toTheEnd.insert(toTheEnd.end(), {40, 41, 42});
  std::vector<double> fallingOnly(20, 0.0);
  fallingOnly[5] = 30, fallingOnly[6] = 10;  // no strictly rising start above the threshold
  struct Case {
    const char* what;
    std::vector<double> values;
    std::vector<std::pair<double, int>> found;
  };
  const std::vector<Case> cases = {
      {"flat", std::vector<double>(50, -80), {}},
      {"two bins", {-80, 0}, {}},
      {"empty", {}, {}},
      {"two bumps", bumps, {{30, 4}, {25, 13}}},
      {"walk ends at the last bin", toTheEnd, {{42, 11}}},
      {"peak without a rising start", fallingOnly, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Trace t;
    Fill(t, c.values);
    std::vector<SignalPeak> list;
    FindSignals(t, list);
    ASSERT_EQ(list.size(), c.found.size());
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].amplitude, c.found[i].first);
      EXPECT_EQ(list[i].bin, c.found[i].second);
    }
  }
  Trace empty;
  // TraceMean of a trace with no points is expected to give 0.
  EXPECT_EQ(TraceMean(empty), 0);
}

TEST_F(AnalysisTest, NearestBinIsGuarded) {
  // 1.5 kHz over 1 kHz bins is 1.5 bins, which rounds to 2; below the start the bin is negative
  // rather than refused.
  EXPECT_EQ(NearestBin(1.0015e6, 1e6, 1e3).value(), 2);
  EXPECT_EQ(NearestBin(0.9e6, 1e6, 1e3).value(), -100);
  // A zero, negative or NaN bin size gives no value, and so does an offset of 1e300 bins in either
  // direction, which lies far outside int.
  EXPECT_FALSE(NearestBin(1e6, 1e6, 0).has_value());
  EXPECT_FALSE(NearestBin(1e6, 1e6, -1).has_value());
  EXPECT_FALSE(NearestBin(1e6, 1e6, std::nan("")).has_value());
  EXPECT_FALSE(NearestBin(1e300, 0, 1).has_value());
  EXPECT_FALSE(NearestBin(-1e300, 0, 1).has_value());
}

TEST_F(AnalysisTest, MarkerEdgeCases) {
  Trace t;
  Fill(t, {-10, -20, -30, -40}, 1e6, 1e3);
  Trace empty;

  // A marker that is off ignores SetBin and keeps its default bin 0.
  Marker off;
  off.SetBin(t, 2, mode);
  EXPECT_EQ(off.bin, 0) << "a marker that is off is not placed";

  Marker m;
  m.on = true;
  m.SetBin(t, 2, mode);
  EXPECT_TRUE(m.valid);
  // 1e6 + 2 x 1e3 = 1.002e6.
  EXPECT_EQ(m.frequency, 1.002e6);
  EXPECT_EQ(m.amplitude, -30);
  // Bin 4 is past the 4-bin trace: valid is cleared but the last reading stays.
  m.SetBin(t, 4, mode);  // one past the end
  EXPECT_FALSE(m.valid);
  EXPECT_EQ(m.amplitude, -30);
  m.SetBin(empty, 0, mode);  // an empty trace has no bin 0
  EXPECT_FALSE(m.valid);

  // Update snaps to the nearest bin, and keeps the last values when the frequency falls outside.
  m.frequency = 1.0014e6;
  // 0.0014e6 over 1e3 is 1.4 bins, so the marker goes to bin 1 and its frequency snaps to 1.001e6.
  m.Update(t, mode);
  EXPECT_TRUE(m.valid);
  EXPECT_EQ(m.bin, 1);
  EXPECT_EQ(m.frequency, 1.001e6);
  EXPECT_EQ(m.amplitude, -20);
  Trace shifted;
  // This trace starts at 5e6, so 1.001e6 lies about 3999 bins below its first point; the marker
  // turns invalid and keeps 1.001e6 and -20.
  Fill(shifted, {-1, -2}, 5e6, 1e3);
  m.Update(shifted, mode);
  EXPECT_FALSE(m.valid);
  EXPECT_EQ(m.frequency, 1.001e6);
  EXPECT_EQ(m.amplitude, -20);
  m.Update(empty, mode);  // bin size 0: no bin at all
  EXPECT_FALSE(m.valid);
  // As in NearestBinIsGuarded, 1e300 yields no bin, so the marker must come out invalid.
  m.frequency = 1e300;
  m.Update(t, mode);
  EXPECT_FALSE(m.valid);

  Marker frozen;
  frozen.on = true;
  frozen.update = false;
  frozen.frequency = 1.003e6;
  // With update off, Update leaves the default amplitude of 0.
  frozen.Update(t, mode);
  EXPECT_EQ(frozen.amplitude, 0);

  Marker d;
  d.on = true;
  d.delta = true;
  d.refFrequency = 1.001e6;
  d.refAmplitude = -20;
  // The reference at 1.001e6 maps to bin 1. Bin 3 reads -40 at 1.003e6, so the deltas are 2e3 and
  // -40 - (-20) = -20.
  d.SetBin(t, 3, mode);
  EXPECT_EQ(d.refBin, 1);
  EXPECT_TRUE(d.refValid);
  EXPECT_EQ(d.deltaFrequency, 2e3);
  EXPECT_EQ(d.deltaAmplitude, -20);
  // A reference outside the trace only clears refValid; the marker itself stays valid.
  d.refFrequency = 9e6;
  d.Update(t, mode);
  EXPECT_FALSE(d.refValid);
  EXPECT_TRUE(d.valid);

  mode = AnalysisMode::ZeroSpan;
  Marker z;
  z.on = true;
  z.SetBin(t, 1, mode);
  // Zero span gives bin 1 x 1e3 = 1e3 without the 1e6 start.
  EXPECT_EQ(z.frequency, 1e3);
}

TEST_F(AnalysisTest, MarkerSetUpdatesUnderItsLock) {
  MarkerSet set;
  Trace t;
  Fill(t, {-10, -20, -30}, 1e6, 1e3);
  // Edit hands the lambda the marker array and the active index; UpdateAll then reads marker 2 at
  // bin 2, which is -30.
  set.Edit([](std::array<Marker, MarkerSet::kCount>& markers, int& active) {
    markers[2].on = true;
    markers[2].frequency = 1.002e6;
    active = 2;
  });
  set.UpdateAll(t, mode);
  // auto drops the reference, so snapshot is a value held apart from the set.
  const auto snapshot = set.Snapshot();
  EXPECT_EQ(snapshot[2].amplitude, -30);
  EXPECT_FALSE(snapshot[0].on);
  EXPECT_EQ(set.active, 2);
}

TEST_F(AnalysisTest, ChannelPowerSetup) {
  struct Case {
    double width, spacing;
    bool ok;
  };
  const Case cases[] = {
      {0, 1e6, false}, {1e6, 0, false}, {2e9, 2e9, true}, {2e9, 2e9 + 1, false}, {-1, 1e6, false}};
  for (const Case& c : cases) {
    ChannelPowerRecord r;
    r.mainPower = 5;
    EXPECT_EQ(SetupChannelPower(c.width, c.spacing, r), c.ok) << c.width << " " << c.spacing;
    // Whether or not setup succeeds, halfWidth takes width / 2 and mainPower is reset from 5 to 0.
    EXPECT_EQ(r.halfWidth, c.width / 2);
    EXPECT_EQ(r.mainPower, 0);
  }
}

// 1001 bins of 1 kHz from 1 MHz; a 100 kHz channel covers 99 bins.
TEST_F(AnalysisTest, ChannelPowerOnAConstantTracePerWindow) {
  for (int window : {0, 1, 2, 3, 7}) {
    for (int unit : {AmplitudeUnit::dBm, AmplitudeUnit::mV}) {
      SCOPED_TRACE(testing::Message() << "window " << window << " unit " << unit);
      Trace t;
      // A flat level over the 99 bins, scaled by the window's ENBW, is summed as power: in dBm
      // that adds 10 log10(99/ENBW), in mV it scales by sqrt(99/ENBW).
      const double level = unit == AmplitudeUnit::dBm ? -30 : 2;
      Fill(t, std::vector<double>(1001, level), 1e6, 1e3, unit);
      t.settings->WindowType = window;
      ChannelPowerRecord r;
      ASSERT_TRUE(SetupChannelPower(100e3, 200e3, r));
      ASSERT_TRUE(ComputeChannelPower(r, t));
      const double enbw = WindowENBW(window);
      const double expected =
          unit == AmplitudeUnit::dBm ? -30 + 10 * std::log10(99 / enbw) : 2 * std::sqrt(99 / enbw);
      EXPECT_NEAR(r.mainPower, expected, 1e-9);
      EXPECT_TRUE(r.adjacentValid);
      EXPECT_NEAR(r.lowerRelative, 0, 1e-9);
      EXPECT_NEAR(r.upperRelative, 0, 1e-9);
      // The span centre is 1.5e6, so the main channel starts at 1.45e6; the upper channel is 200
      // kHz higher and ends at 1.75e6.
      EXPECT_EQ(r.mainStart, 1.45e6);
      EXPECT_EQ(r.upperEnd, 1.75e6);
    }
  }
}

// A channel sums the points whose own frequency (Start plus the trace's start offset plus bin x bin
// size, as the CSV gives it) lies in it: one -30 dBm point over a floor far below, either side of an edge.
TEST_F(AnalysisTest, ChannelPowerTakesThePointsByTheFrequencyTheyMeasure) {
  struct Case {
    const char* what;
    int points;  // 1 kHz apart from 1 MHz; the channel is 100 kHz wide in the middle
    double startOffset;
    int signalBin;
    bool inside;
  };
  const Case cases[] = {
      {"first point above Start: 1.4506 MHz is in", 1001, 600, 450, true},
      {"first point above Start: 1.4496 MHz is out", 1001, 600, 449, false},
      {"first point below Start: 1.5496 MHz is in", 1001, -400, 550, true},
      {"first point below Start: 1.4496 MHz is out", 1001, -400, 450, false},
      {"channel as wide as the span, first point 1.5 bins above its edge", 101, 1500, 0, true},
      {"channel as wide as the span, first point half a bin below it", 101, -500, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Trace t;
    // A -200 floor keeps a run without the signal far below -150.
    std::vector<double> values(static_cast<size_t>(c.points), -200);
    values[static_cast<size_t>(c.signalBin)] = -30;
    Fill(t, values, 1e6, 1e3);
    t.startOffset = c.startOffset;
    ChannelPowerRecord r;
    ASSERT_TRUE(SetupChannelPower(100e3, 200e3, r));
    ASSERT_TRUE(ComputeChannelPower(r, t));
    if (c.inside) {
      // A lone -30 dBm point inside the channel, divided by the window's ENBW.
      EXPECT_NEAR(r.mainPower, -30 - 10 * std::log10(WindowENBW(t.settings->WindowType)), 1e-6);
    } else {
      EXPECT_LT(r.mainPower, -150);
    }
  }
}

TEST_F(AnalysisTest, ChannelPowerAtTheEdges) {
  {
    SCOPED_TRACE("lower channel below Start: main only, adjacent results kept");
    Trace t;
    Fill(t, std::vector<double>(1001, -30), 1e6, 1e3);
    ChannelPowerRecord r;
    // A spacing of 480 kHz puts the lower channel at 0.97 to 1.07 MHz, partly below the 1 MHz
    // start: the main result is still computed and the preset adjacent fields stay as set.
    ASSERT_TRUE(SetupChannelPower(100e3, 480e3, r));
    r.lowerPower = 11;
    r.upperRelative = 12;
    ASSERT_TRUE(ComputeChannelPower(r, t));
    EXPECT_FALSE(r.adjacentValid);
    EXPECT_EQ(r.lowerPower, 11);
    EXPECT_EQ(r.upperRelative, 12);
  }
  {
    SCOPED_TRACE("a trace shorter than its settings: nothing read past its end");
    Trace t;
    Fill(t, std::vector<double>(1001, -30), 1e6, 1e3);
    // The arrays now hold 700 points while the settings still describe 1001.
    t.Resize(700);
    t.min.resize(700);
    t.max.resize(700);
    ChannelPowerRecord r;
    ASSERT_TRUE(SetupChannelPower(100e3, 300e3, r));  // the upper channel starts at bin 751
    ASSERT_TRUE(ComputeChannelPower(r, t));
    EXPECT_FALSE(r.adjacentValid);
  }
  {
    SCOPED_TRACE("upper channel past Stop");
    Trace t;
    Fill(t, std::vector<double>(1001, -30), 1e6, 1e3);
    // With the centre at 1.6 MHz, the upper channel sits at 2.0 MHz ± 50 kHz and runs past the
    // last point at 2 MHz.
    t.settings->Center = 1.6e6;  // an off-centre record
    ChannelPowerRecord r;
    ASSERT_TRUE(SetupChannelPower(100e3, 400e3, r));
    ASSERT_TRUE(ComputeChannelPower(r, t));
    EXPECT_FALSE(r.adjacentValid);
  }
  {
    SCOPED_TRACE("span narrower than the channel");
    Trace t;
    // Eleven 1 kHz bins span 10 kHz, less than the 100 kHz channel, so the computation is refused.
    Fill(t, std::vector<double>(11, -30), 1e6, 1e3);
    ChannelPowerRecord r;
    ASSERT_TRUE(SetupChannelPower(100e3, 200e3, r));
    EXPECT_FALSE(ComputeChannelPower(r, t));
  }
  {
    SCOPED_TRACE("bin size 0");
    Trace t;
    // With a bin size of 0 the computation is refused, even though Span is set to a nonzero value.
    Fill(t, std::vector<double>(1001, -30), 1e6, 0);
    t.settings->Span = 1e6;
    ChannelPowerRecord r;
    ASSERT_TRUE(SetupChannelPower(100e3, 200e3, r));
    EXPECT_FALSE(ComputeChannelPower(r, t));
  }
}

}  // namespace
