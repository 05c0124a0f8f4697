// The program's memory while it shows the 3D spectrogram of a full-span sweep: the whole program on the
// simulated analyzer (its default scene, paced like the hardware) under whatever OpenGL the X server
// offers (run under xvfb-run), the resident set at the first shown sweep and after a minute of the
// spectrogram, and three seconds after it was turned off again.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <clocale>
#include <cstdio>

#include "model/document/CQM40AppDoc.h"
#include "model/view/ViewHandlers.h"
#include "ui/app/CQM40AppApp.h"
#include "ui/frame/CMainFrame.h"
#include "ui/view/QMView.h"

namespace {

double ResidentMegabytes() {
  long pages = 0, resident = 0;
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  const int got = std::fscanf(statm, "%ld %ld", &pages, &resident);
  std::fclose(statm);
  return got == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

// Runs the event loop until `done` or `ms` milliseconds have passed.
template <class F>
bool RunUntil(F&& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

void BM_Spectrogram3DMemory(benchmark::State& state) {
  const QString previous = QDir::currentPath();
  // The shaders and the colour maps lie beside the built program.
  QDir::setCurrent(QCoreApplication::applicationDirPath() + "/../app/src/ui");
  CQM40AppApp program;
  if (!program.InitInstance({})) {
    state.SkipWithError("the program did not start");
    return;
  }
  CQM40AppDoc& doc = *program.Document();
  QMView* view = QMView::FromPane(program.MainFrame()->View());
  auto shown = [&] { return doc.traces->DisplayHeader().sweepNumber; };
  if (!view || !RunUntil([&] { return doc.session.isOpen.load() && shown() > 2; }, 120000)) {
    state.SkipWithError("no sweep from the simulated analyzer");
    return;
  }
  const uint32_t points = doc.traces->DisplayHeader().length;
  const double start = ResidentMegabytes();
  OnSpectrogram3D(*view);
  double peak = start;
  const int firstSweep = shown();
  const long firstFrame = view->FramesDrawn();
  QElapsedTimer timer;
  timer.start();
  for (auto _ : state) {
    RunUntil([] { return false; }, 1000);
    peak = std::max(peak, ResidentMegabytes());
  }
  const double seconds = static_cast<double>(timer.elapsed()) / 1000;
  state.counters["points"] = points;
  state.counters["start_MB"] = start;
  state.counters["end_MB"] = ResidentMegabytes();
  state.counters["peak_MB"] = peak;
  state.counters["sweeps_per_s"] = (shown() - firstSweep) / seconds;
  state.counters["fps"] = static_cast<double>(view->FramesDrawn() - firstFrame) / seconds;
  // Turned off, the spectrogram should leave no more behind than it found.
  OnSpectrogramOff(*view);
  RunUntil([] { return false; }, 3000);
  state.counters["off_MB"] = ResidentMegabytes();
  QDir::setCurrent(previous);
}

// One iteration a second.
BENCHMARK(BM_Spectrogram3DMemory)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "xcb_glx");
  // The program's settings, presets and recordings go to a scratch home, never to the user's own.
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  qputenv("HOME", home.path().toUtf8());
  qputenv("QM_MESSAGE_LOG", (home.path() + "/messages.log").toUtf8());
  if (!qEnvironmentVariableIsSet("QM_SIMULATOR")) qputenv("QM_SIMULATOR", "qm40");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
