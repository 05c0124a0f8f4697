// Every command that reads or writes a file the user chose, in the running program, given a FIFO and a
// folder: each returns (a FIFO never holds the program in an open), says what it says for a file it
// cannot use, and leaves the FIFO and the folder as they were; a file a full disk cut short is reported
// and removed. The start-up files (colour scheme and colour maps) are taken the same way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "HistoryTestSupport.h"
#include "ShellTestFiles.h"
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

// A FIFO, a folder, and a link to a device that any open of it would reach.
enum class Special { Fifo, Folder, DeviceLink };

const char* NameOf(Special kind) {
  switch (kind) {
    case Special::Fifo:
      return "FIFO";
    case Special::Folder:
      return "folder";
    case Special::DeviceLink:
      return "link to /dev/zero";
  }
  return "";
}

bool MakeSpecial(Special kind, const QString& path) {
  if (kind == Special::Folder) return QDir().mkpath(path);
  if (kind == Special::DeviceLink) return QFile::link("/dev/zero", path);
  return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool StillSpecial(Special kind, const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
  if (kind == Special::Fifo) return S_ISFIFO(info.st_mode);
  if (kind == Special::DeviceLink) return S_ISLNK(info.st_mode) && QFile::symLinkTarget(path) == "/dev/zero";
  return S_ISDIR(info.st_mode) && QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// The print dialog's choice of printing to `path`, given as the user gives it: the last printer entry
// ("Print to File"), the file name typed, and a click on the dialog's own Print button. A question or
// warning of the dialog's own is answered No and noted as a failure, so that it cannot hold the test.
// Answers whether the dialog is still open after the click.
bool PrintToFileWithPrintButton(QPrintDialog& dialog, const QString& path) {
  auto* printers = dialog.findChild<QComboBox*>("printers");
  auto* file = dialog.findChild<QLineEdit*>("filename");
  auto* buttons = dialog.findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly);
  QPushButton* print = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
  if (!printers || !file || !print) {
    ADD_FAILURE() << "no file choice or Print button in the print dialog";
    return false;
  }
  printers->setCurrentIndex(printers->count() - 1);
  file->setText(path);
  QTimer boxes;
  QObject::connect(&boxes, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      ADD_FAILURE() << "the print dialog asked: " << box->text().toStdString();
      box->close();
    }
  });
  boxes.start(10);
  QTest::mouseClick(print, Qt::LeftButton);
  return dialog.isVisible();
}

QString ReadLog(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// The print preview's own Print, or nothing (a failure noted).
QAction* PreviewPrintAction(QPrintPreviewDialog& preview) {
  for (auto* action : preview.findChildren<QAction*>()) {
    if (action->text().remove('&') == "Print") return action;
  }
  ADD_FAILURE() << "no Print in the print preview";
  return nullptr;
}

class UserFilesProgramTest : public SimulatedProgramTest {
 protected:
  void SetUp() override {
    SimulatedProgramTest::SetUp();
    if (IsSkipped()) return;
    // A write into a FIFO whose reader went away must fail, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    log = ScratchHome() + "/user-files.log";
    QFile::remove(log);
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
  std::vector<Special> kinds = {Special::Fifo, Special::Folder};
};

TEST_F(UserFilesProgramTest, EveryFileCommandRefusesAFifoAndAFolderWithItsMessage) {
  const std::vector<Special> everyKind = {Special::Fifo, Special::Folder, Special::DeviceLink};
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
      {"Save as .bmp", inScratch("picture.bmp"), true, trigger(C::SaveBitmap), savingText, everyKind},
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
           const bool open =
               PrintToFileWithPrintButton(dialog, QDir(ScratchHome()).filePath("user-files/page.pdf"));
           EXPECT_TRUE(open) << "the refused name closed the print dialog";
           // The user gives up.
           if (open) dialog.reject();
         });
         Action(C::FilePrint)->trigger();
       },
       savingText, everyKind},
      {"Print from the preview", inScratch("page.pdf"), false,
       [this] {
         WhenShown<QPrintPreviewDialog>([](QPrintPreviewDialog& preview) {
           QAction* print = PreviewPrintAction(preview);
           if (!print) {
             preview.reject();
             return;
           }
           WhenShown<QPrintDialog>([](QPrintDialog& dialog) {
             const bool open =
                 PrintToFileWithPrintButton(dialog, QDir(ScratchHome()).filePath("user-files/page.pdf"));
             EXPECT_TRUE(open) << "the refused name closed the print dialog";
             if (open) dialog.reject();
           });
           print->trigger();
           EXPECT_TRUE(preview.isVisible()) << "the preview printed nothing and closed";
           preview.reject();
         });
         Action(C::FilePrintPreview)->trigger();
       },
       savingText, everyKind},
  };

  for (const FileCommand& command : commands) {
    for (const Special kind : command.kinds) {
      SCOPED_TRACE(std::string(command.name) + ", " + NameOf(kind));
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
      if (kind == Special::Folder) {
        QDir(target).removeRecursively();
      } else {
        QFile::remove(target);
      }
    }
  }
}

// The Print button, past the check of the name, still prints: a new file gets the page, from the print
// dialog and from the print preview alike.
TEST_F(UserFilesProgramTest, ThePrintButtonPrintsToANewFile) {
  StartProgram();
  ASSERT_TRUE(WaitForDevice(kGenerousMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->FramesDrawn() > 2; }, kGenerousMs));
  for (const bool fromPreview : {false, true}) {
    SCOPED_TRACE(fromPreview ? "from the preview" : "from the print dialog");
    const QString target = scratch + (fromPreview ? "/preview.pdf" : "/page.pdf");
    auto printToFile = [target] {
      WhenShown<QPrintDialog>([target](QPrintDialog& dialog) {
        EXPECT_FALSE(PrintToFileWithPrintButton(dialog, target)) << "the Print button left the dialog open";
        if (dialog.isVisible()) dialog.reject();
      });
    };
    if (fromPreview) {
      WhenShown<QPrintPreviewDialog>([printToFile](QPrintPreviewDialog& preview) {
        QAction* print = PreviewPrintAction(preview);
        if (print) {
          printToFile();
          print->trigger();
        }
        EXPECT_FALSE(preview.isVisible()) << "the preview stayed after printing";
        if (preview.isVisible()) preview.reject();
      });
      Action(C::FilePrintPreview)->trigger();
    } else {
      printToFile();
      Action(C::FilePrint)->trigger();
    }
    QFile page(target);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_TRUE(page.read(5) == "%PDF-");
    EXPECT_EQ(ReadLog(log).toStdString(), "");
  }
}

// A picture the disk has no room for is reported and leaves no file; with room again the same name
// takes the whole picture.
TEST_F(UserFilesProgramTest, SaveAsBmpOnAFullDiskSaysSoAndLeavesNoFile) {
  StartProgram();
  ASSERT_TRUE(WaitForDevice(kGenerousMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->FramesDrawn() > 2; }, kGenerousMs));
  const QString target = scratch + "/picture.bmp";
  constexpr rlim_t kRoom = 32 * 1024;
  {
    FileSizeLimit disk(kRoom);
    ASSERT_TRUE(disk.ok());
    ChooseInFileDialog(target);
    Action(C::SaveBitmap)->trigger();
  }
  EXPECT_EQ(ReadLog(log).toStdString(), "Warning: The picture could not be written to the file\n");
  EXPECT_FALSE(QFileInfo::exists(target)) << "a partial picture stayed";

  QFile::remove(log);
  ChooseInFileDialog(target);
  Action(C::SaveBitmap)->trigger();
  EXPECT_EQ(ReadLog(log).toStdString(), "");
  QFile picture(target);
  ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
  const QByteArray header = picture.read(6);
  ASSERT_EQ(header.size(), 6);
  const qint64 declared = qFromLittleEndian<quint32>(header.constData() + 2);
  EXPECT_GT(declared, static_cast<qint64>(kRoom)) << "the picture would have fitted";
  EXPECT_EQ(picture.size(), declared);
}

// A trace export and a page printed to a file (from the print dialog and from the print preview) on a
// disk with room for only part of them: each says the file could not be written and leaves nothing that
// would pass for it; with room again the same name takes the whole file.
TEST_F(UserFilesProgramTest, FilesCutShortByAFullDiskSayHowAndLeaveNothing) {
  StartProgram();
  ASSERT_TRUE(WaitForDevice(kGenerousMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->FramesDrawn() > 2; }, kGenerousMs));
  constexpr rlim_t kRoom = 4096;
  auto printTo = [this](const QString& target, bool fromPreview) {
    auto printToFile = [target] {
      WhenShown<QPrintDialog>([target](QPrintDialog& dialog) {
        EXPECT_FALSE(PrintToFileWithPrintButton(dialog, target)) << "the Print button left the dialog open";
        if (dialog.isVisible()) dialog.reject();
      });
    };
    if (!fromPreview) {
      printToFile();
      Action(C::FilePrint)->trigger();
      return;
    }
    WhenShown<QPrintPreviewDialog>([printToFile](QPrintPreviewDialog& preview) {
      if (QAction* print = PreviewPrintAction(preview)) {
        printToFile();
        print->trigger();
      }
      if (preview.isVisible()) preview.reject();
    });
    Action(C::FilePrintPreview)->trigger();
  };
  struct Written {
    const char* name;
    QString target;
    std::function<void(const QString&)> run;
    QString message;
    QByteArray head, tail;  // how the whole file begins and ends
  };
  const std::vector<Written> files = {
      {"Export Trace CSV File", scratch + "/trace.csv",
       [this](const QString& target) {
         ChooseInFileDialog(target);
         Action(C::ExportTraceCSV)->trigger();
       },
       "Warning: The trace could not be written to the file\n", "Frequency(hz), Amp Min(", "\n"},
      {"Print to file", scratch + "/page.pdf", [printTo](const QString& target) { printTo(target, false); },
       "Warning: The picture could not be written to the file\n", "%PDF-", "%%EOF\n"},
      {"Print to file from the preview", scratch + "/preview.pdf",
       [printTo](const QString& target) { printTo(target, true); },
       "Warning: The picture could not be written to the file\n", "%PDF-", "%%EOF\n"},
  };
  for (const Written& file : files) {
    SCOPED_TRACE(file.name);
    QFile::remove(log);
    {
      FileSizeLimit disk(kRoom);
      ASSERT_TRUE(disk.ok());
      file.run(file.target);
    }
    EXPECT_EQ(ReadLog(log).toStdString(), file.message.toStdString());
    EXPECT_FALSE(QFileInfo::exists(file.target)) << "a partial file stayed";

    QFile::remove(log);
    file.run(file.target);
    EXPECT_EQ(ReadLog(log).toStdString(), "");
    QFile whole(file.target);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    EXPECT_GT(bytes.size(), static_cast<qsizetype>(kRoom)) << "the file would have fitted";
    EXPECT_TRUE(bytes.startsWith(file.head));
    EXPECT_TRUE(bytes.endsWith(file.tail));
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
