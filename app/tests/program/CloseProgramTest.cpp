// Closing QM40 in each state it can be in: idle, sweeping, real time, recording, playing back, reading a
// table, a modal dialog open; by SIGTERM (the desktop's log-out), by the window's close and by File > Exit.
// Each close runs in a process of its own that starts the program as QM40's main does and reaches the state
// through the program's own commands; the process must end with status 0, within a generous bound, and
// without a sanitizer's report on its error output (the test set built with AddressSanitizer runs this).
// A table being read must have been given up and its thread ended by the time the document's close
// returns.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#include "UiTestSupport.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/CommandIds.h"
#include "model/files/UserFolders.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/app/QtDocumentUi.h"
#include "ui/dialogs/ValueDlg.h"
#include "ui/frame/CMainFrame.h"
#include "ui/panel/CControl.h"
#include "ui/widgets/CDKVButton.h"

namespace {

using C = CommandId;
using namespace std::chrono_literals;

// Reaching a state waits this long at most (a loaded machine, the sanitizers' build); so does the close.
constexpr int kGenerousMs = 120000;
constexpr auto kCloseBound = 120s;
// Exit statuses of the process that say which of its steps failed (its error output says why).
constexpr int kStateNotReached = 70;
constexpr int kCloseHung = 71;
constexpr int kImportOutlivedTheClose = 72;

enum class State { Idle, Sweeping, RealTime, Recording, Playback, TableImport, DialogOpen };
enum class Way { Terminate, WindowClose, Exit };

struct CloseCase {
  const char* name;
  State state;
  Way way;
};

// Every state by SIGTERM and by the window's close; a modal dialog blocks the window's close (and the menu),
// so there only the signal. File > Exit once where the document has most to end (a recording).
const CloseCase kCases[] = {
    {"IdleByTerminate", State::Idle, Way::Terminate},
    {"IdleByWindowClose", State::Idle, Way::WindowClose},
    {"SweepingByTerminate", State::Sweeping, Way::Terminate},
    {"SweepingByWindowClose", State::Sweeping, Way::WindowClose},
    {"RealTimeByTerminate", State::RealTime, Way::Terminate},
    {"RealTimeByWindowClose", State::RealTime, Way::WindowClose},
    {"RecordingByTerminate", State::Recording, Way::Terminate},
    {"RecordingByWindowClose", State::Recording, Way::WindowClose},
    {"RecordingByExit", State::Recording, Way::Exit},
    {"PlaybackByTerminate", State::Playback, Way::Terminate},
    {"PlaybackByWindowClose", State::Playback, Way::WindowClose},
    {"TableImportByTerminate", State::TableImport, Way::Terminate},
    {"TableImportByWindowClose", State::TableImport, Way::WindowClose},
    {"DialogOpenByTerminate", State::DialogOpen, Way::Terminate},
};

void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.name;
}

[[noreturn]] void Abandon(int status, const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(status);
}

void Require(bool reached, const char* what) {
  if (!reached) Abandon(kStateNotReached, std::string("state not reached: ") + what);
}

// Ends the process when the close it watches has not finished within kCloseBound: a close that hangs
// fails here instead of hanging the test run.
class CloseWatch {
 public:
  CloseWatch()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          if (!ended_.wait_for(lock, kCloseBound, [this] { return done_; }))
            Abandon(kCloseHung, "the program did not end within the bound after the close began");
        }) {}
  ~CloseWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// A limit-line table of several million rows (tens of MB, under the size the program accepts): its
// read goes on for a good while after the file was picked.
QString WriteLargeTable() {
  const QString path = ScratchHome() + "/large-limit-table.csv";
  std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "wb");
  if (!file) Abandon(kStateNotReached, "cannot write the table");
  std::string text;
  text.reserve(1 << 20);
  for (int row = 1; row <= 4'000'000; ++row) {
    char number[16];
    const auto end = std::to_chars(number, number + sizeof number, row).ptr;
    text.append(number, end);
    text += ",-90,0\n";
    if (text.size() >= (1u << 20) - 32) {
      std::fwrite(text.data(), 1, text.size(), file);
      text.clear();
    }
  }
  std::fwrite(text.data(), 1, text.size(), file);
  if (std::fclose(file) != 0) Abandon(kStateNotReached, "cannot write the table");
  return path;
}

// The program in this process, driven to one state and closed one way.
class ProgramToClose {
 public:
  explicit ProgramToClose(const CloseCase& c) : case_(c) {}

  // What QM40's main does, with the state reached and the close begun inside the event loop; the
  // program's exit status.
  int Run() {
    const QString log = ScratchHome() + "/close-" + case_.name + ".log";
    QFile::remove(log);
    qputenv("QM_MESSAGE_LOG", log.toUtf8());
    if (case_.state == State::Idle) {
      qunsetenv("QM_SIMULATOR");
    } else {
      qputenv("QM_SIMULATOR", "qm40");
    }
    const QString table = case_.state == State::TableImport ? WriteLargeTable() : QString();

    std::optional<CloseWatch> watch;
    {
      CQM40AppApp theApp;
      app_ = &theApp;
      theApp.CloseOnTerminationSignals();
      if (!theApp.InitInstance({"QM40"})) return 1;
      Reach(log, table);
      QTimer::singleShot(0, [&] {
        if (case_.state == State::DialogOpen) {
          // The close comes while the value dialog's own loop runs.
          CDKVButton* center = CControl::FromPane(Frame().Panel())->Button(1003);
          Require(center != nullptr, "the panel's Center button");
          WhenShown<ValueDlg>([&](ValueDlg&) { BeginClose(watch); });
          QTest::mouseClick(center, Qt::LeftButton);
        } else {
          BeginClose(watch);
        }
      });
      const int status = QApplication::exec();
      if (case_.state == State::TableImport) CheckImportEndedWithTheClose();
      app_ = nullptr;
      if (status != 0) return status;
    }
    return 0;
  }

 private:
  CMainFrame& Frame() { return *app_->MainFrame(); }
  CQM40AppDoc& Doc() { return *app_->Document(); }
  QAction& Action(int id) { return Child<QAction>(Frame(), QString::number(id)); }

  int ShownSweep() {
    return Doc().traces->Read([&](const TraceSet&) { return Doc().traces->display->sweepNumber; });
  }
  bool WaitForSweeps(int sweeps) {
    const int first = ShownSweep();
    return QTest::qWaitFor([&] { return ShownSweep() >= first + sweeps; }, kGenerousMs);
  }
  // A played trace carries the number it had when it was recorded, lower than the live one shown last.
  bool WaitForAnotherSweep() {
    const int first = ShownSweep();
    return QTest::qWaitFor([&] { return ShownSweep() != first; }, kGenerousMs);
  }
  void ChooseInFileDialog(const QString& path) {
    WhenShown<QFileDialog>([path](QFileDialog& dialog) {
      dialog.selectFile(path);
      static_cast<QDialog&>(dialog).done(QDialog::Accepted);  // QFileDialog's own done is protected
    });
  }

  void Reach(const QString& log, const QString& table) {
    CQM40AppDoc& doc = Doc();
    if (case_.state == State::Idle) {
      Require(QTest::qWaitFor(
                  [&] {
                    QFile file(log);
                    return doc.analysisMode == AnalysisMode::Idle && file.open(QIODevice::ReadOnly) &&
                           file.readAll().contains("Unable to find/open");
                  },
                  kGenerousMs),
              "idle without a device");
      return;
    }
    Require(QTest::qWaitFor([&] { return doc.session.isOpen.load(); }, kGenerousMs), "device open");
    Require(WaitForSweeps(2), "sweeps shown");
    switch (case_.state) {
      case State::RealTime:
        Action(C::ModeRealTime).trigger();
        Require(QTest::qWaitFor([&] { return doc.analysisMode == AnalysisMode::RealTime; }, kGenerousMs),
                "real time");
        Require(WaitForSweeps(2), "real-time traces shown");
        break;
      case State::Recording:
        Action(C::Record).trigger();
        Require(doc.recording, "recording");
        Require(WaitForSweeps(2), "sweeps recorded");
        break;
      case State::Playback: {
        const QDir docs(QString::fromStdString(GetDocumentsFolder()));
        const QStringList before = docs.entryList({"*.q4p"}, QDir::Files);
        Action(C::Record).trigger();
        Require(doc.recording, "recording");
        Require(WaitForSweeps(3), "sweeps recorded");
        Action(C::StopRecording).trigger();
        QStringList made = docs.entryList({"*.q4p"}, QDir::Files);
        for (const QString& name : before) made.removeAll(name);
        Require(made.size() == 1, "one recording made");
        ChooseInFileDialog(docs.filePath(made[0]));
        Action(C::PlaybackPlay).trigger();
        Require(QTest::qWaitFor([&] { return doc.analysisMode == AnalysisMode::Playback; }, kGenerousMs),
                "playback");
        Require(WaitForAnotherSweep(), "a played sweep shown");
        break;
      }
      case State::TableImport: {
        // The read is held at its first look at the cancel (the rows counted, none parsed) until the
        // window is asked to close: the close then always meets an import with the whole parse ahead.
        // The hold ends at the close request, before anything of the close has run, so a close that
        // waits for the import cannot wait for the hold.
        closeAsked_ = false;
        readStarted_ = false;
        Frame().installEventFilter(&closeSpy_);
        limitLinesBefore_ = {doc.traces->limitOn.load(), doc.traces->limitTable.Size()};
        // Connected after the program's own handler: runs once the document's close has returned.
        QObject::connect(&Frame(), &CMainFrame::FrameClosing, &Frame(), [this] {
          if (afterClose_) return;
          afterClose_ = AfterClose{Doc().TableImportRunning(), app_->DocumentUi()->FramesAsked()};
        });
        doc.SetTableImportHook([this](CQM40AppDoc::TableImportPoint point) {
          if (point != CQM40AppDoc::TableImportPoint::Reading || readStarted_.exchange(true)) return;
          std::unique_lock lock(holdMutex_);
          holdEnded_.wait_for(lock, kCloseBound, [this] { return closeAsked_; });
        });
        ChooseInFileDialog(table);
        Action(C::ImportLimitLine).trigger();
        Require(QTest::qWaitFor([&] { return readStarted_.load(); }, kGenerousMs), "table import reading");
        break;
      }
      default:
        break;
    }
  }

  // The close cancelled the import and waited for its thread: the thread had ended when the close
  // returned, the table it was reading never came in, and nothing asked for a frame after the close. The
  // exit status and the sanitizers cannot tell: the document's own end waits for the import too, and
  // once the frame is gone a frame asked for goes nowhere.
  void CheckImportEndedWithTheClose() {
    if (!afterClose_) Abandon(kImportOutlivedTheClose, "the close never reached the document");
    std::string faults;
    if (afterClose_->importRunning) faults += " the close returned with the import's thread running;";
    // Whatever the import would still do, it does now.
    Doc().WaitForTableImport();
    if (std::pair(Doc().traces->limitOn.load(), Doc().traces->limitTable.Size()) != limitLinesBefore_)
      faults += " the table being read when the close came took the place of the limit lines;";
    if (app_->DocumentUi()->FramesAsked() != afterClose_->framesAsked)
      faults += " a frame was asked for after the close;";
    if (!faults.empty()) Abandon(kImportOutlivedTheClose, "import after the close:" + faults);
  }

  void BeginClose(std::optional<CloseWatch>& watch) {
    watch.emplace();
    switch (case_.way) {
      case Way::Terminate:
        ::kill(::getpid(), SIGTERM);
        break;
      case Way::WindowClose: {
        // What the window system's close button delivers to the window.
        QCloseEvent close;
        QCoreApplication::sendEvent(Frame().windowHandle(), &close);
        break;
      }
      case Way::Exit:
        Action(C::AppExit).trigger();
        break;
    }
  }

  // Ends the import's hold when a close request reaches the frame.
  class CloseSpy : public QObject {
   public:
    explicit CloseSpy(ProgramToClose& owner) : owner_(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Close) {
        {
          std::lock_guard lock(owner_.holdMutex_);
          owner_.closeAsked_ = true;
        }
        owner_.holdEnded_.notify_all();
      }
      return QObject::eventFilter(watched, event);
    }

   private:
    ProgramToClose& owner_;
  };

  const CloseCase case_;
  CQM40AppApp* app_ = nullptr;
  CloseSpy closeSpy_{*this};
  std::mutex holdMutex_;
  std::condition_variable holdEnded_;
  bool closeAsked_ = false;
  std::atomic<bool> readStarted_{false};
  // The limit lines' switch and table rows before the import; the import's thread and the frames asked
  // for once the document's close had returned.
  std::pair<bool, size_t> limitLinesBefore_;
  struct AfterClose {
    bool importRunning;
    long framesAsked;
  };
  std::optional<AfterClose> afterClose_;
};

class CloseProgramTest : public ::testing::TestWithParam<CloseCase> {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X server (run under xvfb-run)";
  }
};

TEST_P(CloseProgramTest, EndsCleanlyAndPromptly) {
  using ::testing::AllOf;
  using ::testing::HasSubstr;
  using ::testing::Not;
  EXPECT_EXIT(std::exit(ProgramToClose(GetParam()).Run()), ::testing::ExitedWithCode(0),
              AllOf(Not(HasSubstr("Sanitizer")), Not(HasSubstr("runtime error:"))));
}

INSTANTIATE_TEST_SUITE_P(EveryState, CloseProgramTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

}  // namespace
