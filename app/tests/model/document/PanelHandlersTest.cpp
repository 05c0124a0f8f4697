// The control panel's commands without the panel: the fake UI answers the value asks, the recording
// device shows what the acquisition configures afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DocumentTestSupport.h"
#include "FakeDocumentUi.h"
#include "ShellTestFiles.h"
#include "SweepingDevice.h"
#include "TraceTestSupport.h"
#include "model/base/UserMessage.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/PanelHandlers.h"
#include "model/files/TraceCsv.h"
#include "model/view/MarkerDrawing.h"

namespace {

// Counts what the commands do to the view; the acquisition thread's repaints are not kept.
class PanelUi : public FakeDocumentUi {
 public:
  void InvalidateView() override { ++redraws; }
  void ActivateView() override { ++activations; }
  // The counters are atomic because repaints can also arrive from the acquisition thread while the
  // test reads them.
  std::atomic<int> redraws{0};
  std::atomic<int> activations{0};
};

// A first-model document with the model's defaults, not measuring.
struct Bench {
  explicit Bench(const std::string& colours) : doc(api, ui, ColorScheme(colours)), commands(doc) {
    // The type is set before SetDefaults so that the defaults are the first model's; changed is
    // cleared so each case sees only what its command changes.
    doc.settings->Edit([](SweepValues& v) { v.deviceType = qmDeviceQM40; });
    doc.settings->SetDefaults();
    doc.settings->changed = false;
  }
  SweepValues Now() const { return doc.settings->Snapshot(); }
  // Queues the reply for the next value dialog; unit 0 is the default unit.
  void Answer(double value, int unit = 0) { ui.values.Answer(EnteredValue{value, unit}); }
  // Noise at -90 dBm with signals of -30 dBm at the given bins, on the display trace.
  void Display(std::vector<int> signalBins, int unit = AmplitudeUnit::dBm, double level = -30) {
    // Each signal a hump of three bins: the signal finder needs a rising edge above its threshold.
    std::vector<double> values(1001, -90.0);
    // With the level at -30 the side bins get (-30 - 90) / 2 = -60. A bin must lie between 1 and
    // 999 so that both of its neighbours exist.
    for (int bin : signalBins) {
      values[static_cast<size_t>(bin - 1)] = values[static_cast<size_t>(bin + 1)] = (level - 90) / 2;
      values[static_cast<size_t>(bin)] = level;
    }
    // A start of 1 GHz and a bin size of 1 kHz place bin 300 at 1 GHz + 300 kHz.
    test::Fill(*doc.traces->display, values, 1e9, 1e3, unit);
  }
  Marker& Active() { return doc.markers.markers[static_cast<size_t>(doc.markers.active)]; }

  SweepingDevice api;
  PanelUi ui;
  CQM40AppDoc doc;
  PanelHandlers commands;
};

class PanelHandlersTest : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    SetMessagePresenter(&messages);
  }
  void TearDown() override {
    SetMessagePresenter(nullptr);
    ScratchFolder::TearDown();
  }
  // Every case gets a new Bench, so no state carries over from one case to the next.
  std::unique_ptr<Bench> Fresh() { return std::make_unique<Bench>(PathOf("cs.ini")); }
  ShownMessages messages;
};

// Spans step along 1, 2, 5 per decade. 7 MHz goes up to 10 MHz and down to 5 MHz; 50 Hz goes up to
// 200 Hz while down leaves it at 50 Hz.
TEST(PanelSpanSteps, OneTwoFive) {
  const struct {
    double from, up, down;
  } cases[] = {
      {20e6, 50e6, 10e6}, {10e6, 20e6, 5e6}, {7e6, 10e6, 5e6}, {2e6, 5e6, 1e6},
      {1e3, 2e3, 500},    {100, 200, 100},   {50, 200, 50},    {6.5e9, 10e9, 5e9},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(SpanStepUp(c.from), c.up) << c.from;
    EXPECT_DOUBLE_EQ(SpanStepDown(c.from), c.down) << c.from;
  }
  // An infinite span must return infinity instead of looping.
  EXPECT_TRUE(std::isinf(SpanStepUp(INFINITY)));  // no endless division
}

// One row per behaviour: arrange the document, run one command, check what it left.
TEST_F(PanelHandlersTest, HandlerTable) {
  using Command = std::function<unsigned(PanelHandlers&)>;
  // A command returns the PanelRefresh flags that the check receives as refresh.
  const struct Case {
    const char* name;
    std::function<void(Bench&)> arrange;
    Command command;
    std::function<void(Bench&, unsigned)> check;
  } cases[] = {
      {"span up from 20 MHz", [](Bench& b) { b.doc.settings->SetSpan(20e6); }, &PanelHandlers::SpanUp,
       [](Bench& b, unsigned) { EXPECT_DOUBLE_EQ(b.Now().Span, 50e6); }},
      {"span down from 10 MHz", [](Bench& b) { b.doc.settings->SetSpan(10e6); }, &PanelHandlers::SpanDown,
       [](Bench& b, unsigned) { EXPECT_DOUBLE_EQ(b.Now().Span, 5e6); }},
      {"full span", [](Bench& b) { b.doc.settings->SetSpan(10e6); }, &PanelHandlers::FullSpan,
       [](Bench& b, unsigned) {
         // Full span on the first model runs from 9 kHz to 6.5 GHz.
         EXPECT_DOUBLE_EQ(b.Now().Start, 9000);
         EXPECT_DOUBLE_EQ(b.Now().Stop, 6.5e9);
       }},
      {"frequency down at 9 kHz keeps the span",
       [](Bench& b) {
         b.doc.settings->SetStart(20000);
         b.doc.settings->SetStop(1020000);
         b.doc.settings->SetStep(1e6);
       },
       &PanelHandlers::FrequencyDown,
       [](Bench& b, unsigned) {
         // A 1 MHz step down from 20 kHz would start at -980 kHz, so the start clamps to 9 kHz and
         // the 1 MHz span is kept: the stop is 1.009 MHz and the centre 509 kHz.
         EXPECT_DOUBLE_EQ(b.Now().Start, 9000);
         EXPECT_DOUBLE_EQ(b.Now().Stop, 1009000);
         EXPECT_DOUBLE_EQ(b.Now().Center, 509000);
         EXPECT_TRUE(b.doc.settings->changed);
         EXPECT_EQ(b.doc.settings->highlightedLabel, DisplayLabel::Center);
       }},
      {"frequency down with a negative step stops at the top",
       [](Bench& b) {
         b.doc.settings->SetSpan(100e6);
         b.doc.settings->SetCenter(6.4e9);
         b.doc.settings->SetStep(-1e9);
       },
       &PanelHandlers::FrequencyDown,
       [](Bench& b, unsigned) {
         // A step of -1 GHz moves the centre up. From 6.4 GHz the sweep stops at the top edge, 6.4
         // to 6.5 GHz.
         EXPECT_DOUBLE_EQ(b.Now().Stop, 6.5e9);
         EXPECT_DOUBLE_EQ(b.Now().Start, 6.4e9);
       }},
      {"step entry does not reconfigure", [](Bench& b) { b.Answer(2.5e6); }, &PanelHandlers::Step,
       [](Bench& b, unsigned) {
         EXPECT_DOUBLE_EQ(b.Now().Step, 2.5e6);
         // A step entry alone leaves changed clear, so nothing is reconfigured.
         EXPECT_FALSE(b.doc.settings->changed);
         EXPECT_EQ(b.doc.settings->highlightedLabel, DisplayLabel::Step);
       }},
      {"gain 5, -4, 2.7, 1e12, -inf",
       [](Bench& b) {
         // Five answers are queued, one for each Gain dialog below.
         for (double x : {5.0, -4.0, 2.7, 1e12, -HUGE_VAL}) b.Answer(x);
       },
       [](PanelHandlers& c) {
         for (int i = 0; i < 5; ++i) c.Gain();
         return 0u;
       },
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.Now().Gain, -1);  // the last, -inf
         ASSERT_EQ(b.ui.values.asked.size(), 5u);
         // Each dialog starts from the previous answer as stored: 5 clamps to 3, -4 to -1, 2.7
         // truncates to 2, and 1e12 clamps to 3.
         EXPECT_EQ(b.ui.values.asked[1].initial, 3);
         EXPECT_EQ(b.ui.values.asked[2].initial, -1);
         EXPECT_EQ(b.ui.values.asked[3].initial, 2);
         EXPECT_EQ(b.ui.values.asked[4].initial, 3);
         EXPECT_EQ(b.ui.values.asked[0].title, "Gain -1 for auto, 0, 1, 2, 3");
         EXPECT_EQ(b.ui.values.asked[0].kind, ValueKind::Plain);
       }},
      {"sweep time 0 and 250",
       [](Bench& b) {
         b.Answer(0);
         b.Answer(250);
       },
       [](PanelHandlers& c) {
         c.SweepTime();
         return c.SweepTime();
       },
       [](Bench& b, unsigned) {
         // An entry of 0 is stored as 0.01, which the second dialog shows. The second entry, 250,
         // is capped at 100.
         EXPECT_DOUBLE_EQ(b.ui.values.asked[1].initial, 0.01);
         EXPECT_DOUBLE_EQ(b.Now().SweepTime, 100);
       }},
      {"attenuation rounds to 10 dB, negative is auto",
       [](Bench& b) {
         b.Answer(14);
         b.Answer(-5);
       },
       [](PanelHandlers& c) {
         c.Atten();
         return c.Atten();
       },
       [](Bench& b, unsigned) {
         // 14 rounds to 10, and the negative -5 is stored as -1 for auto.
         EXPECT_DOUBLE_EQ(b.ui.values.asked[1].initial, 10);
         EXPECT_DOUBLE_EQ(b.Now().Attenuation, -1);
       }},
      {"average count truncated, huge counts limited",
       [](Bench& b) {
         b.Answer(7.9);
         b.Answer(1e12);
       },
       [](PanelHandlers& c) {
         c.Average();
         // The first call turns averaging on with 7, and this call turns it off. The third asks
         // again, so only two dialogs appear; 1e12 is limited to INT_MAX.
         c.Average();  // on: switches off without a dialog
         return c.Average();
       },
       [](Bench& b, unsigned refresh) {
         EXPECT_EQ(b.ui.values.asked.size(), 2u);
         EXPECT_EQ(b.ui.values.asked[1].initial, 7);
         EXPECT_EQ(b.doc.traces->averageCount, INT_MAX);
         EXPECT_TRUE(b.doc.traces->averaging);
         EXPECT_EQ(refresh, PanelRefresh::Traces);
       }},
      {"average count 0 kept, cancel leaves averaging off",
       [](Bench& b) {
         b.Answer(0);
         b.ui.values.Cancel();
       },
       [](PanelHandlers& c) {
         c.Average();
         c.Average();
         return c.Average();
       },
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.doc.traces->averageCount, 0);
         EXPECT_FALSE(b.doc.traces->averaging);
         // Each of the three calls activates the view, including the cancelled one.
         EXPECT_EQ(b.ui.activations, 3);
       }},
      {"dB/div in dBm asks", [](Bench& b) { b.Answer(5); }, &PanelHandlers::DbPerDiv,
       [](Bench& b, unsigned) {
         EXPECT_DOUBLE_EQ(b.Now().dBPerDiv, 5);
         EXPECT_EQ(b.ui.values.asked.at(0).title, "dB per Division");
         EXPECT_EQ(b.doc.settings->highlightedLabel, DisplayLabel::DbPerDiv);
       }},
      {"dB/div in mV converts without a dialog",
       [](Bench& b) {
         b.doc.settings->Edit([](SweepValues& v) { v.AmpUnits = AmplitudeUnit::mV, v.RefLevel = 100; });
       },
       &PanelHandlers::DbPerDiv,
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.Now().AmpUnits, AmplitudeUnit::dBm);
         // 100 mV across 50 ohm is 0.2 mW, and 10·log10(0.2) ≈ -6.99 dBm. This conversion needs no
         // dialog and no activation.
         EXPECT_NEAR(b.Now().RefLevel, -6.99, 0.01);
         EXPECT_TRUE(b.ui.values.asked.empty());
         EXPECT_EQ(b.ui.activations, 0);
       }},
      {"dB/div from a zero linear level stays finite",
       [](Bench& b) {
         b.doc.settings->Edit([](SweepValues& v) { v.AmpUnits = AmplitudeUnit::V, v.RefLevel = 0; });
       },
       &PanelHandlers::DbPerDiv,
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.Now().AmpUnits, AmplitudeUnit::dBm);
         // The logarithm of zero would be minus infinity; the converted level must stay finite.
         EXPECT_TRUE(std::isfinite(b.Now().RefLevel)) << b.Now().RefLevel;
       }},
      {"Lin from dBm converts", [](Bench&) {}, &PanelHandlers::Lin,
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.Now().AmpUnits, AmplitudeUnit::mV);
         // -20 dBm is 0.01 mW, and √(1e-5 W × 50 ohm) ≈ 22.36 mV.
         EXPECT_NEAR(b.Now().RefLevel, 22.36, 0.01);  // -20 dBm in 50 ohm
         EXPECT_TRUE(b.doc.settings->changed);
       }},
      {"Lin in uV changes nothing",
       [](Bench& b) {
         b.doc.settings->Edit([](SweepValues& v) { v.AmpUnits = AmplitudeUnit::uV, v.RefLevel = 7; });
         b.doc.settings->changed = false;
       },
       &PanelHandlers::Lin,
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.Now().AmpUnits, AmplitudeUnit::uV);
         EXPECT_DOUBLE_EQ(b.Now().RefLevel, 7);
         // A level that is already linear is left as it is and is not marked changed.
         EXPECT_FALSE(b.doc.settings->changed);
       }},
      {"ref level up honours the reference offset",
       [](Bench& b) {
         b.doc.traces->refOffset = 30;
         b.doc.settings->SetRefLevel(40, 30, AmplitudeUnit::dBm);
       },
       &PanelHandlers::RefLevelUp, [](Bench& b, unsigned) { EXPECT_DOUBLE_EQ(b.Now().RefLevel, 50); }},
      {"ref level down in mV takes a tenth",
       [](Bench& b) { b.doc.settings->SetRefLevel(100, 0, AmplitudeUnit::mV); }, &PanelHandlers::RefLevelDown,
       [](Bench& b, unsigned) { EXPECT_NEAR(b.Now().RefLevel, 90, 1e-9); }},
      {"ref level entry in dBuV", [](Bench& b) { b.Answer(90, AmplitudeUnit::dBuV); },
       &PanelHandlers::RefLevel,
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.Now().AmpUnits, AmplitudeUnit::dBuV);
         EXPECT_NEAR(b.Now().RefLevel, 90, 1e-9);
         // The dialog asks in dBm, but the unit picked in the answer decides the stored unit.
         EXPECT_EQ(b.ui.values.asked.at(0).kind, AmplitudeUnit::dBm);
       }},
      {"ref level in zero span with the frequency axis",
       [](Bench& b) {
         b.doc.analysisMode = AnalysisMode::ZeroSpan;
         // With ZeroSpanDemod 1 the reference level is a frequency, so the entry goes into
         // ZeroSpanFreqOffset.
         b.doc.settings->Edit([](SweepValues& v) { v.ZeroSpanDemod = 1; });
         b.Answer(5e6);
       },
       &PanelHandlers::RefLevel,
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.ui.values.asked.at(0).title, "Reference Level(Freq)");
         EXPECT_DOUBLE_EQ(b.Now().ZeroSpanFreqOffset, 5e6);
       }},
      {"VBW up never above the RBW row", [](Bench& b) { b.doc.settings->SetBandwidthIndex(5); },
       &PanelHandlers::VBWUp,
       [](Bench& b, unsigned refresh) {
         // VBW at the RBW's row cannot go up: it stays at row 5, and auto VBW is switched off.
         EXPECT_EQ(b.Now().VBWNonNativeIndex, 5);
         EXPECT_LE(b.Now().VBW, b.Now().RBW);
         EXPECT_FALSE(b.doc.settings->autoVBW);
         EXPECT_EQ(refresh, PanelRefresh::Bandwidths);
       }},
      {"VBW down one row", [](Bench& b) { b.doc.settings->SetBandwidthIndex(5); }, &PanelHandlers::VBWDown,
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.Now().VBWNonNativeIndex, 4);
         EXPECT_EQ(b.Now().RBWNonNativeIndex, 5);
         EXPECT_EQ(b.doc.settings->highlightedLabel, DisplayLabel::VBW);
       }},
      {"VBW arrows in real time: not even a refresh",
       [](Bench& b) {
         b.doc.settings->SetBandwidthIndex(5);
         b.doc.analysisMode = AnalysisMode::RealTime;
       },
       &PanelHandlers::VBWDown,
       [](Bench& b, unsigned refresh) {
         // In real time the arrows change nothing and ask for no refresh, yet the view is still
         // activated once.
         EXPECT_EQ(b.Now().VBWNonNativeIndex, 5);
         EXPECT_EQ(refresh, PanelRefresh::None);
         EXPECT_EQ(b.ui.activations, 1);
       }},
      {"VBW arrows with EMC bandwidths only refresh",
       [](Bench& b) { b.doc.settings->Edit([](SweepValues& v) { v.RBWType = kEmcRbw; }); },
       &PanelHandlers::VBWUp,
       [](Bench& b, unsigned refresh) {
         // With EMC bandwidths VBW stays automatic, and the command only asks for a bandwidth
         // refresh.
         EXPECT_TRUE(b.doc.settings->autoVBW);
         EXPECT_EQ(b.Now().RBWType, kEmcRbw);
         EXPECT_EQ(refresh, PanelRefresh::Bandwidths);
       }},
      {"VBW auto takes the RBW",
       [](Bench& b) {
         b.doc.settings->SetBandwidthIndex(5);
         // Stepping down first clears auto, so VBWAuto has something to restore.
         b.doc.settings->StepVBW(false);
       },
       &PanelHandlers::VBWAuto,
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.Now().VBWNonNativeIndex, 5);
         EXPECT_DOUBLE_EQ(b.Now().VBW, b.Now().RBW);
         EXPECT_TRUE(b.doc.settings->autoVBW);
       }},
      {"bandwidth dialog cancelled: no refresh, no activation",
       [](Bench& b) { b.doc.settings->ToggleNative(); }, &PanelHandlers::SetRBW,
       [](Bench& b, unsigned refresh) {
         EXPECT_EQ(refresh, PanelRefresh::None);
         EXPECT_EQ(b.ui.activations, 0);
         // No answer is queued, so the dialog is cancelled; it was offered the native type that
         // ToggleNative chose.
         EXPECT_EQ(b.ui.bandwidths.asked.at(0).type, qmNativeRbw);
       }},
      {"bandwidth dialog: EMC row",
       [](Bench& b) {
         b.doc.settings->ToggleNative();
         b.ui.bandwidths.Answer({kEmcRbw, 2});
       },
       &PanelHandlers::SetRBW,
       [](Bench& b, unsigned refresh) {
         EXPECT_EQ(b.Now().RBWType, kEmcRbw);
         EXPECT_EQ(b.Now().EMCIndex, 2);
         EXPECT_EQ(refresh, PanelRefresh::Bandwidths);
       }},
      {"spur reject outside swept does nothing",
       [](Bench& b) { b.doc.analysisMode = AnalysisMode::ZeroSpan; }, &PanelHandlers::SWSpurReject,
       [](Bench& b, unsigned refresh) {
         // Spur reject applies only in Swept; in other modes it is ignored without an activation.
         EXPECT_FALSE(b.Now().SpurReject);
         EXPECT_EQ(refresh, PanelRefresh::None);
         EXPECT_EQ(b.ui.activations, 0);
       }},
      {"spur reject in swept", [](Bench&) {}, &PanelHandlers::SWSpurReject,
       [](Bench& b, unsigned refresh) {
         EXPECT_TRUE(b.Now().SpurReject);
         EXPECT_TRUE(b.doc.settings->changed);
         EXPECT_EQ(refresh, PanelRefresh::SpurReject);
       }},
      {"IF self-cal", [](Bench&) {}, &PanelHandlers::IFSelfCal,
       [](Bench& b, unsigned) {
         // The flag and changed together make the next reconfiguration run the calibration before
         // configuring.
         EXPECT_TRUE(b.doc.session.recalNeeded);
         EXPECT_TRUE(b.doc.settings->changed);
         EXPECT_EQ(b.ui.activations, 0);
       }},
      {"selectors set their fields", [](Bench&) {},
       [](PanelHandlers& c) {
         c.VideoDisplayMode(3);
         c.VideoProcUnits(1);
         return c.SweepRepeat(0);
       },
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.Now().VideoDisplayMode, 3);
         EXPECT_EQ(b.Now().VideoProcUnits, 1);
         EXPECT_TRUE(b.doc.settings->changed);
         EXPECT_EQ(b.doc.sweepRepeat, SweepRepeat::Single);
         // Single sets a countdown of one sweep.
         EXPECT_EQ(b.doc.countdown, 1);
       }},
      {"sweep repeat: continuous, then an index without meaning", [](Bench&) {},
       [](PanelHandlers& c) {
         c.SweepRepeat(1);
         return c.SweepRepeat(7);
       },
       [](Bench& b, unsigned) {
         // An index outside the known values is stored as given, with the countdown as in
         // Continuous.
         EXPECT_EQ(b.doc.sweepRepeat, 7);
         EXPECT_EQ(b.doc.countdown, -1);
       }},
      {"marker arrows wrap", [](Bench&) {},
       [](PanelHandlers& c) {
         c.MarkerPrev();  // 1 -> 6
         return c.MarkerPrev();
       },
       [](Bench& b, unsigned refresh) {
         // Marker indexes run from 0 to 5, so going back from 0 wraps to 5 and then moves to 4.
         EXPECT_EQ(b.doc.markers.active, 4);
         EXPECT_EQ(refresh, PanelRefresh::Markers);
       }},
      {"marker next from the sixth", [](Bench& b) { b.doc.markers.active = 5; }, &PanelHandlers::MarkerNext,
       [](Bench& b, unsigned) { EXPECT_EQ(b.doc.markers.active, 0); }},
      {"max hold off with min hold on keeps the minimum in both",
       [](Bench& b) {
         // The hold trace's max values start at 5, 6, 7 and its values at 1, 2, 3; turning max
         // hold off copies the minimums into both.
         b.doc.traces->maxHold = b.doc.traces->minHold = true;
         test::Fill(*b.doc.traces->hold, {1, 2, 3});
         b.doc.traces->hold->max = {5, 6, 7};
       },
       &PanelHandlers::MaxHold,
       [](Bench& b, unsigned refresh) {
         EXPECT_FALSE(b.doc.traces->maxHold);
         EXPECT_EQ(b.doc.traces->hold->max, (std::vector<double>{1, 2, 3}));
         EXPECT_EQ(refresh, PanelRefresh::Traces);
         EXPECT_EQ(b.ui.redraws, 1);
       }},
      {"min hold off alone empties the hold trace",
       [](Bench& b) {
         b.doc.traces->minHold = true;
         test::Fill(*b.doc.traces->hold, {1, 2, 3});
       },
       &PanelHandlers::MinHold,
       [](Bench& b, unsigned) {
         EXPECT_FALSE(b.doc.traces->minHold);
         // With neither hold left on, the hold trace is emptied.
         EXPECT_EQ(b.doc.traces->hold->length, 0u);
       }},
      {"peak search sets the bin that delta takes", [](Bench& b) { b.Display({300}); },
       [](PanelHandlers& c) {
         c.PeakSearch();
         return c.Delta();
       },
       [](Bench& b, unsigned) {
         EXPECT_TRUE(b.Active().on);
         EXPECT_EQ(b.Active().bin, 300);
         // Delta takes the marker's current bin as its reference bin.
         EXPECT_EQ(b.Active().refBin, 300);
         EXPECT_DOUBLE_EQ(b.Active().frequency, 1e9 + 300e3);
         EXPECT_DOUBLE_EQ(b.Active().amplitude, -30);
         EXPECT_TRUE(b.Active().delta);
       }},
      // Zero-Span left for Idle: the sweep still on the screen is a zero-span one, and the markers are
      // placed on its axis (a time from its start), not on the document's.
      {"peak search on a zero-span sweep in Idle places a time",
       [](Bench& b) {
         b.Display({300});
         b.doc.traces->display->analysisMode = AnalysisMode::ZeroSpan;
         b.doc.analysisMode = AnalysisMode::Idle;
       },
       &PanelHandlers::PeakSearch,
       [](Bench& b, unsigned) {
         EXPECT_TRUE(b.Active().on && b.Active().valid);
         EXPECT_EQ(b.Active().bin, 300);
         // The zero-span axis is a time from the sweep's start: 300 × 1e3 = 300e3, not 1 GHz + 300
         // kHz.
         EXPECT_DOUBLE_EQ(b.Active().frequency, 300e3);
         EXPECT_DOUBLE_EQ(b.Active().amplitude, -30);
       }},
      {"peak right on a zero-span sweep in Idle steps in time",
       [](Bench& b) {
         b.Display({100, 300});
         b.doc.traces->display->analysisMode = AnalysisMode::ZeroSpan;
         b.doc.analysisMode = AnalysisMode::Idle;
         b.commands.PeakSearch();
       },
       &PanelHandlers::PeakRight,
       [](Bench& b, unsigned) {
         EXPECT_TRUE(b.Active().valid);
         EXPECT_EQ(b.Active().bin, 300);
         EXPECT_DOUBLE_EQ(b.Active().frequency, 300e3);
       }},
      {"peak search without a trace leaves the marker as it was",
       [](Bench& b) {
         b.Display({300});
         b.commands.PeakSearch();
         // With no points the search keeps the earlier marker, including its amplitude.
         b.doc.traces->display->length = 0;  // a playback without records
       },
       &PanelHandlers::PeakSearch,
       [](Bench& b, unsigned) {
         EXPECT_TRUE(b.Active().on && b.Active().valid);
         EXPECT_EQ(b.Active().bin, 300);
         EXPECT_DOUBLE_EQ(b.Active().amplitude, -30);
       }},
      {"peak search on the hold trace under max hold",
       [](Bench& b) {
         b.Display({300});
         b.doc.traces->maxHold = true;
         std::vector<double> held(1001, -90.0);
         // Under max hold the search reads the hold trace, where the strongest point is bin 700.
         held[700] = -10;
         test::Fill(*b.doc.traces->hold, held, 1e9, 1e3);
       },
       &PanelHandlers::PeakSearch, [](Bench& b, unsigned) { EXPECT_EQ(b.Active().bin, 700); }},
      {"peak left with the marker off searches the display even under max hold",
       [](Bench& b) {
         b.Display({300});
         b.doc.traces->maxHold = true;
         std::vector<double> held(1001, -90.0);
         held[700] = -10;
         // With the marker off, PeakLeft starts from the display trace and finds 300 there, not
         // the held 700.
         test::Fill(*b.doc.traces->hold, held, 1e9, 1e3);
       },
       &PanelHandlers::PeakLeft, [](Bench& b, unsigned) { EXPECT_EQ(b.Active().bin, 300); }},
      {"peak right from between two signals takes the nearer one",
       [](Bench& b) {
         b.Display({100, 300, 500});
         b.Active().on = true;
         // From bin 400, the next signal to the right is the one at 500.
         b.Active().SetBin(*b.doc.traces->display, 400, b.doc.analysisMode);
       },
       &PanelHandlers::PeakRight, [](Bench& b, unsigned) { EXPECT_EQ(b.Active().bin, 500); }},
      {"peak right from a signal takes the next",
       [](Bench& b) {
         b.Display({100, 300, 500});
         b.Active().on = true;
         b.Active().SetBin(*b.doc.traces->display, 300, b.doc.analysisMode);
       },
       &PanelHandlers::PeakRight, [](Bench& b, unsigned) { EXPECT_EQ(b.Active().bin, 500); }},
      {"peak right on the last signal stays but redraws",
       [](Bench& b) {
         b.Display({100, 300, 500});
         b.Active().on = true;
         b.Active().SetBin(*b.doc.traces->display, 500, b.doc.analysisMode);
       },
       &PanelHandlers::PeakRight,
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.Active().bin, 500);
         // With no signal further right, the marker stays but the view is still redrawn.
         EXPECT_EQ(b.ui.redraws, 1);
       }},
      {"peak left from between two signals, and on the first",
       [](Bench& b) {
         b.Display({100, 300, 500});
         b.Active().on = true;
         b.Active().SetBin(*b.doc.traces->display, 400, b.doc.analysisMode);
       },
       [](PanelHandlers& c) {
         c.PeakLeft();  // 300
         c.PeakLeft();  // 100
         return c.PeakLeft();
       },
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.Active().bin, 100);
         // The third PeakLeft starts on the first signal, so the marker stays, and every call
         // redraws: 3 in all.
         EXPECT_EQ(b.ui.redraws, 3);
       }},
      {"peak left with no signal does nothing at all",
       [](Bench& b) {
         b.Display({});
         b.Active().on = true;
         b.Active().SetBin(*b.doc.traces->display, 400, b.doc.analysisMode);
       },
       &PanelHandlers::PeakLeft,
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.Active().bin, 400);
         // With no signal at all the command neither redraws nor activates the view.
         EXPECT_EQ(b.ui.redraws, 0);
         EXPECT_EQ(b.ui.activations, 0);
       }},
      {"marker off",
       [](Bench& b) {
         b.Display({300});
         b.commands.PeakSearch();
         b.commands.Delta();
         b.commands.UpdateOn();
       },
       &PanelHandlers::MarkerOff,
       [](Bench& b, unsigned) {
         const Marker& m = b.Active();
         EXPECT_FALSE(m.on || m.delta);
         // Marker off clears on and delta and zeroes the bin and the frequency, but keeps update,
         // validity and the reference bin.
         EXPECT_TRUE(m.update && m.valid && m.refValid);
         EXPECT_EQ(m.bin, 0);
         EXPECT_EQ(m.refBin, 300);
         EXPECT_EQ(m.frequency, 0);
       }},
      {"to ref level converts dBm to dBuV",
       [](Bench& b) {
         b.Display({300});
         b.commands.PeakSearch();
         b.doc.settings->SetRefLevel(90, 0, AmplitudeUnit::dBuV);
       },
       &PanelHandlers::ToRefLevel,
       [](Bench& b, unsigned) {
         EXPECT_EQ(b.Now().AmpUnits, AmplitudeUnit::dBuV);
         // -30 dBm in 50 ohm is about 107 - 30 = 77 dBuV.
         EXPECT_NEAR(b.Now().RefLevel, 77.0, 0.05);  // -30 dBm in 50 ohm
       }},
      {"to ref level converts mV to uV",
       [](Bench& b) {
         // The trace holds 10 mV at the peak, which becomes 10000 uV.
         b.Display({300}, AmplitudeUnit::uV, 10);  // a linear trace holds mV
         b.commands.PeakSearch();
         b.doc.settings->SetRefLevel(1, 0, AmplitudeUnit::uV);
       },
       &PanelHandlers::ToRefLevel, [](Bench& b, unsigned) { EXPECT_NEAR(b.Now().RefLevel, 10000, 1e-6); }},
      {"to center freq",
       [](Bench& b) {
         b.Display({300});
         b.commands.PeakSearch();
       },
       &PanelHandlers::ToCenterFreq,
       [](Bench& b, unsigned) { EXPECT_DOUBLE_EQ(b.Now().Center, 1e9 + 300e3); }},
      {"normal toggles", [](Bench&) {}, &PanelHandlers::Normal,
       [](Bench& b, unsigned refresh) {
         // Normal starts shown and one press hides it.
         EXPECT_FALSE(b.doc.traces->showNormal);
         EXPECT_EQ(refresh, PanelRefresh::Traces);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bench = Fresh();
    c.arrange(*bench);
    // The counters are zeroed after arrange, so only the command under test is counted.
    bench->ui.activations = 0;
    bench->ui.redraws = 0;
    const unsigned refresh = c.command(bench->commands);
    c.check(*bench, refresh);
  }
}

// The analyzer puts its points on a grid of its own: the first one lies off Start by the trace's start
// offset, which changes with every new Start. A marker holds the frequency its point measures, so that
// it finds the same signal again across a new Start, span and centre, reads what the CSV gives that
// point, and To Center Freq puts that point in the middle, once and for all.
TEST_F(PanelHandlersTest, MarkersKeepTheirPointAcrossNewStartsSpansAndCentres) {
  constexpr double kTone = 1e9;
  constexpr double kSecond = 1.005e9;  // on every grid below, as kTone
  struct Sweep {
    const char* what;
    double start, span, binSize;
    bool firstBelowStart;  // the grid point nearest Start rather than the first one at or above it
  };
  // Traces of the given geometry, -90 dBm with a -30 dBm signal (a hump of three points) at each tone.
  auto show = [](Bench& b, const Sweep& s) {
    Trace& work = *b.doc.traces->work;
    // Take the full span: ceil(9000 / 78125) = 1 puts the first point at 78125 Hz, a start offset
    // of 69125 Hz, and the tone at bin 12800 - 1 = 12799.
    const double first =
        (s.firstBelowStart ? std::round(s.start / s.binSize) : std::ceil(s.start / s.binSize)) * s.binSize;
    // The points run from the first one up to the stop. For the full span that is floor((6.5e9 -
    // 78125) / 78125) + 1 = 83200 points.
    std::vector<double> values(static_cast<size_t>(std::floor((s.start + s.span - first) / s.binSize)) + 1,
                               -90);
    for (double tone : {kTone, kSecond}) {
      const double bin = (tone - first) / s.binSize;
      // A tone whose three-point hump would not fit inside the trace is left out.
      if (bin < 1 || bin + 1 >= static_cast<double>(values.size())) continue;
      const auto at = static_cast<size_t>(bin);
      values[at - 1] = values[at + 1] = -60;
      values[at] = -30;
    }
    test::Fill(work, values, s.start, s.binSize);
    work.settings->Stop = s.start + s.span;
    work.settings->Span = s.span;
    work.settings->Center = s.start + s.span / 2;
    work.startOffset = first - s.start;
    // The markers are expected to find their frequencies again on the trace that is now displayed.
    b.doc.traces->ExchangeWorkAndDisplay();  // the markers follow the new trace
    // Returns the tone's bin on this grid, which marker 1 must land on.
    return (kTone - first) / s.binSize;
  };
  // The x of a CSV row, in MHz.
  auto csvMHz = [](const Trace& trace, int bin) {
    std::FILE* file = std::tmpfile();
    EXPECT_TRUE(ExportTraceCSV(trace, AnalysisMode::Swept, file));
    std::rewind(file);
    char line[200] = "";
    for (int row = 0; row <= bin + 1 && std::fgets(line, sizeof line, file); ++row) {
    }
    std::fclose(file);
    return std::atof(line);
  };

  const Sweep fullSpan{"Full Span from 9 kHz", 9e3, 6.5e9 - 9e3, 78125, false};
  const Sweep sweeps[] = {
      {"Start 900 kHz", 900e3, 6.5e9 - 900e3, 78125, false},
      {"Span 20 MHz at 1 GHz", 990e6, 20e6, 20e6 / 8192, false},
      {"Span 20 MHz off the grid", 990.0013e6, 20e6, 20e6 / 8192, false},
      {"real time: first point below Start", 990.0047e6, 20e6, 9765.625, true},
      {"Span 100 MHz", 950e6 + 1, 100e6, 78125 / 4.0, false},
  };
  auto b = Fresh();
  b->doc.analysisMode = AnalysisMode::Swept;
  show(*b, fullSpan);
  // Both signals are -30 dBm; the search lands marker 1 on the tone.
  b->commands.PeakSearch();  // marker 1 on the tone
  b->doc.markers.active = 1;
  b->commands.PeakSearch();
  b->commands.Delta();  // marker 2 reads from the tone to the second signal
  // Marker 2 moves to the second signal, while its reference stays on the tone.
  b->commands.PeakRight();
  b->doc.markers.active = 0;

  for (const Sweep& s : sweeps) {
    SCOPED_TRACE(s.what);
    const double toneBin = show(*b, s);
    const Trace& display = *b->doc.traces->display;
    const auto markers = b->doc.markers.Snapshot();
    const Marker& m = markers[0];
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(m.bin, toneBin);
    EXPECT_EQ(m.amplitude, -30);
    EXPECT_DOUBLE_EQ(m.frequency, kTone);
    // The CSV's frequency must agree with the marker's frequency to 0.5e-6 MHz, that is 0.5 Hz.
    EXPECT_NEAR(csvMHz(display, m.bin), m.frequency / 1e6, 0.5e-6) << "the CSV's frequency of the point";
    const MeasuredTrace measured{display.Bins(), display.binSize};
    EXPECT_EQ(MarkerReadout(0, m, measured, display.settings->Snapshot(), AnalysisMode::Swept, 0),
              "Mkr1: 1.0000000 GHz -30 dBm");

    const Marker& d = markers[1];
    ASSERT_TRUE(d.valid && d.delta && d.refValid);
    EXPECT_EQ(d.refBin, toneBin);
    EXPECT_DOUBLE_EQ(d.frequency, kSecond);
    EXPECT_EQ(d.amplitude, -30);
    EXPECT_DOUBLE_EQ(d.deltaFrequency, kSecond - kTone);
    // Both signals are at -30 dBm, so the delta reads 5 MHz and 0 dB.
    EXPECT_EQ(MarkerReadout(1, d, measured, display.settings->Snapshot(), AnalysisMode::Swept, 0),
              "Delta2: 5.0000000 MHz 0 dB");
  }

  // To Center Freq centres the tone; the sweep then taken there puts the marker on the tone again, and
  // a second To Center Freq has nothing left to move.
  b->commands.ToCenterFreq();
  const double centre = b->Now().Center;
  EXPECT_EQ(centre, kTone);
  // Starting at centre - 10 MHz + 700 Hz puts the new grid off the old one, so the tone must still
  // be found by its frequency.
  show(*b, {"centred", centre - 10e6 + 700, 20e6, 20e6 / 8192, false});
  // The marker is already centred, so the centre does not move.
  b->commands.ToCenterFreq();
  EXPECT_EQ(b->Now().Center, centre);
  EXPECT_EQ(b->doc.markers.Snapshot()[0].amplitude, -30);
}

TEST_F(PanelHandlersTest, SpanArrowsInertInZeroSpanIdleAndPlayback) {
  auto b = Fresh();
  b->doc.settings->SetSpan(10e6);
  b->ui.activations = 0;
  for (int mode : {AnalysisMode::ZeroSpan, AnalysisMode::Idle, AnalysisMode::Playback}) {
    b->doc.analysisMode = mode;
    b->commands.SpanUp();
    b->commands.SpanDown();
    b->commands.FullSpan();
  }
  EXPECT_DOUBLE_EQ(b->Now().Span, 10e6);
  // Three commands in each of three modes give 9 activations and no change of span.
  EXPECT_EQ(b->ui.activations, 9);
}

TEST_F(PanelHandlersTest, CentreEntryConfiguresTheDevice) {
  auto b = Fresh();
  b->doc.OpenDeviceWithWaitDialog();
  ASSERT_TRUE(b->doc.session.isOpen);
  b->Answer(1.5e9);
  b->commands.Center();
  const SweepValues entered = b->Now();
  EXPECT_EQ(b->ui.values.asked.at(0).title, "Center Frequency");
  EXPECT_EQ(b->ui.values.asked.at(0).kind, ValueKind::Frequency);
  EXPECT_TRUE(b->doc.settings->changed);
  b->api.ClearCalls();
  b->doc.ReconfigureDevice();
  const std::string expected =
      "ConfigureCenterSpan(0," + FakeDeviceApi::Str(1.5e9) + "," + FakeDeviceApi::Str(entered.Span) + ")";
  const auto calls = b->api.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), expected), calls.end()) << expected;
  EXPECT_EQ(b->ui.activations, 1);
}

TEST_F(PanelHandlersTest, SetSpanZeroSwitchesToZeroSpanAndBack) {
  auto b = Fresh();
  b->doc.OpenDeviceWithWaitDialog();
  ASSERT_TRUE(b->doc.session.isOpen);
  b->doc.settings->SetSpan(50e6);
  b->ui.Clear();

  b->Answer(0);
  b->commands.SetSpan();
  EXPECT_EQ(b->doc.analysisMode, AnalysisMode::ZeroSpan);
  // The mode's own preparation, not SetSpan(0) (which would give the smallest span).
  EXPECT_DOUBLE_EQ(b->Now().Span, 20e6);
  EXPECT_EQ(b->ui.Events(), std::vector<std::string>{"RefreshControlPanel"});

  // Zero span again: nothing switches.
  b->commands.ZeroSpan();
  EXPECT_EQ(b->ui.Events().size(), 1u);

  b->Answer(0);
  b->commands.SetSpan();  // 0 while in zero span: the setter's smallest span
  EXPECT_EQ(b->doc.analysisMode, AnalysisMode::ZeroSpan);
  EXPECT_DOUBLE_EQ(b->Now().Span, kMinSpan);

  // A nonzero span entry leaves zero span for Swept and refreshes the panel a second time.
  b->Answer(1e6);
  b->commands.SetSpan();
  EXPECT_EQ(b->doc.analysisMode, AnalysisMode::Swept);
  EXPECT_DOUBLE_EQ(b->Now().Span, 1e6);
  EXPECT_EQ(b->ui.Events().size(), 2u);
  // Acquisition is stopped before the bench is destroyed.
  b->doc.StopAcquisition();
}

}  // namespace
