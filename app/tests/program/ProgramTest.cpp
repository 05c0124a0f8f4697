// QM40 itself, started as the user starts it, on the X server of the test run.

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QTest>

#include "UiTestSupport.h"
#include "model/document/CQM40AppDoc.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/app/QmApiDevice.h"
#include "ui/frame/CMainFrame.h"

namespace {

constexpr int kGenerousMs = 60000;

QString ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// Names of the top-level windows on the display.
QString WindowNames() {
  QProcess xwininfo;
  xwininfo.start("xwininfo", {"-root", "-tree"});
  if (!xwininfo.waitForFinished(kGenerousMs)) return {};
  return QString::fromUtf8(xwininfo.readAllStandardOutput());
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X server (run under xvfb-run)";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    log = ScratchHome() + "/" + info->name() + ".log";
    QFile::remove(log);
  }

  // Starts QM40 from its own folder, with the message log and the given simulator set-up.
  void Start(const QString& simulator, const QStringList& arguments = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QM_MESSAGE_LOG", log);
    env.insert("QT_QPA_PLATFORM", "xcb");
    if (simulator.isEmpty()) {
      env.remove("QM_SIMULATOR");
    } else {
      env.insert("QM_SIMULATOR", simulator);
    }
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QFileInfo(QM40_EXECUTABLE).absolutePath());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QM40_EXECUTABLE, arguments);
    ASSERT_TRUE(program.waitForStarted(kGenerousMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return WindowNames().contains("\"Kelvory Real-Time Spectrum Analyzer\""); }, kGenerousMs))
        << "the main window did not appear";
  }

  // Closes QM40 as the desktop does at log-out, and expects a clean end.
  void CloseCleanly() {
    ASSERT_EQ(program.state(), QProcess::Running) << "QM40 ended by itself";
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(kGenerousMs));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
  }

  void TearDown() override {
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished(kGenerousMs);
    }
  }

  QString log;
  QProcess program;
};

TEST_F(ProgramTest, WithoutADeviceItSaysSoAndStaysUpInIdle) {
  Start("", {"ignored-file.q4p"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ReadFile(log).isEmpty(); }, kGenerousMs));
  EXPECT_EQ(ReadFile(log), "Warning: Unable to find/open Sorvant device\n");
  CloseCleanly();
}

TEST_F(ProgramTest, OnTheSimulatedAnalyzerItStartsAndClosesCleanly) {
  Start("qm40");
  CloseCleanly();
}

// The program's start-up on the real library and the simulated analyzer, watched from inside.
TEST(ProgramOnSimulator, FindsTheSimulatedAnalyzer) {
  qputenv("QM_SIMULATOR", "qm40");
  qputenv("QM_SIM_PACE", "0");
  int probe = -1;
  if (qmOpenDevice(&probe) != qmNoError) {
    qunsetenv("QM_SIMULATOR");
    GTEST_SKIP() << "the library does not open the simulated analyzer yet";
  }
  qmCloseDevice(probe);
  {
    CQM40AppApp app;
    ASSERT_TRUE(app.InitInstance({"QM40"}));
    app.MainFrame()->setGeometry(0, 0, 1600, 900);
    CQM40AppDoc* doc = app.Document();
    // The session is open before the document copies the device's type into the settings.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return doc->session.isOpen.load() && doc->settings->Snapshot().deviceType != kNoDeviceType; },
        kGenerousMs));
    EXPECT_EQ(doc->session.deviceType, qmDeviceQM40);
    EXPECT_TRUE(doc->session.voltageOk);
    EXPECT_EQ(doc->settings->deviceType, qmDeviceQM40);
    app.MainFrame()->close();
    EXPECT_FALSE(doc->session.isOpen);
  }
  qunsetenv("QM_SIMULATOR");
}

}  // namespace
