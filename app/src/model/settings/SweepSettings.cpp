#include "model/settings/SweepSettings.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "model/settings/BandwidthRules.h"

namespace {

constexpr const char* kRealTimeSpanText = "Max Span in Real-Time mode is 20MHz";
// The native rows Real-Time offers (2,465.820313 Hz to 631,250 Hz).
constexpr int kRealTimeNarrowestRow = 13;
constexpr int kRealTimeWidestRow = 21;

// What a record made without the document's mode follows.
const std::atomic<int> kSweptMode{AnalysisMode::Swept};

int Clamp(int i, int lo, int hi) {
  return std::clamp(i, lo, hi);
}

void Deliver(MessageKind kind, const std::string& text) {
  if (kind == MessageKind::Warning) {
    ShowWarning(text);
  } else {
    ShowMessage(text);
  }
}

// The modes whose traces the RBW is held to: Swept with every bandwidth table, Real-Time with its native
// rows. Zero span has no bins; time gate refuses such an RBW with a message of its own.
bool HoldsRBWToSpan(int mode, int rbwType) {
  return mode == AnalysisMode::Swept || (mode == AnalysisMode::RealTime && IsNative(rbwType));
}

// The index of the current RBW row: each table keeps its own.
template <class Values>
auto& RBWRowOf(Values& values) {
  if (IsNative(values.RBWType)) return values.RBWNativeIndex;
  if (IsEMC(values.RBWType)) return values.EMCIndex;
  return values.RBWNonNativeIndex;
}

// Linear reference levels are taken by magnitude, and one too small to have a logarithm becomes 1.
double UsableLevel(double value, int unit) {
  if (!IsLinearUnit(unit)) return value;
  value = std::fabs(value);
  return value < 1e-8 ? 1.0 : value;
}

}  // namespace

int SweepValues::CurrentFftLength() const {
  return BandwidthRowOf(RBWType, RBWRowOf(*this)).fftLength;
}

SweepSettings::SweepSettings() : SweepSettings(kSweptMode) {}

SweepSettings::SweepSettings(const std::atomic<int>& analysisMode) : analysisMode_(analysisMode) {}

int SweepSettings::Mode() const {
  return analysisMode_.load(std::memory_order_relaxed);
}

void SweepSettings::SetLabel(int label) {
  highlightedLabel.store(label, std::memory_order_relaxed);
}

template <class F>
auto SweepSettings::Run(F&& rule) {
  std::optional<PendingMessage> message;
  if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      rule();
      message.swap(pending_);
    }
    if (message) Deliver(message->kind, message->text);
  } else {
    std::invoke_result_t<F> result;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      result = rule();
      message.swap(pending_);
    }
    if (message) Deliver(message->kind, message->text);
    return result;
  }
}

void SweepSettings::Post(MessageKind kind, const char* text) {
  pending_ = PendingMessage{kind, text};
}

SweepValues SweepSettings::Snapshot() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<const SweepValues&>(*this);
}

void SweepSettings::SetDefaults() {
  std::lock_guard<std::mutex> guard(mutex_);
  const int type = deviceType;
  static_cast<SweepValues&>(*this) = SweepValues{};
  deviceType = type;
  Stop = Fmax() - 500000000.0;
  Span = Stop - Start;
  Center = Start + Span / 2;
  autoRBW = true;
  autoVBW = true;
  changed = true;
}

void SweepSettings::CopyFrom(const SweepSettings& source) {
  if (&source == this) return;
  std::scoped_lock guard(mutex_, source.mutex_);
  static_cast<SweepValues&>(*this) = static_cast<const SweepValues&>(source);
}

void SweepSettings::CopyFrom(const SweepValues& source) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (&source == static_cast<SweepValues*>(this)) return;
  static_cast<SweepValues&>(*this) = source;
}

// ---- frequency range ----

bool SweepSettings::SetSpanLocked(double s) {
  if (!std::isfinite(s)) return false;
  if (s < kMinSpan) s = kMinSpan;
  const int mode = Mode();
  if (mode == AnalysisMode::RealTime) {
    if (s > kMaxRealTimeSpan) {
      Post(MessageKind::Message, kRealTimeSpanText);
      return false;
    }
    if (s < kMinRealTimeSpan) s = kMinRealTimeSpan;
  } else if (mode == AnalysisMode::TimeGate) {
    s = std::clamp(s, kMinRealTimeSpan, kMaxRealTimeSpan);
  }
  const double fmax = Fmax();
  if (s >= fmax - kFmin) {
    Start = kFmin;
    Stop = fmax;
    Span = fmax - kFmin;
    Center = (fmax + kFmin) / 2;
  } else {
    Span = s;
    const double h = s / 2;
    if (Center - h < kFmin) {
      Start = kFmin;
      Center = kFmin + h;
      Stop = kFmin + s;
    } else {
      Stop = std::min(Center + h, fmax);
      Center = Stop - h;
      Start = Stop - s;
    }
  }
  EnforceSpanRBWRatioLocked();
  ApplyAutoRBWLocked();
  SetLabel(DisplayLabel::Span);
  changed = true;
  return true;
}

void SweepSettings::SetSpan(double span) {
  Run([&] { SetSpanLocked(span); });
}

void SweepSettings::SetCenter(double f) {
  Run([&] {
    const double fmax = Fmax();
    if (!std::isfinite(f) || f < kFmin + 20 || f > fmax - 20) return;
    const double oldCenter = Center;
    Center = f;
    // A refused span (Real-Time limit) must not leave the new centre with the old start and stop.
    if (!SetSpanLocked(std::min({Span, 2 * (f - kFmin), 2 * (fmax - f)}))) {
      Center = oldCenter;
      return;
    }
    SetLabel(DisplayLabel::Center);
    changed = true;
  });
}

// SetStart and SetStop once the new edge is held to the model's range: Real-Time mode measures its span
// limit from the frequency asked for (`requestedSpan`), not from the held `value`.
void SweepSettings::MoveEdgeLocked(double& edge, double value, double requestedSpan, int label) {
  if (Mode() == AnalysisMode::RealTime && requestedSpan > kMaxRealTimeSpan) {
    Post(MessageKind::Message, kRealTimeSpanText);
    return;
  }
  edge = value;
  Span = Stop - Start;
  Center = Start + Span / 2;
  EnforceSpanRBWRatioLocked();
  ApplyAutoRBWLocked();
  SetLabel(label);
  changed = true;
}

void SweepSettings::SetStart(double f) {
  Run([&] {
    if (!std::isfinite(f)) return;
    const double start = f <= kFmin ? kFmin : f;
    if (f >= Stop - 20 || start >= Stop - 20) return;
    MoveEdgeLocked(Start, start, Stop - f, DisplayLabel::Start);
  });
}

void SweepSettings::SetStop(double f) {
  Run([&] {
    if (!std::isfinite(f)) return;
    const double stop = std::min(f, Fmax());
    if (f <= Start + 20 || stop <= Start + 20) return;
    MoveEdgeLocked(Stop, stop, f - Start, DisplayLabel::Stop);
  });
}

void SweepSettings::StepUp() {
  Run([&] {
    if (!std::isfinite(Step)) return;
    double stop = std::min(Stop + Step, Fmax());
    double start = stop - Span;
    // A negative step from a preset must not push the range below the lowest frequency.
    if (start < kFmin) {
      start = kFmin;
      stop = kFmin + Span;
    }
    Stop = stop;
    Start = start;
    Center = Start + Span / 2;
    SetLabel(DisplayLabel::Center);
    changed = true;
  });
}

void SweepSettings::StepDown() {
  Run([&] {
    if (!std::isfinite(Step)) return;
    // Both edges: a negative step from a preset must not push Stop above the highest frequency.
    Start = std::max(std::min(Start - Step, Fmax() - Span), kFmin);
    Stop = Start + Span;
    Center = Start + Span * 0.5;
    SetLabel(DisplayLabel::Center);
    changed = true;
  });
}

void SweepSettings::SetStep(double step) {
  Run([&] {
    Step = step;
    SetLabel(DisplayLabel::Step);
  });
}

// ---- amplitude ----

void SweepSettings::SetRefLevelLocked(double value, double offset, int unit) {
  if (!std::isfinite(value) || !std::isfinite(offset)) return;
  double dbm = ConvertAmplitudeOrKeep(unit, AmplitudeUnit::dBm, UsableLevel(value, unit));
  const double cap = offset + 20;
  if (dbm >= cap) dbm = cap;
  RefLevel = ConvertAmplitudeOrKeep(AmplitudeUnit::dBm, unit, dbm);
  AmpUnits = unit;
  SetLabel(DisplayLabel::RefLevel);
  changed = true;
}

void SweepSettings::SetRefLevel(double value, double offset, int unit) {
  Run([&] { SetRefLevelLocked(value, offset, unit); });
}

void SweepSettings::StepRefLevel(bool up, double offset) {
  Run([&] {
    const double step = IsLogUnit(AmpUnits) ? dBPerDiv : RefLevel / 10;
    SetRefLevelLocked(up ? RefLevel + step : RefLevel - step, offset, AmpUnits);
  });
}

void SweepSettings::SetDbPerDiv(double dbPerDiv) {
  Run([&] {
    dBPerDiv = dbPerDiv;
    SetLabel(DisplayLabel::DbPerDiv);
    changed = true;
  });
}

void SweepSettings::UseDbm() {
  Run([&] {
    // A zero or negative linear level (from a preset) has no logarithm: the same guard as SetRefLevel.
    RefLevel = ConvertAmplitudeOrKeep(AmpUnits, AmplitudeUnit::dBm, UsableLevel(RefLevel, AmpUnits));
    AmpUnits = AmplitudeUnit::dBm;
    changed = true;
  });
}

void SweepSettings::UseMillivolts() {
  Run([&] {
    if (IsLinearUnit(AmpUnits)) return;
    const int old = AmpUnits;
    AmpUnits = AmplitudeUnit::mV;
    if (IsLogUnit(old)) {
      RefLevel = ConvertAmplitudeOrKeep(old, AmplitudeUnit::mV, RefLevel);
      changed = true;
    }
  });
}

void SweepSettings::SetAttenuation(double x) {
  Run([&] {
    if (std::isnan(x)) return;
    const double value = x < 0 ? -1.0 : std::floor((x + 4.99) / 10) * 10;
    if (value != Attenuation) {
      Attenuation = value;
      changed = true;
    }
  });
}

// ---- bandwidths ----

int SweepSettings::CurrentRBWIndexLocked() const {
  return RBWRowOf(*this);
}

int SweepSettings::CurrentVBWIndexLocked() const {
  if (IsNative(RBWType)) return VBWNativeIndex;
  if (IsEMC(RBWType)) return EMCIndex;
  return VBWNonNativeIndex;
}

void SweepSettings::VBWFollowsRBWLocked() {
  VBW = RBW;
  VBWNativeIndex = RBWNativeIndex;
  VBWNonNativeIndex = RBWNonNativeIndex;
}

void SweepSettings::TakeRBWRowLocked(int i) {
  const BandwidthRow row = BandwidthRowOf(RBWType, i);
  RBWRowOf(*this) = row.row;
  RBW = row.rbw;
  if (IsEMC(RBWType)) VBW = row.vbw;
}

void SweepSettings::SetRBWIndexLocked(int i) {
  TakeRBWRowLocked(i);
  changed = true;
  if (VBW > RBW) VBWFollowsRBWLocked();
}

void SweepSettings::SetRBWIndex(int row) {
  Run([&] {
    SetRBWIndexLocked(row);
    HoldRBWToSpanLocked();
  });
}

void SweepSettings::SetVBWIndexLocked(int i) {
  // An EMC row's VBW comes with its RBW.
  if (!IsEMC(RBWType)) {
    const BandwidthRow row = BandwidthRowOf(RBWType, i);
    (IsNative(RBWType) ? VBWNativeIndex : VBWNonNativeIndex) = row.row;
    VBW = row.rbw;
  }
  changed = true;
}

void SweepSettings::SetVBWIndex(int row) {
  Run([&] { SetVBWIndexLocked(row); });
}

void SweepSettings::StepVBW(bool up) {
  Run([&] {
    if (IsEMC(RBWType)) return;
    autoVBW = false;
    const int rbwRow = CurrentRBWIndexLocked();
    const int vbwRow = std::min(CurrentVBWIndexLocked() + (up ? 1 : -1), rbwRow);
    SetRBWIndexLocked(rbwRow);
    SetVBWIndexLocked(vbwRow);
    // The row's RBW replaces one typed between rows, which may have been what left a point.
    HoldRBWToSpanLocked();
    SetLabel(DisplayLabel::VBW);
  });
}

void SweepSettings::SetAutoVBW() {
  Run([&] {
    VBWFollowsRBWLocked();
    changed = true;
    autoVBW = true;
  });
}

void SweepSettings::SetBandwidthIndexLocked(int i) {
  // The VBW takes the same row of the same table, whatever it was (SetRBWIndex lowers it only when above).
  TakeRBWRowLocked(i);
  SetVBWIndexLocked(i);
  HoldRBWToSpanLocked();
}

void SweepSettings::SetBandwidthIndex(int i) {
  Run([&] { SetBandwidthIndexLocked(i); });
}

void SweepSettings::ChooseBandwidth(int type, int row) {
  Run([&] {
    RBWType = type;
    if (IsEMC(type)) {
      SetBandwidthIndexLocked(row);
    } else {
      SetRBWIndexLocked(row);
      HoldRBWToSpanLocked();
    }
  });
}

void SweepSettings::EnforceSpanRBWRatioLocked() {
  bool moved = false;
  while (!(Span / RBW <= kMaxSpanPerRBW)) {
    const int before = CurrentRBWIndexLocked();
    SetRBWIndexLocked(before + 1);
    if (CurrentRBWIndexLocked() == before) break;  // the last row: nothing wider to take
    moved = true;
  }
  if (moved) {
    VBWFollowsRBWLocked();
    changed = true;
  }
  HoldRBWToSpanLocked();
}

// The library refuses an RBW whose trace would keep no point of the span (it would pass for a
// measurement); the program never offers one, whatever changed the span or the RBW.
bool SweepSettings::LeavesAPointLocked(double rbw) const {
  return PointsOfSpan(Mode(), Span, LibraryFftLength(RBWType, rbw)) >= 1;
}

int SweepSettings::WidestRowLeavingAPointLocked() const {
  const int mode = Mode();
  const bool realTime = mode == AnalysisMode::RealTime;
  int row = realTime ? kRealTimeWidestRow : LastRow(RBWType);
  if (!HoldsRBWToSpan(mode, RBWType)) return row;
  const int narrowest = realTime ? kRealTimeNarrowestRow : 0;
  while (row > narrowest && !LeavesAPointLocked(BandwidthRowOf(RBWType, row).rbw)) --row;
  return row;
}

void SweepSettings::HoldRBWToSpanLocked() {
  const int mode = Mode();
  if (!HoldsRBWToSpan(mode, RBWType)) return;
  // What the library gets: an EMC row's own RBW, and a non-native RBW as typed, even between two rows.
  const double configured = IsEMC(RBWType) ? BandwidthRowOf(RBWType, EMCIndex).rbw : RBW;
  const int top = mode == AnalysisMode::RealTime ? kRealTimeWidestRow : LastRow(RBWType);
  if (CurrentRBWIndexLocked() <= top && LeavesAPointLocked(configured)) return;
  SetRBWIndexLocked(WidestRowLeavingAPointLocked());
  // An EMC row brings its own VBW.
  if (!IsEMC(RBWType)) VBWFollowsRBWLocked();
  changed = true;
}

void SweepSettings::HoldRBWToSpan() {
  Run([&] { HoldRBWToSpanLocked(); });
}

void SweepSettings::ApplyAutoRBWLocked() {
  if (IsEMC(RBWType) || !autoRBW || Mode() == AnalysisMode::RealTime) return;
  // Row 0 is the starting choice, so spans far above the table (the second model's full span) still
  // get the widest row.
  size_t best = 0;
  double bestDistance = std::fabs(Span - AutoRBWSpanTable[0].span);
  for (size_t r = 1; r < AutoRBWSpanTable.size(); ++r) {
    const double d = std::fabs(Span - AutoRBWSpanTable[r].span);
    if (d < bestDistance) {
      bestDistance = d;
      best = r;
    }
  }
  const int row = IsNative(RBWType) ? AutoRBWSpanTable[best].nativeRow : AutoRBWSpanTable[best].nonNativeRow;
  SetRBWIndexLocked(row);
  if (row < CurrentVBWIndexLocked()) SetVBWIndexLocked(row);
  if (autoVBW) {
    VBWFollowsRBWLocked();
    changed = true;
  }
  // The table's row for the span can be too wide for it (a few tens of hertz of span).
  HoldRBWToSpanLocked();
}

void SweepSettings::ApplyAutoRBW() {
  Run([&] { ApplyAutoRBWLocked(); });
}

int SweepSettings::FirstNativeIndexForSpanLocked(int i) const {
  if (!IsNative(RBWType)) return i;
  i = Clamp(i, 0, kLastNativeRow);
  while (i < kLastNativeRow && !(Span / NativeRBWTable[static_cast<size_t>(i)].rbw <= kMaxSpanPerRBW)) ++i;
  return i;
}

int SweepSettings::FirstNativeIndexForSpan(int row) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return FirstNativeIndexForSpanLocked(row);
}

void SweepSettings::StepRBW(bool up) {
  Run([&] {
    if (IsEMC(RBWType)) return;
    autoRBW = false;
    int candidate = Clamp(CurrentRBWIndexLocked() + (up ? 1 : -1), 0, LastRow(RBWType));
    if (IsNative(RBWType)) candidate = FirstNativeIndexForSpanLocked(candidate);
    int vbwRow = std::min(CurrentVBWIndexLocked(), candidate);
    const int widest = WidestRowLeavingAPointLocked();
    if (Mode() == AnalysisMode::RealTime) {
      candidate = Clamp(candidate, kRealTimeNarrowestRow, widest);
      vbwRow = candidate;
    } else if (candidate > widest) {
      candidate = widest;
      vbwRow = std::min(vbwRow, candidate);
    }
    SetRBWIndexLocked(candidate);
    SetVBWIndexLocked(vbwRow);
    if (autoVBW) {
      VBWFollowsRBWLocked();
      changed = true;
    }
    SetLabel(DisplayLabel::RBW);
  });
}

void SweepSettings::MatchNonNativeIndicesLocked() {
  if (RBWType != qmNonNativeRbw) return;
  // Distances are compared as truncated whole hertz, starting from 6 MHz; computed in double so that an
  // absurd bandwidth from a file cannot overflow an int.
  double bestR = 6000000.0;
  double bestV = 6000000.0;
  int rbwRow = 0;
  int vbwRow = 0;
  for (int r = 0; r <= kLastNonNativeRow; ++r) {
    const double rowRbw = NonNativeRBWTable[static_cast<size_t>(r)].rbw;
    const double dR = std::trunc(std::fabs(RBW - rowRbw));
    const double dV = std::trunc(std::fabs(VBW - rowRbw));
    if (dR < bestR) {
      bestR = dR;
      rbwRow = r;
    }
    if (dV < bestV) {
      bestV = dV;
      vbwRow = r;
    }
  }
  if (vbwRow > rbwRow) vbwRow = rbwRow;
  RBWNonNativeIndex = rbwRow;
  VBWNonNativeIndex = vbwRow;
}

void SweepSettings::MatchNonNativeIndices() {
  Run([&] { MatchNonNativeIndicesLocked(); });
}

void SweepSettings::SetNonNativeRBW(double x) {
  Run([&] {
    if (RBWType != qmNonNativeRbw || !std::isfinite(x) || x <= 0) return;
    if (autoVBW) VBW = x;
    RBW = x < VBW ? VBW : x;
    autoRBW = false;
    MatchNonNativeIndicesLocked();
    changed = true;
    HoldRBWToSpanLocked();
    SetLabel(DisplayLabel::RBW);
  });
}

void SweepSettings::SetVBW(double x) {
  Run([&] {
    if (!std::isfinite(x) || x <= 0) return;
    if (x > RBW) {
      SetVBWIndexLocked(CurrentRBWIndexLocked());
      // A non-native RBW entered between two rows can sit below its row's value: the video bandwidth
      // never exceeds the resolution bandwidth.
      if (VBW > RBW) VBW = RBW;
    } else {
      VBW = x;
      autoVBW = false;
    }
    MatchNonNativeIndicesLocked();
    changed = true;
    SetLabel(DisplayLabel::VBW);
  });
}

void SweepSettings::ToggleNative() {
  Run([&] {
    const bool toNative = !IsNative(RBWType);
    RBWType = toNative ? qmNativeRbw : qmNonNativeRbw;
    WindowType = toNative ? qmNuttall : qmFlatTop;
    // The other table's rows, held to it (they may come from a file).
    TakeRBWRowLocked(RBWRowOf(*this));
    SetVBWIndexLocked(CurrentVBWIndexLocked());
    // The other table's row can have wider bins for the span (native 10.1 MHz against 10 MHz).
    HoldRBWToSpanLocked();
    SetLabel(DisplayLabel::RBW);
    changed = true;
  });
}

// ---- zero span, time gate, real time ----

void SweepSettings::SetZeroSpanFreqRef(double f) {
  Run([&] {
    if (std::isnan(f)) return;
    ZeroSpanFreqOffset = std::clamp(f, 1.0, 20000000.0);
    changed = true;
  });
}

void SweepSettings::SetSweepTime(double milliseconds) {
  Run([&] {
    if (std::isnan(milliseconds)) return;
    SweepTime = std::clamp(milliseconds, 0.01, 100.0);
    changed = true;
  });
}

void SweepSettings::SetGain(double gain) {
  Run([&] {
    // Limited while still a double: converting 1e12, inf or NaN to int is undefined.
    if (std::isnan(gain)) return;
    Gain = static_cast<int>(std::clamp(std::trunc(gain), -1.0, 3.0));
    changed = true;
  });
}

bool SweepSettings::ToggleSpurReject() {
  return Run([&] {
    SpurReject = !SpurReject;
    changed = true;
    return static_cast<bool>(SpurReject);
  });
}

void SweepSettings::SetGate(double delay, double length, double capture, int edge) {
  Run([&] {
    if (!std::isfinite(delay) || !std::isfinite(length) || !std::isfinite(capture)) return;
    if (length >= capture) {
      Post(MessageKind::Warning, "Gate length larger than capture length");
      return;
    }
    if (delay + length >= capture) {
      Post(MessageKind::Warning, "Capture length too small");
      return;
    }
    GateLength = length;
    GateEdgeType = edge;
    GateDelay = delay;
    GateTimeout = capture;
    if (Mode() == AnalysisMode::TimeGate) changed = true;
  });
}

void SweepSettings::PrepareRealTime() {
  Run([&] {
    if (Span > kMaxRealTimeSpan) SetSpanLocked(kMaxRealTimeSpan);
    WindowType = qmNuttall;
    RBWType = qmNativeRbw;
    changed = true;
    SetRBWIndexLocked(Clamp(RBWNativeIndex, kRealTimeNarrowestRow, WidestRowLeavingAPointLocked()));
    VBWFollowsRBWLocked();
    // The unit becomes dBm, so the number must become dBm too (100 mV is not 100 dBm).
    RefLevel = ConvertAmplitudeOrKeep(AmpUnits, AmplitudeUnit::dBm, UsableLevel(RefLevel, AmpUnits));
    AmpUnits = AmplitudeUnit::dBm;
    changed = true;
  });
}

void SweepSettings::PrepareZeroSpan() {
  Run([&] {
    SetSpanLocked(kMaxRealTimeSpan);
    if (SweepTime < 0.01) SweepTime = 0.01;
  });
}

bool SweepSettings::CheckTimeGate() {
  return Run([&] {
    if (Span > kMaxRealTimeSpan) {
      SetSpanLocked(kMaxRealTimeSpan);
    } else if (Span < kMinRealTimeSpan) {
      SetSpanLocked(kMinRealTimeSpan);
    }
    // In double throughout: a VBW of 0 would make the ratio infinite.
    const double gateSamples = std::trunc(GateLength * 80000000.0);
    bool enough = false;
    if (VBW > 0 && std::isfinite(RBW / VBW)) {
      const double ratio = std::floor(RBW / VBW + 0.5);
      enough = gateSamples >= ratio * static_cast<double>(CurrentFftLength());
    }
    if (!enough) {
      Post(MessageKind::Warning, "Gate settings insufficient using the current bandwidth\t\t\t\t\tsettings");
    }
    return enough;
  });
}
