// The overlay and the markers end to end: the real library against the simulated analyzer with one
// tone of known frequency and level; the marker read-outs and the dot are read off the view's picture.
// Without a device, the picture carries the banner that says so.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "SimulatedProgram.h"
#include "TextPicture.h"
#include "model/traces/TraceAnalysis.h"
#include "model/units/NumberFormat.h"
#include "model/view/SettingsOverlay.h"

namespace {

constexpr int kGenerousMs = 120000;
constexpr ColorRef kMarkerColor = MakeColorRef(0, 200, 90);  // used by nothing else in the picture

class OverlaySimulatorTest : public SimulatedProgramTest {
 protected:
  void SetUp() override {
    SimulatedProgramTest::SetUp();
    if (IsSkipped()) return;
    UseScene(ScratchHome() + "/overlay-scene.txt", "cw 1GHz -30dBm\n",
             ScratchHome() + "/overlay-simulator.log");
  }

  QImage Picture() { return FreshPicture(*view); }
};

TEST_F(OverlaySimulatorTest, PeakSearchReadsTheToneAndADeltaMarkerReadsInDb) {
  UseSimulator();
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  CQM40AppDoc& doc = Doc();
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer yet";
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return doc.traces->Read([&](const TraceSet&) { return doc.traces->display->sweepNumber >= 3; });
      },
      kGenerousMs));
  // The sweep stays on the screen while the picture is read: the measurement stops, the display stays.
  doc.SetAnalysisMode(AnalysisMode::Idle);
  doc.colors.colors[static_cast<int>(ColorSlot::Markers)] = kMarkerColor;
  view->colorHandoff.Publish(doc.colors.colors);

  // What Peak Search does on the display trace: marker 1 to the peak. Marker 2 takes its delta
  // reference a tenth of the trace to the right of the peak and then goes to the peak.
  double peakFrequency = 0, peakLevel = 0, binSize = 0;
  uint32_t length = 0;
  SweepValues shown;
  {
    // Through the trace set, as the program's marker commands go, so that the next frame copies them.
    doc.traces->Edit([&](TraceSet&) {
      const Trace& display = *doc.traces->display;
      FindPeak(display, doc.analysisMode, &peakFrequency, &peakLevel);
      binSize = display.binSize;
      length = display.length;
      shown = display.settings->Snapshot();
      doc.markers.Edit([&](auto& m, int&) {
        m[0].on = true;
        m[0].frequency = peakFrequency;
        m[0].amplitude = peakLevel;
        m[1].on = true;
        m[1].frequency = peakFrequency;
        m[1].Update(display, doc.analysisMode);
        const int peakBin = m[1].bin;
        m[1].SetBin(display, peakBin + static_cast<int>(display.length / 10), doc.analysisMode);
        m[1].delta = true;
        m[1].refFrequency = m[1].frequency;
        m[1].refAmplitude = m[1].amplitude;
        m[1].refBin = m[1].bin;
        m[1].SetBin(display, peakBin, doc.analysisMode);
      });
    });
  }
  ASSERT_GT(length, 100u);
  const QImage picture = Picture();
  ASSERT_FALSE(picture.isNull());
  const auto markers = doc.markers.Snapshot();
  const Marker& m1 = markers[0];
  const Marker& m2 = markers[1];
  ASSERT_TRUE(m1.valid);
  ASSERT_TRUE(m2.valid);

  // Marker 1 on the tone: within one bin of 1 GHz and 0.5 dB of -30 dBm.
  EXPECT_EQ(m1.frequency, peakFrequency);
  EXPECT_LE(std::fabs(m1.frequency - 1e9), binSize);
  EXPECT_NEAR(m1.amplitude, -30.0, 0.5);

  const ViewLayout l = view->Layout();
  const int L = l.leftMargin, C = L + l.graphWidth / 2, B = l.bottomMargin, T = B + l.graphHeight;
  const ColorRef text = doc.colors[ColorSlot::Text];
  const GlFont normal = GlFont::Rasterize(20, false);
  const std::string readout1 = "Mkr1: " + FormatFrequencyPrecise(m1.frequency) + " " +
                               FormatWithUnit(AmplitudeUnit::dBm, m1.amplitude);
  EXPECT_EQ(CompareText(picture, normal, readout1, LabelAlign::Left, L, B - 60, text), "");
  EXPECT_NEAR(m2.frequency - m2.refFrequency, -static_cast<double>(length / 10) * binSize, 1e-6 * binSize);
  EXPECT_GT(m2.amplitude - m2.refAmplitude, 10.0);  // the tone over the noise
  const std::string readout2 = "Delta2: " + FormatFrequencyPrecise(m2.frequency - m2.refFrequency) + " " +
                               FormatWithUnit(AmplitudeUnit::dB, m2.amplitude - m2.refAmplitude);
  EXPECT_EQ(readout2.substr(readout2.size() - 3), " dB");
  EXPECT_EQ(CompareText(picture, normal, readout2, LabelAlign::Centre, C, B - 60, text), "");

  // The dot: six pixels square in the tone's column, 10 dB below the -20 dBm reference (where a dotted
  // grid line crosses it).
  const double toneX = L + (1e9 - shown.Start) / (shown.Stop - shown.Start) * l.graphWidth;
  const int dotY = static_cast<int>(T - 0.1 * l.graphHeight);
  int found = 0, x0 = picture.width(), x1 = -1, y0 = picture.height(), y1 = -1;
  for (int y = dotY - 10; y <= dotY + 10; ++y) {
    for (int x = static_cast<int>(toneX) - 10; x <= static_cast<int>(toneX) + 10; ++x) {
      if (PixelAt(picture, x, y) != kMarkerColor) continue;
      ++found;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  EXPECT_GE(found, 30) << "tone at x " << toneX << ", y " << dotY;
  EXPECT_EQ(x1 - x0 + 1, 6);
  EXPECT_EQ(y1 - y0 + 1, 6);
  EXPECT_NEAR((x0 + x1 + 1) / 2.0, toneX, 2.0);
  // Its numbered tag, a 15-pixel square, 30 pixels above.
  int tag = 0;
  for (int y = y0 + 3 + 30 - 7; y <= y0 + 3 + 30 + 7; ++y) {
    for (int x = x0 + 3 - 7; x <= x0 + 3 + 7; ++x) tag += PixelAt(picture, x, y) == kMarkerColor;
  }
  EXPECT_GT(tag, 100);
}

TEST_F(OverlaySimulatorTest, WithoutADeviceTheRedBannerSaysSo) {
  qunsetenv("QM_SIMULATOR");
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  CQM40AppDoc& doc = Doc();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return doc.analysisMode == AnalysisMode::Idle && view->FramesDrawn() > 0; }, kGenerousMs));
  ASSERT_FALSE(doc.session.isOpen);
  const QImage picture = Picture();
  ASSERT_FALSE(picture.isNull());
  const ViewLayout l = view->Layout();
  EXPECT_EQ(
      CompareText(picture, GlFont::Rasterize(20, false), kNoDeviceText, LabelAlign::Left, l.leftMargin + 10,
                  l.bottomMargin + l.graphHeight - 20, kOverlayRed, doc.colors[ColorSlot::Graticule]),
      "");
}

}  // namespace
