// The Qt tests run inside one QApplication: the widget tests off screen, the program tests on the X
// server that xvfb-run provides. Settings, per-user folders and message logs go to a scratch home,
// never to the user's own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <clocale>
#include <cstdlib>
#include <memory>

#include "UiTestSupport.h"

bool HaveDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY");
}

// One scratch home per run; the child processes of death tests inherit it through the environment.
namespace {
std::unique_ptr<QTemporaryDir> ownedHome;  // made by this process, removed when it ends
}

const QString& ScratchHome() {
  static const QString path = [] {
    QString inherited = qEnvironmentVariable("QM_UI_TEST_HOME");
    if (!inherited.isEmpty()) return inherited;
    ownedHome = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/qm40-ui-XXXXXX");
    qputenv("QM_UI_TEST_HOME", ownedHome->path().toUtf8());
    return ownedHome->path();
  }();
  return path;
}

void Click(const QObject& parent, const QString& id) {
  QTest::mouseClick(&Child(parent, id), Qt::LeftButton);
}

QWidget& FocusOf(QWidget& window) {
  if (!QTest::qWaitFor([&] { return window.isActiveWindow() && window.focusWidget(); }, kDialogWaitMs))
    throw MissingChild("no focus widget in " + window.objectName().toStdString() + " (" +
                       window.metaObject()->className() +
                       (window.isActiveWindow() ? ")" : ", never active)"));
  return *window.focusWidget();
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qputenv("XDG_CONFIG_HOME", (ScratchHome() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (ScratchHome() + "/data").toUtf8());
  qputenv("XDG_RUNTIME_DIR", ScratchHome().toUtf8());
  qputenv("HOME", ScratchHome().toUtf8());
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  // Without an X server the widget tests still run off screen; the program tests skip.
  if (!HaveDisplay()) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_XCB_GL_INTEGRATION", "xcb_glx");
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  const int result = RUN_ALL_TESTS();
  ownedHome.reset();
  return result;
}
