#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScrollBar>
#include <QSettings>
#include <QSpontaneKeyEvent>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "FakeDeviceApi.h"
#include "UiTestSupport.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/MenuLayout.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/app/QtDocumentUi.h"
#include "ui/dialogs/WaitDlg.h"
#include "ui/frame/CMainFrame.h"
#include "ui/frame/CViewExSplitWnd.h"
#include "ui/view/QMView.h"
#include "ui/widgets/CDKVButton.h"
#include "ui/widgets/DialogLook.h"

namespace {

// The part of `widget` that its ancestors up to `pane` leave on show, in the pane's coordinates.
QRect ShownPart(const QWidget& widget, const QWidget& pane) {
  QRect shown(widget.mapTo(&pane, QPoint(0, 0)), widget.size());
  for (const QWidget* a = widget.parentWidget(); a && a != &pane; a = a->parentWidget())
    shown &= QRect(a->mapTo(&pane, QPoint(0, 0)), a->size());
  return shown & pane.rect();
}

class MainFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationIdentity();
    QSettings().clear();
  }

  // A started program on a recording device interface, its frame at a known place and size (there is
  // no window manager to maximise it).
  std::unique_ptr<CQM40AppApp> Start(FakeDeviceApi** fake = nullptr, QStringList arguments = {"QM40"}) {
    auto api = std::make_unique<FakeDeviceApi>();
    // No sweeps: a fetch that answered at once would keep the loop busy for nothing.
    api->status["FetchTrace"] = qmDeviceNotConfiguredErr;
    if (fake) *fake = api.get();
    auto app = std::make_unique<CQM40AppApp>(std::move(api));
    EXPECT_TRUE(app->InitInstance(arguments));
    app->MainFrame()->setGeometry(0, 0, 1600, 900);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(app->MainFrame()));
    return app;
  }
};

TEST_F(MainFrameTest, FrameHasItsTitleMenusToolbarAndStatusBar) {
  auto app = Start();
  CMainFrame* frame = app->MainFrame();
  EXPECT_EQ(frame->windowTitle(), "Kelvory Real-Time Spectrum Analyzer");
  QStringList menus;
  for (QAction* a : frame->menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, QStringList({"&File", "&Edit", "&View", "Preferences", "Presets", "Settings",
                                "Spectrum Analysis", "Trace", "Utilities", "&Help"}));
  QStringList buttons;
  for (QAction* a : frame->SessionToolBar()->actions()) buttons << (a->isSeparator() ? "|" : a->objectName());
  EXPECT_EQ(buttons, QStringList({"32845", "32846", "|", "32844", "32847", "32848", "32852", "32849", "32850",
                                  "|", "32851"}));
  EXPECT_EQ(frame->MessageText(), "Ready");
  EXPECT_TRUE(frame->statusBar()->isVisible());
  EXPECT_EQ(frame->CommandAction(32808)->shortcut(), QKeySequence("Ctrl+1"));
  EXPECT_EQ(frame->CommandAction(32824)->shortcut(), QKeySequence("Ctrl+8"));
  EXPECT_EQ(frame->CommandAction(CommandId::MarkerLeft)->shortcut(), QKeySequence(Qt::Key_Left));
}

TEST_F(MainFrameTest, MenuAndToolbarTextsComeFromTheCommandTable) {
  auto app = Start();
  CMainFrame* frame = app->MainFrame();
  QStringList file;
  for (QAction* a : frame->MenuNamed("&File")->actions()) file << (a->isSeparator() ? "|" : a->text());
  EXPECT_EQ(file, QStringList({"&New", "Recall...", "Save...", "|", "Connect Device", "Disconnect Device",
                               "|", "Export", "Import", "|", "Save as .bmp", "&Print...", "Print Pre&view",
                               "P&rint Setup...", "|", "Recent File", "|", "E&xit"}));
  QStringList edit;
  for (QAction* a : frame->MenuNamed("&Edit")->actions()) edit << a->text();
  EXPECT_EQ(edit, QStringList({"&Undo", "Cu&t", "&Copy", "&Paste"}));
  EXPECT_EQ(
      frame->CommandAction(CommandId::EditCut)->shortcuts(),
      QList<QKeySequence>({QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)}));
  EXPECT_EQ(frame->CommandAction(CommandId::FilePrint)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
  EXPECT_EQ(frame->CommandAction(CommandId::LookVS2005)->text(), "Visual Studio.NET 200&5");
  QAction* play = frame->CommandAction(CommandId::PlaybackPlay);
  EXPECT_EQ(play->text(), "Play/Continue");
  EXPECT_EQ(play->toolTip(), "Play/Continue");
}

TEST_F(MainFrameTest, PanelColumnStaysAt480Pixels) {
  auto app = Start();
  CMainFrame* frame = app->MainFrame();
  CViewExSplitWnd* splitter = frame->Splitter();
  EXPECT_EQ(splitter->PanelWidth(), 480);
  const int view = splitter->ViewWidth();
  frame->setGeometry(0, 0, 1900, 900);
  QTest::qWait(0);
  EXPECT_EQ(splitter->PanelWidth(), 480);
  EXPECT_EQ(splitter->ViewWidth(), view + 300);
  // A panel made wider by hand goes back to 480 at the next size change.
  splitter->SetColumns(splitter->ViewWidth() - 100, 580);
  frame->setGeometry(0, 0, 1800, 900);
  QTest::qWait(0);
  EXPECT_EQ(splitter->PanelWidth(), 480);
  EXPECT_EQ(splitter->ViewWidth(), splitter->width() - splitter->handleWidth() - 480);
}

TEST_F(MainFrameTest, ApplicationLookDefaultsTo214AndIsKept) {
  {
    auto app = Start();
    EXPECT_EQ(app->MainFrame()->ApplicationLook(), 214);
    EXPECT_TRUE(app->MainFrame()->CommandAction(214)->isChecked());
    app->MainFrame()->CommandAction(216)->trigger();
    EXPECT_EQ(app->MainFrame()->ApplicationLook(), 216);
    EXPECT_TRUE(app->MainFrame()->CommandAction(216)->isChecked());
    EXPECT_FALSE(app->MainFrame()->CommandAction(214)->isChecked());
  }
  auto again = Start();
  EXPECT_EQ(again->MainFrame()->ApplicationLook(), 216);
  again->MainFrame()->OnApplicationLook(214);
}

// The panel's form (515 dialog units high) is taller than a small window leaves it: the wheel over the
// panel scrolls it until its lowest controls show whole and take real clicks. A full-size window shows
// the whole form, without scroll bars, where it always was, and shows it so again after the scrolling.
TEST_F(MainFrameTest, PanelScrollsInASmallWindowAndStaysPutInAFullOne) {
  FakeDeviceApi* api = nullptr;
  auto app = Start(&api);
  CMainFrame* frame = app->MainFrame();
  CQM40AppDoc* doc = app->Document();
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc->session.isOpen.load(); }, 30000));
  QWidget* pane = frame->Panel();
  ASSERT_NE(pane, nullptr);
  QWindow* window = frame->windowHandle();
  ASSERT_NE(window, nullptr);
  auto resize = [&](int width, int height) {
    frame->setGeometry(0, 0, width, height);
    return QTest::qWaitFor([&] {
      return frame->size() == QSize(width, height) && frame->Splitter()->geometry().bottom() < height &&
             pane->height() == frame->Splitter()->height();
    });
  };

  struct Placed {
    const char* id;
    int x, y, w, h;  // dialog units
  };
  constexpr Placed kPlaced[] = {
      {"1001", 13, 24, 30, 20},  {"1030", 294, 15, 17, 14},   {"1028", 172, 282, 70, 80},
      {"1047", 7, 351, 152, 66}, {"1045", 13, 366, 70, 20},   {"1059", 13, 386, 70, 20},
      {"1053", 83, 386, 70, 20}, {"1042", 172, 383, 140, 20},
  };
  // A scroll bar of the pane shows (or hides) once the pane has seen its new size.
  auto barShown = [&](Qt::Orientation orientation) {
    const auto bars = pane->findChildren<QScrollBar*>();
    return std::ranges::any_of(
        bars, [&](const QScrollBar* bar) { return bar->orientation() == orientation && bar->isVisible(); });
  };
  auto expectWholeFormInPlace = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_EQ(pane->width(), CViewExSplitWnd::kPanelWidth);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !barShown(Qt::Vertical) && !barShown(Qt::Horizontal); }))
        << "a scroll bar shows";
    for (const Placed& p : kPlaced) {
      const QWidget& control = Child(*pane, p.id);
      const QRect designed = FromDialogUnits(p.x, p.y, p.w, p.h);
      EXPECT_EQ(QRect(control.mapTo(pane, QPoint(0, 0)), control.size()), designed) << p.id;
      EXPECT_EQ(ShownPart(control, *pane), designed) << p.id;
    }
  };
  ASSERT_TRUE(resize(1920, 1080));
  expectWholeFormInPlace("full size at the start");

  ASSERT_TRUE(resize(900, 600));
  ASSERT_TRUE(QTest::qWaitFor([&] { return barShown(Qt::Vertical); })) << "no scroll bar";
  const QWidget& acquisition = Child(*pane, "1047");
  auto& spurReject = Child<CDKVButton>(*pane, "1044");
  auto& preset = Child<CDKVButton>(*pane, "1042");
  // Whole from top to bottom, and its middle (where a click lands) in view.
  auto reached = [&](const QWidget& control) {
    const QRect shown = ShownPart(control, *pane);
    const QRect whole(control.mapTo(pane, QPoint(0, 0)), control.size());
    return shown.top() == whole.top() && shown.bottom() == whole.bottom() && shown.contains(whole.center());
  };
  EXPECT_FALSE(reached(preset)) << "the window is not small enough to need scrolling";
  const QPointF overPanel = pane->mapTo(frame, QPointF(pane->rect().center()));
  for (int notch = 0; notch < 20 && !(reached(acquisition) && reached(preset)); ++notch) {
    QWheelEvent wheel(overPanel, frame->mapToGlobal(overPanel), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // As from the window system: only such a wheel event goes up from the control under the mouse.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(window, &wheel);
  }
  ASSERT_TRUE(reached(acquisition) && reached(preset)) << "the wheel did not bring the lowest controls up";
  // The scrolled form keeps the panel's grey in its margin.
  const QPoint margin(3, preset.mapTo(pane, preset.rect().center()).y());
  EXPECT_EQ(pane->grab().toImage().pixelColor(margin), PanelBackground());

  // The panel has the keys when a control is clicked; the command gives them back to the view.
  const QWindow* view = QMView::FromPane(frame->View());
  ASSERT_NE(view, nullptr);
  auto clickWithKeysInPanel = [&](const QWidget& control) {
    frame->activateWindow();
    pane->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window; }, 10000));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, control.mapTo(frame, control.rect().center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == view; }, 10000))
        << control.objectName().toStdString() << " left the keys in the panel";
  };
  const bool spurRejectBefore = doc->settings->Snapshot().SpurReject;
  clickWithKeysInPanel(spurReject);
  EXPECT_NE(doc->settings->Snapshot().SpurReject, spurRejectBefore);
  EXPECT_EQ(spurReject.Lit(), !spurRejectBefore);
  clickWithKeysInPanel(preset);
  EXPECT_EQ(api->Count("Preset"), 1);

  ASSERT_TRUE(resize(1920, 1080));
  expectWholeFormInPlace("full size after scrolling");
}

// Other test programs share the X server and may hold its input focus, so this looks at the frame's
// own focus widget and runs the commands rather than typing the keys.
TEST_F(MainFrameTest, F6MovesTheFocusBetweenViewAndPanel) {
  auto app = Start();
  CMainFrame* frame = app->MainFrame();
  QAction* next = frame->CommandAction(CommandId::NextPane);
  QAction* previous = frame->CommandAction(CommandId::PrevPane);
  EXPECT_EQ(next->shortcut(), QKeySequence(Qt::Key_F6));
  EXPECT_EQ(previous->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F6));
  frame->View()->setFocus();
  ASSERT_EQ(frame->focusWidget(), frame->View());
  next->trigger();
  EXPECT_EQ(frame->focusWidget(), frame->Panel());
  previous->trigger();
  EXPECT_EQ(frame->focusWidget(), frame->View());
  next->trigger();
  next->trigger();
  EXPECT_EQ(frame->focusWidget(), frame->View());
}

TEST_F(MainFrameTest, StartsAnAcquisitionThatOpensTheDeviceBehindTheWaitDialog) {
  FakeDeviceApi* api = nullptr;
  auto app = Start(&api, {"QM40", "recording.q4p"});  // the file name is ignored
  CQM40AppDoc* doc = app->Document();
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc->session.isOpen.load(); }, 30000));
  ASSERT_NE(app->DocumentUi()->Dialog(), nullptr);
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
  EXPECT_EQ(doc->settings->deviceType, qmDeviceQM40);
  EXPECT_EQ(api->Count("OpenDevice"), 1);
}

TEST_F(MainFrameTest, ClosingTheFrameStopsTheAcquisitionAndClosesTheDevice) {
  FakeDeviceApi* api = nullptr;
  auto app = Start(&api);
  CQM40AppDoc* doc = app->Document();
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc->session.isOpen.load(); }, 30000));
  app->MainFrame()->close();
  EXPECT_FALSE(doc->session.isOpen);
  EXPECT_FALSE(doc->AcquisitionRunning());
  EXPECT_EQ(api->Calls().back(), "CloseDevice(0)");
}

// An entry that no owner's table runs still shows, but choosing it does nothing. Only these are meant
// that way, and each stays greyed.
TEST_F(MainFrameTest, EveryMenuEntryAndToolbarButtonIsRunUnlessGreyedForGood) {
  using C = CommandId;
  struct Inert {
    int id;
    const char* why;
  };
  constexpr Inert kInert[] = {
      {C::FileNew, "the program keeps no documents of the framework's kind"},
      {C::RecentFile, "the program keeps no documents of the framework's kind"},
      {C::EditUndo, "nothing in the program can be undone"},
      {C::EditCut, "nothing in the program is cut, copied or pasted"},
      {C::EditCopy, "nothing in the program is cut, copied or pasted"},
      {C::EditPaste, "nothing in the program is cut, copied or pasted"},
      {C::WindowNuttall, "shows the window type, which follows the RBW type"},
      {C::WindowFlatTop, "shows the window type, which follows the RBW type"},
  };
  auto app = Start();
  CMainFrame* frame = app->MainFrame();
  frame->UpdateCommands();
  std::vector<int> placed;
  for (const MenuItem& item : MenuLayout()) {
    if (item.id != kMenuSeparator) placed.push_back(item.id);
  }
  for (QAction* a : frame->SessionToolBar()->actions()) {
    if (!a->isSeparator()) placed.push_back(a->objectName().toInt());
  }
  int inertPlaced = 0;
  for (const int id : placed) {
    const auto* inert = std::ranges::find(kInert, id, &Inert::id);
    const bool meantInert = inert != std::end(kInert);
    SCOPED_TRACE(std::to_string(id) + " " + frame->CommandAction(id)->text().toStdString() +
                 (meantInert ? std::string(" (inert: ") + inert->why + ")" : ""));
    EXPECT_EQ(frame->RunsCommand(id), !meantInert);
    if (meantInert) {
      EXPECT_FALSE(frame->CommandAction(id)->isEnabled());
      ++inertPlaced;
    }
  }
  // Each one listed is still placed, so the list cannot outlive its entries.
  EXPECT_EQ(inertPlaced, static_cast<int>(std::size(kInert)));
}

}  // namespace
