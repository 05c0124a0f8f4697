#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "model/traces/ChannelPower.h"
#include "model/traces/LimitTable.h"
#include "model/traces/Marker.h"
#include "model/traces/Trace.h"

// Fills the trace's arrays from the table over its bins: `lower` into `min`, `upper` into `max`, each bin
// at the frequency its point measures. A point between two rows is interpolated linearly from the last
// row at or below it and the next one, wherever those rows lie against Start and Stop; a point below the
// first row or above the last takes that row, held flat. With `toLinearUnits`, the values are converted
// from dBm to mV when the trace's unit is linear (limit lines; path loss stays in dB). False, trace
// unchanged, when the table is empty, is not strictly rising, or lies wholly below the first point or
// above the last (for a trace without points: below Start or above Stop).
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
  int analysisMode = AnalysisMode::Swept;

  SweepGeometry Geometry() const { return {settings.Start + startOffset, binSize, length, analysisMode}; }
};

// The traces the view draws, by slot.
struct TraceSlot {
  enum : int { Display = 0, Hold, TraceB, TraceC, Average, Limit, Count };
  static constexpr unsigned Bit(int slot) { return 1u << slot; }
  static constexpr unsigned kAll = (1u << Count) - 1;
};

// The switches a frame draws by, as one frame sees them.
struct TraceSwitches {
  bool showNormal = true;
  bool maxHold = false;
  bool minHold = false;
  bool showB = false;
  bool showC = false;
  bool averaging = false;
  bool limitOn = false;
  bool limitPassed = false;
  bool channelPowerOn = false;
  int averagesDone = 0;

  bool operator==(const TraceSwitches&) const = default;
  // The slots these switches show (TraceSlot bits).
  unsigned Shown() const;
};

// The render thread's own copy of everything a frame draws of the traces and markers, so that it builds
// and draws without the trace-set lock. TraceSet::RefreshCopies brings it up to date in one hold of the
// lock, taken only when something changed, so a frame never mixes two sweeps.
struct TraceCopies {
  // The display trace's header, current after every refresh. Its analysis mode is the one the whole
  // frame is drawn in (labels, scales, marker read-outs), whatever the document has switched to since.
  TraceHeader display;
  // The acquisition stands still: the frame draws no traces.
  bool idle = false;
  // Which of the two main traces is the display one; it changes with every exchange.
  int displayBuffer = -1;
  ChannelPowerRecord channelPower;
  TraceSwitches switches;
  // The trace the markers measure (the hold or the display trace) and the markers as they last followed
  // it.
  TraceHeader measured;
  std::array<Marker, MarkerSet::kCount> markers{};
  // The slots the frame may draw as the last refresh was asked, and those of them the switches show:
  // the slots whose points are current.
  unsigned drawable = 0;
  unsigned wanted = 0;
  // The points of each slot, current only for the slots in `wanted`.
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
//
// The markers attached to the set move with the trace they measure inside the operation that brings it
// new points (an exchange, a sweep's post-processing, a hold switched) or changes them, under the lock:
// whoever reads the set afterwards, the renderer above all, finds them already placed on what it reads.
// New settings alone move none: the points on the screen were not taken with them.
// Where both locks are held, theirs is taken inside this one.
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

  // The markers that follow the traces, each time measured on the axis of the trace they measure (its
  // own analysis mode: a time in zero span), whatever mode the document has gone to since. Once, before
  // any other thread uses the set.
  void AttachMarkers(MarkerSet& markers);
  // Whether the markers measure the hold trace while max hold is on: not while the view draws
  // persistence. A change places them again on the trace they measure now.
  void MeasureMarkersOnHold(bool onHold);

  // ---- acquisition thread ----------------------------------------------------------------------

  // The display trace's points are only ever shown on the axis they were measured on: an operation
  // below that puts the display trace on another geometry (a new start, bin size or length) leaves it
  // without points until the next exchange, as ClearDisplay does.

  // After a successful reconfiguration in `analysisMode`. Points of another mode are not kept.
  void ApplySettings(const SweepSettings& settings, int analysisMode);
  // After each fetched or played-back sweep, on `work`.
  void ProcessSweep();
  // Rebuild the limit or path-loss trace from its table over the work trace's bins; false, feature
  // switched off, when the table does not overlap the sweep.
  bool RebuildLimitTrace();
  bool RebuildPathLossTrace();
  // A configuration into the work and display traces in one hold of the lock: the settings the device
  // was configured with, their mode and the geometry it answered. The display keeps its points only
  // when that whole new axis is the one they were measured on, so no frame ever pairs the new geometry
  // with the old settings (an axis no sweep was measured on).
  void SetGeometry(const SweepValues& configured, int analysisMode, uint32_t length, double binSize,
                   double startOffset);
  // A recording's geometry into the work trace: `length` at most the trace's capacity.
  void SetWorkGeometry(int32_t length, double binSize, double startOffset);
  // The settings into the work and display traces, for sweeps in `analysisMode`; nothing else.
  void SetMainSettings(const SweepValues& settings, int analysisMode);
  // The display trace shows no points until the next exchange.
  void ClearDisplay();
  // The filled work trace becomes the display trace and the shown one the next work trace: a swap of
  // two pointers, the only moment the acquisition holds the lock for a sweep besides ProcessSweep.
  void ExchangeWorkAndDisplay();
  // The display trace's peak (FindPeak in the display trace's own analysis mode).
  void FindDisplayPeak(double* frequency, double* amplitude) const;

  // ---- mode changes (no acquisition loop runs) ----------------------------------------------------

  // A new mode in one hold of the lock: the settings it starts from, no points (nor hold or average)
  // until its first sweep, and the acquisition no longer standing still. So no frame draws one mode's
  // sweep in another mode's labels or units.
  void EnterMode(const SweepSettings& settings, int analysisMode);
  // The acquisition stands still (Idle): frames draw no traces, and the labels and markers of the last
  // sweep in its own mode.
  void ShowIdle();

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
  // the table overlaps the sweep, and off otherwise or without `build`. A limit table that goes on
  // judges the display trace at once, so that a halted sweep or a paused playback shows the verdict of
  // the new lines, not of the old ones. Answers the switch. All or nothing: when it throws, the table,
  // its trace, the switch and the verdict are as they were, and `parsed` is untouched.
  bool TakeTable(bool pathLoss, LimitTable& parsed, bool build);

  // The user's switching off of the limit lines (or the path loss): the Disable commands, a cancelled
  // import. It outranks an import still being read, which then hands nothing over (EndImport).
  void SwitchOff(bool pathLoss);
  // An import's ticket, taken when it begins: the feature's switch-offs so far.
  uint64_t ImportTicket(bool pathLoss) const;
  // Whether the feature was switched off since `ticket`: the import is void and may stop reading.
  bool ImportOvertaken(bool pathLoss, uint64_t ticket) const;
  // The end of an import begun at `ticket`: with `parsed`, TakeTable(pathLoss, *parsed, build); without
  // (the import failed), the table stays and the feature goes off. Nothing at all when the feature was
  // switched off since the ticket: the later command stands. Answers whether the end was taken.
  bool EndImport(bool pathLoss, uint64_t ticket, LimitTable* parsed, bool build);
  // A copy of the display trace, for writing it out without holding anyone up.
  void CopyDisplay(Trace& out) const;
  TraceHeader DisplayHeader() const;
  ChannelPowerRecord ChannelPower() const;

  // Runs `edit(markers, active, trace)` on the markers inside the trace-set lock, `trace` being the
  // hold trace when `holdCounts` and max hold is on, else the display trace; the markers then follow
  // the trace they measure, and the change is counted. Answers what `edit` answers.
  template <class F>
  bool EditMarkersOn(MarkerSet& markers, bool holdCounts, F&& edit) {
    std::lock_guard<std::mutex> guard(lock);
    const Trace& trace = MeasuredTrace(holdCounts);
    const bool answer =
        WithMarkers(markers, [&](MarkerSet& set) { return edit(set.markers, set.active, trace); });
    MarkersEdited(markers);
    return answer;
  }
  // Runs `edit(markers, active)` the same way: every change of a marker that is drawn (placed, stepped,
  // switched off, delta or update flipped) goes through here, so that it is placed on its trace and the
  // next frame copies it.
  template <class F>
  void EditMarkers(MarkerSet& markers, F&& edit) {
    std::lock_guard<std::mutex> guard(lock);
    WithMarkers(markers, [&](MarkerSet& set) { edit(set.markers, set.active); });
    MarkersEdited(markers);
  }

  // ---- render thread ---------------------------------------------------------------------------

  // Brings `copies` up to date in one hold of the lock: the headers, the switches, the channel-power
  // record and the markers, and the points of each slot that is both in `drawable` (TraceSlot bits: what
  // the frame may draw) and shown by the switches, when its trace changed since it was copied. Takes the
  // lock only when the set, its switches or `drawable` changed since the last refresh, and then only to
  // copy; answers whether it did.
  bool RefreshCopies(TraceCopies& copies, unsigned drawable) const;
  // Counts the changes of what can be drawn.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }
  // The switches as they stand, read without the lock.
  TraceSwitches Switches() const;

  // ---- tests and tools ---------------------------------------------------------------------------

  // Runs `read(set)` with the lock held: a consistent look at several traces at once.
  template <class F>
  decltype(auto) Read(F&& read) const {
    std::lock_guard<std::mutex> guard(lock);
    return read(*this);
  }
  // Runs `edit(set)` with the lock held, counted as a change of every trace; the markers follow, and
  // the display trace's points are taken as measured on the geometry the edit left it.
  template <class F>
  void Edit(F&& edit) {
    std::lock_guard<std::mutex> guard(lock);
    edit(*this);
    displayPoints_ = display->Geometry();
    FollowMarkers();
    MarkChanged(TraceSlot::kAll);
  }

  // Runs `hook` on the reading thread each time RefreshCopies has let the lock go, as if another thread
  // had been waiting for it there. Set before the set is shared.
  void SetCopyHook(std::function<void()> hook) { copyHook_ = std::move(hook); }
  // The steps of a table's hand-over (TakeTable, EndImport) that can fail: the copy of the sweep's
  // geometry, the interpolation of the table onto it, and the verdict of new limit lines.
  enum class HandOverStep { Copy, Interpolate, Verdict };
  // Runs `hook` with the lock held as the hand-over reaches each step (it may throw, as the step
  // itself could). Set before the set is shared.
  void SetHandOverHook(std::function<void(HandOverStep)> hook) { handOverHook_ = std::move(hook); }

  // Steps of ProcessSweep; the caller holds the lock.
  void ApplyPathLoss(Trace& trace) const;
  void ApplyRefOffset(Trace& trace) const;
  void UpdateAverage();
  void UpdateHold();
  bool CheckLimits(const Trace& trace) const;
  // CheckLimits against the limit trace `limit`.
  static bool CheckLimits(const Trace& trace, const Trace& limit);

 private:
  bool RebuildLimitTraceLocked();
  // The settings, and the mode they are configured in, into the display and work traces.
  void TakeMainSettingsLocked(const SweepValues& settings, int analysisMode);
  bool RebuildPathLossTraceLocked();
  bool TakeTableLocked(bool pathLoss, LimitTable& parsed, bool build);
  // One hold's switch: `own` is its array of the hold trace, `others` the other hold's.
  void SwitchHold(std::atomic<bool>& on, const std::atomic<bool>& other, std::vector<double>& own,
                  const std::vector<double>& others);
  const Trace& MeasuredTrace(bool holdCounts) const;
  const Trace& SlotTrace(int slot) const;
  // With the lock held: a change of the traces in the mask `slots` (every change counts, even one of no
  // slot, so that the channel-power record and the headers are read again).
  void MarkChanged(unsigned slots);
  // With the lock held, after the display or the hold trace took new points or the markers' choice of
  // trace changed: the attached markers onto the trace they measure, when it has points.
  void FollowMarkers();
  // With the lock held, after the display trace's geometry or settings changed: it keeps its points only
  // on the axis they were measured on.
  void KeepDisplayPointsOn(const SweepGeometry& axis);
  // With the lock held, after an edit of `markers`.
  void MarkersEdited(MarkerSet& markers);
  // Runs `use(markers)` with the markers' lock taken inside the trace-set lock, which the caller holds.
  template <class F>
  static decltype(auto) WithMarkers(MarkerSet& markers, F&& use) {
    std::lock_guard<std::mutex> guard(markers.lock);
    return use(markers);
  }

  mutable std::mutex lock;
  std::atomic<uint64_t> changes_{1};
  std::array<uint64_t, TraceSlot::Count> changedAt_{};
  int displayBuffer_ = 0;  // under the lock
  // Under the lock: the geometry the display trace's points were measured on, while it has any.
  SweepGeometry displayPoints_;
  bool idle_ = false;  // under the lock
  MarkerSet* markers_ = nullptr;
  std::atomic<bool> markersOnHold_{true};
  bool followedHold_ = false;  // under the lock: the markers last followed the hold trace
  // SwitchOff calls of the limit lines [0] and the path loss [1]; written under the lock.
  std::array<std::atomic<uint64_t>, 2> switchOffs_{};
  std::function<void()> copyHook_;
  std::function<void(HandOverStep)> handOverHook_;
};
