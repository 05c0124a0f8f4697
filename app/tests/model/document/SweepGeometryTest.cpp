// A change of the sweeps' geometry (start, bin size, length) by each path that brings one: nothing of
// the old sweeps is drawn on the new axis, neither the display trace between the reconfiguration and
// its first sweep nor persistence or the spectrogram, and the new sweeps are drawn. A frame is drawn
// right after every configuration of the device, before the loop goes on: what a reconfiguration
// puts into the traces is drawn as it stands then.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DocumentTestSupport.h"
#include "SweepingDevice.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/CommandIds.h"
#include "model/document/DocumentHandlers.h"
#include "model/view/ViewState.h"

namespace {

using namespace std::chrono_literals;
using C = CommandId;

template <class F>
bool WaitUntil(F&& done) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Answers the geometry the test sets, and fills every bin of a sweep with the level of its
// configuration (each qmInitiate starts one), so that a drawn sweep tells which configuration, and
// so which geometry, it was measured on. The fetches of the configurations from `holdFrom` on wait
// until released (or aborted).
class GeometryDevice : public SweepingDevice {
 public:
  std::atomic<double> start{11e6};
  std::atomic<double> bin{6e6};
  std::atomic<int> length{1001};
  std::atomic<int> holdFrom{1 << 30};
  std::atomic<bool> holding{false};

  static double LevelOf(int configuration) { return -110 + 3 * configuration; }
  static int ConfigurationAt(double level) { return static_cast<int>(std::lround((level + 110) / 3)); }

  int Configurations() const { return configurations_.load(); }
  SweepGeometry GeometryOf(int configuration) {
    std::lock_guard lock(mutex_);
    return answered_[configuration];
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      holdFrom = 1 << 30;
    }
    signal_.notify_all();
  }

  qmStatus Initiate(int device, int mode, int flag) override {
    {
      std::lock_guard lock(mutex_);
      ++configurations_;
      aborted_ = false;
    }
    return SweepingDevice::Initiate(device, mode, flag);
  }
  qmStatus Abort(int device) override {
    {
      std::lock_guard lock(mutex_);
      aborted_ = true;
    }
    signal_.notify_all();
    return SweepingDevice::Abort(device);
  }
  qmStatus QueryTraceInfo(int device, int* traceSize, double* binSize, double* traceStart) override {
    const qmStatus status = SweepingDevice::QueryTraceInfo(device, traceSize, binSize, traceStart);
    *traceSize = length;
    *binSize = bin;
    *traceStart = start;
    std::lock_guard lock(mutex_);
    answered_[configurations_] = {start, bin, static_cast<uint32_t>(length.load())};
    return status;
  }
  qmStatus FetchTrace(int device, int arraySize, double* min, double* max) override {
    int configuration = 0;
    {
      std::unique_lock lock(mutex_);
      configuration = configurations_;
      if (configuration >= holdFrom) {
        holding = true;
        signal_.wait(lock, [&] { return aborted_ || configuration < holdFrom; });
        holding = false;
        if (aborted_) return qmDeviceNotConfiguredErr;
      }
    }
    const qmStatus status = SweepingDevice::FetchTrace(device, arraySize, min, max);
    if (status != qmNoError) return status;
    for (int i = 0; i < std::min(arraySize, length.load()); ++i) min[i] = max[i] = LevelOf(configuration);
    return status;
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool aborted_ = false;
  std::atomic<int> configurations_{0};
  std::map<int, SweepGeometry> answered_;
};

// Close enough to be one geometry: the start goes through the settings' Start and back.
bool SameGeometry(const SweepGeometry& a, const SweepGeometry& b) {
  return std::abs(a.start - b.start) < 1e-3 && a.binSize == b.binSize && a.length == b.length;
}

// A render thread stand-in that feeds its stores as the view's renderer does, and checks every frame:
// the display trace's points, and each store it draws, were measured on the geometry the frame's axis
// shows (the display trace's). Stores hold the configuration of each sweep they were given.
class CheckingRenderer {
 public:
  CheckingRenderer(ViewState& view, TraceSet& traces, GeometryDevice& device, double refLevel,
                   double dBPerDiv)
      : view_(view),
        traces_(traces),
        device_(device),
        bottom_(refLevel - 10 * dBPerDiv),
        range_(10 * dBPerDiv) {
    thread_ = std::thread([this] {
      while (run_) {
        if (view_.WaitForFrameRequest(20ms)) Frame();
      }
    });
  }
  ~CheckingRenderer() {
    run_ = false;
    view_.WakeRenderer();
    thread_.join();
  }

  std::atomic<long> frames{0};
  std::atomic<int> wrong{0};

  std::string FirstWrong() {
    std::lock_guard lock(mutex_);
    return firstWrong_;
  }
  // The configurations in each store, oldest first.
  std::vector<int> Persistence() {
    std::lock_guard lock(mutex_);
    return persistence_;
  }
  std::vector<int> Spectrogram() {
    std::lock_guard lock(mutex_);
    return spectrogram_;
  }
  // Draws one more frame, asked for now.
  bool DrawOne() {
    const long target = frames.load() + 1;
    view_.OnDraw();
    return WaitUntil([&] { return frames.load() >= target; });
  }

 private:
  void Frame() {
    const bool persistenceOn = view_.persistenceOn;
    const bool spectrogramOn = view_.spectrogramMode != SpectrogramMode::Off;
    traces_.RefreshCopies(copies_, persistenceOn ? TraceSlot::Bit(TraceSlot::Display) : TraceSlot::kAll);
    const TraceHeader& display = copies_.display;
    const SweepGeometry axis = display.Geometry();
    const bool newSweep =
        display.length > 0 && (display.sweepNumber != lastSweep_ || copies_.displayBuffer != lastBuffer_);
    lastSweep_ = display.sweepNumber;
    lastBuffer_ = copies_.displayBuffer;
    const ViewState::HistoryHandover h =
        view_.TakeHistory(newSweep && (persistenceOn || spectrogramOn), axis);
    std::lock_guard lock(mutex_);
    if (h.clearPersistence) persistence_.clear();
    if (h.clearSpectrogram) spectrogram_.clear();
    const VertexArray* entries = view_.DrainedEntries();
    auto configurationOf = [&](const VertexArray& v) {
      return GeometryDevice::ConfigurationAt(bottom_ + v.at(1) * range_);
    };
    for (int i = h.persistenceFrom; i < h.count; ++i) persistence_.push_back(configurationOf(entries[i]));
    if (spectrogramOn) {
      for (int i = h.spectrogramFrom; i < h.count; ++i) spectrogram_.push_back(configurationOf(entries[i]));
    }

    auto check = [&](const char* what, int configuration) {
      if (SameGeometry(device_.GeometryOf(configuration), axis)) return;
      if (wrong++ == 0) {
        firstWrong_ = std::string(what) + " of configuration " + std::to_string(configuration) +
                      " drawn on the axis of another geometry";
      }
    };
    if (display.length > 0) {
      check("the display trace", GeometryDevice::ConfigurationAt(copies_.points[TraceSlot::Display].max[0]));
      if (persistenceOn && h.drawPersistence) {
        for (int c : persistence_) check("a persistence sweep", c);
      }
    }
    if (spectrogramOn && h.drawSpectrogram) {
      for (int c : spectrogram_) check("a spectrogram line", c);
    }
    ++frames;
    view_.EndFrame();
  }

  ViewState& view_;
  TraceSet& traces_;
  GeometryDevice& device_;
  const double bottom_;
  const double range_;
  TraceCopies copies_;
  int lastSweep_ = -1;
  int lastBuffer_ = -1;
  std::mutex mutex_;
  std::vector<int> persistence_, spectrogram_;
  std::string firstWrong_;
  std::atomic<bool> run_{true};
  std::thread thread_;
};

class SweepGeometryTest : public ScratchUserFolders {
 protected:
  void SetUp() override {
    ScratchUserFolders::SetUp();
    SetMessagePresenter(&messages);
  }
  void TearDown() override {
    SetMessagePresenter(nullptr);
    ScratchUserFolders::TearDown();
  }

  // One program's document and view, measuring on the device.
  struct Program {
    explicit Program(const std::string& colorFile) : doc(device, ui, ColorScheme(colorFile)), commands(doc) {
      doc.SetView(&view);
      view.SetGraphWidth(800);
      doc.SetReconfiguredHook([this] {
        if (CheckingRenderer* renderer = framer.load()) EXPECT_TRUE(renderer->DrawOne());
      });
    }
    ~Program() { doc.StopAcquisition(); }
    // Draws a frame after each configuration while set.
    std::atomic<CheckingRenderer*> framer{nullptr};
    GeometryDevice device;
    QuietUi ui;
    ViewState view;
    CQM40AppDoc doc;
    DocumentHandlers commands;
  };

  ShownMessages messages;
};

TEST_F(SweepGeometryTest, NoSweepOfTheOldGeometryIsDrawnOnTheNewAxis) {
  enum Path { SpanChange, ModeChange, Reconnect, PresetRecall };
  const char* const pathNames[] = {"span change", "mode change", "reconnect", "preset recall"};
  struct Change {
    const char* what;
    double start, bin;
    int length;
  };
  const Change changes[] = {
      {"start", 21e6, 6e6, 1001},
      {"bin size", 11e6, 3e6, 1001},
      {"length", 11e6, 6e6, 2001},
      {"nothing", 11e6, 6e6, 1001},
  };
  for (const Path path : {SpanChange, ModeChange, Reconnect, PresetRecall}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(pathNames[path]) + ", new " + change.what);
      Program program(PathOf("cs.ini"));
      GeometryDevice& device = program.device;
      CQM40AppDoc& doc = program.doc;
      ViewState& view = program.view;
      DocumentHandlers& commands = program.commands;
      view.persistenceOn = true;
      view.spectrogramMode = SpectrogramMode::TwoD;
      doc.StartAcquisition();
      ASSERT_TRUE(WaitUntil([&] { return doc.session.isOpen.load() && device.fetches.load() > 0; }));
      // Every sweep is read back on the scale of the opened model's defaults, which no path changes.
      const double refLevel = doc.settings->RefLevel;
      const double dBPerDiv = doc.settings->dBPerDiv;
      CheckingRenderer renderer(view, *doc.traces, device, refLevel, dBPerDiv);
      // The acquisition ends before the renderer it draws frames on goes, also when an assertion fails.
      struct StopFirst {
        CQM40AppDoc& doc;
        ~StopFirst() { doc.StopAcquisition(); }
      } stopFirst{doc};
      program.framer = &renderer;
      if (path == PresetRecall) {
        ASSERT_TRUE(commands.Run(kPresetSaveCommands[0]));
        const int before = device.Configurations();
        doc.settings->SetSpan(200e6);
        ASSERT_TRUE(WaitUntil([&] { return device.Configurations() > before; }));
      }
      // Sweeps of the old geometry in both stores.
      const int old = device.Configurations();
      ASSERT_TRUE(WaitUntil([&] {
        const std::vector<int> p = renderer.Persistence(), s = renderer.Spectrogram();
        return p.size() >= 3 && s.size() >= 3 && p.back() >= old && s.back() >= old;
      }));

      device.start = change.start;
      device.bin = change.bin;
      device.length = change.length;
      device.holdFrom = device.Configurations() + 1;
      switch (path) {
        case SpanChange:
          doc.settings->SetSpan(100e6);
          break;
        case ModeChange:
          ASSERT_TRUE(commands.Run(C::ModeRealTime));
          break;
        case Reconnect:
          ASSERT_TRUE(commands.Run(C::DisconnectDevice));
          ASSERT_TRUE(commands.Run(C::ConnectDevice));
          break;
        case PresetRecall:
          ASSERT_TRUE(commands.Run(kPresetLoadCommands[0]));
          break;
      }
      // Configured for the new geometry, before its first sweep.
      ASSERT_TRUE(WaitUntil([&] { return device.holding.load(); }));
      const int fresh = device.Configurations();
      // Two frames, so that one was begun after the reconfiguration.
      ASSERT_TRUE(renderer.DrawOne());
      ASSERT_TRUE(renderer.DrawOne());
      device.Release();
      ASSERT_TRUE(WaitUntil([&] {
        const std::vector<int> p = renderer.Persistence(), s = renderer.Spectrogram();
        return p.size() >= 3 && s.size() >= 3 && p.back() >= fresh && s.back() >= fresh;
      }));
      ASSERT_TRUE(renderer.DrawOne());
      ASSERT_TRUE(renderer.DrawOne());
      doc.StopAcquisition();
      EXPECT_EQ(renderer.wrong.load(), 0) << renderer.FirstWrong();
      // A new geometry, or another mode (another axis, whatever its numbers), empties both stores. On
      // the same one the spectrogram keeps its lines, and only a reconfiguration for changed settings
      // starts persistence again.
      const bool sameGeometry =
          path != ModeChange && SameGeometry(device.GeometryOf(old), device.GeometryOf(fresh));
      EXPECT_EQ(renderer.Spectrogram().front() < fresh, sameGeometry);
      if (!sameGeometry || path == SpanChange || path == PresetRecall) {
        EXPECT_GE(renderer.Persistence().front(), fresh);
      }
    }
  }
}

}  // namespace
