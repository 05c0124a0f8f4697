// The view's commands, keys and mouse in the real program, fed by a fake sweeping device: a click
// places marker 1 and its dot is drawn at the clicked bin, Left steps it, the status bar reads the
// cursor, the 3D camera turns and zooms, and every command sits under its menu with its check mark.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <memory>

#include "HistoryTestSupport.h"
#include "SweepingDevice.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/CommandIds.h"
#include "model/units/NumberFormat.h"
#include "model/view/SpectrogramCamera.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/frame/CMainFrame.h"
#include "ui/panel/CControl.h"
#include "ui/widgets/CDKVButton.h"
#include "ui/widgets/CDKVRadioButton.h"
#include "ui/widgets/DialogLook.h"

namespace {

constexpr int kGenerousMs = 60000;
constexpr ColorRef kMarkerColor = MakeColorRef(0, 200, 90);  // used by nothing else in the picture

Rgb Ramp(int row) {
  return {row, 255 - row, 128};
}

class ViewCommandsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X server (run under xvfb-run)";
    qputenv("QM_MESSAGE_LOG", (ScratchHome() + "/view-commands.log").toUtf8());
    folder = std::make_unique<WorkingFolder>(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                             true);
    ASSERT_TRUE(folder->ok());
    ASSERT_TRUE(WriteColorMap(folder->File("bmpSpectrum.bmp"), Ramp));
    ASSERT_TRUE(WriteColorMap(folder->File("cbSpectrum.bmp"), Ramp));
    auto owned = std::make_unique<SweepingDevice>();
    owned->traceLength = TraceLength();
    device = owned.get();
    app = std::make_unique<CQM40AppApp>(std::move(owned));
    ASSERT_TRUE(app->InitInstance({}));
    view = QMView::FromPane(Frame().View());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
  }
  void TearDown() override {
    app.reset();
    folder.reset();
    qunsetenv("QM_MESSAGE_LOG");
  }

  virtual int TraceLength() const { return 1001; }
  CMainFrame& Frame() { return *app->MainFrame(); }
  CQM40AppDoc& Doc() { return *app->Document(); }
  int DisplaySweep() {
    return Doc().traces->Read([&](const TraceSet&) { return Doc().traces->display->sweepNumber; });
  }
  bool WaitForSweeps(int n) {
    const int sweep = DisplaySweep();
    const long frames = view->FramesDrawn();
    return QTest::qWaitFor([&] { return DisplaySweep() >= sweep + n && view->FramesDrawn() >= frames + n; },
                           kGenerousMs);
  }
  // The display trace stays as it is: the device's next fetch waits until the acquisition ends.
  bool Halt() {
    device->blockFetch = true;
    return QTest::qWaitFor([&] { return device->fetchWaiting.load(); }, kGenerousMs);
  }
  // Mouse positions are given in device pixels, as the view lays itself out.
  QPoint At(int x, int y) const {
    const qreal ratio = view->devicePixelRatio();
    return {static_cast<int>(std::lround(x / ratio)), static_cast<int>(std::lround(y / ratio))};
  }
  void Wheel(int delta) {
    const QPointF pos(view->width() / 2.0, 10);
    QWheelEvent event(pos, view->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &event);
  }
  // Pixels of the band above the graticule that differ between two pictures.
  int BandChanges(const QImage& a, const QImage& b) const {
    int changed = 0;
    const int top = view->Layout().topMargin - 10;
    for (int y = 0; y < top; ++y) {
      for (int x = 0; x < a.width(); ++x) changed += a.pixel(x, y) != b.pixel(x, y);
    }
    return changed;
  }
  QMenu* Submenu(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions()) {
      if (action->menu() && action->text() == title) return action->menu();
    }
    return nullptr;
  }

  std::unique_ptr<WorkingFolder> folder;
  SweepingDevice* device = nullptr;
  std::unique_ptr<CQM40AppApp> app;
  QMView* view = nullptr;
};

TEST_F(ViewCommandsProgramTest, AClickPlacesMarker1AtTheBinAndLeftStepsItOneBin) {
  ASSERT_TRUE(WaitForSweeps(3));
  ASSERT_TRUE(Halt());
  Doc().colors.colors[static_cast<int>(ColorSlot::Markers)] = kMarkerColor;
  view->colorHandoff.Publish(Doc().colors.colors);
  ASSERT_FALSE(FreshPicture(*view).isNull());
  uint32_t length = 0;
  {
    Doc().traces->Read([&](const TraceSet&) { length = Doc().traces->display->length; });
  }
  ASSERT_EQ(length, 1001u);
  const ViewLayout l = view->Layout();
  ASSERT_TRUE(l.HasGraph());

  // The first column whose bin is 300: the marker's dot is drawn on that bin's column.
  const int bin = 300;
  const int dx = static_cast<int>(std::ceil(bin * static_cast<double>(l.graphWidth) / (length - 1)));
  const QPoint click = At(l.leftMargin + dx, l.topMargin + l.graphHeight / 2);
  QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, click);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const Marker m = Doc().markers.Snapshot()[0];
        return m.on && m.bin == bin;
      },
      kGenerousMs));
  const QImage picture = FreshPicture(*view);
  const double binX = l.leftMargin + bin * static_cast<double>(l.graphWidth) / (length - 1);
  int x0 = picture.width(), x1 = -1, found = 0;
  for (int y = l.topMargin; y <= l.topMargin + l.graphHeight; ++y) {
    for (int x = static_cast<int>(binX) - 12; x <= static_cast<int>(binX) + 12; ++x) {
      if (!Near(PixelAt(picture, x, y), FromColorRef(kMarkerColor), 1)) continue;
      ++found;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
    }
  }
  EXPECT_GE(found, 30);
  EXPECT_NEAR((x0 + x1 + 1) / 2.0, binX, 2.0);

  // Left, with the keyboard in the view.
  Frame().activateWindow();
  Frame().View()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == view; }, kGenerousMs));
  QTest::keyClick(view, Qt::Key_Left);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        view->Invalidate();
        return Doc().markers.Snapshot()[0].bin == bin - 1;
      },
      kGenerousMs));
}

TEST_F(ViewCommandsProgramTest, AMouseMoveReadsTheCursorInTheStatusBarAndOutsideClearsIt) {
  ASSERT_TRUE(WaitForSweeps(2));
  const ViewLayout l = view->Layout();
  ASSERT_TRUE(l.HasGraph());
  const SweepValues s = Doc().settings->Snapshot();
  // The top-left corner of the graticule: the start frequency at the reference level.
  const QString expected = QString::fromStdString("Cursor At " + FormatFrequencyPrecise(s.Start) + " , " +
                                                  FormatWithUnit(s.AmpUnits, s.RefLevel));
  QTest::mouseMove(view, At(l.leftMargin, l.topMargin));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Frame().MessageText() == expected; }, kGenerousMs))
      << Frame().MessageText().toStdString() << " for " << expected.toStdString();
  QTest::mouseMove(view, At(l.leftMargin - 1, l.topMargin));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Frame().MessageText().isEmpty(); }, kGenerousMs))
      << Frame().MessageText().toStdString();
}

TEST_F(ViewCommandsProgramTest, In3DADragTurnsTheCameraToItsLimitAndTheWheelZoomsIn2DNeither) {
  Frame().CommandAction(CommandId::Spectrogram3D)->trigger();
  ASSERT_EQ(view->spectrogramMode, SpectrogramMode::ThreeD);
  ASSERT_TRUE(WaitForSweeps(20));
  ASSERT_TRUE(Halt());
  const QImage before = FreshPicture(*view);
  ASSERT_FALSE(before.isNull());

  // A press above the graticule starts a drag; 30 pixels right turn the camera by -0.3.
  const int y = view->Layout().topMargin / 2;
  const int x = view->ClientWidth() / 2;
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, At(x, y));
  QTest::mouseMove(view, At(x + 30, y));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->camera.azimuth.load() < kInitialCameraAzimuth - 0.29f; },
                              kGenerousMs));
  EXPECT_NEAR(view->camera.azimuth, kInitialCameraAzimuth - 0.3f, 1e-4);
  const QImage turned = FreshPicture(*view);
  EXPECT_GT(BandChanges(before, turned), 500);
  // Far on: the azimuth stops at its limit.
  QTest::mouseMove(view, At(x + 300, y));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->camera.azimuth.load() == kMinCameraAzimuth; }, kGenerousMs));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, At(x + 300, y));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->cameraDrag.active; }, kGenerousMs));

  const QImage near = FreshPicture(*view);
  Wheel(-120);
  Wheel(-120);
  EXPECT_NEAR(view->camera.distance, 1.2f, 1e-5);
  EXPECT_GT(BandChanges(near, FreshPicture(*view)), 500);

  // In 2D neither the wheel nor a press above the graticule touches the camera.
  Frame().CommandAction(CommandId::Spectrogram2D)->trigger();
  Wheel(-120);
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, At(x, y));
  QTest::mouseMove(view, At(x + 50, y));
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, At(x + 50, y));
  QTest::qWait(50);
  EXPECT_NEAR(view->camera.distance, 1.2f, 1e-5);
  EXPECT_EQ(view->camera.azimuth, kMinCameraAzimuth);
  EXPECT_FALSE(view->cameraDrag.active);
}

TEST_F(ViewCommandsProgramTest, EveryCommandHasItsCaptionUnderItsMenuAndItsCheckMarkFollowsTheState) {
  struct Entry {
    int id;
    const char* menu;
    const char* submenu;  // nullptr: straight in the menu
    const char* caption;
  };
  const Entry entries[] = {
      {CommandId::PersistenceOn, "Trace", "Persistence", "On"},
      {CommandId::PersistenceClear, "Trace", "Persistence", "Clear"},
      {CommandId::SpectrogramOff, "Trace", "Spectrogram", "Off"},
      {CommandId::Spectrogram2D, "Trace", "Spectrogram", "2D"},
      {CommandId::Spectrogram3D, "Trace", "Spectrogram", "3D"},
      {CommandId::ColorBlind, "Preferences", "Spectrogram", "Color Blind"},
      {CommandId::DecayRate, "Preferences", "Persistence", "Decay Rate (%)"},
      {CommandId::TraceLineWidth, "Preferences", nullptr, "Trace Line Width"},
      {CommandId::SetTitle, "&View", "Title", "Set Title"},
      {CommandId::DisableTitle, "&View", "Title", "Disable Title"},
      {CommandId::DownconverterOffset, "Settings", nullptr, "Downconverter Offset"},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.caption);
    QMenu* menu = Frame().MenuNamed(e.menu);
    ASSERT_NE(menu, nullptr);
    if (e.submenu) menu = Submenu(menu, e.submenu);
    ASSERT_NE(menu, nullptr);
    QAction* found = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->objectName() == QString::number(e.id)) found = action;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->text(), e.caption);
  }

  // The check marks as the menus open.
  QMenu* persistence = Submenu(Frame().MenuNamed("Trace"), "Persistence");
  QMenu* spectrogram = Submenu(Frame().MenuNamed("Trace"), "Spectrogram");
  QMenu* preferences = Submenu(Frame().MenuNamed("Preferences"), "Spectrogram");
  auto checked = [&](QMenu* menu, int id) {
    emit menu->aboutToShow();
    return Frame().CommandAction(id)->isChecked();
  };
  EXPECT_FALSE(checked(persistence, CommandId::PersistenceOn));
  Frame().CommandAction(CommandId::PersistenceOn)->trigger();
  EXPECT_TRUE(view->persistenceOn);
  EXPECT_TRUE(checked(persistence, CommandId::PersistenceOn));
  view->persistenceOn = false;  // as the document does when it leaves RealTime
  EXPECT_FALSE(checked(persistence, CommandId::PersistenceOn));

  Frame().CommandAction(CommandId::Spectrogram2D)->trigger();
  EXPECT_TRUE(checked(spectrogram, CommandId::Spectrogram2D));
  EXPECT_FALSE(checked(spectrogram, CommandId::Spectrogram3D));
  Frame().CommandAction(CommandId::Spectrogram3D)->trigger();
  EXPECT_FALSE(checked(spectrogram, CommandId::Spectrogram2D));
  EXPECT_TRUE(checked(spectrogram, CommandId::Spectrogram3D));
  Frame().CommandAction(CommandId::SpectrogramOff)->trigger();
  EXPECT_EQ(view->spectrogramMode, SpectrogramMode::Off);
  EXPECT_FALSE(checked(spectrogram, CommandId::Spectrogram2D));
  EXPECT_FALSE(checked(spectrogram, CommandId::Spectrogram3D));
  EXPECT_FALSE(Frame().CommandAction(CommandId::SpectrogramOff)->isCheckable());

  Frame().CommandAction(CommandId::ColorBlind)->trigger();
  EXPECT_TRUE(view->colorBlind);
  EXPECT_TRUE(checked(preferences, CommandId::ColorBlind));
  Frame().CommandAction(CommandId::ColorBlind)->trigger();
  EXPECT_FALSE(checked(preferences, CommandId::ColorBlind));

  Frame().CommandAction(CommandId::DisableTitle)->trigger();
  EXPECT_FALSE(view->titleShown);
}

// The keys after a modal dialog: without a window manager nobody else gives the main window the
// keyboard back, so a key the user presses goes to whatever window has the focus now.
TEST_F(ViewCommandsProgramTest, AfterEveryModalDialogTheViewHasTheKeys) {
  ASSERT_TRUE(WaitForSweeps(3));
  CControl* panel = CControl::FromPane(Frame().Panel());
  ASSERT_NE(panel, nullptr);
  auto markerBin = [&] {
    view->Invalidate();
    const Marker m = Doc().markers.Snapshot()[0];
    return m.on && m.valid ? m.bin : -1;
  };
  QTest::mouseClick(panel->Button(1011), Qt::LeftButton);  // Peak Search
  ASSERT_TRUE(QTest::qWaitFor([&] { return markerBin() == device->toneBin; }, kGenerousMs));

  // Runs `open`; the modal dialog it shows is closed by `close` as soon as it is up.
  auto run = [&](const std::function<void()>& open, const std::function<void(QWidget*)>& close) {
    bool closed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (!dialog || !dialog->isVisible()) return;
      poll.stop();
      closed = true;
      close(dialog);
    });
    poll.start(20);
    open();
    return closed;
  };
  auto escape = [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
  auto button = [](const char* id) {
    return [id](QWidget* dialog) {
      QWidget* b = dialog->findChild<QWidget*>(id);
      ASSERT_NE(b, nullptr) << id;
      QTest::mouseClick(b, Qt::LeftButton);
    };
  };
  auto command = [&](int id) { return [this, id] { Frame().CommandAction(id)->trigger(); }; };
  // A key as the user presses it: to the window that has the keyboard, once one has it again.
  auto press = [&](int key, Qt::KeyboardModifiers modifiers) {
    if (!QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == view; }, 10000)) return false;
    QTest::keyClick(QGuiApplication::focusWindow(), static_cast<Qt::Key>(key), modifiers);
    return true;
  };

  struct Case {
    const char* what;
    std::function<void()> open;
    std::function<void(QWidget*)> close;
  };
  const Case cases[] = {
      {"the panel's value dialog, Cancel", [&] { QTest::mouseClick(panel->Button(1003), Qt::LeftButton); },
       button("2")},
      {"a view command's value dialog, Escape", command(CommandId::DecayRate), escape},
      {"the time-gate settings, OK", command(CommandId::TimeGateSettings), button("1")},
      {"the colour palette, Escape", command(CommandId::ColorsCustom), escape},
      {"the title, Cancel", command(CommandId::SetTitle), button("2")},
      {"a file dialog, Escape", command(CommandId::ExportTraceCSV), escape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = markerBin();
    ASSERT_GE(before, 0);
    ASSERT_TRUE(run(c.open, c.close)) << "no dialog came up";
    ASSERT_TRUE(press(Qt::Key_Right, Qt::NoModifier)) << "the view never got the keyboard back";
    EXPECT_TRUE(QTest::qWaitFor([&] { return markerBin() == before + 1; }, kGenerousMs));
  }

  // A preset key after a file dialog.
  Doc().settings->SetCenter(1.5e9);
  ASSERT_TRUE(Doc().SavePreset(2));
  Doc().settings->SetCenter(2.5e9);
  ASSERT_TRUE(run(command(CommandId::ImportLimitLine), escape));
  ASSERT_TRUE(press(Qt::Key_2, Qt::ControlModifier)) << "the view never got the keyboard back";
  EXPECT_EQ(Doc().settings->Snapshot().Center, 1.5e9);
}

// Left and Right step the marker whatever in the panel was clicked last, at full size and in a window
// small enough for the panel to scroll: keys the panel does not use go to the view, and the scroll area
// keeps its place. Keys a control uses itself still reach it.
TEST_F(ViewCommandsProgramTest, LeftAndRightStepTheMarkerWhateverInThePanelWasClicked) {
  QWindow* window = Frame().windowHandle();
  ASSERT_NE(window, nullptr);
  auto resize = [&](int width, int height) {
    Frame().setGeometry(0, 0, width, height);
    return QTest::qWaitFor([&] { return Frame().size() == QSize(width, height); }, kGenerousMs);
  };
  ASSERT_TRUE(resize(1600, 900));
  ASSERT_TRUE(WaitForSweeps(3));
  QWidget* pane = Frame().Panel();
  CControl* panel = CControl::FromPane(pane);
  ASSERT_NE(panel, nullptr);
  auto markerBin = [&] {
    view->Invalidate();
    const Marker m = Doc().markers.Snapshot()[0];
    return m.on && m.valid ? m.bin : -1;
  };
  // A click as the user makes it: the window manager gives the frame's window the keyboard (the view's
  // own window loses it), then the press lands on the control under the mouse.
  auto click = [&](const QWidget& target, QPoint at) {
    Frame().activateWindow();
    if (!QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window; }, kGenerousMs)) return false;
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, target.mapTo(&Frame(), at));
    return true;
  };
  auto clickCentre = [&](const QWidget& target) { return click(target, target.rect().center()); };
  // A key as the user presses it: to the window that has the keyboard.
  auto press = [&](Qt::Key key) { QTest::keyClick(QGuiApplication::focusWindow(), key); };
  auto steps = [&](const char* when) {
    SCOPED_TRACE(when);
    const int before = markerBin();
    ASSERT_GE(before, 1);
    press(Qt::Key_Left);
    EXPECT_TRUE(QTest::qWaitFor([&] { return markerBin() == before - 1; }, kGenerousMs)) << "Left was lost";
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    EXPECT_TRUE(QTest::qWaitFor([&] { return markerBin() == before + 1; }, kGenerousMs)) << "Right was lost";
  };

  // Single sweep, then Peak Search: the marker stands on the tone of a trace that stays.
  ASSERT_TRUE(clickCentre(Child(*pane, "1035.0")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Doc().countdown.load() == 0; }, kGenerousMs));
  ASSERT_TRUE(clickCentre(*panel->Button(1011)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return markerBin() == device->toneBin; }, kGenerousMs));
  steps("after Peak Search");

  // The panel's grey left of the groups, where no control is.
  const QPoint empty = FromDialogUnits(3, 100, 1, 1).topLeft();
  ASSERT_EQ(panel->childAt(empty), nullptr);
  ASSERT_TRUE(click(*panel, empty));
  EXPECT_TRUE(panel->isAncestorOf(Frame().focusWidget()) || Frame().focusWidget() == panel);
  steps("an empty part of the panel");
  ASSERT_TRUE(clickCentre(*panel->Button(1053)));  // IF Self-Cal, which leaves the keys where they are
  steps("IF Self-Cal");
  ASSERT_TRUE(clickCentre(Child(*pane, "1036.0")));  // a selector item, which keeps the focus
  steps("a selector item");

  // The keys the panel uses itself still reach it: Shift+Tab goes back from control to control, to an
  // item of the detector, and Space picks that item.
  auto& detector = Child<CDKVRadioButton>(*pane, "1028");
  auto focusedItem = [&] {
    for (int i = 0; i < detector.Count(); ++i) {
      if (QApplication::focusWidget() == detector.Item(i)) return i;
    }
    return -1;
  };
  for (int tab = 0; tab < 100 && focusedItem() < 0; ++tab)
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Backtab, Qt::ShiftModifier);
  const int item = focusedItem();
  ASSERT_GE(item, 0) << "Shift+Tab did not reach the detector";
  ASSERT_NE(detector.Selected(), item);
  press(Qt::Key_Space);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return Doc().settings->Snapshot().VideoDisplayMode == item; }, kGenerousMs));
  EXPECT_EQ(detector.Selected(), item);
  steps("a detector picked with Space");

  // A window small enough for the panel to scroll both ways: the scroll area keeps its place.
  ASSERT_TRUE(resize(900, 600));
  auto* area = qobject_cast<QScrollArea*>(pane);
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return area->verticalScrollBar()->isVisible(); }, kGenerousMs));
  // Scrolled down to IF Self-Cal and sideways to the middle, so that an arrow the scroll area took would
  // move it either way.
  area->ensureWidgetVisible(panel->Button(1053));
  ASSERT_GE(area->horizontalScrollBar()->maximum(), 2) << "the panel does not scroll sideways";
  area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum() / 2);
  const int across = area->horizontalScrollBar()->value();
  const int down = area->verticalScrollBar()->value();
  ASSERT_GT(down, 0);
  const QPoint shownEmpty = panel->mapFrom(area->viewport(), QPoint(0, area->viewport()->height() / 2));
  ASSERT_EQ(panel->childAt(shownEmpty), nullptr);
  ASSERT_TRUE(click(*panel, shownEmpty));
  steps("inside the scrolled panel");
  EXPECT_EQ(area->horizontalScrollBar()->value(), across);
  EXPECT_EQ(area->verticalScrollBar()->value(), down);
  ASSERT_TRUE(clickCentre(*panel->Button(1053)));
  steps("IF Self-Cal in the scrolled panel");
  EXPECT_EQ(area->horizontalScrollBar()->value(), across);
  EXPECT_EQ(area->verticalScrollBar()->value(), down);
}

// More points than the graticule has pixels: the right edge is still the last point.
class ViewCommandsLongTraceTest : public ViewCommandsProgramTest {
 protected:
  int TraceLength() const override { return 2048; }
};

TEST_F(ViewCommandsLongTraceTest, AClickOnTheRightEdgeSelectsTheLastBin) {
  ASSERT_TRUE(WaitForSweeps(3));
  ASSERT_TRUE(Halt());
  ASSERT_FALSE(FreshPicture(*view).isNull());
  const ViewLayout l = view->Layout();
  ASSERT_TRUE(l.HasGraph());
  ASSERT_LT(l.graphWidth, 2047);
  QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, At(l.leftMargin + l.graphWidth, l.topMargin + 10));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        view->Invalidate();
        const Marker m = Doc().markers.Snapshot()[0];
        return m.on && m.bin == 2047;
      },
      kGenerousMs))
      << "bin " << Doc().markers.Snapshot()[0].bin;
}

}  // namespace
