// The settings overlay and the markers as data: which labels a frame draws, where, in which colour and
// with which highlight id, and where the marker squares go, all without a display.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "TraceTestSupport.h"
#include "model/base/AnalysisMode.h"
#include "model/files/ColorScheme.h"
#include "model/traces/TraceSet.h"
#include "model/view/MarkerDrawing.h"
#include "model/view/SettingsOverlay.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A text colour unlike the fixed overlay colours, so each colour check can tell which kind a label
// got.
constexpr ColorRef kText = MakeColorRef(10, 20, 30);
// 1000 x 700 without title: L 70, R 930, C 500, B 90, T 655.
constexpr int kW = 1000, kH = 700, kL = 70, kR = 930, kC = 500, kB = 90, kT = 655;

// The common starting point: swept mode, an open device at 41.3 degrees, 1001 points and a 33 ms
// frame interval, on a layout with no spectrogram and no title. Every case below changes only what
// it names.
OverlayInputs SweptDefaults() {
  OverlayInputs in;
  in.analysisMode = AnalysisMode::Swept;
  in.sweep.length = 1001;
  in.device.isOpen = true;
  in.device.temperature = 41.3f;
  in.frameIntervalMs = 33;
  // The inputs carry both the layout and the client size; the two must describe the same window
  // for the pixel constants to hold.
  in.layout = UpdateLayout(kW, kH, SpectrogramMode::Off, false);
  in.clientWidth = kW;
  in.clientHeight = kH;
  in.textColor = kText;
  return in;
}

// Builds into a fresh vector, so no label from an earlier build can leak into a check.
std::vector<OverlayLabel> Build(const OverlayInputs& in) {
  std::vector<OverlayLabel> out;
  BuildSettingsOverlay(in, out);
  return out;
}

std::vector<std::string> Texts(const std::vector<OverlayLabel>& labels) {
  std::vector<std::string> texts;
  for (const auto& l : labels) texts.push_back(l.text);
  return texts;
}

// Returns the first label whose text matches exactly, or nullptr. A text drawn twice would be
// checked only at its first place.
const OverlayLabel* Find(const std::vector<OverlayLabel>& labels, const std::string& text) {
  for (const auto& l : labels) {
    if (l.text == text) return &l;
  }
  return nullptr;
}

TEST(SettingsOverlayTest, SweptDefaultsInDrawingOrderAtTheirPlaces) {
  // Checked first because every y constant below assumes a 565-pixel graticule. 565 pixels over
  // ten divisions is 56.5 pixels a division.
  ASSERT_EQ(UpdateLayout(kW, kH, SpectrogramMode::Off, false).graphHeight, kT - kB);
  const auto labels = Build(SweptDefaults());
  // This pins the drawing order; the loop below checks places by text, independent of order.
  EXPECT_THAT(Texts(labels),
              ElementsAre("Start 11.0000000 MHz", "Step 10.0000000 MHz", "Stop 6.0000000 GHz",
                          "Span 5.9890000 GHz", "RefLevel -20 dBm", "Div 10.00", "-40.00", "-60.00", "-80.00",
                          "-100.00", "-120.00", "Sweep 33 ms, 1001 points", "Center 3.0055000 GHz",
                          "Atten AUTO", "RBW 300 kHz", "VBW 300 kHz", "Int Ref", "41.3 C"));
  struct Expected {
    const char* text;
    int x, y, align, label;
  } expected[] = {
      {"Start 11.0000000 MHz", kL, kB - 19, LabelAlign::Left, DisplayLabel::Start},
      {"Step 10.0000000 MHz", kL, kB - 38, LabelAlign::Left, DisplayLabel::Step},
      {"Stop 6.0000000 GHz", kR, kB - 19, LabelAlign::Right, DisplayLabel::Stop},
      {"Span 5.9890000 GHz", kC, kB - 38, LabelAlign::Centre, DisplayLabel::Span},
      {"RefLevel -20 dBm", kL, kT + 4, LabelAlign::Left, DisplayLabel::RefLevel},
      {"Div 10.00", kL, kT + 22, LabelAlign::Left, DisplayLabel::DbPerDiv},
      // Grid values centred on the lines two, four, six and eight divisions down and on the bottom edge:
      // B + trunc(r * 56.5 - 7).
      {"-40.00", kL - 5, kB + 445, LabelAlign::Right, DisplayLabel::Plain},
      {"-60.00", kL - 5, kB + 332, LabelAlign::Right, DisplayLabel::Plain},
      {"-80.00", kL - 5, kB + 219, LabelAlign::Right, DisplayLabel::Plain},
      {"-100.00", kL - 5, kB + 106, LabelAlign::Right, DisplayLabel::Plain},
      {"-120.00", kL - 5, kB - 7, LabelAlign::Right, DisplayLabel::Plain},
      {"Sweep 33 ms, 1001 points", kR, kB - 38, LabelAlign::Right, DisplayLabel::Plain},
      {"Center 3.0055000 GHz", kC, kB - 19, LabelAlign::Centre, DisplayLabel::Center},
      {"Atten AUTO", kC, kT + 4, LabelAlign::Centre, DisplayLabel::Plain},
      {"RBW 300 kHz", kC, kT + 22, LabelAlign::Centre, DisplayLabel::RBW},
      {"VBW 300 kHz", kR, kT + 22, LabelAlign::Right, DisplayLabel::VBW},
      {"Int Ref", kR, kT + 4, LabelAlign::Right, DisplayLabel::Plain},
      {"41.3 C", kW - 65, kH - 60, LabelAlign::Left, DisplayLabel::Plain},
  };
  // Each expected label is looked up by its text, and its place, alignment, highlight id and font
  // are compared.
  for (const auto& e : expected) {
    SCOPED_TRACE(e.text);
    const OverlayLabel* l = Find(labels, e.text);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->x, e.x);
    EXPECT_EQ(l->y, e.y);
    EXPECT_EQ(l->align, e.align);
    EXPECT_EQ(l->label, e.label);
    EXPECT_EQ(l->font, LabelFont::Normal);
    // The temperature keeps its own colour whatever the text colour is; every other default label
    // takes the text colour.
    EXPECT_EQ(l->color, std::string(e.text) == "41.3 C" ? kTemperatureColor : kText);
  }
}

// Each case changes the defaults and names labels that must be there (text, x, y, align, colour) and
// texts that must not.
struct OverlayCase {
  const char* name;
  // Applied to a fresh copy of the defaults, so the cases do not affect one another.
  std::function<void(OverlayInputs&)> change;
  struct Label {
    std::string text;
    int x, y, align;
    ColorRef color;
  };
  // Checked for text, x, y, alignment and colour only; the highlight id is not compared here.
  std::vector<Label> present;
  // Each of these texts must match no label exactly.
  std::vector<std::string> absent;
};

TEST(SettingsOverlayTest, ModesUnitsBannersAndStatus) {
  const ColorRef red = kOverlayRed;
  const OverlayCase cases[] = {
      {"zero span, free run",
       [](OverlayInputs& in) {
         // The span label shows the sweep time: 2.5 ms over ten divisions gives the 0.250 ms/div
         // label. Start, step and stop give way to the zero-span labels.
         in.analysisMode = AnalysisMode::ZeroSpan;
         in.sweep.settings.SweepTime = 2.5;
         in.sweep.settings.Center = 100e6;
       },
       {{"Span 2.5 ms", kC, kB - 38, LabelAlign::Centre, kText},
        {"Zero Span", kL, kB - 19, LabelAlign::Left, kText},
        {"0.250 ms/div", kR, kB - 19, LabelAlign::Right, kText},
        {"Trig: ", kL, kB - 38, LabelAlign::Left, kText},
        {"Center 100.0000000 MHz", kC, kB - 19, LabelAlign::Centre, kText}},
       {"Start 11.0000000 MHz", "Step 10.0000000 MHz", "Stop 6.0000000 GHz"}},
      {"zero span, video trigger in dBm",
       [](OverlayInputs& in) {
         in.analysisMode = AnalysisMode::ZeroSpan;
         // Trigger type 1 shows the trigger level in the amplitude unit. The RefLevel entry's
         // alignment 0 is LabelAlign::Left, as the readout-column test shows.
         in.sweep.settings.TriggerType = 1;
         in.sweep.settings.ZeroSpanTrigger = -50;
       },
       {{"Trig: -50 dBm", kL, kB - 38, LabelAlign::Left, kText}, {"RefLevel -20 dBm", kL, kT + 4, 0, kText}},
       {"Trig: "}},
      {"zero span, frequency demodulation",
       [](OverlayInputs& in) {
         in.analysisMode = AnalysisMode::ZeroSpan;
         in.sweep.settings.TriggerType = 1;
         // Demodulation turns the vertical axis into frequency: the reference is the 10 MHz offset
         // and a division is 2 MHz. The grid reads 10 - 2*2 = 6 two divisions down, through to 10
         // - 10*2 = -10 at the bottom. The 25000 trigger reads as 25 kHz.
         in.sweep.settings.ZeroSpanDemod = 1;
         in.sweep.settings.ZeroSpanTrigger = 25000;
         in.sweep.settings.ZeroSpanFreqOffset = 10e6;
       },
       {{"Trig: 25.0000000 kHz", kL, kB - 38, LabelAlign::Left, kText},
        {"RefLevel 10.0000000 MHz", kL, kT + 4, LabelAlign::Left, kText},
        {"Div 2.0000000 MHz", kL, kT + 22, LabelAlign::Left, kText},
        {"6.00", kL - 5, kB + 445, LabelAlign::Right, kText},
        {"2.00", kL - 5, kB + 332, LabelAlign::Right, kText},
        {"-2.00", kL - 5, kB + 219, LabelAlign::Right, kText},
        {"-6.00", kL - 5, kB + 106, LabelAlign::Right, kText},
        {"-10.00", kL - 5, kB - 7, LabelAlign::Right, kText}},
       {"RefLevel -20 dBm"}},
      {"frequency demodulation outside zero span keeps the amplitude axis",
       [](OverlayInputs& in) { in.sweep.settings.ZeroSpanDemod = 1; },
       {{"RefLevel -20 dBm", kL, kT + 4, LabelAlign::Left, kText}},
       {}},
      {"linear units, 100 mV",
       [](OverlayInputs& in) {
         // Linear units divide the reference into ten equal steps: 100 mV gives Div 10.00 and grid
         // values 80, 60, 40, 20 and 0.
         in.sweep.settings.AmpUnits = AmplitudeUnit::mV;
         in.sweep.settings.RefLevel = 100;
         in.sweep.settings.dBPerDiv = 3;  // not used by linear units
       },
       {{"RefLevel 100 mV", kL, kT + 4, LabelAlign::Left, kText},
        {"Div 10.00", kL, kT + 22, LabelAlign::Left, kText},
        {"80.00", kL - 5, kB + 445, LabelAlign::Right, kText},
        {"60.00", kL - 5, kB + 332, LabelAlign::Right, kText},
        {"40.00", kL - 5, kB + 219, LabelAlign::Right, kText},
        {"20.00", kL - 5, kB + 106, LabelAlign::Right, kText},
        {"0.00", kL - 5, kB - 7, LabelAlign::Right, kText}},
       {}},
      {"attenuation 30 dB",
       [](OverlayInputs& in) { in.sweep.settings.Attenuation = 30; },
       {{"Atten 30 dB", kC, kT + 4, LabelAlign::Centre, kText}},
       {"Atten AUTO"}},
      {"EMC bandwidths",
       [](OverlayInputs& in) {
         // With the EMC bandwidth type, both bandwidth labels come from the EMC row rather than
         // from the RBW and VBW settings. An RBW label carries "(6dB)".
         in.sweep.settings.RBWType = kEmcRbw;
         in.sweep.settings.EMCIndex = 1;
       },
       {{"RBW 9.00 kHz (6dB)", kC, kT + 22, LabelAlign::Centre, kText},
        {"VBW 1.00 kHz", kR, kT + 22, LabelAlign::Right, kText}},
       {"RBW 300 kHz"}},
      // A row read from a file beyond the table is taken as the last row, never read past it.
      {"EMC row out of the table",
       [](OverlayInputs& in) {
         in.sweep.settings.RBWType = kEmcRbw;
         // A row far past the table still gives a label from the table.
         in.sweep.settings.EMCIndex = 1000000;
       },
       {{"RBW 120 kHz (6dB)", kC, kT + 22, LabelAlign::Centre, kText}},
       {}},
      {"negative EMC row",
       [](OverlayInputs& in) {
         in.sweep.settings.RBWType = kEmcRbw;
         // A negative row is not read before the table either; it gives a row of its own with both
         // bandwidth labels.
         in.sweep.settings.EMCIndex = -3;
       },
       {{"RBW 200 Hz (6dB)", kC, kT + 22, LabelAlign::Centre, kText},
        {"VBW 30.0 Hz", kR, kT + 22, LabelAlign::Right, kText}},
       {}},
      {"external reference",
       [](OverlayInputs& in) { in.sweep.settings.PortOneMask = 1; },
       {{"Ext Ref", kR, kT + 4, LabelAlign::Right, kText}},
       {"Int Ref"}},
      {"averaging",
       [](OverlayInputs& in) {
         in.averaging = true;
         // The averaging count stands right of the graticule at R + 5: "Avg" 20 pixels above the
         // bottom edge and the count 2 above it.
         in.averagesDone = 7;
       },
       {{"Avg", kR + 5, kB + 20, LabelAlign::Left, kText}, {"7", kR + 5, kB + 2, LabelAlign::Left, kText}},
       {}},
      {"frequency offset on start, stop and centre only",
       [](OverlayInputs& in) { in.downconverterOffset = 1e9; },
       {{"Start 1.0110000 GHz", kL, kB - 19, LabelAlign::Left, kText},
        {"Stop 7.0000000 GHz", kR, kB - 19, LabelAlign::Right, kText},
        {"Center 4.0055000 GHz", kC, kB - 19, LabelAlign::Centre, kText},
        {"Span 5.9890000 GHz", kC, kB - 38, LabelAlign::Centre, kText},
        {"Step 10.0000000 MHz", kL, kB - 38, LabelAlign::Left, kText}},
       {}},
      {"recording",
       [](OverlayInputs& in) { in.recording = true; },
       {{"Recording", kL + 10, kT - 20, LabelAlign::Left, red}},
       {}},
      {"playback",
       [](OverlayInputs& in) {
         in.analysisMode = AnalysisMode::Playback;
         // The banner is green, and the record's time stamp goes right-aligned at R - 10 on the
         // banner's row, in the text colour.
         in.sweep.timestamp = {2026, 12, 0, 13, 6, 15, 7, 123};
       },
       {{"Playback", kL + 10, kT - 20, LabelAlign::Left, kOverlayGreen},
        {"13/12/2026  06:15:07:123", kR - 10, kT - 20, LabelAlign::Right, kText}},
       {}},
      {"idle with a device",
       [](OverlayInputs& in) { in.analysisMode = AnalysisMode::Idle; },
       {{"SYSTEM IDLE", kL + 10, kT - 20, LabelAlign::Left, red}},
       {kNoDeviceText}},
      {"idle without a device",
       [](OverlayInputs& in) {
         in.analysisMode = AnalysisMode::Idle;
         // Without a device, the idle banner changes its text; it stays in the same place and
         // colour.
         in.device.isOpen = false;
       },
       {{kNoDeviceText, kL + 10, kT - 20, LabelAlign::Left, red}},
       {"SYSTEM IDLE"}},
      {"no banner while measuring without a device",
       [](OverlayInputs& in) { in.device.isOpen = false; },
       {},
       {"SYSTEM IDLE", kNoDeviceText, "Uncal"}},
      {"IF overload",
       [](OverlayInputs& in) { in.device.ifOverload = true; },
       {{"IF Overload", kW / 2, kT - 20, LabelAlign::Centre, red},
        {"Uncal", kW - 65, kH - 75, LabelAlign::Left, red}},
       {"Temp", "Low V"}},
      {"recalibration wanted",
       [](OverlayInputs& in) { in.device.recalNeeded = true; },
       {{"Temp", kW - 65, kH - 105, LabelAlign::Left, red},
        {"Uncal", kW - 65, kH - 75, LabelAlign::Left, red}},
       {"IF Overload"}},
      {"low USB voltage alone",
       [](OverlayInputs& in) {
         in.device.voltageOk = false;
         // Low voltage stacks its status lines downward 15 pixels apart, from H - 105 to H - 150,
         // with the voltage and current to two decimals.
         in.device.usbVoltage = 4.2f;
         in.device.usbCurrent = 0.45f;
       },
       {{"Low V", kW - 65, kH - 105, LabelAlign::Left, red},
        {"4.20 V", kW - 65, kH - 120, LabelAlign::Left, red},
        {"Amp", kW - 65, kH - 135, LabelAlign::Left, red},
        {"0.45 A", kW - 65, kH - 150, LabelAlign::Left, red},
        {"Uncal", kW - 65, kH - 75, LabelAlign::Left, red}},
       {"IF Overload", "Temp"}},
  };
  // Every case starts from fresh defaults; a missing label prints every text that was built, to
  // ease diagnosis.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayInputs in = SweptDefaults();
    c.change(in);
    const auto labels = Build(in);
    for (const auto& e : c.present) {
      SCOPED_TRACE(e.text);
      const OverlayLabel* l = Find(labels, e.text);
      ASSERT_NE(l, nullptr) << ::testing::PrintToString(Texts(labels));
      EXPECT_EQ(l->x, e.x);
      EXPECT_EQ(l->y, e.y);
      EXPECT_EQ(l->align, e.align);
      EXPECT_EQ(l->color, e.color);
    }
    for (const auto& text : c.absent) EXPECT_EQ(Find(labels, text), nullptr) << text;
  }
}

// Only the banner is green: the played record's time stamp, and what follows it, are text in either
// colour set. Before a record is shown the display still holds the stamp of what was shown before the
// playback, and no sweep has been timed: neither is shown.
TEST(SettingsOverlayTest, PlaybackTimeStampInTheTextColourAndNoneBeforeARecordIsShown) {
  // Run with both colour sets so that the stamp's colour is seen to follow textColor rather than a
  // fixed colour.
  for (const ColorSet& set : {kBuiltInColors, kPrinterFriendlyColors}) {
    const ColorRef text = set[static_cast<size_t>(ColorSlot::Text)];
    SCOPED_TRACE(text);
    OverlayInputs in = SweptDefaults();
    in.textColor = text;
    in.analysisMode = AnalysisMode::Playback;
    in.sweep.timestamp = {2026, 12, 0, 13, 6, 15, 7, 123};
    auto labels = Build(in);
    const OverlayLabel* banner = Find(labels, "Playback");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->color, kOverlayGreen);
    const OverlayLabel* stamp = Find(labels, "13/12/2026  06:15:07:123");
    ASSERT_NE(stamp, nullptr);
    EXPECT_EQ(stamp->color, text);
    EXPECT_NE(Find(labels, "Sweep 33 ms, 1001 points"), nullptr);

    // A length of 0 stands for no record shown yet. The interval is changed as well, so no "Sweep
    // " label of any value may appear.
    in.sweep.length = 0;
    in.frameIntervalMs = 98765;
    labels = Build(in);
    EXPECT_NE(Find(labels, "Playback"), nullptr);
    for (const OverlayLabel& l : labels) {
      EXPECT_NE(l.text, "13/12/2026  06:15:07:123");
      EXPECT_FALSE(l.text.starts_with("Sweep ")) << l.text;
    }
  }
  // Live, the sweep time shows before the first sweep too.
  OverlayInputs live = SweptDefaults();
  live.sweep.length = 0;
  // Outside playback, a zero-length sweep still shows its timing, with 0 points.
  EXPECT_NE(Find(Build(live), "Sweep 33 ms, 0 points"), nullptr);
}

// A session file holds no bandwidths, so a played trace's settings carry the playback settings' last
// ones: the playback shows no RBW and no VBW rather than wrong ones, EMC bandwidths included. Every
// other mode shows both.
TEST(SettingsOverlayTest, PlaybackShowsNoBandwidths) {
  // Collects every label that starts with RBW or VBW, so an EMC text with "(6dB)" is caught too.
  auto bandwidths = [](const std::vector<OverlayLabel>& labels) {
    std::vector<std::string> found;
    for (const OverlayLabel& l : labels) {
      if (l.text.starts_with("RBW") || l.text.starts_with("VBW")) found.push_back(l.text);
    }
    return found;
  };
  struct Case {
    const char* name;
    int mode;
    int rbwType;
    uint32_t length;
    // Expected number of bandwidth labels: 0 in playback, 2 (RBW and VBW) otherwise.
    size_t shown;
  };
  const Case cases[] = {
      {"playback", AnalysisMode::Playback, qmNativeRbw, 1001, 0},
      {"playback, EMC", AnalysisMode::Playback, kEmcRbw, 1001, 0},
      {"playback before a record", AnalysisMode::Playback, qmNativeRbw, 0, 0},
      {"swept", AnalysisMode::Swept, qmNativeRbw, 1001, 2},
      {"real-time", AnalysisMode::RealTime, qmNativeRbw, 1001, 2},
      {"zero span", AnalysisMode::ZeroSpan, qmNativeRbw, 1001, 2},
      {"time gate, EMC", AnalysisMode::TimeGate, kEmcRbw, 1001, 2},
      {"idle", AnalysisMode::Idle, qmNativeRbw, 1001, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OverlayInputs in = SweptDefaults();
    in.analysisMode = c.mode;
    in.sweep.length = c.length;
    in.sweep.settings.RBWType = c.rbwType;
    // Both bandwidths are set to valid values, so a missing label can only come from the mode.
    in.sweep.settings.RBW = 300e3;
    in.sweep.settings.VBW = 300e3;
    const auto labels = Build(in);
    EXPECT_EQ(bandwidths(labels).size(), c.shown) << ::testing::PrintToString(bandwidths(labels));
  }
}

TEST(SettingsOverlayTest, TitleFirstInTheTitleFontUpToItsFirstNulAndAtMost99Characters) {
  OverlayInputs in = SweptDefaults();
  in.titleShown = true;
  in.layout = UpdateLayout(kW, kH, SpectrogramMode::Off, true);
  // The title is 16 bytes with a NUL after "Bench A"; only the text before the NUL is drawn.
  in.title = std::string("Bench A\0old text", 16);
  auto labels = Build(in);
  ASSERT_FALSE(labels.empty());
  // The title is the first label, centred on the window at H - 20.
  EXPECT_EQ(labels[0].text, "Bench A");
  EXPECT_EQ(labels[0].x, kW / 2);
  EXPECT_EQ(labels[0].y, kH - 20);
  EXPECT_EQ(labels[0].align, LabelAlign::Centre);
  EXPECT_EQ(labels[0].label, DisplayLabel::Plain);
  EXPECT_EQ(labels[0].font, LabelFont::Title);
  // The graticule's top moved down by 20 pixels, and the labels above it with it.
  EXPECT_EQ(Find(labels, "RefLevel -20 dBm")->y, kT - 20 + 4);

  // 150 characters are cut to 99.
  in.title = std::string(150, 'x');
  EXPECT_EQ(Build(in)[0].text, std::string(99, 'x'));
  // A title that is set but not shown draws no label.
  in.titleShown = false;
  EXPECT_EQ(Find(Build(in), std::string(99, 'x')), nullptr);
}

// ---- markers ----------------------------------------------------------------------------------------

// 1001 bins of 1 MHz from 500 MHz on the 860 x 565 graticule: 0.86 pixels per bin.
struct MarkerFixture {
  // Value-initialised; only markers set through At are drawn, which the single-readout checks rely
  // on.
  std::array<Marker, MarkerSet::kCount> markers{};
  MarkerInputs in;
  MarkerFixture() {
    // Points into this fixture's own array, so a copied fixture would still read the original's
    // markers; each test uses its fixture where it was made.
    in.markers = &markers;
    // Length 1001 and bin size 1 MHz: with start 500 MHz, bin 500 lies at 1 GHz.
    in.measured = {1001, 1e6};
    in.settings.Start = 500e6;
    in.analysisMode = AnalysisMode::Swept;
    in.layout = UpdateLayout(kW, kH, SpectrogramMode::Off, false);
    in.textColor = kText;
  }
  // Turns a marker on at a bin with its frequency derived as start + bin * binSize, or from 0 on
  // the zero-span time axis. For example, bin 500 gives 500 MHz + 500 * 1 MHz = 1 GHz.
  Marker& At(int i, int bin, double amplitude) {
    Marker& m = markers[static_cast<size_t>(i)];
    m.on = true;
    m.bin = bin;
    m.frequency =
        (in.analysisMode == AnalysisMode::ZeroSpan ? 0 : in.settings.Start) + bin * in.measured.binSize;
    m.amplitude = amplitude;
    return m;
  }
  // Builds into a fresh drawing each time.
  MarkerDrawing Draw() const {
    MarkerDrawing out;
    BuildMarkerDrawing(in, out);
    return out;
  }
};

TEST(SettingsOverlayTest, ChannelPowerBandsAndReadoutsInTheDisplaysUnits) {
  // 0 .. 1 MHz on 860 pixels; channels 400..600 kHz (main), 100..300 and 700..900 kHz.
  SweepValues s;
  s.Start = 0;
  // A span of 1 MHz from 0, so band edges come out as fractions of the span: 400 kHz gives 0.4.
  s.Span = 1e6;
  ChannelPowerRecord cp;
  cp.mainStart = 400e3;
  cp.mainEnd = 600e3;
  cp.lowerStart = 100e3;
  cp.lowerEnd = 300e3;
  cp.upperStart = 700e3;
  cp.upperEnd = 900e3;
  cp.mainPower = -20;
  cp.lowerPower = -50;
  cp.upperPower = -60;
  cp.lowerRelative = -30;
  cp.upperRelative = -40;
  const ViewLayout layout = UpdateLayout(kW, kH, SpectrogramMode::Off, false);
  ChannelPowerOverlay out;

  // The same output object is reused across calls; the size checks show that each build replaces
  // what was there, not appends to it.
  BuildChannelPowerOverlay(cp, s, layout, kH, kText, out);
  ASSERT_EQ(out.bands.size(), 1u);  // no adjacent channels measured
  EXPECT_FLOAT_EQ(out.bands[0].x0, 0.4f);
  EXPECT_FLOAT_EQ(out.bands[0].x1, 0.6f);
  ASSERT_EQ(out.labels.size(), 1u);
  const OverlayLabel& main = out.labels[0];
  EXPECT_EQ(main.text, "-20 dBm");
  EXPECT_EQ(main.x, kL + 430);  // the channel's middle, 500 kHz at 1162.79 Hz a pixel
  EXPECT_EQ(main.y, kT - 20);
  EXPECT_EQ(main.align, LabelAlign::Centre);
  EXPECT_EQ(main.label, DisplayLabel::Plain);
  EXPECT_EQ(main.color, kText);

  // Valid adjacent channels add their two bands and four labels, two powers and two relatives. The
  // lower band's middle, 200 kHz, lands at L + 172, and the upper one's at L + 688. The relatives
  // go on a second row at T - 40.
  cp.adjacentValid = true;
  BuildChannelPowerOverlay(cp, s, layout, kH, kText, out);
  ASSERT_EQ(out.bands.size(), 3u);
  EXPECT_FLOAT_EQ(out.bands[1].x0, 0.1f);
  EXPECT_FLOAT_EQ(out.bands[2].x1, 0.9f);
  EXPECT_THAT(Texts(out.labels), ElementsAre("-20 dBm", "-50 dBm", "-60 dBm", "-30 dBc", "-40 dBc"));
  EXPECT_EQ(out.labels[1].x, kL + 172);
  EXPECT_EQ(out.labels[4].x, kL + 688);
  EXPECT_EQ(out.labels[4].y, kT - 40);

  // Linear units: powers and differences both in mV.
  s.AmpUnits = AmplitudeUnit::mV;
  // In linear units the power shows to two decimals and the relative value takes the same unit
  // rather than dBc.
  cp.mainPower = 223.6068;
  BuildChannelPowerOverlay(cp, s, layout, kH, kText, out);
  EXPECT_EQ(out.labels[0].text, "223.61 mV");
  EXPECT_EQ(out.labels[3].text, "-30 mV");

  // No span to place the channels on: nothing.
  s.Span = 0;
  BuildChannelPowerOverlay(cp, s, layout, kH, kText, out);
  EXPECT_THAT(out.bands, IsEmpty());
  EXPECT_THAT(out.labels, IsEmpty());
}

TEST(MarkerDrawingTest, DotTagAndReadoutOfAMarker) {
  MarkerFixture f;
  // Marker 1 at bin 500, 10 dB below the -20 dBm reference.
  f.At(0, 500, -30);
  const MarkerDrawing d = f.Draw();
  // x = 500 * 860 / 1000 + 70; y = T - (-20 - -30) / (100 / 565) = 598.5, truncated.
  ASSERT_EQ(d.points.size(), 2u);
  // The dot has size 6 and no tag. The numbered tag of size 15 goes 30 pixels above it, at 628,
  // and the readout goes at L on row B - 60.
  EXPECT_EQ(d.points[0].x, 500);
  EXPECT_EQ(d.points[0].y, 598);
  EXPECT_EQ(d.points[0].size, 6.0f);
  EXPECT_EQ(d.points[0].tag, "");
  EXPECT_EQ(d.points[1].x, 500);
  EXPECT_EQ(d.points[1].y, 628);
  EXPECT_EQ(d.points[1].size, 15.0f);
  EXPECT_EQ(d.points[1].tag, " 1 ");
  ASSERT_EQ(d.readouts.size(), 1u);
  EXPECT_EQ(d.readouts[0].text, "Mkr1: 1.0000000 GHz -30 dBm");
  EXPECT_EQ(d.readouts[0].x, kL);
  EXPECT_EQ(d.readouts[0].y, kB - 60);
  EXPECT_EQ(d.readouts[0].align, LabelAlign::Left);
  EXPECT_EQ(d.readouts[0].label, DisplayLabel::Plain);
  EXPECT_EQ(d.readouts[0].color, kText);
}

TEST(MarkerDrawingTest, ReadoutsInEveryUnitAndOnTheZeroSpanAxes) {
  struct Case {
    const char* name;
    std::function<void(MarkerFixture&)> setUp;
    std::string readout;
  } cases[] = {
      {"normal, dBuV",
       [](MarkerFixture& f) {
         f.in.settings.AmpUnits = AmplitudeUnit::dBuV;
         // The marker's -30 dBm is shown converted into the display's logarithmic unit.
         f.At(0, 500, -30);
       },
       "Mkr1: 1.0000000 GHz 76.98 dBuV"},
      {"normal, linear uV from mV",
       [](MarkerFixture& f) {
         f.in.settings.AmpUnits = AmplitudeUnit::uV;
         // Linear amplitudes are held in mV: 10 mV reads 10000 uV.
         f.in.settings.RefLevel = 100000;
         f.At(0, 500, 10);
       },
       "Mkr1: 1.0000000 GHz 10000 uV"},
      {"delta in dB",
       [](MarkerFixture& f) {
         // 510 MHz past start is 1.01 GHz, 10 MHz above the reference; -40 - -30 gives -10 dB.
         Marker& m = f.At(1, 510, -40);
         m.delta = true;
         m.refFrequency = 1e9;
         m.refAmplitude = -30;
       },
       "Delta2: 10.0000000 MHz -10 dB"},
      {"delta in dB whatever the logarithmic unit",
       [](MarkerFixture& f) {
         f.in.settings.AmpUnits = AmplitudeUnit::dBmV;
         // A difference of levels reads in dB for every logarithmic unit: -36.5 - -30 = -6.5 dB,
         // and bin 490 is 10 MHz below.
         Marker& m = f.At(1, 490, -36.5);
         m.delta = true;
         m.refFrequency = 1e9;
         m.refAmplitude = -30;
       },
       "Delta2: -10.0000000 MHz -6.5 dB"},
      {"delta linear, mV",
       [](MarkerFixture& f) {
         f.in.settings.AmpUnits = AmplitudeUnit::mV;
         f.in.settings.RefLevel = 100;
         // In linear units the delta is a difference of voltages: 50 - 20 = 30 mV, or 30000 uV in
         // the next case.
         Marker& m = f.At(1, 510, 50);
         m.delta = true;
         m.refFrequency = 1e9;
         m.refAmplitude = 20;
       },
       "Delta2: 10.0000000 MHz 30 mV"},
      {"delta linear, converted to uV",
       [](MarkerFixture& f) {
         f.in.settings.AmpUnits = AmplitudeUnit::uV;
         f.in.settings.RefLevel = 100000;
         Marker& m = f.At(1, 510, 50);
         m.delta = true;
         m.refFrequency = 1e9;
         m.refAmplitude = 20;
       },
       "Delta2: 10.0000000 MHz 30000 uV"},
      {"zero span in ms",
       [](MarkerFixture& f) {
         f.in.analysisMode = AnalysisMode::ZeroSpan;
         f.in.measured.binSize = 1e-6;
         // Zero span measures time: a bin size of 1 us at bin 250 is 0.250000 ms.
         f.At(0, 250, -30);
       },
       "Mkr1: 0.250000 ms -30 dBm"},
      {"zero span delta in ms",
       [](MarkerFixture& f) {
         f.in.analysisMode = AnalysisMode::ZeroSpan;
         f.in.measured.binSize = 1e-6;
         Marker& m = f.At(0, 250, -40);
         m.delta = true;
         m.refFrequency = 100e-6;
         // 250 us - 100 us = 0.150000 ms, and -40 - -30 gives -10 dB.
         m.refAmplitude = -30;
       },
       "Delta1: 0.150000 ms -10 dB"},
      {"zero span frequency axis",
       [](MarkerFixture& f) {
         f.in.analysisMode = AnalysisMode::ZeroSpan;
         f.in.settings.ZeroSpanDemod = 1;
         f.in.measured.binSize = 1e-6;
         // With demodulation the amplitude is a frequency: 25000 reads 25.0000 kHz, with four
         // decimals.
         f.At(2, 250, 25000);
       },
       "Mkr3: 0.250000 ms 25.0000 kHz"},
      {"zero span frequency axis, delta",
       [](MarkerFixture& f) {
         f.in.analysisMode = AnalysisMode::ZeroSpan;
         f.in.settings.ZeroSpanDemod = 1;
         f.in.measured.binSize = 1e-6;
         Marker& m = f.At(0, 250, -1.5e6);
         m.delta = true;
         m.refFrequency = 0;
         // -1.5 MHz - 1 MHz = -2.5 MHz.
         m.refAmplitude = 1e6;
       },
       "Delta1: 0.250000 ms -2.5000 MHz"},
      {"the point's frequency (the device's start offset in it) plus the downconverter offset",
       [](MarkerFixture& f) {
         f.in.downconverterOffset = 1e9;
         // 1 GHz + 1500 Hz + 1 GHz offset gives 2.0000015 GHz; the readout adds the offset to the
         // marker's stored frequency.
         f.At(0, 500, -30).frequency += 1500;
       },
       "Mkr1: 2.0000015 GHz -30 dBm"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarkerFixture f;
    c.setUp(f);
    const MarkerDrawing d = f.Draw();
    ASSERT_EQ(d.readouts.size(), 1u);
    EXPECT_EQ(d.readouts[0].text, c.readout);
  }
}

TEST(MarkerDrawingTest, ReadoutColumnsAndRows) {
  MarkerFixture f;
  // Six markers at bins 0 to 500, all on.
  for (int i = 0; i < MarkerSet::kCount; ++i) f.At(i, 100 * i, -50);
  const MarkerDrawing d = f.Draw();
  ASSERT_EQ(d.readouts.size(), 6u);
  // The three columns: L, L + 430 (which equals C) and L + 860, aligned Left, Centre and Right as
  // 0, 1 and 2. The first three readouts go on row B - 60, the rest on B - 80.
  const int xs[] = {kL, kL + 430, kL + 860};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.readouts[i].x, xs[i % 3]);
    EXPECT_EQ(d.readouts[i].align, i % 3);
    EXPECT_EQ(d.readouts[i].y, i < 3 ? kB - 60 : kB - 80);
  }
  // Marker 5 centred in the second row.
  EXPECT_EQ(d.readouts[4].x, kC);
  EXPECT_EQ(d.readouts[4].align, LabelAlign::Centre);
}

TEST(MarkerDrawingTest, AboveTheReferenceAtTheTopWhileTheDeltaReferenceIsNotClamped) {
  MarkerFixture f;
  // At 0 dBm a marker is 20 dB above the -20 dBm reference.
  Marker& m = f.At(0, 0, 0);  // 20 dB above the reference
  m.delta = true;
  // The reference bin 1000 lies at 1000 * 0.86 + 70 = 930, the right edge. Its tag has size 20.
  m.refBin = 1000;
  m.refFrequency = 1.5e9;
  m.refAmplitude = 10;
  const MarkerDrawing d = f.Draw();
  ASSERT_EQ(d.points.size(), 3u);
  EXPECT_EQ(d.points[0].tag, "R1");
  EXPECT_EQ(d.points[0].size, 20.0f);
  EXPECT_EQ(d.points[0].x, kR);
  EXPECT_EQ(d.points[0].y, kT + 169);  // 30 dB above the top: 169.5 pixels
  EXPECT_EQ(d.points[1].x, kL);
  // The marker's dot clamps to the graticule's top, and its tag sits 30 above it.
  EXPECT_EQ(d.points[1].y, kT);
  EXPECT_EQ(d.points[2].y, kT + 30);

  // Reuses marker 0; -300 dBm clamps to the bottom edge.
  f.At(0, 0, -300);  // far below: at the bottom edge
  EXPECT_EQ(f.Draw().points[1].y, kB);
}

TEST(MarkerDrawingTest, NoSquaresWhereAPositionWouldNotBeANumber) {
  struct Case {
    const char* name;
    std::function<void(MarkerFixture&)> change;
  } cases[] = {
      {"dB/div 0", [](MarkerFixture& f) { f.in.settings.dBPerDiv = 0; }},
      {"linear reference 0",
       [](MarkerFixture& f) {
         f.in.settings.AmpUnits = AmplitudeUnit::mV;
         f.in.settings.RefLevel = 0;
       }},
      {"zero-span frequency offset 0",
       [](MarkerFixture& f) {
         f.in.analysisMode = AnalysisMode::ZeroSpan;
         f.in.settings.ZeroSpanDemod = 1;
         f.in.settings.ZeroSpanFreqOffset = 0;
       }},
      {"unit that is not an amplitude", [](MarkerFixture& f) { f.in.settings.AmpUnits = 99; }},
      {"no graticule",
       [](MarkerFixture& f) { f.in.layout = UpdateLayout(100, 100, SpectrogramMode::Off, false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MarkerFixture f;
    // A delta marker, so that neither the dot nor the reference tag may appear.
    Marker& m = f.At(0, 0, -30);
    m.delta = true;
    m.refAmplitude = -40;
    c.change(f);
    const MarkerDrawing d = f.Draw();
    EXPECT_THAT(d.points, IsEmpty());
    // The read-out needs no position.
    EXPECT_EQ(d.readouts.size(), 1u);
  }
}

// Traces of one, two and three points: the points spread from the left edge to the right one, and the
// one point of a trace drawn as a level across the whole width sits in its middle, with its dot, tag and
// read-out; a delta reference beside it lies a width away.
TEST(MarkerDrawingTest, ShortTracesCarryTheirMarkersWhereTheirPointsAreDrawn) {
  struct Case {
    uint32_t length;
    int bin;
    int refBin;
    int x;     // of the dot
    int refX;  // of the reference tag
  } cases[] = {
      {1, 0, 0, kC, kC}, {1, 0, 1, kC, kC + 860}, {1, 0, -1, kC, kC - 860}, {2, 0, 1, kL, kR},
      {2, 1, 0, kR, kL}, {3, 1, 2, kC, kR},       {3, 2, 0, kR, kL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " points, bin " << c.bin << ", reference " << c.refBin);
    MarkerFixture f;
    // Bin size 200 kHz, so only the length decides where a point lies.
    f.in.measured = {c.length, 200e3};
    Marker& m = f.At(0, c.bin, -30);
    m.delta = true;
    m.refBin = c.refBin;
    m.refAmplitude = -40;
    const MarkerDrawing d = f.Draw();
    ASSERT_EQ(d.points.size(), 3u);
    EXPECT_EQ(d.points[0].tag, "R1");
    EXPECT_EQ(d.points[0].x, c.refX);
    // The reference at -40 dBm is 20 dB below the reference level, and 20 * 5.65 = 113 pixels
    // below the top. The marker at -30 dBm lies 56.5 pixels below, truncated to 598.
    EXPECT_EQ(d.points[0].y, 542);  // T - 20 dB: 655 - 113
    EXPECT_EQ(d.points[1].x, c.x);
    EXPECT_EQ(d.points[1].y, 598);
    EXPECT_EQ(d.points[1].size, 6.0f);
    EXPECT_EQ(d.points[2].x, c.x);
    EXPECT_EQ(d.points[2].tag, " 1 ");
    ASSERT_EQ(d.readouts.size(), 1u);
    EXPECT_EQ(d.readouts[0].text.rfind("Delta1: ", 0), 0u) << d.readouts[0].text;
  }
}

TEST(MarkerDrawingTest, FarPositionsStayInsideTheDrawableRange) {
  MarkerFixture f;
  // An infinite amplitude clamps to the graticule's top.
  Marker& m = f.At(0, 500, std::numeric_limits<double>::infinity());
  m.delta = true;
  // The reference position is not clamped to the graticule: INT_MAX and -1e300 stop at the bounds
  // of plus and minus 1,000,000 pixels.
  m.refBin = INT_MAX;
  m.refAmplitude = -1e300;
  // The NaN marker gets a readout but no square, hence 3 points and 2 readouts.
  Marker& nan = f.At(1, 500, std::numeric_limits<double>::quiet_NaN());
  nan.delta = false;
  const MarkerDrawing d = f.Draw();
  ASSERT_EQ(d.points.size(), 3u);  // the not-a-number amplitude has no square
  EXPECT_EQ(d.points[0].x, 1000000);
  EXPECT_EQ(d.points[0].y, -1000000);
  EXPECT_EQ(d.points[1].y, kT);
  EXPECT_EQ(d.readouts.size(), 2u);
}

TEST(MarkerDrawingTest, OffAndInvalidMarkersDrawNoSquareNorReadout) {
  MarkerFixture f;
  // An invalid marker draws neither dot nor readout, but the delta marker's reference tag R2 is
  // still drawn.
  f.At(0, 500, -30).valid = false;
  Marker& delta = f.At(1, 500, -30);
  delta.valid = false;
  delta.delta = true;
  delta.refBin = 100;
  delta.refAmplitude = -30;
  const MarkerDrawing d = f.Draw();
  // Only the reference tag of the invalid delta marker.
  ASSERT_EQ(d.points.size(), 1u);
  EXPECT_EQ(d.points[0].tag, "R2");
  EXPECT_THAT(d.readouts, IsEmpty());

  // Without a measured trace (a session without records) a valid marker keeps its last level, which is
  // not shown.
  MarkerFixture none;
  Marker& kept = none.At(0, 500, -30);
  kept.delta = true;
  kept.refAmplitude = -40;
  // A measured length of 0 hides everything, reference tag included.
  none.in.measured.length = 0;
  const MarkerDrawing empty = none.Draw();
  EXPECT_THAT(empty.points, IsEmpty());
  EXPECT_THAT(empty.readouts, IsEmpty());
}

TEST(MarkerDrawingTest, FrameSweepMeasuresTheHoldTraceOnlyUnderMaxHoldWithoutPersistence) {
  TraceSet traces;
  MarkerSet markers;
  traces.AttachMarkers(markers);
  // Eleven points at -80, where only bin 4 differs between display and hold, so the level read
  // tells which trace was measured.
  std::vector<double> shown(11, -80), held(11, -80);
  shown[4] = -30;
  held[4] = -10;
  traces.Edit([&](TraceSet& t) {
    test::Fill(*t.display, shown, 1e6, 1e3);
    test::Fill(*t.hold, held, 1e6, 1e3);
    t.display->settings->RefLevel = -5;
    t.display->timestamp.year = 2026;
  });
  traces.EditMarkers(markers, [](auto& m, int) {
    m[0].on = true;
    // 200 Hz off a bin: taking the frame snaps the marker to that bin's frequency.
    m[0].frequency = 1e6 + 4e3 + 200;  // nearest bin 4
  });

  TraceCopies copies;
  FrameSweep frame = TakeFrameSweep(traces, copies, TraceSlot::kAll);
  // The frame carries its own copy of the display trace's length, settings and time stamp.
  EXPECT_EQ(frame.display.length, 11u);
  EXPECT_EQ(frame.display.settings.RefLevel, -5);
  EXPECT_EQ(frame.display.timestamp.year, 2026);
  EXPECT_EQ(frame.markers[0].bin, 4);
  EXPECT_EQ(frame.markers[0].frequency, 1e6 + 4e3);
  EXPECT_EQ(frame.markers[0].amplitude, -30);

  // With max hold on, markers read the hold trace: -10.
  traces.SwitchMaxHold();
  frame = TakeFrameSweep(traces, copies, TraceSlot::kAll);
  EXPECT_EQ(frame.markers[0].amplitude, -10);
  EXPECT_EQ(frame.measured.length, 11u);

  // With hold measurement off and only the display slot copied, markers read the display trace
  // again.
  traces.MeasureMarkersOnHold(false);  // persistence drawn
  frame = TakeFrameSweep(traces, copies, TraceSlot::Bit(TraceSlot::Display));
  EXPECT_EQ(frame.markers[0].amplitude, -30);

  // An empty measured trace leaves the markers as they were.
  traces.MeasureMarkersOnHold(true);
  // An emptied hold trace gives a measured length of 0. Markers keep the amplitude they had, both
  // in the frame and in the marker set itself.
  traces.Edit([](TraceSet& t) { t.hold->Resize(0); });
  traces.EditMarkers(markers, [](auto& m, int) { m[0].amplitude = 5; });
  frame = TakeFrameSweep(traces, copies, TraceSlot::kAll);
  EXPECT_EQ(frame.measured.length, 0u);
  EXPECT_EQ(frame.markers[0].amplitude, 5);
  EXPECT_EQ(markers.Snapshot()[0].amplitude, 5);
}

}  // namespace
