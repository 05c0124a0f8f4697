#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "model/base/AnalysisMode.h"
#include "model/base/DisplayLabel.h"
#include "model/base/UserMessage.h"
#include "model/settings/BandwidthTables.h"
#include "model/units/AmplitudeUnit.h"
#include "qm_api.h"

// The device type before a device has been opened; the library's types (qmDeviceQM40, qmDeviceQM90)
// start at 1.
inline constexpr int kNoDeviceType = 0;

inline constexpr double kFmin = 9000.0;
inline constexpr double kMinSpan = 20.0;
inline constexpr double kMaxRealTimeSpan = 20000000.0;
inline constexpr double kMinRealTimeSpan = 200000.0;
inline constexpr double kMaxSpanPerRBW = 500000.0;

// The top of a model's frequency range. The library has no call that answers it, so this is the
// program's one table of it, keyed by the library's device type; no device yet counts as the first model.
constexpr double FmaxOf(int deviceType) {
  return deviceType == qmDeviceQM90 ? 12400000000.0 : 6500000000.0;
}

// deviceType and the 35 saved fields (the INI key of each is its name). A plain, copyable value: what a
// reader takes as a snapshot. The member defaults are those of a new record (no device).
struct SweepValues {
  int deviceType = kNoDeviceType;

  double Span = 5989000000.0;
  double Center = 3005500000.0;
  double Step = 10000000.0;
  double Start = 11000000.0;
  double Stop = 6000000000.0;
  double RBW = 300000.0;
  double VBW = 300000.0;
  int RBWType = qmNonNativeRbw;
  int RBWNativeIndex = 20;
  int RBWNonNativeIndex = 9;
  int VBWNativeIndex = 20;
  int VBWNonNativeIndex = 9;
  int EMCIndex = 0;
  double RefLevel = -20.0;
  double dBPerDiv = 10.0;
  double Attenuation = -1.0;
  int Gain = -1;
  int TriggerType = 0;
  int ZeroSpanDemod = 0;
  double ZeroSpanFreqOffset = 10000000.0;
  double ZeroSpanTrigger = 0.0;
  int TriggerEdge = 0;
  double MaxTriggerSweepTime = 128.0;
  double GateLength = 0.001;
  double GateDelay = 0.000001;
  double GateTimeout = 0.02;
  int GateEdgeType = 0;
  int VideoDisplayMode = qmAverage;
  int VideoProcUnits = 2;  // power units
  int WindowType = qmFlatTop;
  int AmpUnits = AmplitudeUnit::dBm;
  double SweepTime = 1.0;
  double RTAccumTime = 32.0;
  int PortOneMask = qmPortOneIntRef;
  bool SpurReject = false;

  double Fmax() const { return FmaxOf(deviceType); }
  // The FFT length of the current RBW row (rows read from a file are clamped to the table).
  int CurrentFftLength() const;
};

// The settings of a measurement and the rules that change them. The GUI thread changes the current
// record while the acquisition thread reads it (and re-centres it when tracking a signal), so every
// setter, CopyFrom and Snapshot take the record's lock. Code outside the rules changes fields through
// Edit(); a reader on another thread takes a Snapshot().
//
// Message boxes (ShowWarning, ShowMessage) are shown after the lock is released, never under it.
// The lock is not recursive: never call a setter while holding Lock().
class SweepSettings : public SweepValues {
 public:
  // A new record: device type None, its defaults, `changed` clear. Its rules act as in Swept: a record
  // that only carries values (a trace's, a copy) or a test's.
  SweepSettings();
  // As above, with rules that follow `analysisMode` (the document's, which outlives the record).
  explicit SweepSettings(const std::atomic<int>& analysisMode);
  SweepSettings(const SweepSettings&) = delete;
  SweepSettings& operator=(const SweepSettings&) = delete;

  // Set by every setter, cleared by the acquisition loop after it has configured the device; never copied.
  std::atomic<bool> changed{false};
  // Whether the rules choose the RBW from the span and the VBW from the RBW. Saved with presets and
  // shown by the panel's Auto buttons; never copied. GUI and acquisition threads.
  std::atomic<bool> autoRBW{true};
  std::atomic<bool> autoVBW{true};
  // The DisplayLabel of the value the last setter changed; the render thread draws it bold.
  std::atomic<int> highlightedLabel{DisplayLabel::None};

  [[nodiscard]] std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mutex_); }
  SweepValues Snapshot() const;

  // Runs `change` on the values with the lock held and sets `changed`, so that the acquisition loop
  // configures the device with the new values. `change` gets the plain values, not the record: a setter
  // called from inside would wait on the lock it already holds.
  template <class F>
  void Edit(F&& change) {
    std::lock_guard<std::mutex> guard(mutex_);
    change(static_cast<SweepValues&>(*this));
    changed = true;
  }

  void SetDefaults();
  // Copies deviceType and every saved field; `changed` of this record stays.
  void CopyFrom(const SweepSettings& source);
  void CopyFrom(const SweepValues& source);

  void SetSpan(double span);
  void SetCenter(double center);
  void SetStart(double start);
  void SetStop(double stop);
  void StepUp();
  // Start one step lower (a negative step raises it), kept within [lowest, highest - span]; the span
  // stays.
  void StepDown();
  // The step of the frequency arrows; no limit, and no reconfiguration follows (`changed` stays).
  void SetStep(double step);
  void SetRefLevel(double value, double offset, int unit);
  // The reference level one division (a tenth of the level in a linear unit) up or down, capped like
  // SetRefLevel by the reference offset.
  void StepRefLevel(bool up, double offset);
  void SetDbPerDiv(double dbPerDiv);
  // The unit becomes dBm and the reference level is converted to it.
  void UseDbm();
  // The unit becomes mV unless it already is linear; a logarithmic level is converted.
  void UseMillivolts();
  void StepRBW(bool up);
  void SetNonNativeRBW(double rbw);
  void SetVBW(double vbw);
  void ApplyAutoRBW();
  void MatchNonNativeIndices();
  int FirstNativeIndexForSpan(int row) const;
  void SetAttenuation(double attenuation);
  void ToggleNative();
  void SetRBWIndex(int row);
  void SetVBWIndex(int row);
  // The VBW row one up or down, never above the RBW row; AutoVBW off. Nothing with EMC bandwidths.
  void StepVBW(bool up);
  // AutoVBW on: the VBW takes the RBW and its rows.
  void SetAutoVBW();
  void SetBandwidthIndex(int row);
  // The bandwidth dialog's choice: the type and its row in one change, so the acquisition loop never
  // configures the new type with the old row.
  void ChooseBandwidth(int type, int row);
  void SetZeroSpanFreqRef(double frequency);
  // Milliseconds, limited to 0.01..100.
  void SetSweepTime(double milliseconds);
  // Truncated toward zero and limited to -1 (auto)..3.
  void SetGain(double gain);
  // Inverts SpurReject; answers the new value.
  bool ToggleSpurReject();
  void SetGate(double delay, double length, double capture, int edge);
  void PrepareRealTime();
  void PrepareZeroSpan();
  bool CheckTimeGate();
  // In Swept and Real-Time: an RBW that would leave the library's trace no point of the span is lowered
  // to the widest row that leaves one, and the VBW follows it. The setters that change the span or the
  // RBW do this themselves; a mode change into Swept and a preset call it.
  void HoldRBWToSpan();

 private:
  // The rules themselves, run with the lock held; they may call each other.
  bool SetSpanLocked(double span);
  void MoveEdgeLocked(double& edge, double value, double requestedSpan, int label);
  void SetRefLevelLocked(double value, double offset, int unit);
  void ApplyAutoRBWLocked();
  void MatchNonNativeIndicesLocked();
  int FirstNativeIndexForSpanLocked(int row) const;
  // The row of the current table, held to it, becomes the RBW (an EMC row's VBW comes with it); nothing
  // else follows.
  void TakeRBWRowLocked(int row);
  void SetRBWIndexLocked(int row);
  void SetBandwidthIndexLocked(int row);
  void SetVBWIndexLocked(int row);
  void EnforceSpanRBWRatioLocked();
  // Whether the library's trace of the span keeps a point with `rbw` (of the record's RBW type) in the
  // current mode.
  bool LeavesAPointLocked(double rbw) const;
  // The widest row of the current RBW table that the mode offers (Real-Time: native 13..21; Swept: all)
  // and that leaves a point of the span; the mode's narrowest row when none does. Other modes: the
  // table's last row.
  int WidestRowLeavingAPointLocked() const;
  void HoldRBWToSpanLocked();
  void VBWFollowsRBWLocked();
  int CurrentRBWIndexLocked() const;
  int CurrentVBWIndexLocked() const;
  void Post(MessageKind kind, const char* text);
  int Mode() const;
  void SetLabel(int label);

  template <class F>
  auto Run(F&& rule);

  const std::atomic<int>& analysisMode_;
  mutable std::mutex mutex_;
  struct PendingMessage {
    MessageKind kind;
    std::string text;
  };
  std::optional<PendingMessage> pending_;
};
