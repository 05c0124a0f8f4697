// "Custom Colors" in the running program: each button shows its own slot's colour, a colour chosen for
// "Main Signal" draws the main trace after OK, and Cancel leaves the colours and the picture alone.

#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "SweepingDevice.h"
#include "UiTestSupport.h"
#include "ViewBitmap.h"
#include "ViewPicture.h"
#include "model/document/CQM40AppDoc.h"
#include "model/view/ColorPalette.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/dialogs/CColorPalette.h"
#include "ui/frame/CMainFrame.h"
#include "ui/view/QMView.h"
#include "ui/widgets/CDKVButton.h"

namespace {

// Upper bound in milliseconds for waiting on the program's first sweeps and drawn frames in SetUp.
constexpr int kGenerousMs = 60000;
constexpr ColorRef kOrange = MakeColorRef(255, 128, 0);  // in no built-in slot

// Palette buttons are found by object name, which is their control id in decimal, so id 1007 looks
// up the child named "1007".
CDKVButton& ButtonOf(QWidget& palette, int id) {
  return Child<CDKVButton>(palette, QString::number(id));
}

// The chooser opened by `id` gets `color` and OK, or Cancel when `color` is nothing.
void Choose(QWidget& palette, int id, std::optional<ColorRef> color) {
  // The handler is registered before the click because the click is what opens the chooser, so it
  // must already be waiting when the chooser appears.
  WhenShown<QColorDialog>([color](QColorDialog& chooser) {
    if (color) {
      chooser.setCurrentColor(QColor(RedOf(*color), GreenOf(*color), BlueOf(*color)));
      chooser.accept();
    } else {
      // A colour unlike any slot is set before Cancel, so a palette that wrongly took the
      // chooser's current colour would show it on the button.
      chooser.setCurrentColor(QColor(1, 2, 3));
      chooser.reject();
    }
  });
  Click(palette, QString::number(id));
}

class ColorPaletteProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display the widgets cannot be shown, so the whole test is skipped rather than
    // failed.
    if (!HaveDisplay()) GTEST_SKIP() << "no X server (run under xvfb-run)";
    // The message log goes to a file under the scratch home; TearDown unsets the variable so later
    // tests do not inherit it.
    qputenv("QM_MESSAGE_LOG", (ScratchHome() + "/color-palette.log").toUtf8());
    auto owned = std::make_unique<SweepingDevice>();
    // The raw pointer must be taken before the move, because afterwards only the application owns
    // the device.
    device = owned.get();
    // The simulated tone sits in bin 300; ToneX turns that same bin into the pixel column where
    // the trace peak is expected.
    device->toneBin = 300;
    app = std::make_unique<CQM40AppApp>(std::move(owned));
    ASSERT_TRUE(app->InitInstance({}));
    view = QMView::FromPane(app->MainFrame()->View());
    ASSERT_NE(view, nullptr);
    // Startup is complete only once at least three sweeps have arrived and the view has drawn a
    // frame; the check runs inside the traces' read lock so it sees a consistent display trace.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return app->Document()->traces->Read([&](const TraceSet&) {
            return app->Document()->traces->display->sweepNumber >= 3 && view->FramesDrawn() > 0;
          });
        },
        kGenerousMs));
  }
  void TearDown() override {
    // The application is destroyed before the log variable is cleared, so it keeps the same log
    // path until it has fully shut down.
    app.reset();
    qunsetenv("QM_MESSAGE_LOG");
  }

  QImage Picture() { return FreshPicture(*view); }
  // Where the main trace's colour `color` has its highest pixel inside the graticule; x is -1 if nowhere.
  std::pair<int, int> TracePeak(const QImage& picture, ColorRef color) {
    const ViewLayout layout = view->Layout();
    // Rows are scanned from the top down, so the first matching pixel is the trace's highest
    // point; the first and last graph columns are skipped, and colours match within a tolerance of
    // 8.
    for (int y = layout.topMargin; y < layout.topMargin + layout.graphHeight; ++y) {
      for (int x = layout.leftMargin + 1; x < layout.leftMargin + layout.graphWidth - 1; ++x) {
        const QRgb p = picture.pixel(x, y);
        if (NearColor(MakeColorRef(qRed(p), qGreen(p), qBlue(p)), color, 8)) return {x, y};
      }
    }
    return {-1, -1};
  }
  double ToneX() {
    const ViewLayout layout = view->Layout();
    // Bin 300 is placed at 300/1000 of the graph width; for example, with leftMargin 50 and
    // graphWidth 800 the expected column is 50 + 240 = 290.
    return layout.leftMargin + 300.0 / 1000.0 * layout.graphWidth;
  }

  SweepingDevice* device = nullptr;
  std::unique_ptr<CQM40AppApp> app;
  QMView* view = nullptr;
};

}  // namespace

TEST_F(ColorPaletteProgramTest, MainSignalChosenAfterOkDrawsTheTrace) {
  CQM40AppDoc& doc = *app->Document();
  const ColorSet before = doc.colors.colors;
  const ColorRef oldMain = before[static_cast<size_t>(ColorSlot::MainTrace)];
  // The main trace must be visible in its old colour before the change; otherwise the check at the
  // end that this colour has disappeared would prove nothing.
  ASSERT_NE(TracePeak(Picture(), oldMain).first, -1);

  // Face mismatches are gathered here and reported after the dialog closes, together with the
  // caption checks made inside it.
  bool shownRight = true;
  WhenShown<CColorPalette>([&](CColorPalette& palette) {
    EXPECT_EQ(palette.windowTitle(), "Custom Colors");
    for (const PaletteEntry& entry : kPaletteEntries) {
      CDKVButton& button = ButtonOf(palette, entry.buttonId);
      const ColorRef slot = before[static_cast<size_t>(entry.slot)];
      EXPECT_EQ(button.text(), entry.caption);
      EXPECT_EQ(button.Color(), slot) << entry.caption;
      // What the user sees: the face painted in the slot's colour.
      const QImage face = button.grab().toImage();
      // FacePoint is in logical pixels but the grabbed image is in device pixels, so on a ratio-2
      // screen the point (5,5) is read at (10,10).
      const QPoint at = button.FacePoint() * face.devicePixelRatio();
      const QRgb p = face.pixel(at);
      shownRight = shownRight && NearColor(MakeColorRef(qRed(p), qGreen(p), qBlue(p)), slot);
    }
    // Button 1007 is the entry whose colour the checks below expect on ColorSlot::MainTrace.
    Choose(palette, 1007, kOrange);
    EXPECT_EQ(ButtonOf(palette, 1007).Color(), kOrange);
    // A neighbouring entry, 1003 (the graticule), must keep its colour after another entry's
    // chooser has been confirmed.
    EXPECT_EQ(ButtonOf(palette, 1003).Color(), before[static_cast<size_t>(ColorSlot::Graticule)]);
    // Button "1" is the palette's OK; the Cancel test clicks "2".
    Click(palette, "1");
  });
  // OnColorsCustom runs the palette; the handler above runs while it is open, and the result
  // reports OK.
  EXPECT_TRUE(doc.OnColorsCustom());
  EXPECT_TRUE(shownRight) << "a button's face is not its slot's colour";

  EXPECT_EQ(doc.colors[ColorSlot::MainTrace], kOrange);
  // Every slot except the main trace must keep exactly the colour it had before the dialog.
  for (int s = 0; s < kColorSlotCount; ++s) {
    const auto slot = static_cast<size_t>(s);
    if (s == static_cast<int>(ColorSlot::MainTrace)) continue;
    EXPECT_EQ(doc.colors.colors[slot], before[slot]) << "slot " << s;
  }

  const QImage picture = Picture();
  const auto [x, y] = TracePeak(picture, kOrange);
  // The orange peak must be within 2 pixels of the tone's column.
  EXPECT_NEAR(x, ToneX(), 2.0);
  EXPECT_EQ(TracePeak(picture, oldMain).first, -1) << "the old main-trace colour is still drawn";
}

TEST_F(ColorPaletteProgramTest, CancelKeepsTheSchemeAndThePicture) {
  CQM40AppDoc& doc = *app->Document();
  const ColorSet before = doc.colors.colors;
  const ColorRef main = before[static_cast<size_t>(ColorSlot::MainTrace)];

  WhenShown<CColorPalette>([&](CColorPalette& palette) {
    // Cancel in the chooser: the entry keeps its colour.
    Choose(palette, 1003, std::nullopt);
    EXPECT_EQ(ButtonOf(palette, 1003).Color(), before[static_cast<size_t>(ColorSlot::Graticule)]);
    // The dialog's record keeps the graticule colour too, not just the button's face.
    EXPECT_EQ(palette.Record().buttonColors[2], before[static_cast<size_t>(ColorSlot::Graticule)]);
    // A confirmed choice, then Cancel of the palette.
    Choose(palette, 1007, kOrange);
    EXPECT_EQ(ButtonOf(palette, 1007).Color(), kOrange);
    // Cancel of the palette comes after a confirmed chooser, so the orange on 1007 must be thrown
    // away.
    Click(palette, "2");
  });
  EXPECT_FALSE(doc.OnColorsCustom());
  // The whole colour set compares equal, including slot 1007's, despite the orange shown in the
  // dialog.
  EXPECT_EQ(doc.colors.colors, before);

  const QImage picture = Picture();
  // The picture still draws the tone in the original main colour, and no orange appears anywhere
  // in the graph.
  EXPECT_NEAR(TracePeak(picture, main).first, ToneX(), 2.0);
  EXPECT_EQ(TracePeak(picture, kOrange).first, -1);
}
