// The view's commands, marker keys and mouse without a window: click to bin, the cursor read-out, the
// camera, and the entries with their clamps.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "FakeDocumentUi.h"
#include "TraceTestSupport.h"
#include "model/traces/Marker.h"
#include "model/traces/TraceSet.h"
#include "model/view/MarkerDrawing.h"
#include "model/view/SpectrogramCamera.h"
#include "model/view/ViewHandlers.h"
#include "model/view/ViewState.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Counts what the commands ask of the window, and runs `onFrameRequest` as each frame is asked for.
class CountingView : public ViewState {
 public:
  void ClearPersistence() override { ++persistenceClears; }
  void ClearSpectrogram() override { ++spectrogramClears; }
  void OnDraw() override {
    if (onFrameRequest) onFrameRequest();
    ViewState::OnDraw();
  }
  int persistenceClears = 0;
  int spectrogramClears = 0;
  std::function<void()> onFrameRequest;
};

// 1000 x 500 pixels of graticule at (70, 45) from the top left.
constexpr ViewLayout kLayout{70, 90, 45, 1000, 500};

class ViewHandlersTest : public ::testing::Test {
 protected:
  void SetDisplay(uint32_t length, double binSize, double start, double startOffset = 0) {
    traces.display->Resize(length);
    traces.display->binSize = binSize;
    traces.display->settings->Start = start;
    traces.display->startOffset = startOffset;
  }
  Marker Active() const { return markers.Snapshot()[static_cast<size_t>(markers.active)]; }

  TraceSet traces;
  MarkerSet markers;
  CountingView view;
  FakeDocumentUi ui;
};

TEST_F(ViewHandlersTest, AClickPutsTheActiveMarkerOnTheBinUnderIt) {
  struct Case {
    const char* what;
    uint32_t length;
    int x;
    int y;
    int mode;
    bool placed;
    double frequency;  // of the marker afterwards (it starts at 123)
  };
  const Case cases[] = {
      {"left edge, first bin", 1001, 70, 300, AnalysisMode::Swept, true, 1e9},
      {"right edge, last bin", 1001, 1070, 300, AnalysisMode::Swept, true, 1e9 + 1000 * 1e3},
      {"top and bottom edges included", 1001, 570, 45, AnalysisMode::Swept, true, 1e9 + 500e3},
      {"", 1001, 570, 545, AnalysisMode::Swept, true, 1e9 + 500e3},
      {"one pixel left of the graticule", 1001, 69, 300, AnalysisMode::Swept, false, 123},
      {"one pixel right of it", 1001, 1071, 300, AnalysisMode::Swept, false, 123},
      {"one pixel above it", 1001, 570, 44, AnalysisMode::Swept, false, 123},
      {"one pixel below it", 1001, 570, 546, AnalysisMode::Swept, false, 123},
      {"three points: just left of the middle", 3, 569, 300, AnalysisMode::Swept, true, 1e9},
      {"three points: the middle", 3, 570, 300, AnalysisMode::Swept, true, 1e9 + 1e3},
      {"three points: right edge", 3, 1070, 300, AnalysisMode::Swept, true, 1e9 + 2e3},
      {"no points", 0, 570, 300, AnalysisMode::Swept, false, 123},
      {"one point", 1, 570, 300, AnalysisMode::Swept, false, 123},
      {"the longest trace, right edge", TraceSet::kTraceCapacity, 1070, 300, AnalysisMode::Swept, true,
       1e9 + (TraceSet::kTraceCapacity - 1) * 1e3},
      {"zero span: a time without the start", 1001, 1070, 300, AnalysisMode::ZeroSpan, true, 1000 * 1e3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(c.x);
    SetDisplay(c.length, 1e3, 1e9);
    traces.display->analysisMode = c.mode;  // the sweep's own mode, not the document's, sets the axis
    markers.Edit([](auto& m, int& active) {
      active = 2;
      m[2] = Marker{};
      m[2].frequency = 123;
    });
    EXPECT_EQ(PlaceMarkerAt(traces, markers, kLayout, c.x, c.y), c.placed);
    EXPECT_EQ(Active().on, c.placed);  // a marker that was off is turned on
    EXPECT_DOUBLE_EQ(Active().frequency, c.frequency);
    EXPECT_FALSE(markers.Snapshot()[0].on);  // only the active one moves
  }
}

// The edges of the graticule are the first and the last point, however many points share a pixel; and
// the marker the click places stays there when the next frame evaluates it, with bin widths and starts
// that are no round binary numbers, and the first point more than half a bin off Start.
TEST_F(ViewHandlersTest, TheGraticulesEdgesSelectTheFirstAndTheLastBin) {
  struct Case {
    uint32_t points;
    int width;
  };
  const Case cases[] = {{2048, 1296}, {76659, 1296}, {1001, 1000},
                        {1001, 1296}, {3, 1296},     {2, 1},
                        {16385, 700}, {1297, 1296},  {TraceSet::kTraceCapacity, 1296}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    SCOPED_TRACE(c.width);
    const ViewLayout layout{70, 90, 45, c.width, 500};
    const int right = layout.leftMargin + c.width;
    EXPECT_EQ(BinAtColumn(layout, layout.leftMargin, c.points), 0u);
    EXPECT_EQ(BinAtColumn(layout, right, c.points), c.points - 1);
    EXPECT_FALSE(BinAtColumn(layout, right + 1, c.points).has_value());
    if (c.width > 1) {
      EXPECT_LT(*BinAtColumn(layout, right - 1, c.points), c.points - 1);
    }

    const double binSize = 11889000000.0 / (c.points - 1);
    SetDisplay(c.points, binSize, 11e6 + 0.1, 0.6 * binSize);
    ASSERT_TRUE(PlaceMarkerAt(traces, markers, layout, right, 300));
    EXPECT_DOUBLE_EQ(Active().frequency, traces.display->Frequency(c.points - 1));
    {
      traces.Read([&](const TraceSet&) { markers.UpdateAll(*traces.display, AnalysisMode::Swept); });
    }
    EXPECT_EQ(Active().bin, static_cast<int>(c.points - 1));
    EXPECT_TRUE(Active().valid);
  }
}

TEST_F(ViewHandlersTest, AGraticuleWithoutWidthOrHeightHoldsNoPoint) {
  SetDisplay(1001, 1e3, 1e9);
  for (const ViewLayout layout :
       {ViewLayout{70, 90, 45, 0, 500}, ViewLayout{70, 90, 45, -20, 500}, ViewLayout{70, 90, 45, 1000, 0}}) {
    EXPECT_FALSE(InsideGraticule(layout, 70, 45));
    EXPECT_FALSE(PlaceMarkerAt(traces, markers, layout, 70, 45));
    EXPECT_EQ(CursorReadout(SweepValues{}, layout, AnalysisMode::Swept, 0, 70, 45), "");
  }
  EXPECT_FALSE(Active().on);
}

TEST_F(ViewHandlersTest, LeftAndRightStepTheActiveMarkerByOneBinOnOrOff) {
  SetDisplay(1001, 250.0, 1e9);
  markers.Edit([](auto& m, int& active) {
    active = 1;
    m[1].frequency = 1e9 + 1000;
  });
  StepActiveMarker(traces, markers, -1);
  EXPECT_DOUBLE_EQ(Active().frequency, 1e9 + 750);
  StepActiveMarker(traces, markers, +1);
  StepActiveMarker(traces, markers, +1);
  EXPECT_DOUBLE_EQ(Active().frequency, 1e9 + 1250);
  EXPECT_FALSE(Active().on);
  // No range check: the next update finds the marker outside and marks it not valid.
  markers.Edit([](auto& m, int&) { m[1].frequency = 1e9; });
  StepActiveMarker(traces, markers, -1);
  EXPECT_DOUBLE_EQ(Active().frequency, 1e9 - 250);
}

TEST_F(ViewHandlersTest, TheCursorReadOutFollowsTheModeAndTheUnits) {
  SweepValues s;
  s.Start = 1e9;
  s.Span = 1e8;
  s.RefLevel = -20;
  s.dBPerDiv = 10;
  s.AmpUnits = AmplitudeUnit::dBm;
  s.SweepTime = 20;
  s.ZeroSpanFreqOffset = 1e7;
  const int x = 70 + 250, y = 45 + 100;
  EXPECT_EQ(CursorReadout(s, kLayout, AnalysisMode::Swept, 0, x, y), "Cursor At 1.0250000 GHz , -40 dBm");
  EXPECT_EQ(CursorReadout(s, kLayout, AnalysisMode::Swept, 1e6, x, y), "Cursor At 1.0260000 GHz , -40 dBm");
  EXPECT_EQ(CursorReadout(s, kLayout, AnalysisMode::ZeroSpan, 0, x, y), "Cursor At 5.000 ms , -40 dBm");
  s.ZeroSpanDemod = 1;  // frequency demodulation: the vertical axis is a frequency about the centre
  EXPECT_EQ(CursorReadout(s, kLayout, AnalysisMode::ZeroSpan, 0, x, y), "Cursor At 5.000 ms , 6.0000000 MHz");
  EXPECT_EQ(CursorReadout(s, kLayout, AnalysisMode::Swept, 0, x, y), "Cursor At 1.0250000 GHz , -40 dBm");
  s.AmpUnits = AmplitudeUnit::mV;  // linear: the reference level is the top, zero the bottom
  s.RefLevel = 100;
  EXPECT_EQ(CursorReadout(s, kLayout, AnalysisMode::Swept, 0, x, y), "Cursor At 1.0250000 GHz , 80 mV");
  EXPECT_EQ(CursorReadout(s, kLayout, AnalysisMode::Swept, 0, 69, y), "");
  EXPECT_EQ(CursorReadout(s, kLayout, AnalysisMode::Swept, 0, x, 546), "");
}

TEST_F(ViewHandlersTest, ADragOutsideTheGraticuleIn3DTurnsTheCameraWithinItsLimits) {
  view.spectrogramMode = SpectrogramMode::ThreeD;
  EXPECT_FALSE(OnLButtonDown(traces, markers, view, kLayout, 500, 20));
  ASSERT_TRUE(view.cameraDrag.active);
  // 100 pixels right would turn the azimuth by -1.0; the limit stops it.
  EXPECT_TRUE(OnMouseMove(SweepValues{}, view, kLayout, 600, 20).repaint);
  EXPECT_FLOAT_EQ(view.camera.azimuth, kMinCameraAzimuth);
  OnMouseMove(SweepValues{}, view, kLayout, 550, 20);  // 50 pixels back left: +0.5
  EXPECT_FLOAT_EQ(view.camera.azimuth, kMinCameraAzimuth + 0.5f);
  // Down lowers the elevation toward its lower limit; up stops at the vertical.
  OnMouseMove(SweepValues{}, view, kLayout, 550, 320);
  EXPECT_FLOAT_EQ(view.camera.elevation, kMinCameraElevation);
  OnMouseMove(SweepValues{}, view, kLayout, 550, -400);
  EXPECT_FLOAT_EQ(view.camera.elevation, kMaxCameraElevation);
  OnLButtonUp(view);
  EXPECT_FALSE(OnMouseMove(SweepValues{}, view, kLayout, 900, 20).repaint);
  EXPECT_FLOAT_EQ(view.camera.azimuth, kMinCameraAzimuth + 0.5f);

  // A press inside the graticule places the marker instead, and in 2D nothing starts a drag.
  SetDisplay(1001, 1e3, 1e9);
  EXPECT_TRUE(OnLButtonDown(traces, markers, view, kLayout, 570, 300));
  EXPECT_FALSE(view.cameraDrag.active);
  view.spectrogramMode = SpectrogramMode::TwoD;
  EXPECT_FALSE(OnLButtonDown(traces, markers, view, kLayout, 500, 20));
  EXPECT_FALSE(view.cameraDrag.active);
}

TEST_F(ViewHandlersTest, TheWheelZoomsIn3DOnlyWithinItsBounds) {
  for (int mode : {SpectrogramMode::Off, SpectrogramMode::TwoD}) {
    view.spectrogramMode = mode;
    EXPECT_FALSE(OnMouseWheel(view, -120));
    EXPECT_FLOAT_EQ(view.camera.distance, kInitialCameraDistance);
  }
  view.spectrogramMode = SpectrogramMode::ThreeD;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(OnMouseWheel(view, i % 2 ? -1 : -480));  // any size: one step
  EXPECT_NEAR(view.camera.distance, 2.0f, 1e-5f);
  for (int i = 0; i < 100; ++i) OnMouseWheel(view, -120);
  EXPECT_FLOAT_EQ(view.camera.distance, kMaxCameraDistance);
  for (int i = 0; i < 100; ++i) OnMouseWheel(view, 120);
  EXPECT_FLOAT_EQ(view.camera.distance, kMinCameraDistance);
}

TEST_F(ViewHandlersTest, DecayRateAndLineWidthEntriesAreClampedAndNonFiniteOnesKeepTheOldValue) {
  struct Case {
    double entered;
    float decay;
    float width;
  };
  const Case cases[] = {{15, 10, 5},
                        {-3, 0, 1},
                        {0.5, 0.5f, 1},
                        {7, 7, 5},
                        {2.5, 2.5f, 2.5f},
                        {kNaN, 4, 1},
                        {std::numeric_limits<double>::infinity(), 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entered);
    view.decayRate = 4;
    view.lineWidth = 1;
    const int clears = view.persistenceClears;
    ui.values.Answer({c.entered, 0});
    OnDecayRate(view, ui);
    EXPECT_EQ(view.decayRate, c.decay);
    // An accepted entry clears the persistence picture; one that changed nothing does not.
    EXPECT_EQ(view.persistenceClears, clears + (std::isfinite(c.entered) ? 1 : 0));
    ui.values.Answer({c.entered, 0});
    OnTraceLineWidth(view, ui);
    EXPECT_EQ(view.lineWidth, c.width);
  }
  ASSERT_GE(ui.values.asked.size(), 2u);
  EXPECT_EQ(ui.values.asked[0].title, "Decay Rate (0-10%)");
  EXPECT_EQ(ui.values.asked[0].kind, ValueKind::Plain);
  EXPECT_EQ(ui.values.asked[0].initial, 4.0);
  EXPECT_EQ(ui.values.asked[1].title, "Trace Width [1.0, 5.0]");
  // Cancel changes nothing.
  view.decayRate = 3;
  ui.values.Cancel();
  OnDecayRate(view, ui);
  EXPECT_EQ(view.decayRate, 3.0f);
}

TEST_F(ViewHandlersTest, TheTitleIsStoredUnpaddedAndCutTo99Characters) {
  ui.titles.Answer(std::string(150, 'T'));
  OnSetTitle(view, ui);
  EXPECT_EQ(view.Title(), std::string(99, 'T'));
  EXPECT_TRUE(view.titleShown);
  EXPECT_EQ(TitleEntry(std::string("Band\0\0\0", 7)), "Band");
  EXPECT_EQ(TitleEntry("Short"), "Short");

  // "Disable Title", then "Set Title" with an empty entry: no title, the graticule at full height.
  OnDisableTitle(view);
  EXPECT_EQ(view.Title(), "");
  EXPECT_FALSE(view.titleShown);
  ui.titles.Answer("");
  OnSetTitle(view, ui);
  EXPECT_EQ(view.Title(), "");
  EXPECT_FALSE(view.titleShown);
  EXPECT_EQ(UpdateLayout(1000, 800, SpectrogramMode::Off, view.titleShown).topMargin, 45);
}

TEST_F(ViewHandlersTest, PersistenceSpectrogramAndOffsetCommandsChangeTheViewState) {
  OnPersistenceOn(view, traces);
  EXPECT_TRUE(view.persistenceOn);
  EXPECT_EQ(view.persistenceClears, 0);
  OnPersistenceOn(view, traces);
  EXPECT_FALSE(view.persistenceOn);
  EXPECT_EQ(view.persistenceClears, 1);  // going off clears the picture
  OnPersistenceClear(view);
  EXPECT_EQ(view.persistenceClears, 2);

  OnSpectrogram2D(view);
  EXPECT_EQ(view.spectrogramMode, SpectrogramMode::TwoD);
  OnSpectrogram3D(view);  // 2D to 3D keeps the lines
  EXPECT_EQ(view.spectrogramMode, SpectrogramMode::ThreeD);
  EXPECT_EQ(view.spectrogramClears, 0);
  OnSpectrogramOff(view);
  EXPECT_EQ(view.spectrogramMode, SpectrogramMode::Off);
  EXPECT_EQ(view.spectrogramClears, 1);

  OnColorBlind(view);
  EXPECT_TRUE(view.colorBlind);
  OnColorBlind(view);
  EXPECT_FALSE(view.colorBlind);

  ui.values.Answer({2.5e6, 0});
  OnDownconverterOffset(view, ui);
  EXPECT_EQ(view.downconverterOffset, 2.5e6);
  EXPECT_EQ(ui.values.asked.back().title, "Downconverter Offset");
  EXPECT_EQ(ui.values.asked.back().kind, ValueKind::Frequency);
  ui.values.Answer({kNaN, 0});
  OnDownconverterOffset(view, ui);
  EXPECT_EQ(view.downconverterOffset, 2.5e6);
}

// Persistence On and off with nothing more to come (playback paused, a halted single sweep): the frame
// the command asks for is the last one, so the markers must already be on the trace that is drawn then
// (the display trace under persistence, the hold trace under max hold without it) when it is asked for,
// and the frame, taken as the view takes it, shows them there.
TEST_F(ViewHandlersTest, PersistenceOnMovesTheMarkersBeforeAskingForTheFrame) {
  traces.AttachMarkers(markers);
  std::vector<double> shown(11, -80), held(11, -80);
  shown[4] = -60;
  held[4] = -20;
  traces.Edit([&](TraceSet& t) {
    test::Fill(*t.display, shown);
    test::Fill(*t.hold, held);
  });
  traces.SwitchMaxHold();
  traces.EditMarkers(markers, [](auto& m, int) {
    m[0].on = true;
    m[0].frequency = 1e6 + 4e3;
  });
  ASSERT_EQ(markers.Snapshot()[0].amplitude, -20);
  ASSERT_EQ(view.FrameStateNow(), ViewState::Frame::Drawn);

  // What a frame asked for would copy (RefreshCopies takes the markers as they stand).
  std::vector<double> atRequests;
  view.onFrameRequest = [&] { atRequests.push_back(markers.Snapshot()[0].amplitude); };
  TraceCopies copies;
  for (const double level : {-60.0, -20.0}) {  // on: the display trace; off: the hold trace again
    SCOPED_TRACE(level == -60 ? "persistence on" : "persistence off");
    atRequests.clear();
    OnPersistenceOn(view, traces);
    ASSERT_FALSE(atRequests.empty()) << "no frame was asked for";
    for (const double amplitude : atRequests) {
      EXPECT_EQ(amplitude, level) << "a frame was asked for before the markers moved";
    }
    ASSERT_TRUE(view.WaitForFrameRequest(std::chrono::milliseconds(0)));
    const FrameSweep frame = TakeFrameSweep(
        traces, copies, view.persistenceOn ? TraceSlot::Bit(TraceSlot::Display) : TraceSlot::kAll);
    view.EndFrame();
    EXPECT_EQ(frame.markers[0].amplitude, level);
    EXPECT_EQ(frame.measured.length, 11u);
  }
}

}  // namespace
