// The audio player end to end: the real dialog and library against the simulated analyzer at the
// device's own pace, playing through Qt Multimedia into a PulseAudio server of this test's own, whose
// null sink is recorded with parec. Each row tunes by typing the centre (or by a tuning button) and
// records the tone that came out of the sound system; its frequency is read once the stream has stopped,
// so that the analysis takes no CPU from the stream. Then the whole program opens the player with its
// Utilities command and resumes the sweep when it closes.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/CommandIds.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/app/QmApiDevice.h"
#include "ui/audio/QtAudioOutput.h"
#include "ui/dialogs/AudioDlg.h"
#include "ui/frame/CMainFrame.h"

namespace {

constexpr const char* kSink = "qm_audio_test";
constexpr int kRate = 32000;
// How long the test waits for a thing it expects (a block, a recording) before it calls it missing.
constexpr int kGenerousMs = 60000;

// A PulseAudio daemon in a runtime folder of its own with a null sink as the default output. Only
// that daemon is stopped at the end (by the pid it wrote).
class OwnPulseAudio {
 public:
  bool Start(std::string& error) {
    if (QStandardPaths::findExecutable("pulseaudio").isEmpty() ||
        QStandardPaths::findExecutable("pactl").isEmpty() ||
        QStandardPaths::findExecutable("parec").isEmpty()) {
      error = "pulseaudio, pactl and parec are needed (scripts/setup installs them)";
      return false;
    }
    char dir[] = "/tmp/qm40-pulse-XXXXXX";
    if (!mkdtemp(dir)) {
      error = "no runtime folder";
      return false;
    }
    runtime_ = dir;
    // The Qt sink of this process and the tools reach this daemon only.
    qputenv("XDG_RUNTIME_DIR", runtime_.toUtf8());
    qputenv("PULSE_SERVER", ("unix:" + runtime_ + "/pulse/native").toUtf8());
    qunsetenv("PULSE_SINK");
    // -n: none of the machine's configuration (no real sound cards); anonymous clients, so no cookie
    // is needed. Started as root (CI), the daemon warns and runs all the same.
    if (!Run("pulseaudio",
             {"--daemonize=yes", "--exit-idle-time=-1", "--disallow-exit", "-n", "--use-pid-file=yes",
              "--load=module-native-protocol-unix auth-anonymous=1"},
             error))
      return false;
    started_ = true;
    return Run("pactl",
               {"load-module", "module-null-sink", QString("sink_name=") + kSink, "rate=32000", "channels=1"},
               error) &&
           Run("pactl", {"set-default-sink", kSink}, error);
  }
  ~OwnPulseAudio() {
    if (started_) {
      QFile pidFile(runtime_ + "/pulse/pid");
      if (pidFile.open(QIODevice::ReadOnly)) {
        const pid_t pid = pidFile.readAll().trimmed().toInt();
        if (pid > 0 && kill(pid, SIGTERM) == 0) {
          // The daemon removes its socket and pid file as it ends; the folder goes after it.
          const QString pidPath = pidFile.fileName();
          for (int i = 0; i < 100 && kill(pid, 0) == 0 && QFile::exists(pidPath); ++i) QThread::msleep(50);
        }
      }
    }
    if (!runtime_.isEmpty()) QDir(runtime_).removeRecursively();
  }

  // Records `wanted` samples from the sink's monitor while the GUI keeps serving the sound output. It
  // waits for the samples themselves; the limit only ends a test whose recorder stopped delivering.
  std::vector<int16_t> Record(std::size_t wanted) {
    QProcess parec;
    parec.start("parec", {"-d", QString(kSink) + ".monitor", "--raw", "--format=s16le", "--rate=32000",
                          "--channels=1", "--latency-msec=20"});
    if (!parec.waitForStarted(kGenerousMs)) return {};
    QByteArray bytes;
    for (int waited = 0; static_cast<std::size_t>(bytes.size()) < 2 * wanted && waited < kGenerousMs &&
                         parec.state() == QProcess::Running;
         waited += 50) {
      QTest::qWait(50);
      bytes += parec.readAllStandardOutput();
    }
    parec.terminate();
    parec.waitForFinished(kGenerousMs);
    bytes += parec.readAllStandardOutput();
    std::vector<int16_t> samples(static_cast<std::size_t>(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

 private:
  bool Run(const QString& program, const QStringList& args, std::string& error) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(15000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
      error = (program + " " + args.join(' ') + ": " + p.readAllStandardError()).toStdString();
      return false;
    }
    return true;
  }

  QString runtime_;
  bool started_ = false;
};

// Blocks of 128 ms. The filters settle within seven blocks of a retune; the recorded stretch (a tenth of a
// second skipped, then a second and a quarter) reaches back at most four blocks before it begins, through
// the sound system's buffers.
constexpr long kSettleBlocks = 7;
constexpr long kReachBackBlocks = 4;
constexpr std::size_t kSkip = kRate / 10;

// One recorded stretch of sound and the player's counters when its recording began.
struct Stretch {
  std::string what;
  double expectedHz = 0;
  std::vector<int16_t> samples;
  long fetched = 0;
  long dropped = 0;
  long lossy = 0;
  long underruns = 0;
  int again = 0;          // stretches recorded again for a loss or a gap
  bool recorded = false;  // a clean stretch was recorded
};

// The real-time part: records the sound of the settings the loop applied after `appliedBefore`, once the
// sound system plays blocks fetched with those settings after the filters settled, and keeps only a
// stretch in which the sound output was fed without a gap and no block that may be heard in it came from
// input with a loss or was dropped. On a busy machine the analyzer's stream loses a block now and then
// (the library says which): a stretch that may hold one is recorded again, for as long as the test is
// willing to wait. Nothing is analysed here: the stream, the demodulator and the sound output need the
// CPU while they run.
void RecordClean(OwnPulseAudio& pulse, const AudioPlayerLoop& loop, const QtAudioOutput& output,
                 long appliedBefore, Stretch& stretch) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return loop.applied > appliedBefore; }, kGenerousMs)) << "not applied";
  QElapsedTimer waited;
  waited.start();
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(waited.elapsed(), kGenerousMs)
        << "no stretch without a loss or a gap in " << attempt << " tries";
    // Every block queued from here on was fetched with the new settings. The loop counts a fetched block
    // as lossy before it queues or drops it, so a block's place in the fetch order is its place in the
    // queue plus the blocks dropped before it.
    long lossy = loop.lossy;
    const long dropped = loop.dropped;
    const long first = loop.queued;
    const long firstHeard = first + kSettleBlocks - kReachBackBlocks;
    // A loss in a block before the first one the stretch can hold is not in it: the count is taken
    // again while no such block has been fetched yet, and otherwise the one from before stands.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loop.fetched >= firstHeard + dropped - 1; }, kGenerousMs));
    const long lossyBeforeHeard = loop.lossy;
    if (loop.fetched <= firstHeard + dropped) lossy = lossyBeforeHeard;
    ASSERT_TRUE(QTest::qWaitFor([&] { return output.BlocksPlayed() >= firstHeard; }, kGenerousMs));
    const long underruns = output.Underruns();
    ASSERT_TRUE(QTest::qWaitFor([&] { return output.BlocksPlayed() >= first + kSettleBlocks; }, kGenerousMs));
    stretch.samples = pulse.Record(kSkip + kRate * 5 / 4);
    if (loop.lossy == lossy && loop.dropped == dropped && output.Underruns() == underruns) {
      stretch.fetched = loop.fetched;
      stretch.dropped = dropped;
      stretch.lossy = lossy;
      stretch.underruns = underruns;
      stretch.again = attempt;
      stretch.recorded = true;
      return;
    }
  }
}

// The strongest frequency between 100 Hz and 4 kHz of a Hann-windowed stretch: a 5 Hz scan, then a
// 0.05 Hz scan around its best.
double PeakFrequency(const std::vector<int16_t>& x, std::size_t from, std::size_t count) {
  std::vector<double> w(count);
  for (std::size_t i = 0; i < count; ++i)
    w[i] = x[from + i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(count)));
  auto power = [&](double hz) {
    // Goertzel
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / kRate);
    double s1 = 0, s2 = 0;
    for (double v : w) {
      const double s = v + k * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
  };
  double best = 0, bestPower = -1;
  for (double hz = 100; hz <= 4000; hz += 5) {
    const double p = power(hz);
    if (p > bestPower) bestPower = p, best = hz;
  }
  const double coarse = best;
  for (double hz = coarse - 5; hz <= coarse + 5; hz += 0.05) {
    const double p = power(hz);
    if (p > bestPower) bestPower = p, best = hz;
  }
  return best;
}

int LargestJump(const std::vector<int16_t>& x, std::size_t from) {
  int largest = 0;
  for (std::size_t i = from + 1; i < x.size(); ++i) largest = std::max(largest, std::abs(x[i] - x[i - 1]));
  return largest;
}

// After the stream has stopped: the stretch's tone and its cleanness.
void ExpectTone(const Stretch& stretch) {
  SCOPED_TRACE(stretch.what);
  const std::vector<int16_t>& recorded = stretch.samples;
  ASSERT_GE(recorded.size(), kSkip + kRate) << "less than a second of sound was recorded";
  const double hz = PeakFrequency(recorded, kSkip, recorded.size() - kSkip);
  EXPECT_NEAR(hz, stretch.expectedHz, 2.0);
  // A sample that wrapped round 16 bits would jump by more than half the full range.
  const int jump = LargestJump(recorded, kSkip);
  EXPECT_LT(jump, 32768);
  int loudest = 0;
  for (std::size_t i = kSkip; i < recorded.size(); ++i)
    loudest = std::max(loudest, std::abs(int(recorded[i])));
  EXPECT_GT(loudest, 300) << "nearly silent";
  std::printf(
      "%.2f Hz (expected %.0f): %zu samples, loudest %d, largest step %d; %ld blocks, %ld dropped, %ld "
      "lossy, "
      "%ld underruns, %d stretches recorded again\n",
      hz, stretch.expectedHz, recorded.size(), loudest, jump, stretch.fetched, stretch.dropped, stretch.lossy,
      stretch.underruns, stretch.again);
}

// What the player lost over its whole run, for the report.
void PrintTotals(const char* what, const AudioPlayerLoop& loop, const QtAudioOutput& output) {
  std::printf("%s: %ld blocks fetched, %ld lossy, %ld dropped, %ld underruns\n", what, loop.fetched.load(),
              loop.lossy.load(), loop.dropped.load(), output.Underruns());
}

struct Row {
  const char* what;
  int mode;            // row of the mode list
  const char* typed;   // kHz typed into the frequency field, or nullptr
  const char* button;  // or the tuning button clicked
  double expectedHz;
};

TEST(AudioPlayerSound, DemodulatedTonesComeOutOfTheSoundSystem) {
  std::string error;
  OwnPulseAudio pulse;
  ASSERT_TRUE(pulse.Start(error)) << error;

  const QString scene =
      QDir::tempPath() + "/qm40-audio-scene-" + QString::number(QCoreApplication::applicationPid());
  {
    std::ofstream out(scene.toStdString());
    out << "cw 100.001MHz -30dBm\n"         // USB at 100 MHz: 1 kHz
           "cw 199.9985MHz -30dBm\n"        // LSB at 200 MHz: 1.5 kHz
           "cw 300MHz -30dBm\n"             // CW on the centre: 520 Hz
           "am 400MHz -30dBm 400Hz 50%\n"   //
           "fm 500MHz -30dBm 1kHz 10kHz\n"  //
           "cw 600.003MHz -30dBm\n"
           "cw 3005.501MHz -30dBm\n";  // USB at 600 MHz: 3 kHz, then tuned by the buttons
  }
  qputenv("QM_SIMULATOR", "qm40");
  qputenv("QM_SIM_SCENE", scene.toUtf8());
  qunsetenv("QM_SIM_PACE");  // the device's own pace: audio comes in real time, as from the analyzer

  QmApiDevice api;
  int handle = -1;
  ASSERT_EQ(api.OpenDevice(&handle), qmNoError);
  AudioSettings settings;
  settings.mode = qmDemodUSB;
  QtAudioOutput output;
  std::vector<Stretch> stretches;
  {
    AudioDlg dialog(api, handle, settings, 100e6, output);
    dialog.setGeometry(100, 100, dialog.width(), dialog.height());
    dialog.show();
    // Tuning and the first block take a moment after the dialog opens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.Loop().fetched > 0; }, kGenerousMs));
    auto& field = Child<QLineEdit>(dialog, "1069");
    auto& mode = Child<QComboBox>(dialog, "1070");

    const Row rows[] = {
        {"USB, tone 1 kHz above", qmDemodUSB, "100000", nullptr, 1000},
        {"LSB, tone 1.5 kHz below", qmDemodLSB, "200000", nullptr, 1500},
        {"CW on the centre", qmDemodCW, "300000", nullptr, 520},
        {"AM 400 Hz 50 %", qmDemodAM, "400000", nullptr, 400},
        {"FM 1 kHz", qmDemodFM, "500000", nullptr, 1000},
        {"USB, tone 3 kHz above, + 1 kHz", qmDemodUSB, "600000", "1066", 2000},
        {"then - 20 Hz", qmDemodUSB, nullptr, "1067", 2020},
    };
    const AudioPlayerLoop& loop = dialog.Loop();
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      Stretch& stretch = stretches.emplace_back();
      stretch.what = row.what;
      stretch.expectedHz = row.expectedHz;
      long applied = loop.applied;
      if (row.typed) {
        mode.setCurrentIndex(row.mode);
        emit mode.activated(row.mode);
        field.setText(row.typed);
        Click(dialog, "1");  // "Update"
        // The button steps from the typed centre.
        if (row.button) {
          ASSERT_TRUE(QTest::qWaitFor([&] { return loop.applied > applied; }, kGenerousMs));
        }
      }
      if (row.button) {
        applied = loop.applied;
        Click(dialog, row.button);
      }
      RecordClean(pulse, loop, output, applied, stretch);
      if (!stretch.recorded) break;
    }
    PrintTotals("the dialog's player", loop, output);
    dialog.reject();
  }
  ASSERT_EQ(api.CloseDevice(handle), qmNoError);
  for (const Stretch& stretch : stretches) {
    if (stretch.recorded) ExpectTone(stretch);
  }

  // The whole program: the Utilities command plays from the sweep's centre and the sweep resumes.
  {
    SetApplicationIdentity();
    CQM40AppApp app(std::make_unique<QmApiDevice>());
    ASSERT_TRUE(app.InitInstance({"QM40"}));
    app.MainFrame()->setGeometry(0, 0, 1600, 900);
    CQM40AppDoc* doc = app.Document();
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc->session.isOpen.load(); }, kGenerousMs));
    doc->audio.mode = qmDemodUSB;
    bool played = false;
    Stretch& stretch = stretches.emplace_back();
    stretch.what = "the Utilities command, USB at the sweep's centre";
    stretch.expectedHz = 1000;
    WhenShown<AudioDlg>([&](AudioDlg& dialog) {
      EXPECT_EQ(Child<QLineEdit>(dialog, "1069").text(), "3005500.000000");
      const auto& output = dynamic_cast<const QtAudioOutput&>(dialog.Output());
      RecordClean(pulse, dialog.Loop(), output, 0, stretch);
      PrintTotals("the Utilities command's player", dialog.Loop(), output);
      played = true;
      Click(dialog, "2");
    });
    app.MainFrame()->CommandAction(CommandId::AudioPlayer)->trigger();
    EXPECT_TRUE(played) << "the Audio Player did not open";
    EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
    EXPECT_TRUE(doc->AcquisitionRunning());
    app.MainFrame()->close();
  }
  if (stretches.back().recorded) ExpectTone(stretches.back());
  QFile::remove(scene);
}

}  // namespace
