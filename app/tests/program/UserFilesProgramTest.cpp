// Every command that reads or writes a file the user chose, in the running program, given a FIFO and a
// folder: each returns (a FIFO never holds the program in an open), says what it says for a file it
// cannot use, and leaves the FIFO and the folder as they were. The start-up files (colour scheme and
// colour maps) are taken the same way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPrintDialog>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "HistoryTestSupport.h"
#include "SimulatedProgram.h"
#include "model/document/CommandIds.h"
#include "model/files/PresetFile.h"
#include "model/files/UserFolders.h"

namespace {

constexpr int kGenerousMs = 120000;
using C = CommandId;

// Runs `answer` on the modal dialog of type D once it is open. A dialog of another kind, or none, after
// the generous wait is closed, so that a wrong guess fails the test instead of hanging it.
template <class D>
void WhenShown(std::function<void(D&)> answer) {
  auto poll = std::make_shared<std::function<void()>>();
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  *poll = [answer, poll, clock] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<D*>(modal); dialog && dialog->isVisible()) {
      answer(*dialog);
      return;
    }
    if (clock->elapsed() > kGenerousMs) {
      ADD_FAILURE() << "the expected dialog did not open";
      if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
      return;
    }
    QTimer::singleShot(10, *poll);
  };
  QTimer::singleShot(0, *poll);
}

// The user's choice of `path` in the file dialog. The dialog itself would step into a folder rather
// than hand it over, and ask before replacing a FIFO: the answer is given as the dialog's result, so
// that what the command does with such a name is what is tested.
void ChooseInFileDialog(const QString& path) {
  WhenShown<QFileDialog>([path](QFileDialog& dialog) {
    dialog.selectFile(path);
    static_cast<QDialog&>(dialog).done(QDialog::Accepted);  // QFileDialog's own done is protected
  });
}

// A hang guard on the GUI thread, which a command stuck in the open of a FIFO holds: after a minute the
// FIFO's other end is opened here, which lets that open go, and the guard reports that it fired. The
// minute is only a bound on the hang: a loaded machine may take seconds to start the program or show a
// dialog, and that must not read as a hang.
class FifoGuard {
 public:
  explicit FifoGuard(const QString& path) : path_(QFile::encodeName(path).toStdString()) {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (stopped_.wait_for(lock, std::chrono::seconds(60), [this] { return stop_; })) return;
      fired_ = true;
      const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    });
  }
  ~FifoGuard() {
    if (thread_.joinable()) Stop();
  }
  // True when the guard had to let the program go.
  bool Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
    return fired_;
  }

 private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

enum class Special { Fifo, Folder };

bool MakeSpecial(Special kind, const QString& path) {
  if (kind == Special::Folder) return QDir().mkpath(path);
  return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool StillSpecial(Special kind, const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
  if (kind == Special::Fifo) return S_ISFIFO(info.st_mode);
  return S_ISDIR(info.st_mode) && QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

QString ReadLog(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

class UserFilesProgramTest : public SimulatedProgramTest {
 protected:
  void SetUp() override {
    SimulatedProgramTest::SetUp();
    if (IsSkipped()) return;
    // A write into a FIFO whose reader went away must fail, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    log = ScratchHome() + "/user-files.log";
    scratch = ScratchHome() + "/user-files";
    QDir(scratch).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(scratch));
    UseSimulator();
    ASSERT_NO_FATAL_FAILURE(UseScene(ScratchHome() + "/user-files-scene.txt", "cw 1GHz -30dBm\n", log));
  }
  void TearDown() override {
    SimulatedProgramTest::TearDown();
    // Empty when the test was skipped: QDir("") would be the working folder.
    if (!scratch.isEmpty()) QDir(scratch).removeRecursively();
  }
  QAction* Action(int id) { return app->MainFrame()->findChild<QAction*>(QString::number(id)); }

  QString log;
  QString scratch;
};

struct FileCommand {
  const char* name;
  // Where the special file goes: a name the file dialog answers, or the program's own place for it.
  std::function<QString()> target;
  bool viaDialog;
  std::function<void()> run;
  QString message;  // the log the command leaves: its message for an unusable file, or nothing
};

TEST_F(UserFilesProgramTest, EveryFileCommandRefusesAFifoAndAFolderWithItsMessage) {
  StartProgram();
  ASSERT_TRUE(WaitForDevice(kGenerousMs));
  CQM40AppDoc& doc = Doc();
  const int deviceType = doc.settings->Snapshot().deviceType;
  const QString appData = QString::fromStdString(GetLocalAppDataFolder());
  auto trigger = [this](int id) {
    return [this, id] {
      QAction* action = Action(id);
      ASSERT_NE(action, nullptr) << id;
      action->trigger();
    };
  };
  auto inScratch = [this](const char* name) { return [this, name] { return scratch + "/" + name; }; };
  const QString importText = "Warning: Issues opening file for importing limit lines\n";
  const QString savingText = "Warning: Issues opening file for saving\n";

  const std::vector<FileCommand> commands = {
      {"Export Trace CSV File", inScratch("trace.csv"), true, trigger(C::ExportTraceCSV), ""},
      {"Import Limit Line Table", inScratch("limits.csv"), true, trigger(C::ImportLimitLine), importText},
      {"Import Path Loss Table", inScratch("loss.csv"), true, trigger(C::ImportPathLoss), importText},
      {"Save as .bmp", inScratch("picture.bmp"), true, trigger(C::SaveBitmap), savingText},
      {"Recall", inScratch("session.q4p"), true, trigger(C::FileRecall),
       "Warning: Issues opening file for playback\n"},
      {"Load Preset 1 (Ctrl+1)",
       [&] { return QString::fromStdString(PresetFileName(appData.toStdString(), deviceType, 1)); }, false,
       [this] { QTest::keyClick(app->MainFrame(), Qt::Key_1, Qt::ControlModifier); }, ""},
      {"Save As Preset 1",
       [&] { return QString::fromStdString(PresetFileName(appData.toStdString(), deviceType, 1)); }, false,
       trigger(C::PresetSave1), ""},
      {"Save Current As Default", [&] { return QString::fromStdString(doc.colors.path); }, false,
       trigger(C::ColorsSaveDefault), ""},
      {"Print to file", inScratch("page.pdf"), false,
       [this] {
         WhenShown<QPrintDialog>([](QPrintDialog& dialog) {
           // The file choice of the print dialog: its last printer entry, then the file name.
           auto* printers = dialog.findChild<QComboBox*>("printers");
           auto* file = dialog.findChild<QLineEdit*>("filename");
           if (!printers || !file) {
             ADD_FAILURE() << "no file choice in the print dialog";
             dialog.reject();
             return;
           }
           printers->setCurrentIndex(printers->count() - 1);
           file->setText(QDir(ScratchHome()).filePath("user-files/page.pdf"));
           dialog.accept();
           // Refused, the dialog stays for another choice; the user gives up.
           if (dialog.isVisible()) dialog.reject();
         });
         Action(C::FilePrint)->trigger();
       },
       savingText},
  };

  for (const FileCommand& command : commands) {
    for (const Special kind : {Special::Fifo, Special::Folder}) {
      SCOPED_TRACE(std::string(command.name) + (kind == Special::Fifo ? ", FIFO" : ", folder"));
      const QString target = QFileInfo(command.target()).absoluteFilePath();
      ASSERT_FALSE(command.target().isEmpty());
      QFile::remove(target);
      ASSERT_TRUE(MakeSpecial(kind, target)) << target.toStdString();
      QFile::remove(log);
      const SweepValues before = doc.settings->Snapshot();
      const int mode = doc.analysisMode;

      if (command.viaDialog) ChooseInFileDialog(target);
      FifoGuard guard(target);
      command.run();
      EXPECT_FALSE(guard.Stop()) << "the command waited in the open of the FIFO";

      EXPECT_EQ(ReadLog(log).toStdString(), command.message.toStdString());
      EXPECT_TRUE(StillSpecial(kind, target)) << "the command changed " << target.toStdString();
      EXPECT_EQ(doc.analysisMode, mode);
      EXPECT_EQ(doc.settings->Snapshot().Center, before.Center);
      if (kind == Special::Fifo) {
        QFile::remove(target);
      } else {
        QDir(target).removeRecursively();
      }
    }
  }
}

// The colour scheme and the colour maps are read at start-up from where the program keeps them: a FIFO
// or a folder there leaves the built-in colours and no colour map, and the program runs and draws.
TEST_F(UserFilesProgramTest, StartUpFilesThatAreNoFilesAreLeftAlone) {
  WorkingFolder folder("user-files-start", true);
  ASSERT_TRUE(folder.ok());
  const QString scheme = QString::fromStdString(GetLocalAppDataFolder()) + "/cs.ini";
  const QString spectrum = folder.File("bmpSpectrum.bmp");
  const QString colorBlind = folder.File("cbSpectrum.bmp");
  QFile::remove(scheme);
  ASSERT_TRUE(MakeSpecial(Special::Fifo, scheme));
  ASSERT_TRUE(MakeSpecial(Special::Fifo, spectrum));
  ASSERT_TRUE(MakeSpecial(Special::Folder, colorBlind));
  FifoGuard schemeGuard(scheme);
  FifoGuard spectrumGuard(spectrum);
  StartProgram();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->FramesDrawn() > 2; }, kGenerousMs));
  EXPECT_FALSE(schemeGuard.Stop()) << "start-up waited in the open of cs.ini";
  EXPECT_FALSE(spectrumGuard.Stop()) << "the view waited in the open of a colour map";
  EXPECT_EQ(Doc().colors.colors, kBuiltInColors);
  EXPECT_TRUE(StillSpecial(Special::Fifo, scheme));
  EXPECT_TRUE(StillSpecial(Special::Fifo, spectrum));
  EXPECT_TRUE(StillSpecial(Special::Folder, colorBlind));
  app.reset();
  QFile::remove(scheme);
}

}  // namespace
