// Frames per second of the view's render loop with the sweep history drawn, on whatever OpenGL the X
// server offers (run under xvfb-run for Mesa llvmpipe): persistence in the shader store and in the
// fallback (the last 128 sweeps, as counts kept per pixel where float framebuffers are there, else
// redrawn twice in every frame), and the 2D and 3D spectrograms of 90 lines.
// Every frame brings a new 1,001-point sweep through the history ring, as a running acquisition does.
//
// The "AppendWait" cases measure the acquisition side instead: a thread appends a sweep to the history
// every millisecond while the render thread draws frame after frame, and the longest append (building
// the sweep's vertices included) is reported beside the 99.9th percentile. On a busy machine an append
// also waits for a core; "lock_ms", the longest the same thread waits to take the history lock just
// before an append, tells the wait for the renderer apart. "AppendAlone" is the same thread with no
// frame drawn: what the machine's own scheduling adds to an append.
//
// "ExchangeWait" measures the acquisition's side of the traces the same way: before each sweep's
// post-processing and at the exchange of the work and display traces the acquisition takes the
// trace-set lock, and the longer of the two waits counts, while every frame draws the main, max hold,
// B, C and average traces, the channel-power bands and six markers of a full-span sweep (76,659 points
// each); both steps move the markers onto the sweep, and a frame copies all it draws in one hold. The
// acquisition exchanges only once the last frame is drawn, but a paint asks for a frame at any moment,
// so the exchange may come at any point of a frame. "ExchangeAlone" is the same thread with no frame
// drawn.
//
// Figures are taken on 4 cores with the software renderer:
//   LP_NUM_THREADS=4 xvfb-run -a -s "-screen 0 1920x1080x24" taskset -c 0-3 build/bench/bench_view_history
//   (--benchmark_filter='Exchange' for the exchange alone)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../app/tests/support/FakeDeviceApi.h"
#include "BenchDocumentUi.h"
#include "model/base/DocumentUi.h"
#include "model/base/WaitDialogControl.h"
#include "model/document/CQM40AppDoc.h"
#include "model/traces/ChannelPower.h"
#include "ui/view/QMView.h"

namespace {

constexpr uint32_t kPoints = 1001;
constexpr uint32_t kFullSpanPoints = 76659;

// A view started in `folder` (its shaders and colour maps are looked up there).
struct Scene {
  FakeDeviceApi api;
  NoUi ui;
  CQM40AppDoc doc{api, ui, ColorScheme("/nonexistent/cs.ini")};
  QMView* view = nullptr;
  Trace sweep{kPoints};

  explicit Scene(const QString& folder) {
    const QString previous = QDir::currentPath();
    QDir::setCurrent(folder);
    view = new QMView(&doc);
    view->setGeometry(0, 0, 1440, 1000);
    view->show();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!view->isExposed() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QCoreApplication::processEvents();
    DrawOne();  // the render thread's start-up reads the folder
    QDir::setCurrent(previous);
    for (Trace* trace : {doc.traces->display.get(), &sweep}) {
      trace->Resize(kPoints);
      trace->settings->VideoDisplayMode = 0;
      for (uint32_t i = 0; i < kPoints; ++i) {
        trace->max[i] = -90 + 3 * std::sin(i * 0.37);
        trace->min[i] = trace->max[i] - 5;
      }
      trace->max[kPoints / 3] = -30;
    }
  }
  ~Scene() { delete view; }

  // One frame with a new sweep that went through the history ring.
  void DrawOne(bool append = true) {
    if (append && (view->persistenceOn || view->spectrogramMode != SpectrogramMode::Off)) {
      view->AppendHistory(sweep, sweep.settings->Snapshot());
    }
    {
      doc.traces->Edit([](TraceSet& traces) { ++traces.display->sweepNumber; });
    }
    view->OnDraw();
    // The render thread answers within a frame; a short sleep keeps this from taking a core from it.
    while (!view->FrameDrawn()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
};

std::unique_ptr<Scene> shaderScene, fallbackScene, tracesScene;

void Run(benchmark::State& state, Scene& scene) {
  // Fill the stores first: the fallback's 128 sweeps, the spectrogram's 90 lines.
  for (int i = 0; i < 130; ++i) scene.DrawOne();
  const long before = scene.view->FramesDrawn();
  for (auto _ : state) scene.DrawOne();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(scene.view->FramesDrawn() - before),
                                             benchmark::Counter::kIsRate);
}

void BM_PersistenceShader(benchmark::State& state) {
  Scene& scene = *shaderScene;
  scene.view->spectrogramMode = SpectrogramMode::Off;
  scene.view->persistenceOn = true;
  if (!scene.view->shaderPersistence) state.SkipWithError("no shader persistence here");
  Run(state, scene);
  scene.view->persistenceOn = false;
}

void BM_PersistenceFallback(benchmark::State& state) {
  Scene& scene = *fallbackScene;
  scene.view->persistenceOn = true;
  Run(state, scene);
  scene.view->persistenceOn = false;
}

void BM_Spectrogram3D(benchmark::State& state) {
  Scene& scene = *shaderScene;
  scene.view->persistenceOn = false;
  scene.view->spectrogramMode = SpectrogramMode::ThreeD;
  Run(state, scene);
  scene.view->spectrogramMode = SpectrogramMode::Off;
}

void BM_Spectrogram2D(benchmark::State& state) {
  Scene& scene = *shaderScene;
  scene.view->persistenceOn = false;
  scene.view->spectrogramMode = SpectrogramMode::TwoD;
  Run(state, scene);
  scene.view->spectrogramMode = SpectrogramMode::Off;
}

// Calls `step` from a thread of its own, one a millisecond, while `draw` says frames are drawn; `step`
// returns the milliseconds it measured, and the longest, the 99.9th percentile and the median of them
// are reported ("<counted>" is how many there were).
template <typename Step>
void MeasureSteps(benchmark::State& state, Scene& scene, bool draw, const char* counted, Step step) {
  for (int i = 0; i < 130; ++i) scene.DrawOne();
  const long framesBefore = scene.view->FramesDrawn();
  std::atomic<bool> run{true};
  std::vector<double> waits;
  waits.reserve(1 << 16);
  std::thread stepper([&] {
    while (run) {
      waits.push_back(step());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (auto _ : state) {
    if (draw) {
      scene.DrawOne(false);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  run = false;
  stepper.join();
  if (draw) {
    state.counters["fps"] = benchmark::Counter(static_cast<double>(scene.view->FramesDrawn() - framesBefore),
                                               benchmark::Counter::kIsRate);
  }
  std::sort(waits.begin(), waits.end());
  if (waits.empty()) return;
  state.counters[counted] = static_cast<double>(waits.size());
  state.counters["longest_ms"] = waits.back();
  state.counters["p999_ms"] = waits[std::min(waits.size() - 1, waits.size() * 999 / 1000)];
  state.counters["median_ms"] = waits[waits.size() / 2];
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void MeasureAppends(benchmark::State& state, Scene& scene, bool draw) {
  Trace sweep(kPoints);
  sweep.CopyFrom(scene.sweep);
  const SweepValues settings = sweep.settings->Snapshot();
  double lockWait = 0;
  MeasureSteps(state, scene, draw, "appends", [&] {
    const auto probe = std::chrono::steady_clock::now();
    { std::lock_guard lock(scene.view->historyLock); }
    lockWait = std::max(lockWait, MillisecondsSince(probe));
    const auto start = std::chrono::steady_clock::now();
    scene.view->AppendHistory(sweep, settings);
    return MillisecondsSince(start);
  });
  state.counters["lock_ms"] = lockWait;
}

void BM_AppendWait3D(benchmark::State& state) {
  Scene& scene = *shaderScene;
  scene.view->persistenceOn = false;
  scene.view->spectrogramMode = SpectrogramMode::ThreeD;
  MeasureAppends(state, scene, true);
  scene.view->spectrogramMode = SpectrogramMode::Off;
}

void BM_AppendWaitFallback(benchmark::State& state) {
  Scene& scene = *fallbackScene;
  scene.view->persistenceOn = true;
  MeasureAppends(state, scene, true);
  scene.view->persistenceOn = false;
}

void BM_AppendAlone(benchmark::State& state) {
  Scene& scene = *shaderScene;
  scene.view->persistenceOn = false;
  scene.view->spectrogramMode = SpectrogramMode::ThreeD;
  MeasureAppends(state, scene, false);
  scene.view->spectrogramMode = SpectrogramMode::Off;
}

// ---------------------------------------------------------------------------------------------------
// The acquisition's exchange of the work and display traces, as CQM40AppDoc::PublishSweep makes it once
// it has claimed the frame (the markers move with it).
void ExchangeWorkAndDisplay(TraceSet& traces) {
  traces.ExchangeWorkAndDisplay();
}
// ---------------------------------------------------------------------------------------------------

// The main, max hold, B, C and average traces and channel power on, over a full-span sweep, as a few
// sweeps of the acquisition and the copies to B and C leave them.
void ShowAllTraces(CQM40AppDoc& doc) {
  doc.settings->SetSpan(1e11);  // as Full Span asks
  TraceSet& traces = *doc.traces;
  traces.ApplySettings(*doc.settings, AnalysisMode::Swept);
  traces.maxHold = true;
  traces.averaging = true;
  traces.channelPowerOn = SetupChannelPower(400e6, 1e9, traces.channelPower);
  Trace& work = *traces.work;
  work.Resize(kFullSpanPoints);
  work.binSize = work.settings->Span / (kFullSpanPoints - 1);
  for (int sweep = 0; sweep < 3; ++sweep) {
    for (uint32_t i = 0; i < kFullSpanPoints; ++i) {
      work.max[i] = -90 + 3 * std::sin(i * 0.37 + sweep) + (i % 7000 == 0 ? 50 : 0);
      work.min[i] = work.max[i] - 5;
    }
    work.sweepNumber = sweep + 1;
    traces.ProcessSweep();
  }
  traces.Edit([](TraceSet& set) {
    set.traceB->CopyFrom(*set.work);
    set.traceC->CopyFrom(*set.work);
    set.display->CopyFrom(*set.work);
  });
  traces.showB = true;
  traces.showC = true;
  const SweepValues shown = traces.DisplayHeader().settings;
  traces.EditMarkers(doc.markers, [&](auto& markers, int) {
    for (size_t i = 0; i < markers.size(); ++i) {
      markers[i].on = true;
      markers[i].delta = i % 2 == 1;
      markers[i].frequency = shown.Start + shown.Span * static_cast<double>(i + 1) / 8;
    }
  });
}

void MeasureExchanges(benchmark::State& state, bool draw) {
  Scene& scene = *tracesScene;
  TraceSet& traces = *scene.doc.traces;
  if (!traces.channelPowerOn) state.SkipWithError("channel power cannot be measured on this sweep");
  MeasureSteps(state, scene, draw, "exchanges", [&] {
    // A sweep's post-processing changes the hold and average traces too, so the renderer has them to
    // copy again as well as the display trace. The post-processing takes the lock as the exchange does;
    // the wait for it is timed on its own, just before (its work is the acquisition's, not a wait).
    auto start = std::chrono::steady_clock::now();
    traces.Read([](const TraceSet&) { return 0; });
    const double processWait = MillisecondsSince(start);
    traces.ProcessSweep();
    start = std::chrono::steady_clock::now();
    ExchangeWorkAndDisplay(traces);
    return std::max(processWait, MillisecondsSince(start));
  });
}

void BM_ExchangeWait(benchmark::State& state) {
  MeasureExchanges(state, true);
}

void BM_ExchangeAlone(benchmark::State& state) {
  MeasureExchanges(state, false);
}

BENCHMARK(BM_PersistenceShader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PersistenceFallback)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Spectrogram3D)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Spectrogram2D)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppendWait3D)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_AppendWaitFallback)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_AppendAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ExchangeWait)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ExchangeAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "xcb_glx");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // The program's folder holds the shaders and colour maps; an empty folder gives the fallback.
  const QString programFolder = QCoreApplication::applicationDirPath() + "/../app/src/ui";
  QTemporaryDir empty;
  shaderScene = std::make_unique<Scene>(programFolder);
  fallbackScene = std::make_unique<Scene>(empty.path());
  tracesScene = std::make_unique<Scene>(programFolder);
  ShowAllTraces(tracesScene->doc);
  benchmark::RunSpecifiedBenchmarks();
  tracesScene.reset();
  fallbackScene.reset();
  shaderScene.reset();
  benchmark::Shutdown();
  return 0;
}
