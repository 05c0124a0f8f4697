#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "model/settings/SweepSettings.h"

namespace {

struct Shown {
  MessageKind kind;
  std::string text;
  std::string caption;
};

struct RecordingNotifier : MessagePresenter {
  std::vector<Shown> messages;
  void Show(MessageKind kind, const std::string& text) override {
    messages.push_back({kind, text, MessageCaption(kind)});
  }
  [[noreturn]] void Fatal(const std::string&) override { std::abort(); }
};

class SweepSettingsTest : public testing::Test {
 protected:
  void SetUp() override { SetMessagePresenter(&notifier); }
  void TearDown() override { SetMessagePresenter(nullptr); }
  static void ExpectConsistent(const SweepValues& v) {
    EXPECT_DOUBLE_EQ(v.Span, v.Stop - v.Start);
    EXPECT_DOUBLE_EQ(v.Center, v.Start + v.Span / 2);
    EXPECT_GE(v.Start, kFmin);
    EXPECT_LE(v.Stop, v.Fmax());
    EXPECT_LE(v.VBW, v.RBW);
  }
  RecordingNotifier notifier;
  // The analysis mode the records' rules follow.
  std::atomic<int> mode{AnalysisMode::Swept};
};

bool SameValues(const SweepValues& a, const SweepValues& b) {
  return a.Span == b.Span && a.Center == b.Center && a.Start == b.Start && a.Stop == b.Stop &&
         a.RBW == b.RBW && a.VBW == b.VBW && a.RBWNativeIndex == b.RBWNativeIndex &&
         a.RBWNonNativeIndex == b.RBWNonNativeIndex && a.RefLevel == b.RefLevel && a.AmpUnits == b.AmpUnits;
}

TEST_F(SweepSettingsTest, DefaultsPerModel) {
  struct Case {
    int type;
    double stop, span, center;
  };
  const Case cases[] = {
      {kNoDeviceType, 6e9, 5989000000.0, 3005500000.0},
      {qmDeviceQM40, 6e9, 5989000000.0, 3005500000.0},
      {qmDeviceQM90, 11.9e9, 11889000000.0, 5955500000.0},
  };
  for (const Case& c : cases) {
    SweepSettings s(mode);
    EXPECT_FALSE(s.changed);
    s.deviceType = c.type;
    s.autoRBW = false;
    s.RBW = 1;
    s.SetDefaults();
    EXPECT_TRUE(s.changed);
    EXPECT_TRUE(s.autoRBW);
    EXPECT_EQ(s.deviceType, c.type);
    EXPECT_EQ(s.Start, 11e6);
    EXPECT_EQ(s.Stop, c.stop);
    EXPECT_EQ(s.Span, c.span);
    EXPECT_EQ(s.Center, c.center);
    EXPECT_EQ(s.RBW, 300000);
    EXPECT_EQ(s.RBWType, qmNonNativeRbw);
    EXPECT_EQ(s.WindowType, qmFlatTop);
    EXPECT_EQ(s.AmpUnits, AmplitudeUnit::dBm);
  }
  // A new record already holds the first model's defaults.
  SweepSettings fresh(mode);
  EXPECT_EQ(fresh.Stop, 6e9);
  EXPECT_EQ(fresh.Center, 3005500000.0);
}

TEST_F(SweepSettingsTest, CopyFromKeepsTheTargetsChangedFlag) {
  SweepSettings a(mode), b(mode);
  a.deviceType = qmDeviceQM90;
  a.SetDefaults();
  a.RefLevel = -33;
  b.changed = false;
  b.CopyFrom(a);
  EXPECT_FALSE(b.changed);
  EXPECT_EQ(b.deviceType, qmDeviceQM90);
  EXPECT_EQ(b.RefLevel, -33);
  EXPECT_EQ(b.Stop, 11.9e9);
  b.CopyFrom(b);  // harmless
  EXPECT_EQ(b.RefLevel, -33);
}

TEST_F(SweepSettingsTest, EditAppliesTheChangeAndFlagsIt) {
  SweepSettings s(mode);
  s.SetDefaults();
  s.changed = false;
  s.Edit([](SweepValues& v) {
    v.GateLength = 0.002;
    v.GateDelay = 0.0005;
  });
  EXPECT_TRUE(s.changed) << "the acquisition loop must configure the edited values";
  const SweepValues v = s.Snapshot();
  EXPECT_EQ(v.GateLength, 0.002);
  EXPECT_EQ(v.GateDelay, 0.0005);
  EXPECT_EQ(s.highlightedLabel, DisplayLabel::None) << "an edit is no setter: no label turns bold";
}

TEST_F(SweepSettingsTest, SpanRulesPerMode) {
  struct Case {
    int mode;
    double center, span;
    double start, stop;
  };
  const double fmax = 6.5e9;
  const Case cases[] = {
      {AnalysisMode::Swept, 1e9, 10, 1e9 - 10, 1e9 + 10},             // below 20 Hz: 20 Hz
      {AnalysisMode::Swept, 1e9, 20, 1e9 - 10, 1e9 + 10},             // 20 stays
      {AnalysisMode::Swept, 1e9, 1e12, kFmin, fmax},                  // full range
      {AnalysisMode::Swept, 1e9, fmax - 9000, kFmin, fmax},           // exactly the full range
      {AnalysisMode::Swept, 1e6, 10e6, kFmin, 10009000},              // pinned at 9 kHz
      {AnalysisMode::Swept, 6.49e9, 100e6, fmax - 100e6, fmax},       // pinned at fmax
      {AnalysisMode::TimeGate, 1e9, 30e6, 1e9 - 10e6, 1e9 + 10e6},    // clamped silently
      {AnalysisMode::TimeGate, 1e9, 1000, 1e9 - 100e3, 1e9 + 100e3},  // raised to 200 kHz
      {AnalysisMode::RealTime, 1e9, 1000, 1e9 - 100e3, 1e9 + 100e3},  // raised to 200 kHz
      {AnalysisMode::RealTime, 1e9, 20e6, 1e9 - 10e6, 1e9 + 10e6},    // the limit itself
      {AnalysisMode::ZeroSpan, 1e9, 30e6, 1e9 - 15e6, 1e9 + 15e6},    // no limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " span " << c.span);
    SweepSettings s(mode);
    s.Center = c.center;
    s.Span = 1e6;
    s.Start = c.center - 5e5;
    s.Stop = c.center + 5e5;
    mode = c.mode;
    s.SetSpan(c.span);
    EXPECT_DOUBLE_EQ(s.Start, c.start);
    EXPECT_DOUBLE_EQ(s.Stop, c.stop);
    ExpectConsistent(s.Snapshot());
    EXPECT_TRUE(s.changed);
    EXPECT_EQ(s.highlightedLabel, DisplayLabel::Span);
  }
  EXPECT_TRUE(notifier.messages.empty());

  SweepSettings full(mode);
  full.SetSpan(1e12);
  EXPECT_EQ(full.Center, 3250004500.0);
}

TEST_F(SweepSettingsTest, RealTimeRefusesWideSpansWithAMessage) {
  SweepSettings s(mode);
  s.SetSpan(10e6);
  s.changed = false;
  const SweepValues before = s.Snapshot();
  mode = AnalysisMode::RealTime;
  s.SetSpan(30e6);
  s.SetStart(s.Stop - 25e6);
  s.SetStop(s.Start + 25e6);
  EXPECT_TRUE(SameValues(before, s.Snapshot()));
  EXPECT_FALSE(s.changed);
  ASSERT_EQ(notifier.messages.size(), 3u);
  for (const auto& m : notifier.messages) {
    EXPECT_EQ(m.caption, "Message");
    EXPECT_EQ(m.text, "Max Span in Real-Time mode is 20MHz");
    EXPECT_EQ(m.kind, MessageKind::Message);
  }
}

TEST_F(SweepSettingsTest, CenterStartStopAndStep) {
  struct Case {
    const char* what;
    int op;  // 0 center, 1 start, 2 stop, 3 step up
    double value;
    bool changes;
  };
  const Case cases[] = {
      {"centre below 9020", 0, 9019, false},
      {"centre above fmax-20", 0, 6499999990.0, false},
      {"centre near the bottom narrows the span", 0, 10000, true},
      {"centre near the top narrows the span", 0, 6.4999e9, true},
      {"ordinary centre", 0, 2e9, true},
      {"start within 20 Hz of stop", 1, 1.5e9 - 20, false},
      {"start below 9 kHz", 1, 100, true},
      {"ordinary start", 1, 1e9, true},
      {"stop within 20 Hz of start", 2, 0.5e9 + 20, false},
      {"stop above fmax", 2, 7e9, true},
      {"step up", 3, 0, true},
      {"step up at the top", 3, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SweepSettings s(mode);
    s.Start = 0.5e9;
    s.Stop = 1.5e9;
    s.Span = 1e9;
    s.Center = 1e9;
    if (c.op == 3 && c.value == 1) {
      s.Stop = 6.495e9;
      s.Start = s.Stop - s.Span;
      s.Center = s.Start + s.Span / 2;
    }
    const SweepValues before = s.Snapshot();
    switch (c.op) {
      case 0:
        s.SetCenter(c.value);
        break;
      case 1:
        s.SetStart(c.value);
        break;
      case 2:
        s.SetStop(c.value);
        break;
      default:
        s.StepUp();
        break;
    }
    EXPECT_EQ(s.changed.load(), c.changes);
    if (!c.changes) {
      EXPECT_TRUE(SameValues(before, s.Snapshot()));
    }
    ExpectConsistent(s.Snapshot());
    if (c.op == 0 && c.changes) {
      EXPECT_DOUBLE_EQ(s.Center, c.value);
    }
  }
}

TEST_F(SweepSettingsTest, RefusedSpanLeavesTheCentreAlone) {
  SweepSettings s(mode);  // 6 GHz wide, e.g. a preset loaded while in Real-Time
  mode = AnalysisMode::RealTime;
  const SweepValues before = s.Snapshot();
  s.SetCenter(2e9);
  EXPECT_TRUE(SameValues(before, s.Snapshot()));
  ExpectConsistent(s.Snapshot());
  EXPECT_FALSE(s.changed);
}

TEST_F(SweepSettingsTest, ReferenceLevelCaps) {
  struct Case {
    double value, offset;
    int unit;
    double expected;
  };
  const double mvAt20 = std::pow(10.0, (20 + 46.9897) * 0.05);
  const Case cases[] = {
      {30, 0, AmplitudeUnit::dBm, 20},
      {20, 0, AmplitudeUnit::dBm, 20},
      {-10, 0, AmplitudeUnit::dBm, -10},
      {30, 6, AmplitudeUnit::dBm, 26},
      {60, 0, AmplitudeUnit::dBW, -10},
      {0, 0, AmplitudeUnit::mV, 1},         // below 1e-8: 1 mV
      {-5, 0, AmplitudeUnit::mV, 5},        // magnitude
      {1e6, 0, AmplitudeUnit::mV, mvAt20},  // capped at +20 dBm in mV
      {42, 0, 99, 20},                      // not an amplitude unit: passed as it is, then capped
      {-42, 0, 99, -42},
  };
  for (const Case& c : cases) {
    SweepSettings s(mode);
    s.SetRefLevel(c.value, c.offset, c.unit);
    EXPECT_NEAR(s.RefLevel, c.expected, 1e-9 * std::max(1.0, std::fabs(c.expected)))
        << c.value << " " << c.unit;
    EXPECT_EQ(s.AmpUnits, c.unit);
    EXPECT_EQ(s.highlightedLabel, DisplayLabel::RefLevel);
  }
}

TEST_F(SweepSettingsTest, AttenuationRounding) {
  struct Case {
    double in, stored;
  };
  // The rule rounds x + 4.99 down to tens: 5.00 stays at 0, anything above 5 goes to 10.
  const Case cases[] = {{5, 0}, {5.01, 10}, {-0.5, -1}, {0, 0}, {14.99, 10}, {15.01, 20}, {100, 100}};
  for (const Case& c : cases) {
    SweepSettings s(mode);
    s.changed = false;
    s.SetAttenuation(c.in);
    EXPECT_EQ(s.Attenuation, c.stored) << c.in;
    EXPECT_EQ(s.changed.load(), c.stored != -1) << c.in;
    s.changed = false;
    s.SetAttenuation(c.in);
    EXPECT_FALSE(s.changed) << "the same value again leaves changed alone";
  }
}

TEST_F(SweepSettingsTest, BandwidthTables) {
  for (size_t i = 0; i < NativeRBWTable.size(); ++i) {
    const double exact = 161600000.0 / NativeRBWTable[i].fftLength;
    EXPECT_EQ(NativeRBWTable[i].fftLength, 1 << (29 - i));
    EXPECT_NEAR(NativeRBWTable[i].rbw, exact, exact * 1e-9) << i;
  }
  EXPECT_EQ(NonNativeRBWTable[6].fftLength, 65535);
  EXPECT_EQ(NativeRBWTable[13].rbw, 2465.820313);
  EXPECT_EQ(EMCRBWTable[1].vbw, 1000);
}

TEST_F(SweepSettingsTest, SpanRBWRatioAndAutoRBW) {
  {
    SCOPED_TRACE("1 GHz with native row 0 and AutoRBW off");
    SweepSettings s(mode);
    s.autoRBW = false;
    s.RBWType = qmNativeRbw;
    s.SetRBWIndex(0);
    s.SetVBWIndex(0);
    s.SetSpan(1e9);
    EXPECT_EQ(s.RBWNativeIndex, 13);
    EXPECT_EQ(s.RBW, 2465.820313);
    EXPECT_EQ(s.VBW, s.RBW);
    EXPECT_EQ(s.VBWNativeIndex, 13);
  }
  struct Case {
    double span;
    int rbwType;
    int expectedRow;
  };
  const Case cases[] = {
      {7.5e8, qmNativeRbw, 20},  // equally far from 1e9 and 5e8: the earlier row
      {7.5e8, qmNonNativeRbw, 9},   {3e6, qmNativeRbw, 12},
      {1e5, qmNonNativeRbw, 2},     {11.889e9, qmNativeRbw, 20},  // far above the table: still the widest row
      {12.39e9, qmNonNativeRbw, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "span " << c.span);
    SweepSettings s(mode);
    s.deviceType = qmDeviceQM90;
    s.RBWType = c.rbwType;
    s.RBWNativeIndex = s.VBWNativeIndex = 3;
    s.RBWNonNativeIndex = s.VBWNonNativeIndex = 3;
    s.Span = c.span;
    s.ApplyAutoRBW();
    const int row = c.rbwType == qmNativeRbw ? s.RBWNativeIndex : s.RBWNonNativeIndex;
    EXPECT_EQ(row, c.expectedRow);
    EXPECT_EQ(s.VBW, s.RBW);
  }
  // No automatic RBW in EMC, in Real-Time or with AutoRBW off.
  SweepSettings emc(mode);
  emc.RBWType = kEmcRbw;
  emc.ApplyAutoRBW();
  EXPECT_EQ(emc.RBW, 300000);
  mode = AnalysisMode::RealTime;
  SweepSettings rt(mode);
  rt.Span = 1e5;
  rt.ApplyAutoRBW();
  EXPECT_EQ(rt.RBWNonNativeIndex, 9);
}

TEST_F(SweepSettingsTest, StepRBWAtTheEnds) {
  struct Case {
    int rbwType, mode, start;
    bool up;
    double span;
    int expected;
  };
  // The swept spans leave the widest rows a point of the span (10.1 MHz needs 2.5 MHz of it).
  const Case cases[] = {
      {qmNativeRbw, AnalysisMode::Swept, 25, true, 1e7, 25},
      {qmNativeRbw, AnalysisMode::Swept, 0, false, 10, 0},
      {qmNativeRbw, AnalysisMode::Swept, 40, true, 1e7, 25},  // out of range from a file
      {qmNativeRbw, AnalysisMode::Swept, -7, false, 10, 0},
      {qmNativeRbw, AnalysisMode::Swept, 5, false, 1e9, 13},  // raised for the span
      {qmNativeRbw, AnalysisMode::RealTime, 21, true, 1e6, 21},
      {qmNativeRbw, AnalysisMode::RealTime, 13, false, 1e6, 13},
      {qmNonNativeRbw, AnalysisMode::Swept, 12, true, 1e7, 12},
      {qmNonNativeRbw, AnalysisMode::Swept, 0, false, 1e6, 0},
      {qmNonNativeRbw, AnalysisMode::Swept, 4, true, 1e6, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.rbwType << " row " << c.start
                                    << (c.up ? " up" : " down"));
    SweepSettings s(mode);
    s.RBWType = c.rbwType;
    s.RBWNativeIndex = s.RBWNonNativeIndex = c.start;
    s.VBWNativeIndex = s.VBWNonNativeIndex = 0;
    s.Span = c.span;
    mode = c.mode;
    s.StepRBW(c.up);
    const int row = c.rbwType == qmNativeRbw ? s.RBWNativeIndex : s.RBWNonNativeIndex;
    EXPECT_EQ(row, c.expected);
    EXPECT_FALSE(s.autoRBW);
    EXPECT_EQ(s.VBW, s.RBW);  // AutoVBW
    EXPECT_EQ(s.highlightedLabel, DisplayLabel::RBW);
    EXPECT_EQ(s.FirstNativeIndexForSpan(99), c.rbwType == qmNativeRbw ? 25 : 99);
  }
}

TEST_F(SweepSettingsTest, NonNativeMatchingAndVBW) {
  struct Case {
    double rbw, vbw;
    int rbwRow, vbwRow;
  };
  const Case cases[] = {
      {20e6, 20e6, 0, 0},                        // 6 MHz or more from every row keeps row 0
      {200, 200, 2, 2},                          // equally far from 100 and 300: the lower row
      {300000, 10, 9, 0},   {1000, 3000, 4, 4},  // the VBW row never lies above the RBW row
      {1e300, 1e300, 0, 0},                      // absurd values from a file
  };
  for (const Case& c : cases) {
    SweepSettings s(mode);
    s.RBW = c.rbw;
    s.VBW = c.vbw;
    s.MatchNonNativeIndices();
    EXPECT_EQ(s.RBWNonNativeIndex, c.rbwRow) << c.rbw;
    EXPECT_EQ(s.VBWNonNativeIndex, c.vbwRow) << c.vbw;
  }

  SweepSettings s(mode);
  s.SetNonNativeRBW(20000);
  EXPECT_EQ(s.RBW, 20000);
  EXPECT_EQ(s.VBW, 20000);
  EXPECT_EQ(s.RBWNonNativeIndex, 6);  // equally far from 10 and 30 kHz: the lower row
  s.SetNonNativeRBW(25000);
  EXPECT_EQ(s.RBWNonNativeIndex, 7);
  EXPECT_FALSE(s.autoRBW);
  s.SetVBW(5000);
  EXPECT_EQ(s.VBW, 5000);
  EXPECT_FALSE(s.autoVBW);
  s.SetVBW(1e6);  // above the RBW: the RBW row's value (30 kHz), but never above the RBW
  EXPECT_EQ(s.VBW, 25000);
  EXPECT_EQ(s.highlightedLabel, DisplayLabel::VBW);
  s.SetVBW(-3);
  EXPECT_EQ(s.VBW, 25000);
}

TEST_F(SweepSettingsTest, IndicesAndToggle) {
  SweepSettings s(mode);
  s.RBWType = qmNativeRbw;
  s.SetRBWIndex(99);
  EXPECT_EQ(s.RBWNativeIndex, 25);
  s.SetVBWIndex(-4);
  EXPECT_EQ(s.VBWNativeIndex, 0);
  s.SetRBWIndex(0);  // the VBW follows down
  EXPECT_EQ(s.VBW, s.RBW);
  s.RBWType = kEmcRbw;
  s.SetRBWIndex(7);
  EXPECT_EQ(s.EMCIndex, 2);
  EXPECT_EQ(s.RBW, 120000);
  EXPECT_EQ(s.VBW, 1000);
  s.SetBandwidthIndex(1);
  EXPECT_EQ(s.RBW, 9000);
  s.ToggleNative();  // EMC -> native
  EXPECT_EQ(s.RBWType, qmNativeRbw);
  EXPECT_EQ(s.WindowType, qmNuttall);
  s.RBWNonNativeIndex = 77;  // from a file
  s.ToggleNative();
  EXPECT_EQ(s.RBWType, qmNonNativeRbw);
  EXPECT_EQ(s.WindowType, qmFlatTop);
  EXPECT_EQ(s.RBW, 10e6);
  s.SetZeroSpanFreqRef(0);
  EXPECT_EQ(s.ZeroSpanFreqOffset, 1);
  s.SetZeroSpanFreqRef(3e7);
  EXPECT_EQ(s.ZeroSpanFreqOffset, 2e7);
}

TEST_F(SweepSettingsTest, GateRules) {
  struct Case {
    double delay, length, capture;
    const char* warning;
  };
  const Case cases[] = {
      {0.0001, 0.02, 0.02, "Gate length larger than capture length"},
      {0.01, 0.011, 0.02, "Capture length too small"},
      {0.001, 0.002, 0.01, nullptr},
  };
  for (const Case& c : cases) {
    notifier.messages.clear();
    SweepSettings s(mode);
    mode = AnalysisMode::TimeGate;
    s.SetGate(c.delay, c.length, c.capture, 1);
    if (c.warning) {
      ASSERT_EQ(notifier.messages.size(), 1u);
      EXPECT_EQ(notifier.messages[0].text, c.warning);
      EXPECT_EQ(notifier.messages[0].caption, "Warning");
      EXPECT_EQ(s.GateLength, 0.001);
      EXPECT_FALSE(s.changed);
    } else {
      EXPECT_TRUE(notifier.messages.empty());
      EXPECT_EQ(s.GateLength, c.length);
      EXPECT_EQ(s.GateEdgeType, 1);
      EXPECT_TRUE(s.changed);
    }
  }
  SweepSettings swept(mode);
  mode = AnalysisMode::Swept;
  swept.SetGate(0.001, 0.002, 0.01, 0);
  EXPECT_EQ(swept.GateTimeout, 0.01);
  EXPECT_FALSE(swept.changed) << "outside TimeGate the gate is stored without a reconfiguration";
}

TEST_F(SweepSettingsTest, CheckTimeGate) {
  struct Case {
    double gateLength, rbw, vbw;
    bool ok;
  };
  // Non-native row 9 (300 kHz) has an FFT length of 4096 samples.
  const Case cases[] = {
      {0.001, 300000, 300000, true},
      {4096 / 80e6, 300000, 300000, true},  // exactly enough
      {4000 / 80e6, 300000, 300000, false},
      {0.001, 300000, 3000, false},  // ratio 100: 409,600 samples needed
      {0.001, 300000, 0, false},     // a VBW of 0 is never enough, and never a crash
  };
  for (const Case& c : cases) {
    notifier.messages.clear();
    SweepSettings s(mode);
    mode = AnalysisMode::TimeGate;
    s.GateLength = c.gateLength;
    s.RBW = c.rbw;
    s.VBW = c.vbw;
    s.autoRBW = false;
    EXPECT_EQ(s.CheckTimeGate(), c.ok) << c.gateLength << " " << c.vbw;
    EXPECT_EQ(s.Span, 20e6);
    EXPECT_EQ(notifier.messages.size(), c.ok ? 0u : 1u);
    if (!c.ok) {
      EXPECT_EQ(notifier.messages[0].text,
                "Gate settings insufficient using the current bandwidth\t\t\t\t\tsettings");
    }
  }
}

TEST_F(SweepSettingsTest, PrepareRealTimeAndZeroSpan) {
  SweepSettings s(mode);
  s.SetRefLevel(100, 0, AmplitudeUnit::mV);
  mode = AnalysisMode::RealTime;
  s.PrepareRealTime();
  EXPECT_EQ(s.Span, 20e6);
  EXPECT_EQ(s.RBWType, qmNativeRbw);
  EXPECT_EQ(s.WindowType, qmNuttall);
  EXPECT_GE(s.RBWNativeIndex, 13);
  EXPECT_LE(s.RBWNativeIndex, 21);
  EXPECT_EQ(s.VBW, s.RBW);
  EXPECT_EQ(s.AmpUnits, AmplitudeUnit::dBm);
  EXPECT_NEAR(s.RefLevel, 20 * std::log10(100.0) - 46.9897, 1e-9) << "100 mV is about -7 dBm, not 100 dBm";
  EXPECT_TRUE(notifier.messages.empty());

  SweepSettings z(mode);
  z.SweepTime = 0.001;
  mode = AnalysisMode::ZeroSpan;
  z.PrepareZeroSpan();
  EXPECT_EQ(z.Span, 20e6);
  EXPECT_EQ(z.SweepTime, 0.01);
}

// The points a Real-Time trace keeps for these settings, counted as the library counts them: the FFT
// bins (a quarter of the FFT over 20 MHz) inside the span.
int RealTimePoints(const SweepValues& v) {
  const int fft = NativeRBWTable[static_cast<size_t>(v.RBWNativeIndex)].fftLength;
  return static_cast<int>(std::trunc(v.Span / 20e6 * static_cast<double>(fft / 4)));
}

// Real-Time never offers an RBW whose bins are wider than the span (the widest row's 312.5 kHz bins
// below a 312.5 kHz span): on entering the mode, stepping the RBW, choosing a row or narrowing the
// span, the RBW is held to the widest row that leaves a point, and the VBW follows it.
TEST_F(SweepSettingsTest, RealTimeRBWAlwaysLeavesAPointOfTheSpan) {
  const double spans[] = {200e3, 250e3, 312499, 312.5e3, 400e3, 1e6, 20e6};
  for (const double span : spans) {
    SCOPED_TRACE(testing::Message() << "span " << span);
    const int widest = span < 312.5e3 ? 20 : 21;
    mode = AnalysisMode::Swept;
    SweepSettings s(mode);
    s.SetCenter(1e9);
    s.SetSpan(span);
    s.RBWType = qmNativeRbw;
    s.RBWNativeIndex = 25;
    mode = AnalysisMode::RealTime;
    s.PrepareRealTime();
    EXPECT_EQ(s.RBWNativeIndex, widest);
    EXPECT_GE(RealTimePoints(s.Snapshot()), 1);

    s.StepRBW(true);
    EXPECT_EQ(s.RBWNativeIndex, widest);
    EXPECT_GE(RealTimePoints(s.Snapshot()), 1);

    s.SetRBWIndex(21);
    EXPECT_EQ(s.RBWNativeIndex, widest);
    EXPECT_EQ(s.VBW, s.RBW);
    EXPECT_GE(RealTimePoints(s.Snapshot()), 1);
  }

  // Narrowing the span lowers a row that no longer fits; widening it again leaves the row alone.
  SweepSettings s(mode);
  s.PrepareRealTime();
  s.SetCenter(1e9);
  s.SetSpan(20e6);
  s.SetRBWIndex(21);
  ASSERT_EQ(s.RBWNativeIndex, 21);
  s.changed = false;
  s.SetSpan(200e3);
  EXPECT_EQ(s.RBWNativeIndex, 20);
  EXPECT_EQ(s.RBW, 315625);
  EXPECT_EQ(s.VBW, s.RBW);
  EXPECT_TRUE(s.changed);
  EXPECT_EQ(RealTimePoints(s.Snapshot()), 1);
  s.SetStop(s.Start + 1e6);
  EXPECT_EQ(s.RBWNativeIndex, 20);
  EXPECT_TRUE(notifier.messages.empty());

  // Swept keeps the row: it rounds the span to whole bins, so 312.5 kHz bins still leave 200 kHz a point.
  mode = AnalysisMode::Swept;
  SweepSettings swept(mode);
  swept.RBWType = qmNativeRbw;
  swept.SetCenter(1e9);
  swept.SetSpan(200e3);
  swept.SetRBWIndex(21);
  EXPECT_EQ(swept.RBWNativeIndex, 21);
}

// A sweep rounds the span to whole FFT bins of the library's FFT for the RBW, and a span under half a
// bin would leave it no point. The library's FFT for a native row is the row's own (10.1 MHz: 16 points,
// 5 MHz bins); for a non-native RBW the power of two from the RBW, which is not the bandwidth table's
// length (300 kHz: 1,024 points, 78,125 Hz bins; 1 MHz: 256; 10 kHz: 32,768); an EMC row is non-native.
// Typing a span in Swept with AutoRBW off keeps the row that leaves a point and lowers a wider one to
// the widest row that does; the VBW follows.
TEST_F(SweepSettingsTest, SweptRBWLeavesAPointOfTheSpan) {
  struct Case {
    int rbwType, row;
    double span;
    int held;
  };
  const Case cases[] = {
      {qmNativeRbw, 25, 2.5e6, 25},  // exactly half a 5 MHz bin: one point
      {qmNativeRbw, 25, 2499999, 24},
      {qmNativeRbw, 25, 2e6, 24},
      {qmNativeRbw, 25, 1e6, 23},
      {qmNativeRbw, 25, 100e3, 20},
      {qmNativeRbw, 25, 1e3, 13},
      {qmNativeRbw, 25, 20, 8},  // the narrowest span: 19.07 Hz is half of row 8's bin
      {qmNativeRbw, 21, 156250, 21},
      {qmNativeRbw, 21, 156249.99, 20},
      {qmNativeRbw, 9, 38.15, 9},
      {qmNativeRbw, 9, 38.14, 8},
      {qmNonNativeRbw, 12, 1.25e6, 12},
      {qmNonNativeRbw, 12, 1249999, 11},
      {qmNonNativeRbw, 10, 156250, 10},  // 1 MHz: 256 points
      {qmNonNativeRbw, 10, 156249, 9},
      {qmNonNativeRbw, 9, 39062.5, 9},  // 300 kHz: 1,024 points, not the table's 4,096
      {qmNonNativeRbw, 9, 39062, 8},
      {qmNonNativeRbw, 6, 1220.8, 6},  // 10 kHz: 32,768 points, not 65,535
      {qmNonNativeRbw, 6, 1220.7, 5},
      {qmNonNativeRbw, 3, 20, 2},
      {kEmcRbw, 2, 9765.625, 2},
      {kEmcRbw, 2, 9765, 1},
      {kEmcRbw, 2, 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.rbwType << " row " << c.row << " span " << c.span);
    SweepSettings s(mode);
    s.autoRBW = false;
    s.SetCenter(1e9);
    s.SetSpan(100e6);
    s.RBWType = c.rbwType;
    s.SetRBWIndex(c.row);
    s.SetSpan(c.span);
    const SweepValues v = s.Snapshot();
    EXPECT_EQ(v.Span, c.span);
    if (c.rbwType == kEmcRbw) {
      EXPECT_EQ(v.EMCIndex, c.held);
      EXPECT_EQ(v.RBW, EMCRBWTable[static_cast<size_t>(c.held)].rbw);
      EXPECT_EQ(v.VBW, EMCRBWTable[static_cast<size_t>(c.held)].vbw);
      continue;
    }
    const bool native = c.rbwType == qmNativeRbw;
    EXPECT_EQ(native ? v.RBWNativeIndex : v.RBWNonNativeIndex, c.held);
    const auto held = static_cast<size_t>(c.held);
    EXPECT_EQ(v.RBW, native ? NativeRBWTable[held].rbw : NonNativeRBWTable[held].rbw);
    if (c.held != c.row) {
      EXPECT_EQ(v.VBW, v.RBW);
    } else {
      EXPECT_LE(v.VBW, v.RBW);
    }
  }
}

// Every way the span or the RBW changes in Swept keeps the RBW to a point of the span; a non-native RBW
// typed between two rows stays as typed while it leaves a point itself. Other modes than Swept and
// Real-Time are not held, and a record brought into Swept is held then.
TEST_F(SweepSettingsTest, EveryPathHoldsTheSweptRBW) {
  // 100 MHz around 1 GHz, AutoRBW off, native 10.1 MHz.
  auto wide = [&](SweepSettings& s) {
    s.autoRBW = false;
    s.SetCenter(1e9);
    s.SetSpan(100e6);
    s.RBWType = qmNativeRbw;
    s.SetRBWIndex(25);
  };
  struct Case {
    const char* path;
    std::function<void(SweepSettings&)> act;
    int rbwType;
    double rbw;  // held
  };
  const Case cases[] = {
      {"Stop entered 2 MHz above the start", [](SweepSettings& s) { s.SetStop(s.Snapshot().Start + 2e6); },
       qmNativeRbw, 5050000},
      {"Start entered 2 MHz below the stop", [](SweepSettings& s) { s.SetStart(s.Snapshot().Stop - 2e6); },
       qmNativeRbw, 5050000},
      {"a centre 500 kHz above the lowest frequency: 1 MHz of span",
       [](SweepSettings& s) { s.SetCenter(509e3); }, qmNativeRbw, 2525000},
      {"RBW up at the widest row that fits",
       [](SweepSettings& s) {
         s.SetSpan(2e6);
         s.StepRBW(true);
       },
       qmNativeRbw, 5050000},
      {"a row chosen in the bandwidth dialog",
       [](SweepSettings& s) {
         s.SetSpan(2e6);
         s.SetRBWIndex(1);
         s.SetRBWIndex(25);
       },
       qmNativeRbw, 5050000},
      {"Native off and on",
       [](SweepSettings& s) {
         s.ToggleNative();  // non-native 10 MHz: 2.5 MHz bins
         s.SetSpan(2e6);
         s.ToggleNative();
       },
       qmNativeRbw, 5050000},
      {"a non-native RBW typed too wide",
       [](SweepSettings& s) {
         s.ToggleNative();
         s.SetSpan(1e6);
         s.SetNonNativeRBW(10e6);
       },
       qmNonNativeRbw, 3e6},
      {"a non-native RBW typed between rows that fits",
       [](SweepSettings& s) {
         s.ToggleNative();
         s.SetSpan(700e3);
         s.SetNonNativeRBW(7e6);  // 64 points: 1.25 MHz bins; its row, 10 MHz, would not fit
       },
       qmNonNativeRbw, 7e6},
      {"an EMC row chosen in the bandwidth dialog",
       [](SweepSettings& s) {
         s.SetSpan(5e3);
         s.Edit([](SweepValues& v) { v.RBWType = kEmcRbw; });
         s.SetBandwidthIndex(2);
       },
       kEmcRbw, 9000},
      {"AutoRBW at 20 Hz of span",
       [](SweepSettings& s) {
         s.autoRBW = true;
         s.SetSpan(20);
       },
       qmNativeRbw, 77.05688477},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SweepSettings s(mode);
    wide(s);
    c.act(s);
    const SweepValues v = s.Snapshot();
    EXPECT_EQ(v.RBWType, c.rbwType);
    EXPECT_EQ(v.RBW, c.rbw);
    EXPECT_LE(v.VBW, v.RBW);
    ExpectConsistent(v);
  }

  // Zero span keeps the row; on coming into Swept the record is held.
  mode = AnalysisMode::Swept;
  SweepSettings s(mode);
  wide(s);
  mode = AnalysisMode::ZeroSpan;
  s.SetStop(s.Snapshot().Start + 2e6);
  EXPECT_EQ(s.RBWNativeIndex, 25);
  mode = AnalysisMode::Swept;
  s.changed = false;
  s.HoldRBWToSpan();
  EXPECT_EQ(s.RBWNativeIndex, 24);
  EXPECT_EQ(s.VBW, 5050000);
  EXPECT_TRUE(s.changed);
  EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(SweepSettingsTest, NonFiniteInputsAreIgnored) {
  SweepSettings s(mode);
  const SweepValues before = s.Snapshot();
  const double nan = std::nan("");
  s.SetSpan(nan);
  s.SetCenter(nan);
  s.SetStart(nan);
  s.SetStop(INFINITY);
  s.SetRefLevel(nan, 0, AmplitudeUnit::dBm);
  s.SetAttenuation(nan);
  s.SetNonNativeRBW(nan);
  EXPECT_TRUE(SameValues(before, s.Snapshot()));
  EXPECT_FALSE(s.changed);
}

// Setters on one thread while another copies snapshots: every snapshot is a whole record.
TEST_F(SweepSettingsTest, SnapshotsAreWholeUnderConcurrentSetters) {
  SweepSettings s(mode);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) s.SetCenter(i % 2 ? 1e9 : 3e9);
    stop = true;
  });
  int torn = 0;
  while (!stop) {
    const SweepValues v = s.Snapshot();
    if (v.Span != v.Stop - v.Start || v.Center != v.Start + v.Span / 2) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(SweepSettingsTest, SnapshotsAreWholeUnderConcurrentEdits) {
  SweepSettings s(mode);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      s.Edit([i](SweepValues& v) {
        v.GateDelay = i;
        v.GateLength = i;
      });
    }
    stop = true;
  });
  int torn = 0;
  while (!stop) {
    const SweepValues v = s.Snapshot();
    if (v.GateDelay != v.GateLength && v.GateDelay != 0.000001) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
