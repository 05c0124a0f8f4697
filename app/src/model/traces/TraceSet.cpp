#include "model/traces/TraceSet.h"

#include <algorithm>
#include <cmath>

#include "model/traces/TraceAnalysis.h"
#include "model/units/AmplitudeUnit.h"

// The rows are chosen by the points' own frequencies, not by Start and Stop: the device's first point can
// lie below Start (and its last above Stop), and a trace exported to CSV and read back as a limit table
// must then still limit each point to itself.
bool InterpolateLimitTable(const LimitTable& table, Trace& trace, bool toLinearUnits) {
  const std::vector<double>& freq = table.Frequency();
  const std::vector<double>& lower = table.Lower();
  const std::vector<double>& upper = table.Upper();
  const size_t n = std::min({freq.size(), lower.size(), upper.size()});
  if (n == 0) return false;
  for (size_t r = 1; r < n; ++r) {
    if (!(freq[r] > freq[r - 1])) return false;  // interpolation divides by the row distance
  }
  const uint32_t bins = trace.Bins();
  if (bins == 0) {
    // No points to lay the table on yet: the sweep's range decides whether it will concern them.
    return !(trace.settings->Stop < freq[0] || freq[n - 1] < trace.settings->Start);
  }
  const double first = trace.Frequency(0);
  const double last = trace.Frequency(bins - 1);
  if (freq[n - 1] < std::min(first, last) || freq[0] > std::max(first, last)) return false;

  double* lo = trace.min.data();
  double* hi = trace.max.data();
  const auto rows = freq.begin();
  size_t k = 0;  // the first row above the point
  for (uint32_t j = 0; j < bins; ++j) {
    const double f = trace.Frequency(j);
    // Points rise with their index, so the row above one point is searched for from the previous
    // point's; a bin size that does not rise (or a frequency that is no number) searches all rows.
    if (k > 0 && !(freq[k - 1] <= f)) k = std::upper_bound(rows, rows + n, f) - rows;
    while (k < n && freq[k] <= f) ++k;
    if (k == 0 || k == n) {
      const size_t r = k == 0 ? 0 : n - 1;
      lo[j] = lower[r];
      hi[j] = upper[r];
      continue;
    }
    const double t = (f - freq[k - 1]) / (freq[k] - freq[k - 1]);
    lo[j] = (1 - t) * lower[k - 1] + t * lower[k];
    hi[j] = (1 - t) * upper[k - 1] + t * upper[k];
  }
  if (toLinearUnits && IsLinearUnit(trace.settings->AmpUnits)) {
    for (uint32_t b = 0; b < bins; ++b) {
      lo[b] = std::pow(10.0, (lo[b] + 46.9897) * 0.05);
      hi[b] = std::pow(10.0, (hi[b] + 46.9897) * 0.05);
    }
  }
  return true;
}

TraceSet::TraceSet()
    : work(std::make_unique<Trace>(kTraceCapacity)),
      display(std::make_unique<Trace>(kTraceCapacity)),
      traceB(std::make_unique<Trace>()),
      traceC(std::make_unique<Trace>()),
      hold(std::make_unique<Trace>()),
      average(std::make_unique<Trace>()),
      limit(std::make_unique<Trace>()),
      pathLoss(std::make_unique<Trace>()) {
  // Every slot counts as changed once, so that a renderer's first refresh copies what it wants.
  changedAt_.fill(changes_.load());
}

unsigned TraceSwitches::Shown() const {
  unsigned slots = 0;
  if (showNormal) slots |= TraceSlot::Bit(TraceSlot::Display);
  if (maxHold || minHold) slots |= TraceSlot::Bit(TraceSlot::Hold);
  if (showB) slots |= TraceSlot::Bit(TraceSlot::TraceB);
  if (showC) slots |= TraceSlot::Bit(TraceSlot::TraceC);
  if (averaging) slots |= TraceSlot::Bit(TraceSlot::Average);
  if (limitOn) slots |= TraceSlot::Bit(TraceSlot::Limit);
  return slots;
}

void TraceSet::MarkChanged(unsigned slots) {
  const uint64_t change = changes_.load(std::memory_order_relaxed) + 1;
  for (int slot = 0; slot < TraceSlot::Count; ++slot) {
    if (slots & TraceSlot::Bit(slot)) changedAt_[slot] = change;
  }
  changes_.store(change, std::memory_order_release);
}

void TraceSet::FollowMarkers() {
  const Trace& measured = MeasuredTrace(markersOnHold_);
  followedHold_ = &measured == hold.get();
  if (!markers_ || measured.Bins() == 0) return;
  markers_->UpdateAll(measured, measured.analysisMode);
}

void TraceSet::KeepDisplayPointsOn(const SweepGeometry& axis) {
  if (display->length != 0 && !(axis == displayPoints_)) display->length = 0;
}

void TraceSet::MarkersEdited(MarkerSet& markers) {
  if (&markers == markers_) FollowMarkers();
  MarkChanged(0);
}

void TraceSet::AttachMarkers(MarkerSet& markers) {
  std::lock_guard<std::mutex> guard(lock);
  markers_ = &markers;
  FollowMarkers();
  MarkChanged(0);
}

void TraceSet::MeasureMarkersOnHold(bool onHold) {
  if (markersOnHold_.load() == onHold) return;
  std::lock_guard<std::mutex> guard(lock);
  markersOnHold_ = onHold;
  FollowMarkers();
  MarkChanged(0);
}

TraceSwitches TraceSet::Switches() const {
  TraceSwitches s;
  s.showNormal = showNormal;
  s.maxHold = maxHold;
  s.minHold = minHold;
  s.showB = showB;
  s.showC = showC;
  s.averaging = averaging;
  s.limitOn = limitOn;
  s.limitPassed = limitPassed;
  s.channelPowerOn = channelPowerOn;
  s.averagesDone = averagesDone;
  return s;
}

const Trace& TraceSet::MeasuredTrace(bool holdCounts) const {
  return holdCounts && maxHold ? *hold : *display;
}

const Trace& TraceSet::SlotTrace(int slot) const {
  const std::array<const Trace*, TraceSlot::Count> slots{display.get(), hold.get(),    traceB.get(),
                                                         traceC.get(),  average.get(), limit.get()};
  return *slots[slot];
}

namespace {
TraceHeader HeaderOf(const Trace& trace) {
  TraceHeader header;
  header.settings = trace.settings->Snapshot();
  header.length = trace.length;
  header.bins = trace.Bins();
  header.binSize = trace.binSize;
  header.startOffset = trace.startOffset;
  header.sweepNumber = trace.sweepNumber;
  header.timestamp = trace.timestamp;
  header.analysisMode = trace.analysisMode;
  return header;
}
}  // namespace

bool TraceSet::RebuildLimitTraceLocked() {
  limit->CopyFrom(*work);
  const bool ok = InterpolateLimitTable(limitTable, *limit, true);
  if (!ok) limitOn = false;
  MarkChanged(TraceSlot::Bit(TraceSlot::Limit));
  return ok;
}

bool TraceSet::RebuildPathLossTraceLocked() {
  pathLoss->CopyFrom(*work);
  // The loss stays in dB: ApplyPathLoss scales linear traces by it.
  const bool ok = InterpolateLimitTable(pathLossTable, *pathLoss, false);
  if (!ok) pathLossOn = false;
  MarkChanged(0);
  return ok;
}

bool TraceSet::RebuildLimitTrace() {
  std::lock_guard<std::mutex> guard(lock);
  return RebuildLimitTraceLocked();
}

bool TraceSet::RebuildPathLossTrace() {
  std::lock_guard<std::mutex> guard(lock);
  return RebuildPathLossTraceLocked();
}

void TraceSet::TakeMainSettingsLocked(const SweepValues& settings, int analysisMode) {
  for (Trace* trace : {display.get(), work.get()}) {
    trace->settings->CopyFrom(settings);
    trace->analysisMode = analysisMode;
  }
}

void TraceSet::ApplySettings(const SweepSettings& settings, int analysisMode) {
  const SweepValues values = settings.Snapshot();
  std::lock_guard<std::mutex> guard(lock);
  TakeMainSettingsLocked(values, analysisMode);
  KeepDisplayPointsOn(display->Geometry());
  hold->length = 0;
  average->length = 0;
  if (limitOn) RebuildLimitTraceLocked();
  if (pathLossOn) RebuildPathLossTraceLocked();
  MarkChanged(TraceSlot::kAll);
}

void TraceSet::EnterMode(const SweepSettings& settings, int analysisMode) {
  const SweepValues values = settings.Snapshot();
  std::lock_guard<std::mutex> guard(lock);
  TakeMainSettingsLocked(values, analysisMode);
  display->length = 0;
  hold->length = 0;
  average->length = 0;
  idle_ = false;
  MarkChanged(TraceSlot::kAll);
}

void TraceSet::ShowIdle() {
  std::lock_guard<std::mutex> guard(lock);
  idle_ = true;
  MarkChanged(0);
}

void TraceSet::ProcessSweep() {
  std::lock_guard<std::mutex> guard(lock);
  // A table taken while no sweep was shown (a playback before its first record) has no bins to test
  // or correct with: it is laid on the first sweep that comes.
  if (limitOn && limit->length == 0) RebuildLimitTraceLocked();
  if (pathLossOn && pathLoss->length == 0) RebuildPathLossTraceLocked();
  if (pathLossOn) ApplyPathLoss(*work);
  if (refOffsetOn) ApplyRefOffset(*work);
  if (averaging) UpdateAverage();
  if (maxHold || minHold) UpdateHold();
  if (limitOn) limitPassed = CheckLimits(*work);
  if (channelPowerOn && !ComputeChannelPower(channelPower, *work)) channelPowerOn = false;
  FollowMarkers();
  MarkChanged(TraceSlot::Bit(TraceSlot::Hold) | TraceSlot::Bit(TraceSlot::Average));
}

void TraceSet::SetGeometry(const SweepValues& configured, int analysisMode, uint32_t length, double binSize,
                           double startOffset) {
  std::lock_guard<std::mutex> guard(lock);
  const uint32_t shownLength = display->length;
  TakeMainSettingsLocked(configured, analysisMode);
  for (Trace* trace : {work.get(), display.get()}) {
    trace->binSize = binSize;
    trace->length = length;
    trace->startOffset = startOffset;
  }
  // Until a sweep of the new geometry comes, the points shown are those of the last one, and only on
  // the same axis; an empty display stays empty rather than show what its arrays held before.
  if (shownLength == 0) display->length = 0;
  KeepDisplayPointsOn(display->Geometry());
  MarkChanged(TraceSlot::Bit(TraceSlot::Display));
}

void TraceSet::SetWorkGeometry(int32_t length, double binSize, double startOffset) {
  std::lock_guard<std::mutex> guard(lock);
  work->length = static_cast<uint32_t>(std::min<int32_t>(length, work->Capacity()));
  work->binSize = binSize;
  work->startOffset = startOffset;
  MarkChanged(0);
}

void TraceSet::SetMainSettings(const SweepValues& settings, int analysisMode) {
  std::lock_guard<std::mutex> guard(lock);
  TakeMainSettingsLocked(settings, analysisMode);
  KeepDisplayPointsOn(display->Geometry());
  MarkChanged(TraceSlot::Bit(TraceSlot::Display));
}

void TraceSet::ClearDisplay() {
  std::lock_guard<std::mutex> guard(lock);
  display->length = 0;
  MarkChanged(TraceSlot::Bit(TraceSlot::Display));
}

void TraceSet::ExchangeWorkAndDisplay() {
  std::lock_guard<std::mutex> guard(lock);
  std::swap(work, display);
  displayBuffer_ ^= 1;
  displayPoints_ = display->Geometry();
  // The next sweep is of the geometry of the one that came: a display left without points has no
  // length to give its arrays back.
  work->length = display->length;
  work->binSize = display->binSize;
  work->startOffset = display->startOffset;
  FollowMarkers();
  MarkChanged(TraceSlot::Bit(TraceSlot::Display));
}

void TraceSet::FindDisplayPeak(double* frequency, double* amplitude) const {
  std::lock_guard<std::mutex> guard(lock);
  FindPeak(*display, display->analysisMode, frequency, amplitude);
}

void TraceSet::CopyMainTraceTo(bool toC) {
  {
    std::lock_guard<std::mutex> guard(lock);
    (toC ? traceC : traceB)->CopyFrom(MeasuredTrace(true));
    MarkChanged(TraceSlot::Bit(toC ? TraceSlot::TraceC : TraceSlot::TraceB));
  }
  (toC ? showC : showB) = true;
}

void TraceSet::SwitchMaxHold() {
  SwitchHold(maxHold, minHold, hold->max, hold->min);
}

void TraceSet::SwitchMinHold() {
  SwitchHold(minHold, maxHold, hold->min, hold->max);
}

void TraceSet::SwitchHold(std::atomic<bool>& on, const std::atomic<bool>& other, std::vector<double>& own,
                          const std::vector<double>& others) {
  std::lock_guard<std::mutex> guard(lock);
  if (on) {
    if (other) {
      for (uint32_t i = 0; i < hold->Bins(); ++i) own[i] = others[i];
    } else {
      hold->length = 0;
    }
  }
  on = !on;
  FollowMarkers();
  MarkChanged(TraceSlot::Bit(TraceSlot::Hold));
}

void TraceSet::StartAveraging(int count) {
  std::lock_guard<std::mutex> guard(lock);
  averagesDone = 0;
  averageCount = count;
  averaging = true;
  MarkChanged(TraceSlot::Bit(TraceSlot::Average));
}

bool TraceSet::SetUpChannelPower(double width, double spacing) {
  std::lock_guard<std::mutex> guard(lock);
  const bool measurable = SetupChannelPower(width, spacing, channelPower);
  MarkChanged(0);
  return measurable;
}

bool TraceSet::TakeTable(bool pathLoss, LimitTable& parsed, bool build) {
  std::lock_guard<std::mutex> guard(lock);
  return TakeTableLocked(pathLoss, parsed, build);
}

bool TraceSet::TakeTableLocked(bool pathLoss, LimitTable& parsed, bool build) {
  const auto step = [this](HandOverStep at) {
    if (handOverHook_) handOverHook_(at);
  };
  // Everything that can fail is made aside first (the trace's arrays, its settings): then the table,
  // the trace and the switch change together or not at all, and the lines on the screen never belong to
  // another table than the one in use.
  bool overlaps = false;
  bool passed = limitPassed;
  std::unique_ptr<Trace> built;
  if (build) {
    step(HandOverStep::Copy);
    built = std::make_unique<Trace>();
    // The display trace has the sweep's geometry and settings and, unlike the work trace, is not
    // being filled by the device meanwhile.
    built->CopyFrom(*display);
    step(HandOverStep::Interpolate);
    overlaps = InterpolateLimitTable(parsed, *built, !pathLoss);
    // The verdict before the switch: a frame that sees the new lines sees their verdict with them.
    step(HandOverStep::Verdict);
    if (!pathLoss && overlaps) passed = CheckLimits(*display, *built);
  }

  LimitTable& table = pathLoss ? pathLossTable : limitTable;
  Trace& target = pathLoss ? *this->pathLoss : *limit;
  table.Swap(parsed);
  if (built) {
    built->peak = target.peak;
    target.Swap(*built);
  }
  if (!pathLoss) limitPassed = passed;
  (pathLoss ? pathLossOn : limitOn) = overlaps;
  MarkChanged(pathLoss ? 0 : TraceSlot::Bit(TraceSlot::Limit));
  return overlaps;
}

void TraceSet::SwitchOff(bool pathLoss) {
  std::lock_guard<std::mutex> guard(lock);
  ++switchOffs_[pathLoss ? 1 : 0];
  (pathLoss ? pathLossOn : limitOn) = false;
}

uint64_t TraceSet::ImportTicket(bool pathLoss) const {
  return switchOffs_[pathLoss ? 1 : 0].load();
}

bool TraceSet::ImportOvertaken(bool pathLoss, uint64_t ticket) const {
  return switchOffs_[pathLoss ? 1 : 0].load() != ticket;
}

bool TraceSet::EndImport(bool pathLoss, uint64_t ticket, LimitTable* parsed, bool build) {
  // Checked and ended in one hold of the lock, which SwitchOff takes too: a switch-off either comes
  // before, and the import hands nothing over, or after, and switches off what it handed over.
  std::lock_guard<std::mutex> guard(lock);
  if (ImportOvertaken(pathLoss, ticket)) return false;
  if (parsed) {
    TakeTableLocked(pathLoss, *parsed, build);
  } else {
    (pathLoss ? pathLossOn : limitOn) = false;
  }
  return true;
}

void TraceSet::CopyDisplay(Trace& out) const {
  std::lock_guard<std::mutex> guard(lock);
  out.CopyFrom(*display);
}

TraceHeader TraceSet::DisplayHeader() const {
  std::lock_guard<std::mutex> guard(lock);
  return HeaderOf(*display);
}

ChannelPowerRecord TraceSet::ChannelPower() const {
  std::lock_guard<std::mutex> guard(lock);
  return channelPower;
}

bool TraceSet::RefreshCopies(TraceCopies& copies, unsigned drawable) const {
  // A switch flipped without the lock counts no change, so the switches are compared as well.
  if (copies.seen == Changes() && copies.drawable == drawable && copies.switches == Switches()) return false;
  {
    std::lock_guard<std::mutex> guard(lock);
    copies.seen = changes_.load(std::memory_order_relaxed);
    // Read again under the lock: the verdict and the averages count are written with it held, together
    // with the traces they belong to.
    copies.switches = Switches();
    copies.drawable = drawable;
    copies.wanted = drawable & copies.switches.Shown();
    copies.display = HeaderOf(*display);
    copies.idle = idle_;
    copies.displayBuffer = displayBuffer_;
    copies.channelPower = channelPower;
    copies.measured = HeaderOf(followedHold_ ? *hold : *display);
    if (markers_) copies.markers = markers_->Snapshot();
    for (int slot = 0; slot < TraceSlot::Count; ++slot) {
      copies.changedAt[slot] = changedAt_[slot];
      if ((copies.wanted & TraceSlot::Bit(slot)) && copies.copiedAt[slot] != changedAt_[slot]) {
        copies.points[slot].CopyFrom(SlotTrace(slot));
        copies.copiedAt[slot] = changedAt_[slot];
      }
    }
  }
  if (copyHook_) copyHook_();
  return true;
}

void TraceSet::ApplyPathLoss(Trace& trace) const {
  const uint32_t n = std::min(trace.Bins(), pathLoss->Bins());
  const double* loss = pathLoss->max.data();
  if (IsLinearUnit(trace.settings->AmpUnits)) {
    // A loss in dB scales a voltage; adding it as if it were a level would add 223.6 mV for 0 dB.
    for (uint32_t i = 0; i < n; ++i) {
      const double gain = std::pow(10.0, loss[i] / 20);
      trace.max[i] *= gain;
      trace.min[i] *= gain;
    }
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      trace.max[i] += loss[i];
      trace.min[i] += loss[i];
    }
  }
}

void TraceSet::ApplyRefOffset(Trace& trace) const {
  const double offset = refOffset.load();
  const int unit = trace.settings->AmpUnits;
  const uint32_t n = trace.Bins();
  if (IsLinearUnit(unit)) {
    // An offset in dB scales a voltage; adding 10^(dB/20) mV would shift every bin by 1 mV at 0 dB.
    const double gain = std::pow(10.0, offset / 20);
    for (uint32_t i = 0; i < n; ++i) {
      trace.min[i] *= gain;
      trace.max[i] *= gain;
    }
    return;
  }
  const double amount = IsLogUnit(unit) ? offset : 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    trace.min[i] += amount;
    trace.max[i] += amount;
  }
}

void TraceSet::UpdateAverage() {
  if (average->length != work->length) {
    averagesDone = 0;
    average->CopyFrom(*work);
    return;
  }
  int done = averagesDone.load();
  if (done <= 0) {
    average->CopyFrom(*work);
  } else {
    const double k = 1.0 / (done + 1);
    const uint32_t n = std::min(average->Bins(), work->Bins());
    for (uint32_t i = 0; i < n; ++i) {
      average->max[i] += (work->max[i] - average->max[i]) * k;
      average->min[i] += (work->min[i] - average->min[i]) * k;
    }
  }
  if (done < averageCount.load()) averagesDone = done + 1;
}

void TraceSet::UpdateHold() {
  if (hold->length != work->length) {
    hold->CopyFrom(*work);
    return;
  }
  const bool hiHold = maxHold;
  const bool loHold = minHold;
  const uint32_t n = std::min(hold->Bins(), work->Bins());
  double* hmax = hold->max.data();
  double* hmin = hold->min.data();
  const double* wmax = work->max.data();
  const double* wmin = work->min.data();
  if (hiHold && loHold) {
    for (uint32_t i = 0; i < n; ++i) {
      hmax[i] = std::max(hmax[i], wmax[i]);
      hmin[i] = std::min(hmin[i], wmin[i]);
    }
  } else if (hiHold) {
    for (uint32_t i = 0; i < n; ++i) hmax[i] = hmin[i] = std::max(hmax[i], wmax[i]);
  } else if (loHold) {
    for (uint32_t i = 0; i < n; ++i) hmax[i] = hmin[i] = std::min(hmin[i], wmin[i]);
  }
}

bool TraceSet::CheckLimits(const Trace& trace) const {
  return CheckLimits(trace, *limit);
}

bool TraceSet::CheckLimits(const Trace& trace, const Trace& limit) {
  if (trace.length != limit.length) return false;
  const uint32_t n = std::min(trace.Bins(), limit.Bins());
  if (n != trace.length) return false;  // arrays shorter than the length claims cannot be tested
  for (uint32_t i = 0; i < n; ++i) {
    if (!(limit.min[i] <= trace.min[i] && trace.max[i] <= limit.max[i])) return false;
  }
  return true;
}
