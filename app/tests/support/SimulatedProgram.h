#pragma once
// The whole program on a simulated analyzer (the first model unless told otherwise) with a scene: the
// environment it reads (saved in SetUp and put back in TearDown), the program started, and the wait for its
// device. Needs a display.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>
#include <memory>
#include <tuple>

#include "UiTestSupport.h"
#include "ViewPicture.h"
#include "model/document/CQM40AppDoc.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/frame/CMainFrame.h"
#include "ui/view/QMView.h"

class SimulatedProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X server (run under xvfb-run)";
    saved_ = {qgetenv("QM_SIMULATOR"), qgetenv("QM_SIM_SCENE"), qgetenv("QM_MESSAGE_LOG")};
  }
  void TearDown() override {
    app.reset();
    if (!HaveDisplay()) return;
    auto restore = [](const char* name, const QByteArray& value) {
      if (value.isNull()) {
        qunsetenv(name);
      } else {
        qputenv(name, value);
      }
    };
    restore("QM_SIMULATOR", std::get<0>(saved_));
    restore("QM_SIM_SCENE", std::get<1>(saved_));
    restore("QM_MESSAGE_LOG", std::get<2>(saved_));
  }

  // Writes the scene file and points the program at it; message boxes go to `log` and close themselves.
  // The simulator itself is chosen apart (UseSimulator), so a test can start the program without one.
  void UseScene(const QString& path, const char* scene, const QString& log) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(scene);
    file.close();
    qputenv("QM_SIM_SCENE", path.toUtf8());
    qputenv("QM_MESSAGE_LOG", log.toUtf8());
  }
  // The simulated model: "qm40" or "qm90".
  static void UseSimulator(const char* model = "qm40") { qputenv("QM_SIMULATOR", model); }

  void StartProgram() {
    app = std::make_unique<CQM40AppApp>();
    ASSERT_TRUE(app->InitInstance({}));
    view = QMView::FromPane(app->MainFrame()->View());
    ASSERT_NE(view, nullptr);
  }
  CQM40AppDoc& Doc() { return *app->Document(); }
  // Waits until the device is open or the program gave up on it (Idle); true when it is open.
  bool WaitForDevice(int ms) {
    CQM40AppDoc& doc = Doc();
    const bool settled = QTest::qWaitFor(
        [&] { return doc.session.isOpen.load() || doc.analysisMode == AnalysisMode::Idle; }, ms);
    EXPECT_TRUE(settled) << "the device neither opened nor was given up";
    return doc.session.isOpen;
  }

  std::unique_ptr<CQM40AppApp> app;
  QMView* view = nullptr;

 private:
  std::tuple<QByteArray, QByteArray, QByteArray> saved_;
};
