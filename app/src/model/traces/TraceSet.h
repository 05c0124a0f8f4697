#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "model/traces/ChannelPower.h"
#include "model/traces/LimitTable.h"
#include "model/traces/Trace.h"

// Fills the trace's arrays from the table over its bins: `lower` into `min`, `upper` into `max`, rows
// held flat outside the sweep and interpolated linearly inside it. With `toLinearUnits`, the values are
// converted from dBm to mV when the trace's unit is linear (limit lines; path loss stays in dB). False,
// trace unchanged, when the table does not overlap the sweep or is not strictly rising.
bool InterpolateLimitTable(const LimitTable& table, Trace& trace, bool toLinearUnits = true);

// Every trace the program keeps and the switches of the trace features. `lock` guards the traces, the
// channel-power record and both tables; the switches are atomics that the GUI thread flips while the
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

  mutable std::mutex lock;

  // After a successful reconfiguration (takes the lock).
  void ApplySettings(const SweepSettings& settings);
  // After each fetched or played-back sweep, on `work` (takes the lock).
  void ProcessSweep();
  // Rebuild the limit or path-loss trace from its table over the work trace's bins (takes the lock);
  // false, feature switched off, when the table does not overlap the sweep.
  bool RebuildLimitTrace();
  bool RebuildPathLossTrace();

  // Steps of ProcessSweep; the caller holds the lock.
  void ApplyPathLoss(Trace& trace) const;
  void ApplyRefOffset(Trace& trace) const;
  void UpdateAverage();
  void UpdateHold();
  bool CheckLimits(const Trace& trace) const;

 private:
  bool RebuildLimitTraceLocked();
  bool RebuildPathLossTraceLocked();
};
