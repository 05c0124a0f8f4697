#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <utility>

#include "TraceTestSupport.h"
#include "model/base/AnalysisMode.h"
#include "model/traces/TraceSet.h"
#include "model/view/MarkerDrawing.h"

namespace {

using test::Fill;

TEST(Trace, CopyKeepsCapacityAndTheTargetsChangedFlag) {
  Trace big(1000);
  Trace small;
  Fill(small, {1, 2, 3});
  small.sweepNumber = 7;
  small.timestamp.year = 2026;
  small.peak = 99;
  big.settings->changed = true;
  big.CopyFrom(small);
  EXPECT_EQ(big.length, 3u);
  EXPECT_EQ(big.Capacity(), 1000u) << "a device-filled trace never loses its bins";
  EXPECT_EQ(big.max[2], 3);
  EXPECT_EQ(big.sweepNumber, 7);
  EXPECT_EQ(big.timestamp.year, 2026);
  EXPECT_EQ(big.peak, 0) << "peak is not copied";
  EXPECT_TRUE(big.settings->changed);
  EXPECT_EQ(big.settings->Start, 1e6);

  Trace empty;
  EXPECT_EQ(empty.Bins(), 0u);
  empty.peak = 5;
  empty.UpdatePeak();
  EXPECT_EQ(empty.peak, 5);
  Fill(empty, {-2000, -1500});
  empty.UpdatePeak();
  EXPECT_EQ(empty.peak, -1000);
  // A length that claims more than the arrays hold is never read past.
  empty.length = 50;
  EXPECT_EQ(empty.Bins(), 2u);
}

class TraceSetTest : public testing::Test {
 protected:
  void Sweep(const std::vector<double>& values) {
    Fill(*set.work, values);
    set.ProcessSweep();
  }
  TraceSet set;
};

TEST_F(TraceSetTest, AveragingWeights) {
  set.averaging = true;
  Sweep({0, 0});  // average has another length: a copy, count not raised
  EXPECT_EQ(set.averagesDone, 0);
  Sweep({10, 10});  // count 0: a copy
  EXPECT_EQ(set.average->max[0], 10);
  EXPECT_EQ(set.averagesDone, 1);
  Sweep({20, 20});  // weight 1/2
  EXPECT_DOUBLE_EQ(set.average->max[0], 15);
  Sweep({30, 30});  // weight 1/3
  EXPECT_DOUBLE_EQ(set.average->max[0], 20);
  for (int i = 0; i < 30; ++i) Sweep({30, 30});
  EXPECT_EQ(set.averagesDone, 20);
  const double before = set.average->max[0];
  Sweep({0, 0});  // settled at 1/21
  EXPECT_DOUBLE_EQ(set.average->max[0], before - before / 21);

  // A depth of 0 keeps the count at 0: each sweep is copied.
  set.averageCount = 0;
  set.averagesDone = 0;
  Sweep({5, 5});
  Sweep({7, 7});
  EXPECT_EQ(set.average->max[0], 7);
  EXPECT_EQ(set.averagesDone, 0);
}

TEST_F(TraceSetTest, HoldCombinations) {
  struct Case {
    bool maxHold, minHold;
    double hmax, hmin;
  };
  // Sweeps: max/min pairs (5/1) then (3/-2): max hold keeps 5 in both arrays, min hold -2 in both.
  const Case cases[] = {{true, false, 5, 5}, {false, true, -2, -2}, {true, true, 5, -2}};
  for (const Case& c : cases) {
    TraceSet s;
    s.maxHold = c.maxHold;
    s.minHold = c.minHold;
    Fill(*s.work, {0, 0, 0});
    s.ProcessSweep();  // the first sweep is copied
    for (auto [hi, lo] : {std::pair{5.0, 1.0}, std::pair{3.0, -2.0}}) {
      Fill(*s.work, {hi, hi, hi});
      for (int i = 0; i < 3; ++i) s.work->min[i] = lo;
      s.ProcessSweep();
    }
    EXPECT_EQ(s.hold->max[1], c.hmax) << c.maxHold << c.minHold;
    EXPECT_EQ(s.hold->min[1], c.hmin) << c.maxHold << c.minHold;
  }
}

TEST_F(TraceSetTest, ApplySettingsRestartsHoldAndAverage) {
  set.maxHold = true;
  set.averaging = true;
  Sweep({1, 2});
  Sweep({3, 4});
  SweepSettings current;
  current.RefLevel = -42;
  set.ApplySettings(current, AnalysisMode::Swept);
  EXPECT_EQ(set.work->settings->RefLevel, -42);
  EXPECT_EQ(set.display->settings->RefLevel, -42);
  EXPECT_EQ(set.hold->length, 0u);
  Sweep({0, 0});
  EXPECT_EQ(set.hold->max[0], 0) << "the first sweep after a change replaces the hold trace";
  EXPECT_EQ(set.average->max[0], 0);
}

TEST_F(TraceSetTest, ReferenceOffsetAndPathLoss) {
  set.refOffsetOn = true;
  set.refOffset = 6;
  Sweep({-10, -20});
  EXPECT_DOUBLE_EQ(set.work->max[0], -4);
  Fill(*set.work, {1, 2}, 1e6, 1e3, AmplitudeUnit::mV);
  set.ProcessSweep();
  EXPECT_NEAR(set.work->max[0], 1 * std::pow(10.0, 0.3), 1e-12);  // a voltage factor in mV
  EXPECT_NEAR(set.work->max[1], 2 * std::pow(10.0, 0.3), 1e-12);
  set.refOffset = 0;
  Fill(*set.work, {1, 2}, 1e6, 1e3, AmplitudeUnit::mV);
  set.ProcessSweep();
  EXPECT_DOUBLE_EQ(set.work->max[0], 1) << "a 0 dB offset changes nothing";
  set.refOffsetOn = false;

  // Path loss: added in dB, a factor of 10^(loss/20) on voltages (0 dB changes nothing).
  ASSERT_TRUE(set.pathLossTable.Append(1e6, 0, 0));
  ASSERT_TRUE(set.pathLossTable.Append(2e6, 0, 0));
  for (int unit : {AmplitudeUnit::dBm, AmplitudeUnit::mV}) {
    Fill(*set.work, {10, 20}, 1e6, 1e3, unit);
    set.pathLossOn = true;
    ASSERT_TRUE(set.RebuildPathLossTrace());
    set.ProcessSweep();
    EXPECT_DOUBLE_EQ(set.work->max[0], 10) << unit;
    EXPECT_DOUBLE_EQ(set.work->max[1], 20) << unit;
  }
  ASSERT_TRUE(set.pathLossTable.Assign({1e6, 2e6}, {0, 0}, {20, 20}));
  Fill(*set.work, {10, 20}, 1e6, 1e3, AmplitudeUnit::mV);
  ASSERT_TRUE(set.RebuildPathLossTrace());
  set.ProcessSweep();
  EXPECT_DOUBLE_EQ(set.work->max[1], 200);
  Fill(*set.work, {10, 20}, 1e6, 1e3, AmplitudeUnit::dBm);
  ASSERT_TRUE(set.RebuildPathLossTrace());
  set.ProcessSweep();
  EXPECT_DOUBLE_EQ(set.work->min[0], 30);
}

TEST_F(TraceSetTest, LimitsAtEquality) {
  ASSERT_TRUE(set.limitTable.Append(1e6, -50, -10));
  Fill(*set.work, {-50, -10, -30});
  set.limitOn = true;
  ASSERT_TRUE(set.RebuildLimitTrace());
  set.ProcessSweep();
  EXPECT_TRUE(set.limitPassed) << "equality passes";
  Fill(*set.work, {-50, -9.999, -30});
  set.ProcessSweep();
  EXPECT_FALSE(set.limitPassed);
  Fill(*set.work, {-30, -30});
  set.ProcessSweep();
  EXPECT_FALSE(set.limitPassed) << "a limit trace of another length fails";
  Trace empty;
  set.limit->length = 0;
  EXPECT_TRUE(set.CheckLimits(empty));
}

// A playback clears the display before its first record: a table imported in between has no sweep to
// be laid on yet, and must be laid on the first one that comes rather than fail every sweep.
TEST_F(TraceSetTest, ATableTakenWhileNoSweepIsShownIsLaidOnTheFirstSweep) {
  for (bool pathLoss : {false, true}) {
    SCOPED_TRACE(pathLoss ? "path loss" : "limit lines");
    TraceSet fresh;
    fresh.ClearDisplay();
    LimitTable table;
    ASSERT_TRUE(table.Assign({0, 1e12}, {-70, -70}, {-20, -20}));
    fresh.TakeTable(pathLoss, table, true);
    if (!(pathLoss ? fresh.pathLossOn : fresh.limitOn)) continue;  // refused outright: nothing stale
    Fill(*fresh.work, {-50, -40, -30});
    fresh.ProcessSweep();
    if (pathLoss) {
      EXPECT_EQ(fresh.pathLoss->length, 3u);
      EXPECT_DOUBLE_EQ(fresh.work->max[2], -50) << "the loss is applied to the sweep";
    } else {
      EXPECT_EQ(fresh.limit->length, 3u);
      EXPECT_TRUE(fresh.limitPassed);
    }
  }
}

TEST_F(TraceSetTest, ChannelPowerSwitchesItselfOff) {
  set.channelPowerOn = true;
  ASSERT_TRUE(SetupChannelPower(100e3, 200e3, set.channelPower));
  Sweep(std::vector<double>(1001, -30));
  EXPECT_TRUE(set.channelPowerOn);
  EXPECT_GT(set.channelPower.mainPower, -30);
  Sweep(std::vector<double>(11, -30));  // a span narrower than the channel
  EXPECT_FALSE(set.channelPowerOn);
}

TEST_F(TraceSetTest, TablesStayOnOnlyWhileTheyOverlapTheSweep) {
  ASSERT_TRUE(set.limitTable.Assign({1e6, 2e6}, {-100, -100}, {0, 0}));
  ASSERT_TRUE(set.pathLossTable.Assign({1e6, 2e6}, {0, 0}, {1, 1}));
  Fill(*set.work, std::vector<double>(11, -50));
  set.limitOn = true;
  set.pathLossOn = true;
  SweepSettings inside;
  inside.Start = 1.5e6;
  inside.Stop = 3e6;
  set.ApplySettings(inside, AnalysisMode::Swept);
  EXPECT_TRUE(set.limitOn);
  EXPECT_TRUE(set.pathLossOn);
  EXPECT_EQ(set.limit->length, 11u);
  SweepSettings above;
  above.Start = 5e6;
  above.Stop = 6e6;
  set.ApplySettings(above, AnalysisMode::Swept);
  EXPECT_FALSE(set.limitOn);
  EXPECT_FALSE(set.pathLossOn);
}

// The renderer draws from copies it refreshes only when the set counts a change: every operation that
// changes what can be drawn must reach them, also for a trace that was switched off while it changed.
TEST_F(TraceSetTest, RenderCopiesFollowEveryOperationThatChangesWhatIsDrawn) {
  constexpr unsigned kDrawn = TraceSlot::kAll;
  TraceCopies copies;
  auto refreshed = [&] {
    set.RefreshCopies(copies, kDrawn);
    return &copies;
  };
  auto max0 = [&](int slot) { return refreshed()->points[slot].max[0]; };
  Fill(*set.work, {-40, -40});
  set.ExchangeWorkAndDisplay();
  ASSERT_EQ(max0(TraceSlot::Display), -40);
  const int buffer = copies.displayBuffer;

  set.CopyMainTraceTo(false);
  EXPECT_EQ(max0(TraceSlot::TraceB), -40) << "copy to B";
  set.maxHold = true;
  Sweep({-30, -30});
  EXPECT_EQ(max0(TraceSlot::Hold), -30) << "a sweep into the hold trace";
  set.CopyMainTraceTo(true);
  EXPECT_EQ(max0(TraceSlot::TraceC), -30) << "copy of the hold trace to C";
  set.SwitchMaxHold();
  EXPECT_FALSE(refreshed()->switches.maxHold) << "max hold off";
  EXPECT_FALSE(copies.wanted & TraceSlot::Bit(TraceSlot::Hold)) << "a hold switched off is not drawn";
  set.ExchangeWorkAndDisplay();
  EXPECT_EQ(max0(TraceSlot::Display), -30) << "exchange";
  EXPECT_NE(copies.displayBuffer, buffer);
  SweepSettings changed;
  changed.CopyFrom(*set.display->settings);  // the same axis: the display keeps its points
  changed.RefLevel = -42;
  set.ApplySettings(changed, AnalysisMode::Swept);
  EXPECT_EQ(refreshed()->display.settings.RefLevel, -42) << "settings";
  LimitTable table;
  ASSERT_TRUE(table.Assign({0, 1e12}, {-70, -70}, {-20, -20}));
  EXPECT_TRUE(set.TakeTable(false, table, true));
  EXPECT_EQ(max0(TraceSlot::Limit), -20) << "a limit table";
  ASSERT_TRUE(set.SetUpChannelPower(1e6, 2e6));
  EXPECT_EQ(refreshed()->channelPower.width, 1e6) << "channel power";
  set.ClearDisplay();
  EXPECT_EQ(refreshed()->display.length, 0u) << "a cleared display";

  // B changes while it is not wanted; asked for later, with nothing changed since, it is copied then.
  Fill(*set.work, {-10, -10});
  set.ExchangeWorkAndDisplay();
  set.CopyMainTraceTo(false);
  set.RefreshCopies(copies, TraceSlot::Bit(TraceSlot::Display));
  EXPECT_EQ(copies.points[TraceSlot::TraceB].max[0], -40);
  EXPECT_EQ(max0(TraceSlot::TraceB), -10);
}

// The display trace's points are shown only on the geometry they were measured on: whatever puts the
// display trace on another start, bin size or length leaves it without points until the next sweep,
// which is then of the configured length.
TEST_F(TraceSetTest, TheDisplayKeepsItsPointsOnlyOnTheirAxis) {
  struct Case {
    const char* what;
    std::function<void(TraceSet&)> change;
    bool kept;
  };
  auto settingsAt = [](double start, double refLevel) {
    auto s = std::make_shared<SweepSettings>();
    s->Start = start;
    s->RefLevel = refLevel;
    return s;
  };
  // A configuration of settings from `start` in `mode`, answered with a geometry.
  auto configure = [](double start, int mode, uint32_t length, double binSize, double offset) {
    return [=](TraceSet& t) {
      SweepValues v;
      v.Start = start;
      t.SetGeometry(v, mode, length, binSize, offset);
    };
  };
  const int swept = AnalysisMode::Swept;
  const Case cases[] = {
      {"the same geometry configured", configure(1e6, swept, 3, 1e3, 0), true},
      {"another bin size", configure(1e6, swept, 3, 2e3, 0), false},
      {"another length", configure(1e6, swept, 5, 1e3, 0), false},
      {"another start", configure(2e6, swept, 3, 1e3, 0), false},
      {"the same first bin from another Start", configure(5e5, swept, 3, 1e3, 5e5), true},
      {"the same geometry configured in another mode", configure(1e6, AnalysisMode::ZeroSpan, 3, 1e3, 0),
       false},
      {"new settings on the same axis",
       [&](TraceSet& t) { t.ApplySettings(*settingsAt(1e6, -50), AnalysisMode::Swept); }, true},
      {"new settings with another start",
       [&](TraceSet& t) { t.ApplySettings(*settingsAt(3e6, -20), AnalysisMode::Swept); }, false},
      {"the same axis in another mode",
       [&](TraceSet& t) { t.ApplySettings(*settingsAt(1e6, -50), AnalysisMode::TimeGate); }, false},
      {"another mode entered", [&](TraceSet& t) { t.EnterMode(*settingsAt(1e6, -50), AnalysisMode::Swept); },
       false},
      {"playback's settings left",
       [](TraceSet& t) {
         t.SetMainSettings(
             [] {
               SweepValues v;
               v.Start = 4e6;
               return v;
             }(),
             AnalysisMode::Swept);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceSet& t = set;
    t.Edit([](TraceSet& s) {
      Fill(*s.work, {-40, -41, -42});
      Fill(*s.display, {-30, -31, -32});
      s.work->startOffset = s.display->startOffset = 0;
      s.work->analysisMode = s.display->analysisMode = AnalysisMode::Swept;
    });
    c.change(t);
    TraceCopies copies;
    t.RefreshCopies(copies, TraceSlot::kAll);
    EXPECT_EQ(copies.display.length, c.kept ? 3u : 0u);
    const uint32_t configured = t.work->length;
    Fill(*t.work, std::vector<double>(configured, -50));
    t.ExchangeWorkAndDisplay();
    EXPECT_EQ(t.display->length, configured);
    EXPECT_EQ(t.work->length, configured);  // the emptied display's arrays, refilled next
  }
}

// A sweep whose every bin reads -100 + its number, 11 bins from 1 MHz.
void SweepInto(Trace& trace, int number) {
  Fill(trace, std::vector<double>(11, -100.0 + number));
  trace.sweepNumber = number;
}

class FrameCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    set.AttachMarkers(markers);
    // The limit trace takes the display trace's bins.
    set.Edit([](TraceSet& s) {
      SweepInto(*s.display, 1);
      SweepInto(*s.work, 1);
    });
    LimitTable table;
    ASSERT_TRUE(table.Assign({0, 1e12}, {-200, -200}, {-98.5, -98.5}));  // sweep 1 passes, 2 fails
    ASSERT_TRUE(set.TakeTable(false, table, true));
    set.channelPowerOn = set.SetUpChannelPower(2e3, 3e3);
    set.ProcessSweep();
    set.ExchangeWorkAndDisplay();
    set.EditMarkers(markers, [](auto& m, int) {
      m[0].on = true;
      m[0].frequency = 1e6 + 3e3 + 100;  // nearest bin 3
    });
  }
  // The acquisition's next sweep, processed and shown.
  void Acquire(int number) {
    set.Edit([&](TraceSet& s) { SweepInto(*s.work, number); });
    set.ProcessSweep();
    set.ExchangeWorkAndDisplay();
  }
  // The sweep number every part of the frame carries, or -1 when they disagree.
  static int FrameSweepNumber(const FrameSweep& frame, const TraceCopies& copies) {
    const int header = copies.display.sweepNumber;
    const Trace& drawn = copies.points[TraceSlot::Display];
    const bool verdict = header == 1;  // only sweep 1 lies under the upper limit
    const bool oneSweep = drawn.sweepNumber == header && drawn.max[3] == -100.0 + header &&
                          frame.markers[0].amplitude == -100.0 + header &&
                          frame.switches.limitPassed == verdict && copies.switches.limitPassed == verdict;
    return oneSweep ? header : -1;
  }

  TraceSet set;
  MarkerSet markers;
  TraceCopies copies;
};

// The acquisition exchanges the traces whenever its sweep is ready, also while a frame is being drawn:
// the frame's header, markers, traces and verdict still come from one sweep, and the lock is taken once
// a frame, only when something changed.
TEST_F(FrameCopyTest, AnExchangeDuringAFrameLeavesItsHeaderMarkersAndTracesOnOneSweep) {
  int takes = 0;
  std::function<void()> duringFrame;
  set.SetCopyHook([&] {
    ++takes;
    if (duringFrame) std::exchange(duringFrame, nullptr)();
  });

  duringFrame = [&] { Acquire(2); };
  FrameSweep frame = TakeFrameSweep(set, copies, TraceSlot::kAll);
  EXPECT_EQ(FrameSweepNumber(frame, copies), 1);
  EXPECT_TRUE(copies.switches.limitOn);
  EXPECT_TRUE(copies.switches.channelPowerOn);
  EXPECT_EQ(takes, 1);

  frame = TakeFrameSweep(set, copies, TraceSlot::kAll);
  EXPECT_EQ(FrameSweepNumber(frame, copies), 2);
  EXPECT_EQ(takes, 2);
  frame = TakeFrameSweep(set, copies, TraceSlot::kAll);
  EXPECT_EQ(FrameSweepNumber(frame, copies), 2);
  EXPECT_EQ(takes, 2) << "nothing changed: no take";

  // Switches flipped by the GUI without the lock count no change of the set; the next frame copies
  // them, and the one drawn meanwhile keeps what it copied.
  duringFrame = [&] {
    set.limitOn = false;
    set.channelPowerOn = false;
  };
  set.Edit([](TraceSet&) {});
  TakeFrameSweep(set, copies, TraceSlot::kAll);
  EXPECT_TRUE(copies.switches.limitOn);
  EXPECT_TRUE(copies.wanted & TraceSlot::Bit(TraceSlot::Limit));
  TakeFrameSweep(set, copies, TraceSlot::kAll);
  EXPECT_FALSE(copies.switches.limitOn);
  EXPECT_FALSE(copies.switches.channelPowerOn);
  EXPECT_FALSE(copies.wanted & TraceSlot::Bit(TraceSlot::Limit));
  EXPECT_EQ(takes, 4);
}

// The markers follow the trace they measure in the operation that changes it or them, with no frame
// drawn: a read-out taken at any moment is placed on the sweep it reads.
TEST_F(FrameCopyTest, TheSideThatChangesTheSweepOrTheMarkersMovesTheMarkers) {
  auto marker = [&] { return markers.Snapshot()[0]; };
  EXPECT_EQ(marker().frequency, 1e6 + 3e3) << "an edit places the marker at once";
  EXPECT_EQ(marker().amplitude, -99);
  Acquire(2);
  EXPECT_EQ(marker().amplitude, -98) << "the exchange";

  set.SwitchMaxHold();
  Acquire(5);  // the hold restarts with this sweep
  EXPECT_EQ(marker().amplitude, -95);
  set.Edit([](TraceSet& s) { SweepInto(*s.work, 7); });
  set.ProcessSweep();
  EXPECT_EQ(marker().amplitude, -93) << "a sweep into the hold trace, the one measured, before its exchange";
  set.MeasureMarkersOnHold(false);
  EXPECT_EQ(marker().amplitude, -95) << "persistence: the display trace";
  Acquire(4);
  EXPECT_EQ(marker().amplitude, -96);
  set.MeasureMarkersOnHold(true);
  EXPECT_EQ(marker().amplitude, -93) << "back on the hold trace";

  set.EditMarkers(markers, [](auto& m, int) { m[0].update = false; });
  set.SwitchMaxHold();
  Acquire(8);
  EXPECT_EQ(marker().amplitude, -93) << "a marker that does not update keeps its reading";
  set.EditMarkers(markers, [](auto& m, int) {
    m[0].update = true;
    m[0].frequency += 2e3;
  });
  EXPECT_EQ(marker().bin, 5) << "stepped and placed on its bin";
  EXPECT_EQ(marker().amplitude, -92) << "the display trace, sweep 8";

  set.ClearDisplay();
  EXPECT_EQ(marker().amplitude, -92) << "a display without points moves nothing";
  Acquire(9);
  EXPECT_EQ(marker().amplitude, -91);
}

TEST(LimitTable, RefusesRowsThatAreNotStrictlyRising) {
  LimitTable t;
  EXPECT_TRUE(t.Append(1e6, -1, 1));
  EXPECT_FALSE(t.Append(1e6, -1, 1));
  EXPECT_FALSE(t.Append(0.5e6, -1, 1));
  EXPECT_FALSE(t.Append(std::nan(""), -1, 1));
  EXPECT_EQ(t.Size(), 1u);
  EXPECT_FALSE(t.Assign({1, 2, 2}, {0, 0, 0}, {0, 0, 0}));
  EXPECT_FALSE(t.Assign({1, 2}, {0}, {0, 0}));
  EXPECT_EQ(t.Size(), 1u);
  EXPECT_TRUE(t.Assign({1, 2}, {0, 0}, {0, 0}));
  t.Clear();
  EXPECT_TRUE(t.Empty());
}

// Sweep 1 MHz..1.01 MHz in 11 bins of 1 kHz.
struct InterpolationCase {
  const char* what;
  std::vector<double> freq, upper;
  bool ok;
  std::vector<double> expected;  // upper limit per bin
};

TEST(InterpolateLimitTable, AtTheEnds) {
  const std::vector<InterpolationCase> cases = {
      {"empty table", {}, {}, false, {}},
      {"first row above Stop", {2e6}, {5}, false, {}},
      {"every row below Start", {1e5, 2e5}, {1, 2}, false, {}},
      {"one row inside", {1.005e6}, {7}, true, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
      {"one row at Start", {1e6}, {3}, true, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
      {"rising inside", {1.002e6, 1.006e6}, {0, 4}, true, {0, 0, 0, 1, 2, 3, 4, 4, 4, 4, 4}},
      {"one row at the last point", {1.01e6}, {6}, true, {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}},
      {"a row below Start is interpolated from",
       {0.996e6, 1.004e6, 1.008e6},
       {100, 0, 8},
       true,
       {50, 37.5, 25, 12.5, 0, 2, 4, 6, 8, 8, 8}},
      {"a row above Stop is interpolated towards",
       {1.002e6, 1.012e6},
       {0, 10},
       true,
       {0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LimitTable table;
    ASSERT_TRUE(table.Assign(c.freq, std::vector<double>(c.freq.size(), -250), c.upper));
    Trace t;
    test::Fill(t, std::vector<double>(11, -1.0));
    EXPECT_EQ(InterpolateLimitTable(table, t), c.ok);
    for (size_t j = 0; j < 11; ++j) {
      const double expected = c.ok ? c.expected[j] : -1.0;
      EXPECT_NEAR(t.max[j], expected, 1e-9) << j;
      EXPECT_EQ(t.min[j], c.ok ? -250 : -1.0) << j;
    }
  }
  // In a linear unit, limit lines are converted to mV.
  LimitTable table;
  ASSERT_TRUE(table.Append(1e6, -46.9897, 0));
  Trace t;
  test::Fill(t, {0, 0}, 1e6, 1e3, AmplitudeUnit::mV);
  ASSERT_TRUE(InterpolateLimitTable(table, t));
  EXPECT_NEAR(t.min[0], 1.0, 1e-12);
  // Before the first sweep there are no points: the sweep's range judges the table.
  Trace empty;
  test::Fill(empty, {});
  empty.settings->Stop = 1.01e6;
  EXPECT_TRUE(InterpolateLimitTable(table, empty));
  ASSERT_TRUE(table.Assign({0.5e6, 0.9e6}, {0, 0}, {0, 0}));
  EXPECT_FALSE(InterpolateLimitTable(table, empty));
}

// A bin takes the limit at the frequency its point measures, the one its marker and its CSV row give,
// wherever the device put the first point around Start.
TEST(InterpolateLimitTable, EachBinTakesTheLimitAtItsPointsFrequency) {
  struct Case {
    double startOffset;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {250, {0, 0, 0.25, 1.25, 2.25, 3.25, 4, 4, 4, 4, 4}},
      {-500, {0, 0, 0, 0.5, 1.5, 2.5, 3.5, 4, 4, 4, 4}},
  };
  LimitTable table;
  ASSERT_TRUE(table.Assign({1.002e6, 1.006e6}, {-250, -250}, {0, 4}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startOffset);
    Trace t;
    test::Fill(t, std::vector<double>(11, -1.0));
    t.startOffset = c.startOffset;
    ASSERT_TRUE(InterpolateLimitTable(table, t));
    for (size_t j = 0; j < 11; ++j) EXPECT_NEAR(t.max[j], c.expected[j], 1e-9) << j;
  }
}

// On the device's own sweeps, rows outside the sweep that bracket the first point (below Start and below
// that point, and one bin above it) interpolate it, and so do rows that bracket the last point from
// beyond Stop; the points between take the flat line the inner rows draw.
TEST(InterpolateLimitTable, RowsOutsideTheSweepInterpolateTheEndPoints) {
  for (const test::DeviceGeometry& g : test::kDeviceGeometries) {
    SCOPED_TRACE(g.what);
    Trace t;
    test::Fill(t, g, [](uint32_t) { return 0.0; });
    const double first = t.Frequency(0);
    const double last = t.Frequency(g.length - 1);
    const double below = std::min(g.start, first) - g.binSize;
    const double above = std::max(g.stop, last) + g.binSize;
    const double second = first + g.binSize;
    const double lastButOne = last - g.binSize;
    LimitTable table;
    ASSERT_TRUE(table.Assign({below, second, lastButOne, above}, {-10, -20, -20, -30}, {0, 10, 10, 20}));
    ASSERT_TRUE(InterpolateLimitTable(table, t));
    const double atFirst = (first - below) / (second - below);
    const double atLast = (last - lastButOne) / (above - lastButOne);
    EXPECT_NEAR(t.max[0], 10 * atFirst, 1e-9);
    EXPECT_NEAR(t.min[0], -10 - 10 * atFirst, 1e-9);
    EXPECT_NEAR(t.max[g.length - 1], 10 + 10 * atLast, 1e-9);
    EXPECT_NEAR(t.min[g.length - 1], -20 - 10 * atLast, 1e-9);
    uint32_t bent = 1;
    while (bent + 1 < g.length && std::fabs(t.max[bent] - 10) < 1e-9 && std::fabs(t.min[bent] + 20) < 1e-9) {
      ++bent;
    }
    EXPECT_EQ(bent, g.length - 1) << "the line between the inner rows bends at point " << bent;
  }
}

TEST(InterpolateLimitTable, DegenerateBinSizeNeverHangs) {
  LimitTable table;
  ASSERT_TRUE(table.Assign({0.99e6, 1.006e6}, {0, 0}, {0, 4}));
  for (double binSize : {0.0, -1e3, std::nan("")}) {
    Trace t;
    test::Fill(t, std::vector<double>(5, 0.0), 1e6, 1e3);
    t.binSize = binSize;
    EXPECT_TRUE(InterpolateLimitTable(table, t));
  }
}

}  // namespace
