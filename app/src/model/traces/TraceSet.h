#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "model/traces/ChannelPower.h"
#include "model/traces/LimitTable.h"
#include "model/traces/Marker.h"
#include "model/traces/Trace.h"

// Fills the trace's arrays from the table over its bins: `lower` into `min`, `upper` into `max`, rows
// held flat outside the sweep and interpolated linearly inside it. With `toLinearUnits`, the values are
// converted from dBm to mV when the trace's unit is linear (limit lines; path loss stays in dB). False,
// trace unchanged, when the table does not overlap the sweep or is not strictly rising.
bool InterpolateLimitTable(const LimitTable& table, Trace& trace, bool toLinearUnits = true);

// A trace without its points, as one hold of the trace-set lock reads it.
struct TraceHeader {
  SweepValues settings;
  uint32_t length = 0;
  uint32_t bins = 0;  // Bins(): the points that may be read
  double binSize = 0;
  double startOffset = 0;
  int sweepNumber = 0;
  SystemTime timestamp{};
};

// The traces the view draws, by slot.
struct TraceSlot {
  enum : int { Display = 0, Hold, TraceB, TraceC, Average, Limit, Count };
  static constexpr unsigned Bit(int slot) { return 1u << slot; }
  static constexpr unsigned kAll = (1u << Count) - 1;
};

// The render thread's own copies of what it draws, so that it builds and draws without the trace-set
// lock. TraceSet::RefreshCopies brings them up to date and takes the lock only when something changed.
struct TraceCopies {
  // The display trace's header, current after every refresh.
  TraceHeader display;
  // Which of the two main traces is the display one; it changes with every exchange.
  int displayBuffer = -1;
  ChannelPowerRecord channelPower;
  // The points of each slot, current only for the slots the last refreshes asked for.
  std::array<Trace, TraceSlot::Count> points;
  // The trace set's change count at the last refresh (0: none yet).
  uint64_t seen = 0;
  // Per slot: the change count of the slot's last change as the last refresh saw it, and of the change
  // its points were copied at.
  std::array<uint64_t, TraceSlot::Count> changedAt{};
  std::array<uint64_t, TraceSlot::Count> copiedAt{};
};

// Every trace the program keeps and the switches of the trace features. The lock guards the traces, the
// channel-power record and both tables, and is taken only in here: every reader and writer goes through
// an operation below, and each operation that changes what can be drawn counts a change, so the
// renderer copies again only what moved. The switches are atomics that the GUI thread flips while the
// acquisition thread reads them.
class TraceSet {
 public:
  static constexpr uint32_t kTraceCapacity = 1228800;

  TraceSet();
  TraceSet(const TraceSet&) = delete;
  TraceSet& operator=(const TraceSet&) = delete;

  std::unique_ptr<Trace> work;     // filled by the device
  std::unique_ptr<Trace> display;  // drawn by the view; exchanged with `work`
  std::unique_ptr<Trace> traceB;
  std::unique_ptr<Trace> traceC;
  std::unique_ptr<Trace> hold;
  std::unique_ptr<Trace> average;
  std::unique_ptr<Trace> limit;     // lower limit in `min`, upper in `max`
  std::unique_ptr<Trace> pathLoss;  // loss in dB in `max`
  ChannelPowerRecord channelPower;

  std::atomic<bool> showNormal{true};
  std::atomic<bool> maxHold{false};
  std::atomic<bool> minHold{false};
  std::atomic<bool> showB{false};
  std::atomic<bool> showC{false};
  std::atomic<bool> averaging{false};
  std::atomic<bool> limitOn{false};
  std::atomic<bool> limitPassed{false};
  std::atomic<bool> pathLossOn{false};
  std::atomic<bool> channelPowerOn{false};
  std::atomic<int> averageCount{20};
  std::atomic<int> averagesDone{0};
  std::atomic<bool> signalTracking{false};
  std::atomic<bool> refOffsetOn{false};
  std::atomic<double> refOffset{0.0};

  LimitTable limitTable;
  LimitTable pathLossTable;

  // ---- acquisition thread ----------------------------------------------------------------------

  // After a successful reconfiguration.
  void ApplySettings(const SweepSettings& settings);
  // After each fetched or played-back sweep, on `work`.
  void ProcessSweep();
  // Rebuild the limit or path-loss trace from its table over the work trace's bins; false, feature
  // switched off, when the table does not overlap the sweep.
  bool RebuildLimitTrace();
  bool RebuildPathLossTrace();
  // The configured geometry into the work and display traces.
  void SetGeometry(uint32_t length, double binSize, double startOffset);
  // A recording's geometry into the work trace: `length` at most the trace's capacity.
  void SetWorkGeometry(int32_t length, double binSize, double startOffset);
  // The settings into the work and display traces, nothing else.
  void SetMainSettings(const SweepValues& settings);
  // The display trace shows no points until the next exchange.
  void ClearDisplay();
  // The filled work trace becomes the display trace and the shown one the next work trace: a swap of
  // two pointers, the only moment the acquisition holds the lock for a sweep besides ProcessSweep.
  void ExchangeWorkAndDisplay();
  // The display trace's peak (FindPeak in `analysisMode`).
  void FindDisplayPeak(int analysisMode, double* frequency, double* amplitude) const;

  // ---- GUI thread ------------------------------------------------------------------------------

  // The hold trace while max hold is on, else the display trace, into B or C, which is then shown.
  void CopyMainTraceTo(bool toC);
  // Switching one hold off keeps what the other one holds: both arrays then carry it.
  void SwitchMaxHold();
  void SwitchMinHold();
  // Averaging on, restarted, over `count` sweeps.
  void StartAveraging(int count);
  // SetupChannelPower on the record the acquisition measures into.
  bool SetUpChannelPower(double width, double spacing);
  // A parsed limit-line (or, with `pathLoss`, path-loss) table in place of the current one. With
  // `build`, its trace is rebuilt over the display trace's bins; the feature's switch is then on when
  // the table overlaps the sweep, and off otherwise or without `build`. Answers the switch.
  bool TakeTable(bool pathLoss, LimitTable& parsed, bool build);
  // A copy of the display trace, for writing it out without holding anyone up.
  void CopyDisplay(Trace& out) const;
  TraceHeader DisplayHeader() const;
  ChannelPowerRecord ChannelPower() const;

  // Runs `edit(markers, active, trace)` with the markers' lock held inside the trace-set lock (that
  // order, always), `trace` being the hold trace when `holdCounts` and max hold is on, else the display
  // trace; answers what `edit` answers.
  template <class F>
  bool EditMarkersOn(MarkerSet& markers, bool holdCounts, F&& edit) const {
    std::lock_guard<std::mutex> guard(lock);
    const Trace& trace = MeasuredTrace(holdCounts);
    std::lock_guard<std::mutex> markerGuard(markers.lock);
    return edit(markers.markers, markers.active, trace);
  }

  // ---- render thread ---------------------------------------------------------------------------

  // What one frame reads for its markers: the display trace's header, the measured trace's (the hold
  // trace while max hold is on and `holdCounts`, else the display trace), and the markers after their
  // update against the measured trace when it has points.
  struct MarkerFrame {
    TraceHeader display;
    TraceHeader measured;
    std::array<Marker, MarkerSet::kCount> markers{};
  };
  MarkerFrame FollowMarkers(MarkerSet& markers, bool holdCounts, int analysisMode) const;

  // Brings `copies` up to date: the display header and the channel-power record always, and the points
  // of each slot in the mask `wanted` (TraceSlot bits) whose trace changed since it was copied. Takes
  // the lock only when the set changed since the last refresh or a wanted slot is behind, and then only
  // to copy.
  void RefreshCopies(TraceCopies& copies, unsigned wanted) const;
  // Counts the changes of what can be drawn.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }

  // ---- tests and tools ---------------------------------------------------------------------------

  // Runs `read(set)` with the lock held: a consistent look at several traces at once.
  template <class F>
  decltype(auto) Read(F&& read) const {
    std::lock_guard<std::mutex> guard(lock);
    return read(*this);
  }
  // Runs `edit(set)` with the lock held, counted as a change of every trace.
  template <class F>
  void Edit(F&& edit) {
    std::lock_guard<std::mutex> guard(lock);
    edit(*this);
    MarkChanged(TraceSlot::kAll);
  }

  // Steps of ProcessSweep; the caller holds the lock.
  void ApplyPathLoss(Trace& trace) const;
  void ApplyRefOffset(Trace& trace) const;
  void UpdateAverage();
  void UpdateHold();
  bool CheckLimits(const Trace& trace) const;

 private:
  bool RebuildLimitTraceLocked();
  bool RebuildPathLossTraceLocked();
  // One hold's switch: `own` is its array of the hold trace, `others` the other hold's.
  void SwitchHold(std::atomic<bool>& on, const std::atomic<bool>& other, std::vector<double>& own,
                  const std::vector<double>& others);
  const Trace& MeasuredTrace(bool holdCounts) const;
  const Trace& SlotTrace(int slot) const;
  // With the lock held: a change of the traces in the mask `slots` (every change counts, even one of no
  // slot, so that the channel-power record and the headers are read again).
  void MarkChanged(unsigned slots);

  mutable std::mutex lock;
  std::atomic<uint64_t> changes_{1};
  std::array<uint64_t, TraceSlot::Count> changedAt_{};
  int displayBuffer_ = 0;  // under the lock
};
