// The settings overlay in the real program's picture: texts compared pixel for pixel with the same
// bitmap fonts, in their places, their colour, the bold font of the highlighted label and the title
// font.

#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <string>

#include "SweepingDevice.h"
#include "TextPicture.h"
#include "UiTestSupport.h"
#include "model/document/CQM40AppDoc.h"
#include "model/units/NumberFormat.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/frame/CMainFrame.h"
#include "ui/view/QMView.h"

namespace {

constexpr int kGenerousMs = 60000;

class OverlayPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X server (run under xvfb-run)";
    qputenv("QM_MESSAGE_LOG", (ScratchHome() + "/overlay-picture.log").toUtf8());
    app = std::make_unique<CQM40AppApp>(std::make_unique<SweepingDevice>());
    ASSERT_TRUE(app->InitInstance({}));
    view = QMView::FromPane(app->MainFrame()->View());
    ASSERT_NE(view, nullptr);
    CQM40AppDoc& doc = *app->Document();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return doc.traces->Read([&](const TraceSet&) {
            return doc.traces->display->sweepNumber >= 3 && view->FramesDrawn() > 0;
          });
        },
        kGenerousMs));
    doc.traces->Read([&](const TraceSet&) { shown = doc.traces->display->settings->Snapshot(); });
  }
  void TearDown() override {
    app.reset();
    qunsetenv("QM_MESSAGE_LOG");
  }

  // A picture of a frame begun after the request (the first read-back may be of one begun before).
  QImage Picture() {
    view->Grab();
    return view->Grab();
  }

  std::unique_ptr<CQM40AppApp> app;
  QMView* view = nullptr;
  SweepValues shown;
};

TEST_F(OverlayPictureTest, SettingsTextsArePixelExactInTheirPlaces) {
  const QImage picture = Picture();
  ASSERT_FALSE(picture.isNull());
  const ViewLayout l = view->Layout();
  const int L = l.leftMargin, R = L + l.graphWidth, C = L + l.graphWidth / 2, B = l.bottomMargin,
            T = B + l.graphHeight;
  const ColorRef text = app->Document()->colors[ColorSlot::Text];
  const GlFont normal = GlFont::Rasterize(20, false);
  EXPECT_EQ(CompareText(picture, normal, "Center " + FormatFrequencyPrecise(shown.Center), LabelAlign::Centre,
                        C, B - 19, text),
            "");
  EXPECT_EQ(CompareText(picture, normal, "Stop " + FormatFrequencyPrecise(shown.Stop), LabelAlign::Right, R,
                        B - 19, text),
            "");
  EXPECT_EQ(CompareText(picture, normal, "RefLevel " + FormatWithUnit(shown.AmpUnits, shown.RefLevel),
                        LabelAlign::Left, L, T + 4, text),
            "");
  const int gridY = B + static_cast<int>(8 * (static_cast<float>(l.graphHeight) / 10.0f) - 7);
  EXPECT_EQ(CompareText(picture, normal, FormatFixed(2, shown.RefLevel - 2 * shown.dBPerDiv),
                        LabelAlign::Right, L - 5, gridY, text),
            "");
  // One pixel off is not the same picture.
  EXPECT_NE(CompareText(picture, normal, "Center " + FormatFrequencyPrecise(shown.Center), LabelAlign::Centre,
                        C + 1, B - 19, text),
            "");
}

TEST_F(OverlayPictureTest, TheHighlightedLabelTurnsBoldAndTheTitleHasItsFont) {
  app->Document()->settings->highlightedLabel = DisplayLabel::Center;
  view->SetTitle("Bench A");
  view->titleShown = true;
  const QImage picture = Picture();
  ASSERT_FALSE(picture.isNull());
  const ViewLayout l = view->Layout();
  ASSERT_EQ(l.topMargin, 65);  // the title's room
  const int C = l.leftMargin + l.graphWidth / 2, B = l.bottomMargin;
  const ColorRef text = app->Document()->colors[ColorSlot::Text];
  const std::string center = "Center " + FormatFrequencyPrecise(shown.Center);
  EXPECT_EQ(CompareText(picture, GlFont::Rasterize(20, true), center, LabelAlign::Centre, C, B - 19, text),
            "");
  EXPECT_NE(CompareText(picture, GlFont::Rasterize(20, false), center, LabelAlign::Centre, C, B - 19, text),
            "");
  EXPECT_EQ(CompareText(picture, GlFont::Rasterize(25, false), "Bench A", LabelAlign::Centre,
                        view->ClientWidth() / 2, view->ClientHeight() - 20, text),
            "");
}

}  // namespace
