// The acquisition thread's loops against a device that delivers paced traces: the handshake with the
// view, Single, reconfiguration on a change, mode changes, and stopping while a fetch waits.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "FakeDocumentUi.h"
#include "ShellTestFiles.h"
#include "SweepingDevice.h"
#include "model/base/DocumentUi.h"
#include "model/base/UserMessage.h"
#include "model/base/WaitDialogControl.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/PanelHandlers.h"
#include "model/view/ViewState.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kGenerous = 30s;

// Counts the panel refreshes; the per-sweep repaints are not kept.
class QuietUi : public FakeDocumentUi {
 public:
  void InvalidateView() override {}
  void RefreshControlPanel() override { ++refreshes; }
  std::atomic<int> refreshes{0};
};

class SilentMessages : public MessagePresenter {
 public:
  void Show(MessageKind, const std::string&) override { ++shown; }
  [[noreturn]] void Fatal(const std::string&) override { std::abort(); }
  std::atomic<int> shown{0};
};

// A render thread stand-in: draws (marks drawn) every requested frame and remembers the display trace's
// sweep numbers it saw, read under the trace-set lock.
class FakeRenderer {
 public:
  FakeRenderer(ViewState& view, TraceSet& traces) : view_(view), traces_(traces) {
    thread_ = std::thread([this] {
      while (run_) {
        if (!view_.WaitForFrameRequest(50ms)) continue;
        {
          traces_.Read([&](const TraceSet&) {
            int peak = -1;
            for (uint32_t i = 0; i < traces_.display->Bins(); ++i) {
              if (traces_.display->max[i] > -60) peak = static_cast<int>(i);
            }
            // The peak is published before the sweep number, so a reader that sees the number sees that
            // frame's whole peak (or a later one), never one half searched.
            peakBin = peak;
            lastShown = traces_.display->sweepNumber;
          });
        }
        ++frames;
        view_.EndFrame();
      }
    });
  }
  ~FakeRenderer() {
    run_ = false;
    view_.WakeRenderer();
    thread_.join();
  }
  std::atomic<int> frames{0};
  std::atomic<int> lastShown{0};
  std::atomic<int> peakBin{-1};

 private:
  ViewState& view_;
  TraceSet& traces_;
  std::atomic<bool> run_{true};
  std::thread thread_;
};

template <class F>
bool WaitUntil(F&& done) {
  const auto end = std::chrono::steady_clock::now() + kGenerous;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class AcquisitionLoopTest : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    SetMessagePresenter(&messages);
    doc = std::make_unique<CQM40AppDoc>(device, ui, ColorScheme(PathOf("cs.ini")));
    doc->SetView(&view);
    view.SetGraphWidth(800);
  }
  void TearDown() override {
    doc.reset();
    SetMessagePresenter(nullptr);
    ScratchFolder::TearDown();
  }

  SweepingDevice device;
  QuietUi ui;
  SilentMessages messages;
  ViewState view;
  std::unique_ptr<CQM40AppDoc> doc;
};

TEST_F(AcquisitionLoopTest, SweepsReachTheDisplayOnlyThroughDrawnFrames) {
  FakeRenderer renderer(view, *doc->traces);
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return renderer.lastShown >= 5; }));
  EXPECT_EQ(renderer.peakBin, 500);
  // Every shown trace was a whole sweep; some were dropped because the display was busy, none twice.
  EXPECT_LE(renderer.frames.load(), device.fetches.load() + 1);
  doc->StopAcquisition();
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Idle);
  EXPECT_FALSE(doc->AcquisitionRunning());
}

TEST_F(AcquisitionLoopTest, WithoutDrawnFramesTheDisplayTraceStaysAsItWas) {
  view.OnDraw();  // a frame is asked for and never drawn (no render thread)
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= 3; }));
  doc->StopAcquisition();
  EXPECT_EQ(doc->traces->display->sweepNumber, 0);
  EXPECT_GE(doc->traces->work->sweepNumber, 3);
}

TEST_F(AcquisitionLoopTest, SingleTakesOneSweepAndAChangeWhileHaltedTakesOneMore) {
  doc->countdown = 1;
  doc->StartAcquisition();
  // The count reaches 0 as soon as the sweep is fetched; the change below must come only once that
  // sweep is on the display, or it drops the sweep (as any change made during a sweep does) and the
  // display gets the second one instead.
  ASSERT_TRUE(WaitUntil([&] {
    return doc->traces->Read(
        [&](const TraceSet&) { return doc->traces->display->sweepNumber == 1 && doc->countdown == 0; });
  }));
  EXPECT_EQ(device.fetches, 1);
  const int initiates = device.Count("Initiate");
  doc->settings->SetCenter(1e9);
  ASSERT_TRUE(WaitUntil([&] { return device.Count("Initiate") == initiates + 1 && device.fetches == 2; }));
  ASSERT_TRUE(WaitUntil([&] { return doc->countdown == 0; }));
  doc->StopAcquisition();
  EXPECT_EQ(device.fetches, 2);
  // No frame was drawn after the first (no render thread): the second sweep stayed in the work trace.
  EXPECT_EQ(doc->traces->display->sweepNumber, 1);
  EXPECT_EQ(doc->traces->work->sweepNumber, 2);
}

TEST_F(AcquisitionLoopTest, RealTimeIgnoresSingleAndAbortsWhenItEnds) {
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= 1; }));
  doc->countdown = 1;
  doc->SetAnalysisMode(AnalysisMode::RealTime);
  const int before = device.fetches;
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= before + 5; }));
  device.ClearCalls();
  doc->SetAnalysisMode(AnalysisMode::ZeroSpan);
  // The real-time loop's own abort comes before the zero-span configuration.
  const auto calls = device.Calls();
  const auto abort = std::find(calls.begin(), calls.end(), "Abort(0)");
  const auto initiate = std::find_if(calls.begin(), calls.end(),
                                     [](const std::string& c) { return c.rfind("Initiate(", 0) == 0; });
  EXPECT_TRUE(abort != calls.end() && (initiate == calls.end() || abort < initiate));
  // Zero span honours Single: one sweep, then halted until a change.
  ASSERT_TRUE(WaitUntil([&] { return doc->countdown == 0; }));
  doc->StopAcquisition();
}

TEST_F(AcquisitionLoopTest, PersistenceFeedsTheHistoryRing) {
  FakeRenderer renderer(view, *doc->traces);
  view.persistenceOn = true;
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(view.historyLock);
    return view.pendingCount >= 3;
  }));
  doc->StopAcquisition();
  std::lock_guard lock(view.historyLock);
  EXPECT_EQ(view.pendingRing[0].size(), 4u * 801);  // 1001 points on 800 columns: 801 columns
}

TEST_F(AcquisitionLoopTest, StopReturnsWhileAFetchWaitsForTheDevice) {
  device.blockFetch = true;
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return device.fetchWaiting.load(); }));
  const auto start = std::chrono::steady_clock::now();
  doc->StopAcquisition();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(doc->AcquisitionRunning());
  EXPECT_GE(device.Count("Abort"), 1);
}

TEST_F(AcquisitionLoopTest, IdleAndBackKeepsMeasuring) {
  FakeRenderer renderer(view, *doc->traces);
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return renderer.lastShown >= 2; }));
  doc->SetAnalysisMode(AnalysisMode::Idle);
  EXPECT_FALSE(doc->AcquisitionRunning());
  const int before = device.fetches;
  doc->SetAnalysisMode(AnalysisMode::Swept);
  EXPECT_TRUE(doc->AcquisitionRunning());
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= before + 3 && renderer.frames >= 3; }));
  doc->StopAcquisition();
}

// Zero span, Idle and a time gate that cannot be used do not hold the RBW to a sweep of the span; coming
// into Swept from them does, before the sweep is configured: native 10.1 MHz (5 MHz bins) is lowered to
// the widest row that leaves a point.
TEST_F(AcquisitionLoopTest, ComingIntoSweptHoldsTheRBWToTheSpan) {
  struct Case {
    const char* from;
    int mode;   // the mode the record was changed in
    int asked;  // the mode asked for
    double span;
    int heldRow;
  };
  const Case cases[] = {
      {"zero span", AnalysisMode::ZeroSpan, AnalysisMode::Swept, 2e6, 24},
      {"Idle", AnalysisMode::Idle, AnalysisMode::Swept, 1e6, 23},
      {"a gate too short for the FFT", AnalysisMode::Idle, AnalysisMode::TimeGate, 300e3, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    doc->OpenDeviceWithWaitDialog();
    ASSERT_TRUE(doc->session.isOpen);
    doc->analysisMode = c.mode;
    doc->settings->autoRBW = false;
    doc->settings->Edit([&](SweepValues& v) {
      v.Center = 1e9;
      v.Span = c.span;
      v.Start = v.Center - c.span / 2;
      v.Stop = v.Center + c.span / 2;
      v.RBWType = qmNativeRbw;
      v.RBWNativeIndex = v.VBWNativeIndex = 25;
      v.RBW = v.VBW = 10100000;
      v.GateLength = 1e-7;  // 8 samples
    });
    doc->SetAnalysisMode(c.asked);
    EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
    const SweepValues v = doc->settings->Snapshot();
    EXPECT_EQ(v.Span, c.span);
    EXPECT_EQ(v.RBWNativeIndex, c.heldRow);
    EXPECT_EQ(v.RBW, NativeRBWTable[static_cast<size_t>(c.heldRow)].rbw);
    doc->StopAcquisition();
  }
}

TEST_F(AcquisitionLoopTest, RealTimeKeepsTheUsersPersistenceAcrossReentries) {
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= 1; }));
  view.persistenceOn = false;  // the user's choice
  const int modes[] = {AnalysisMode::RealTime, AnalysisMode::Idle, AnalysisMode::RealTime,
                       AnalysisMode::Swept};
  for (int mode : modes) {
    doc->SetAnalysisMode(mode);
    if (mode == AnalysisMode::RealTime) {
      EXPECT_TRUE(view.persistenceOn);
    }
  }
  EXPECT_FALSE(view.persistenceOn);
  // RealTime ends with an abort of the stream, and every loop started measuring again.
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
  EXPECT_TRUE(doc->AcquisitionRunning());
  doc->StopAcquisition();
}

TEST_F(AcquisitionLoopTest, SignalTrackingRecentresOnTheShownPeak) {
  FakeRenderer renderer(view, *doc->traces);
  doc->traces->signalTracking = true;
  device.toneBin = 700;
  device.traceStart = 11002000.0;  // the device's first point 2 kHz above Start
  doc->StartAcquisition();
  // Bin 700 of the first shown trace (start 11 MHz, first point 11.002 MHz, 5.989 MHz bins): the next
  // configuration is centred on the frequency that point measures.
  const std::string recentred =
      "ConfigureCenterSpan(0," + FakeDeviceApi::Str(11002000.0 + 700 * 5989000.0) + ",";
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& call : device.Calls()) {
      if (call.rfind(recentred, 0) == 0) return true;
    }
    return false;
  }));
  doc->StopAcquisition();
}

// Once armed, holds the next fetch until the document it watches has gone Idle: that sweep then ends
// as the loop stops, and is processed after the document's mode is no longer its own.
class StopEndingDevice : public SweepingDevice {
 public:
  std::atomic<const std::atomic<int>*> watched{nullptr};
  std::atomic<bool> armed{false};
  std::atomic<bool> held{false};

  qmStatus FetchTrace(int device, int arraySize, double* min, double* max) override {
    if (armed.exchange(false)) {
      held = true;
      const auto end = std::chrono::steady_clock::now() + kGenerous;
      while (watched.load()->load() != AnalysisMode::Idle && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(1ms);
      }
    }
    return SweepingDevice::FetchTrace(device, arraySize, min, max);
  }
};

// The sweep that ends as a change to Idle stops the loop is measured on its own axis: a marker on a
// zero-span sweep keeps its time and level (and so its read-out in the idle frame), on a swept one its
// frequency. Each mode runs on a document and device of its own; the fixture's stay unused.
TEST_F(AcquisitionLoopTest, TheSweepThatEndsAsTheLoopGoesIdleKeepsTheMarkersOnItsAxis) {
  for (const int mode : {AnalysisMode::ZeroSpan, AnalysisMode::Swept}) {
    SCOPED_TRACE(mode == AnalysisMode::ZeroSpan ? "Zero-Span" : "Swept");
    StopEndingDevice stopping;
    QuietUi quiet;
    ViewState shown;
    CQM40AppDoc measuring(stopping, quiet, ColorScheme(PathOf("cs.ini")));
    stopping.watched = &measuring.analysisMode;
    measuring.SetView(&shown);
    shown.SetGraphWidth(800);
    PanelHandlers panel(measuring);
    FakeRenderer renderer(shown, *measuring.traces);
    measuring.StartAcquisition();
    ASSERT_TRUE(WaitUntil([&] { return renderer.lastShown >= 1; }));
    measuring.SetAnalysisMode(mode);
    ASSERT_TRUE(WaitUntil([&] {
      const TraceHeader header = measuring.traces->DisplayHeader();
      return header.analysisMode == mode && header.length > 0 && header.sweepNumber >= 2;
    }));
    panel.PeakSearch();
    const Marker placed = measuring.markers.Snapshot()[0];
    ASSERT_TRUE(placed.on && placed.valid);
    ASSERT_EQ(placed.bin, 500);
    const TraceHeader measured = measuring.traces->DisplayHeader();
    const double x0 = mode == AnalysisMode::ZeroSpan ? 0.0 : measured.Geometry().start;
    ASSERT_DOUBLE_EQ(placed.frequency, x0 + 500 * measured.binSize);

    stopping.armed = true;
    ASSERT_TRUE(WaitUntil([&] { return stopping.held.load(); }));
    // The held sweep is processed (and its markers followed) once the mode is Idle.
    measuring.SetAnalysisMode(AnalysisMode::Idle);
    EXPECT_EQ(measuring.traces->DisplayHeader().analysisMode, mode);
    const Marker kept = measuring.markers.Snapshot()[0];
    EXPECT_TRUE(kept.valid);
    EXPECT_EQ(kept.bin, 500);
    EXPECT_DOUBLE_EQ(kept.frequency, placed.frequency);
    EXPECT_DOUBLE_EQ(kept.amplitude, -30);
    TraceCopies copies;
    measuring.traces->RefreshCopies(copies, TraceSlot::kAll);
    EXPECT_TRUE(copies.idle);
    EXPECT_TRUE(copies.markers[0].valid);
    EXPECT_EQ(copies.measured.analysisMode, mode);
  }
}

}  // namespace
