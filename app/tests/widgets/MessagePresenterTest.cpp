#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <thread>

#include "UiTestSupport.h"
#include "model/base/UserMessage.h"
#include "ui/app/QtMessagePresenter.h"

namespace {

QString ReadLog(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

class MessageLog : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = ScratchHome() + "/" + info->name() + ".log";
    QFile::remove(path);
    qputenv("QM_MESSAGE_LOG", path.toUtf8());
  }
  void TearDown() override {
    qunsetenv("QM_MESSAGE_LOG");
    SetMessagePresenter(nullptr);
  }
  QString path;
};

TEST_F(MessageLog, BoxesFromOtherThreadsArePostedNotWaitedFor) {
  QtMessagePresenter presenter;
  presenter.Install();
  ShowWarning("from the GUI thread");
  EXPECT_EQ(ReadLog(path), "Warning: from the GUI thread\n");
  std::thread([] { ShowMessage("from a worker"); }).join();  // returns without the GUI thread
  EXPECT_EQ(ReadLog(path), "Warning: from the GUI thread\n");
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(ReadLog(path), "Warning: from the GUI thread\nMessage: from a worker\n");
}

// FatalError ends the process with exit code 1, from the GUI thread and from a worker; with no text
// there is no box.
TEST_F(MessageLog, FatalErrorEndsTheProcessWithABox) {
  EXPECT_EXIT(
      {
        QtMessagePresenter presenter;
        presenter.Install();
        FatalError("Unable to Allocate Trace Memory");
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(ReadLog(path), "Fatal Error: Unable to Allocate Trace Memory\n");

  QFile::remove(path);
  EXPECT_EXIT(
      {
        QtMessagePresenter presenter;
        presenter.Install();
        std::thread worker([] { FatalError("Error opening sound card"); });
        QEventLoop loop;
        loop.exec();  // the GUI thread shows the posted box, then the process ends
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(ReadLog(path), "Fatal Error: Error opening sound card\n");

  QFile::remove(path);
  EXPECT_EXIT(
      {
        QtMessagePresenter presenter;
        presenter.Install();
        FatalError(nullptr);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_FALSE(QFile::exists(path));
}

// A GUI thread that is waiting for the failing worker cannot show the box: the process still ends.
TEST_F(MessageLog, FatalErrorWhileTheGuiThreadWaitsStillEnds) {
  EXPECT_EXIT(
      {
        QtMessagePresenter presenter;
        presenter.Install();
        std::thread worker([] { FatalError("Unable to Allocate Trace Memory"); });
        worker.join();
      },
      ::testing::ExitedWithCode(1), "Fatal Error: Unable to Allocate Trace Memory");
}

}  // namespace
