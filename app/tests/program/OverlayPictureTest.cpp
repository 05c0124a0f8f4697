// The settings overlay in the real program's picture: texts compared pixel for pixel with the same
// bitmap fonts, in their places, their colour, the bold font of the highlighted label and the title
// font.

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "SweepingDevice.h"
#include "TextPicture.h"
#include "UiTestSupport.h"
#include "ViewPicture.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/CommandIds.h"
#include "model/units/NumberFormat.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/dialogs/TitleDlg.h"
#include "ui/frame/CMainFrame.h"
#include "ui/view/QMView.h"

namespace {

// Upper bound in milliseconds for the wait in SetUp; once it passes, qWaitFor returns false and
// the setup assertion fails.
constexpr int kGenerousMs = 60000;

// The fixture starts the whole program on a SweepingDevice and waits until three sweeps have
// reached the display trace and a frame is drawn. It then waits for the view to settle and keeps a
// copy of the shown trace's settings, so each test formats its expected labels from the same
// values that were drawn.
class OverlayPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display the tests are skipped rather than failed.
    if (!HaveDisplay()) GTEST_SKIP() << "no X server (run under xvfb-run)";
    // Points the program's message log into the scratch home; TearDown unsets it so later tests
    // don't inherit it.
    qputenv("QM_MESSAGE_LOG", (ScratchHome() + "/overlay-picture.log").toUtf8());
    app = std::make_unique<CQM40AppApp>(std::make_unique<SweepingDevice>());
    ASSERT_TRUE(app->InitInstance({}));
    view = QMView::FromPane(app->MainFrame()->View());
    ASSERT_NE(view, nullptr);
    CQM40AppDoc& doc = *app->Document();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // The sweep number is read inside the trace set's Read, like every other reader of the
          // display trace.
          return doc.traces->Read([&](const TraceSet&) {
            return doc.traces->display->sweepNumber >= 3 && view->FramesDrawn() > 0;
          });
        },
        kGenerousMs));
    // The tests place texts by the view's size before any picture is taken.
    ASSERT_TRUE(WaitForSettledView(*view));
    // Copied once here; every expected text below is formatted from this copy and not from later
    // sweeps.
    doc.traces->Read([&](const TraceSet&) { shown = doc.traces->display->settings->Snapshot(); });
  }
  void TearDown() override {
    // The program is destroyed first, while its log variable is still set, and only then is the
    // variable removed.
    app.reset();
    qunsetenv("QM_MESSAGE_LOG");
  }

  QImage Picture() { return FreshPicture(*view); }

  std::unique_ptr<CQM40AppApp> app;
  QMView* view = nullptr;
  SweepValues shown;
};

TEST_F(OverlayPictureTest, SettingsTextsArePixelExactInTheirPlaces) {
  const QImage picture = Picture();
  ASSERT_FALSE(picture.isNull());
  const ViewLayout l = view->Layout();
  // L, R and C are the graph's left edge, right edge and middle. T lies graphHeight above B.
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
  // Height of the grid label for the second division under the reference: 8/10 of the graph height
  // above B, less 7. With graphHeight 400 that is B + 313; with RefLevel -20 and 10 dB/div the
  // label's value is -40.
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
  // Highlight and title are set before the picture is taken, so the frame drawn for it shows both.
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
  // The regular font in the same place must fail, so the bold match above is not just because the
  // two renderings are alike.
  EXPECT_NE(CompareText(picture, GlFont::Rasterize(20, false), center, LabelAlign::Centre, C, B - 19, text),
            "");
  // Title drawn in the 25-pixel font, centred on the client width, 20 pixels below the client
  // height.
  EXPECT_EQ(CompareText(picture, GlFont::Rasterize(25, false), "Bench A", LabelAlign::Centre,
                        view->ClientWidth() / 2, view->ClientHeight() - 20, text),
            "");
}

// Empty when the part of the text that falls inside the picture, and nothing else of its colour, is
// drawn there: CompareText for a text wider than the picture.
std::string CompareVisibleText(const QImage& picture, const GlFont& font, const std::string& text, int align,
                               int x, int y, ColorRef color) {
  // Every pixel of the text at its aligned place, including those left or right of the picture.
  const auto all = TextPixels(font, text, AlignedX(font, text, align, x), y);
  std::set<std::pair<int, int>> expected;
  for (const auto& p : all) {
    if (p.first >= 0 && p.first < picture.width() && p.second >= 0 && p.second < picture.height()) {
      expected.insert(p);
    }
  }
  if (expected.empty()) return "nothing of the text inside the picture";
  // Row range of the expected pixels; only those rows are compared below.
  int y0 = expected.begin()->second, y1 = y0;
  for (const auto& p : expected) {
    y0 = std::min(y0, p.second);
    y1 = std::max(y1, p.second);
  }
  int missing = 0, extra = 0;
  // Whole rows are scanned across the picture's width. An expected pixel not in the colour counts
  // as missing, and any other pixel in the colour counts as extra, so other text of that colour in
  // those rows also fails.
  for (int py = y0; py <= y1; ++py) {
    for (int px = 0; px < picture.width(); ++px) {
      const bool want = expected.count({px, py}) > 0;
      const bool have = PixelAt(picture, px, py) == color;
      if (want != have) (want ? missing : extra) += 1;
    }
  }
  // An empty string means a pixel-exact match.
  if (missing == 0 && extra == 0) return {};
  std::ostringstream out;
  out << missing << " of " << expected.size() << " pixels missing, " << extra << " extra";
  return out.str();
}

// Titles entered through View > Title > Set Title, from short to far wider than the view: each is drawn
// centred, and what fits of it is on the screen (a text starting left of the view is not dropped whole).
TEST_F(OverlayPictureTest, EveryTitleShowsWhatFitsOfItCentred) {
  const GlFont titleFont = GlFont::Rasterize(25, false);
  const int width = view->ClientWidth();
  // fitting becomes the longest run of 'W' whose width still fits the view. With 20-pixel W's and
  // a 1000-pixel view it ends at 50.
  int fitting = 1;
  while (titleFont.TextWidth(std::string(fitting + 1, 'W')) <= width) ++fitting;
  // It must stay under 99 so that the one-wider case differs from the 99-character ones.
  ASSERT_LT(fitting, 99) << "the view is wider than the longest title";
  const struct {
    const char* what;
    std::string entered;
    std::string shown;
  } cases[] = {
      {"short", "Bench A", "Bench A"},
      {"just fitting", std::string(fitting, 'W'), std::string(fitting, 'W')},
      {"one character wider than the view", std::string(fitting + 1, 'W'), std::string(fitting + 1, 'W')},
      {"99 characters", std::string(99, 'W'), std::string(99, 'W')},
      {"120 characters, cut to 99", std::string(120, 'W'), std::string(99, 'W')},
  };
  const ColorRef text = app->Document()->colors[ColorSlot::Text];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString entered = QString::fromStdString(c.entered);
    // The handler is registered before the command below opens the dialog. It replaces the field's
    // text by typing, then clicks the button named "1".
    WhenShown<TitleDlg>([entered](TitleDlg& dialog) {
      auto& field = Child<QLineEdit>(dialog, "1009");
      field.selectAll();
      QTest::keyClicks(&field, entered);
      Click(dialog, "1");
    });
    app->MainFrame()->CommandAction(CommandId::SetTitle)->trigger();
    // Only the part before the first NUL counts, since the stored title may carry NULs after the
    // text.
    ASSERT_EQ(view->Title().substr(0, view->Title().find('\0')), c.shown);
    const QImage picture = Picture();
    ASSERT_FALSE(picture.isNull());
    ASSERT_EQ(view->Layout().topMargin, 65);  // the title's room
    // CompareVisibleText is used because the wider titles run past both edges of the view.
    EXPECT_EQ(CompareVisibleText(picture, titleFont, c.shown, LabelAlign::Centre, view->ClientWidth() / 2,
                                 view->ClientHeight() - 20, text),
              "");
  }
}

}  // namespace
