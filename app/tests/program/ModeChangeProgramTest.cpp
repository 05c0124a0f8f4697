// Every change of analysis mode through the Spectrum Analysis menu, on both simulated models, with
// marker 1 put on the peak (Peak Search) in each mode before it is left: every frame drawn from the
// command until the new mode's first sweep is on the screen shows one state whole. Either the last sweep of
// the old state (its trace, labels and marker read-outs in its own mode), or the new mode's empty graticule,
// or its first sweep; never one mode's sweep under another mode's labels, nor a read-out in another mode's
// unit; and once the new state shows, the old one never comes back. The marker stays with the sweep it was
// put on: every frame that draws the old sweep (and, in Idle, keeps it) reads it out in its own unit. The
// new mode's loop is held as it begins,
// before it configures the device, until several frames were drawn: the window in which the two states meet
// is always drawn.

#include <gtest/gtest.h>

#include <QAction>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "SimulatedProgram.h"
#include "model/document/CommandIds.h"
#include "model/units/NumberFormat.h"
#include "ui/panel/CControl.h"
#include "ui/view/render/SpectrumRenderer.h"
#include "ui/widgets/CDKVButton.h"

namespace {

using namespace std::chrono_literals;
using C = CommandId;

constexpr int kGenerousMs = 180000;
constexpr auto kHoldBound = 120s;
// Frames drawn while the new mode's loop is held at its start.
constexpr size_t kFramesInTheWindow = 3;

const char* NameOf(int mode) {
  switch (mode) {
    case AnalysisMode::Idle:
      return "Idle";
    case AnalysisMode::Swept:
      return "Swept";
    case AnalysisMode::RealTime:
      return "Real-Time";
    case AnalysisMode::ZeroSpan:
      return "Zero-Span";
    case AnalysisMode::TimeGate:
      return "Time-Gate";
    default:
      return "Playback";
  }
}

int CommandOf(int mode) {
  switch (mode) {
    case AnalysisMode::Idle:
      return C::ModeIdle;
    case AnalysisMode::RealTime:
      return C::ModeRealTime;
    case AnalysisMode::ZeroSpan:
      return C::ModeZeroSpan;
    case AnalysisMode::TimeGate:
      return C::ModeTimeGate;
    default:
      return C::ModeSwept;
  }
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Marker 1's read-out in a frame, empty when it has none.
std::string Marker1(const FrameRecord& r) {
  for (const std::string& readout : r.readouts) {
    if (readout.starts_with("Mkr1: ")) return readout;
  }
  return "";
}

// A frame's state: the mode of the sweep it was drawn for, and whether the acquisition stood still.
struct State {
  int mode = AnalysisMode::Swept;
  bool idle = false;
  bool operator==(const State&) const = default;
};

void PrintTo(const State& s, std::ostream* os) {
  *os << NameOf(s.mode) << (s.idle ? " (idle)" : "");
}

State StateOf(const FrameRecord& r) {
  return {r.display.analysisMode, r.idle};
}

std::string Describe(const FrameRecord& r) {
  std::string text = std::string(NameOf(r.display.analysisMode)) + (r.idle ? " (idle)" : "") + ", " +
                     std::to_string(r.display.length) + " points" + (r.traceDrawn ? ", trace" : "") +
                     (r.persistenceDrawn ? ", persistence" : "") +
                     (r.spectrogramDrawn ? ", spectrogram" : "") + "; labels:";
  for (const std::string& label : r.overlay) text += " [" + label + "]";
  for (const std::string& readout : r.readouts) text += " [" + readout + "]";
  return text;
}

// What one frame says about itself must hold together, and be of the state it was drawn for.
void CheckWhole(const FrameRecord& r) {
  SCOPED_TRACE(Describe(r));
  const SweepValues& s = r.display.settings;
  const bool zeroSpan = r.display.analysisMode == AnalysisMode::ZeroSpan;
  // The labels are those of the sweep's settings, laid out for its mode.
  EXPECT_EQ(Contains(r.overlay, "Zero Span"), zeroSpan);
  EXPECT_TRUE(Contains(r.overlay, "Center " + FormatFrequencyPrecise(s.Center)));
  if (!zeroSpan) {
    EXPECT_TRUE(Contains(r.overlay, "Start " + FormatFrequencyPrecise(s.Start)));
  }
  EXPECT_EQ(Contains(r.overlay, "SYSTEM IDLE"), r.idle);  // the device stays open throughout
  EXPECT_FALSE(Contains(r.overlay, "Playback"));
  const std::string points = ", " + std::to_string(r.display.length) + " points";
  EXPECT_TRUE(std::any_of(r.overlay.begin(), r.overlay.end(), [&](const std::string& label) {
    return label.starts_with("Sweep ") && label.ends_with(points);
  }));
  // A read-out gives the marker's place in the unit of the sweep's mode: a time in zero span.
  static const std::regex time("^(Mkr|Delta)[1-6]: -?[0-9]+\\.[0-9]+ ms( |$)");
  for (const std::string& readout : r.readouts) {
    EXPECT_EQ(std::regex_search(readout, time), zeroSpan) << readout;
  }
  // A sweep is only drawn with its points; without them there are neither a trace nor markers.
  if (r.traceDrawn || r.persistenceDrawn) {
    EXPECT_GT(r.display.length, 0u);
  }
  if (r.display.length == 0) {
    EXPECT_TRUE(r.readouts.empty());
  }
  if (r.idle) {
    EXPECT_FALSE(r.traceDrawn || r.persistenceDrawn || r.spectrogramDrawn);
  }
}

class ModeChangeProgramTest : public SimulatedProgramTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    SimulatedProgramTest::SetUp();
    if (IsSkipped()) return;
    UseSimulator(GetParam());
    ASSERT_NO_FATAL_FAILURE(UseScene(ScratchHome() + "/mode-change-scene.txt", "cw 1GHz -30dBm\n",
                                     ScratchHome() + "/mode-change.log"));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
    // A small window keeps the frames cheap while they are drawn one after the other.
    app->MainFrame()->setGeometry(0, 0, 1000, 700);
    view->SetFrameObserver([this](const FrameRecord& r) { Observe(r); });
    Doc().SetLoopStartHook([this] { HoldLoopStart(); });
  }
  void TearDown() override {
    if (view) view->SetFrameObserver(nullptr);
    if (app) {
      // A loop held in the hook holds the hook's lock: released first, it lets the hook go at once.
      Release();
      Doc().SetLoopStartHook(nullptr);
    }
    SimulatedProgramTest::TearDown();
  }

  // Render thread: keeps every frame while recording, and asks for the next one at once while the
  // window is being drawn.
  void Observe(const FrameRecord& r) {
    std::lock_guard lock(mutex_);
    if (!recording_) return;
    frames_.push_back(r);
    changed_.notify_all();
    if (continuous_) view->Invalidate();
  }
  // Acquisition thread: the loop of the held mode waits until released (or the mode is left).
  void HoldLoopStart() {
    std::unique_lock lock(mutex_);
    const auto held = [&] { return heldMode_ >= 0 && Doc().analysisMode.load() == heldMode_; };
    if (!held()) return;
    holding_ = true;
    changed_.wait_for(lock, kHoldBound, [&] { return !held(); });
    holding_ = false;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    heldMode_ = -1;
    continuous_ = false;
    changed_.notify_all();
  }
  size_t FramesSeen() {
    std::lock_guard lock(mutex_);
    return frames_.size();
  }
  bool AnyFrame(const std::function<bool(const FrameRecord&)>& match) {
    std::lock_guard lock(mutex_);
    return std::any_of(frames_.begin(), frames_.end(), match);
  }

  bool WaitForShownSweeps(int sweeps) {
    const auto shown = [&] { return Doc().traces->DisplayHeader().sweepNumber; };
    const int first = shown();
    return QTest::qWaitFor([&] { return shown() >= first + sweeps; }, kGenerousMs);
  }
  // The state the screen shows now: a frame drawn after this call.
  std::optional<FrameRecord> FrameNow() {
    {
      std::lock_guard lock(mutex_);
      frames_.clear();
      recording_ = true;
    }
    view->Invalidate();
    const bool drawn = QTest::qWaitFor([&] { return FramesSeen() > 0; }, kGenerousMs);
    std::lock_guard lock(mutex_);
    recording_ = false;
    if (!drawn) return std::nullopt;
    return frames_.back();
  }

  // One change of mode through its menu entry, and the check of every frame drawn until the new mode's
  // first sweep was shown.
  void Change(int from, int to) {
    SCOPED_TRACE(std::string(NameOf(from)) + " to " + NameOf(to));
    ASSERT_EQ(Doc().analysisMode.load(), from);
    const std::optional<FrameRecord> before = FrameNow();
    ASSERT_TRUE(before.has_value()) << "no frame drawn";
    const State old = StateOf(*before);
    // The new state: Idle keeps the last sweep, standing still; another mode starts without one.
    const State fresh = to == AnalysisMode::Idle ? State{old.mode, true} : State{to, false};
    {
      std::lock_guard lock(mutex_);
      frames_.clear();
      recording_ = true;
      continuous_ = true;
      heldMode_ = to == AnalysisMode::Idle ? -1 : to;
    }
    QAction& entry = Child<QAction>(*app->MainFrame(), QString::number(CommandOf(to)));
    ASSERT_TRUE(entry.isEnabled());
    entry.trigger();
    ASSERT_EQ(Doc().analysisMode.load(), to);
    if (to != AnalysisMode::Idle) {
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            std::lock_guard lock(mutex_);
            return holding_;
          },
          kGenerousMs))
          << "the new mode's loop did not begin";
    }
    const size_t inTheWindow = FramesSeen();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return FramesSeen() >= inTheWindow + kFramesInTheWindow; }, kGenerousMs));
    Release();
    if (to != AnalysisMode::Idle) {
      // Until a frame shows the new mode's first sweep.
      ASSERT_TRUE(QTest::qWaitFor(
          [&] {
            return AnyFrame([&](const FrameRecord& r) {
              return StateOf(r) == fresh && r.display.length > 0 && (r.traceDrawn || r.persistenceDrawn);
            });
          },
          kGenerousMs));
    }
    std::vector<FrameRecord> frames;
    {
      std::lock_guard lock(mutex_);
      recording_ = false;
      frames.swap(frames_);
    }
    bool freshSeen = false;
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i) + " of " + std::to_string(frames.size()));
      const FrameRecord& r = frames[i];
      CheckWhole(r);
      const State state = StateOf(r);
      if (state == fresh) {
        freshSeen = true;
      } else {
        EXPECT_EQ(state, old) << "a frame of neither state: " << Describe(r);
        EXPECT_FALSE(freshSeen) << "the old state came back: " << Describe(r);
      }
      // The old state is its last sweep whole; the new one has no sweep but its own.
      if (state == old && to != AnalysisMode::Idle && !old.idle) {
        EXPECT_GT(r.display.length, 0u);
      }
      // Marker 1, put on the old sweep, stays on it as long as it is drawn or kept.
      if ((state == old || to == AnalysisMode::Idle) && r.display.length > 0) {
        EXPECT_NE(Marker1(r), "") << "marker 1 left its sweep: " << Describe(r);
      }
    }
    EXPECT_TRUE(freshSeen);
    // Gone Idle, the last frame reads marker 1 out where it was: a time on a zero-span sweep, else a
    // frequency.
    if (to == AnalysisMode::Idle && !frames.empty()) {
      static const std::regex time("^Mkr1: [0-9]+\\.[0-9]+ ms ");
      static const std::regex frequency("^Mkr1: [0-9]+\\.[0-9]+ [kMG]?Hz ");
      const std::string readout = Marker1(frames.back());
      EXPECT_TRUE(std::regex_search(readout, old.mode == AnalysisMode::ZeroSpan ? time : frequency))
          << "the last frame: " << Describe(frames.back());
    }
  }

  // Peak Search through the panel's button, until a frame shows marker 1's read-out.
  void PeakSearch() {
    CDKVButton* peakSearch = CControl::FromPane(app->MainFrame()->Panel())->Button(1011);
    ASSERT_NE(peakSearch, nullptr);
    QTest::mouseClick(peakSearch, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const std::optional<FrameRecord> r = FrameNow();
          return r && std::any_of(r->readouts.begin(), r->readouts.end(),
                                  [](const std::string& readout) { return readout.starts_with("Mkr1: "); });
        },
        kGenerousMs));
  }

  // Runs `modes` in order, one change after the other; in each mode but Idle the sweeps come and marker 1
  // goes to the peak before the next change.
  void Tour(const std::vector<int>& modes) {
    for (size_t i = 1; i < modes.size() && !HasFatalFailure(); ++i) {
      if (modes[i - 1] != AnalysisMode::Idle) {
        ASSERT_TRUE(WaitForShownSweeps(2));
        ASSERT_NO_FATAL_FAILURE(PeakSearch());
      }
      Change(modes[i - 1], modes[i]);
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FrameRecord> frames_;
  bool recording_ = false;
  bool continuous_ = false;
  int heldMode_ = -1;
  bool holding_ = false;
};

// Every ordered pair of the modes a model has, each once.
std::vector<int> TourOfEveryPair(const std::vector<int>& modes) {
  std::vector<std::vector<int>> next(modes.size());
  for (size_t a = 0; a < modes.size(); ++a) {
    for (size_t b = 0; b < modes.size(); ++b) {
      if (a != b) next[a].push_back(static_cast<int>(b));
    }
  }
  // Every mode has as many ways in as out, so one closed walk takes every pair (Hierholzer).
  std::vector<int> stack{0}, walk;
  while (!stack.empty()) {
    std::vector<int>& out = next[static_cast<size_t>(stack.back())];
    if (out.empty()) {
      walk.push_back(modes[static_cast<size_t>(stack.back())]);
      stack.pop_back();
    } else {
      stack.push_back(out.front());
      out.erase(out.begin());
    }
  }
  std::reverse(walk.begin(), walk.end());
  return walk;
}

TEST_P(ModeChangeProgramTest, EveryFrameBetweenTheCommandAndTheFirstSweepShowsOneStateWhole) {
  std::vector<int> modes{AnalysisMode::Swept, AnalysisMode::Idle, AnalysisMode::RealTime,
                         AnalysisMode::ZeroSpan};
  if (std::string(GetParam()) == "qm40") modes.push_back(AnalysisMode::TimeGate);
  const std::vector<int> tour = TourOfEveryPair(modes);
  ASSERT_EQ(tour.size(), modes.size() * (modes.size() - 1) + 1);
  Tour(tour);
  // The same with persistence and the spectrogram drawn from the sweeps' history.
  view->persistenceOn = true;
  view->spectrogramMode = SpectrogramMode::TwoD;
  Tour(tour);
}

INSTANTIATE_TEST_SUITE_P(BothModels, ModeChangeProgramTest, ::testing::Values("qm40", "qm90"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
