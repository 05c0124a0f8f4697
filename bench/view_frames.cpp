// Frames per second of the view's render loop with a full-length (1,228,800-point) display trace, on
// whatever OpenGL the X server offers (run under xvfb-run for Mesa llvmpipe). "NewSweep" frames rebuild
// the trace's vertices as every shown sweep does; "Repaint" frames only draw.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cmath>
#include <thread>

#include "../app/tests/support/FakeDeviceApi.h"
#include "BenchDocumentUi.h"
#include "model/base/DocumentUi.h"
#include "model/base/WaitDialogControl.h"
#include "model/document/CQM40AppDoc.h"
#include "ui/view/QMView.h"

namespace {

struct Scene {
  FakeDeviceApi api;
  NoUi ui;
  CQM40AppDoc doc{api, ui, ColorScheme("/nonexistent/cs.ini")};
  QMView* view = nullptr;

  Scene() {
    view = new QMView(&doc);
    view->setGeometry(0, 0, 1440, 1000);
    view->show();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!view->isExposed() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QCoreApplication::processEvents();
    Trace& display = *doc.traces->display;
    display.Resize(TraceSet::kTraceCapacity);
    for (uint32_t i = 0; i < display.length; ++i) {
      display.max[i] = -90 + 3 * std::sin(i * 0.37);
      display.min[i] = display.max[i] - 5;
    }
    display.max[display.length / 3] = -30;
    display.settings->VideoDisplayMode = 0;
  }
  ~Scene() { delete view; }

  void DrawOne(bool newSweep) {
    if (newSweep) {
      doc.traces->Edit([](TraceSet& traces) { ++traces.display->sweepNumber; });
    }
    view->OnDraw();
    // The render thread answers within a frame; a short sleep keeps this from taking a core from it.
    while (!view->FrameDrawn()) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
};

Scene* scene = nullptr;

void BM_Frame(benchmark::State& state) {
  const bool newSweep = state.range(0) != 0;
  scene->DrawOne(newSweep);
  const long before = scene->view->FramesDrawn();
  for (auto _ : state) scene->DrawOne(newSweep);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(scene->view->FramesDrawn() - before),
                                             benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Frame)->Arg(1)->Name("NewSweep")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Frame)->Arg(0)->Name("Repaint")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "xcb_glx");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  scene = new Scene;
  benchmark::RunSpecifiedBenchmarks();
  delete scene;
  benchmark::Shutdown();
  return 0;
}
