#pragma once

#include <array>
#include <cstdint>

#include "base/AnalyzerConstants.h"
#include "plan/ModelDescription.h"
#include "plan/SweepPlan.h"
#include "qm_api.h"
#include "settings/GateSettings.h"
#include "settings/RawSweepConfig.h"
#include "settings/TriggerSettings.h"

namespace qm {

class Settings;

// The acquisition plans, one pure function per mode: settings in, plan out. The modes both models
// run read the model's description (band and spur tables, tuning words, real-time limits); the
// time gate, raw sweep and audio plans are the first model's. The devices' initiate operations
// call them and then, in this order, set the corrections'
// operating point, build the command (StepCommands), build the correction table and create the
// engine from the result. No function here touches a device, a thread or the USB link.
//
// Every plan writes every SweepPlan field that its consumers read; only selfCalIfOffset, the
// values of qmSetIFOffset (ifOffset where a mode does not compute its own, frequencyOffset) and the
// raw-sweep configuration carry over between acquisitions. On a failing status the plan and the
// settings keep what was written before the failure.

// The packets-per-step field of a step record is 16 bits and its exponent 4 bits.
inline constexpr int64_t kMaxPacketsPerStep = 32768;

// The streaming record: 16 packets to a step, 20 MHz (200 units of 100 kHz) steps. The planners set
// the plan's geometry from these; the command builder writes them into the record.
inline constexpr int kStreamPacketsPerStep = 16;
inline constexpr int kStreamStepWidth = 200;

// What a planner reads and writes of the device.
struct PlanTarget {
  Settings& settings;  // the device's copy; some modes adjust it (centre, span, sweep time)
  SweepPlan& plan;
  int32_t& spurStepCount;
  std::array<int32_t, kMaxSpurSteps>& spurRows;
  double referenceFactor = 1.0;
  const ModelDescription* model = &kModel40;
  bool spurSteps = true;  // false only in tests: a sweep planned without its spur steps
};

struct SweepPlanResult {
  qmStatus status = qmNoError;
  bool narrow = false;                   // decimated: NarrowSweepEngine, else SweepEngine
  int64_t videoAverages = 1;             // V
  int64_t samplesNeeded = 0;             // M
  bool lowStartFlag = false;             // full rate: the sweep starts below 10.5 MHz
  std::array<int32_t, 2> narrowLoKHz{};  // narrow: the LO of each step in kHz
};
SweepPlanResult PlanSweep(PlanTarget& target);

// The single-frequency modes build their command for a grid frequency t (`tunedFrequency`, the
// command's argument and the plan's firstStep) and take as their tuning the frequency that
// command's words set the device to (`realisedFrequency`, the settings' centre); the rest of the
// centre goes to the mode's residue: IF and bin offset, the zero-span oscillator, the 7 MHz shift,
// the audio engine's oscillators.
struct RealTimePlanResult {
  qmStatus status = qmNoError;
  bool sweepTimeRaised = false;    // the sweep time was below 1 ms and is now 1 ms
  int64_t framesPerTrace = 0;      // H
  double tunedFrequency = 0.0;     // t, Hz (adjusted)
  double realisedFrequency = 0.0;  // Hz (adjusted)
};
RealTimePlanResult PlanRealTime(PlanTarget& target);

struct TimeGatePlanResult {
  qmStatus status = qmNoError;
  int32_t transfers = 0;      // TransferPairs per acquisition
  int64_t delaySamples = 0;   // Dl
  int64_t lengthSamples = 0;  // L
  int64_t samplesNeeded = 0;  // M
  double tunedFrequency = 0.0;
  double realisedFrequency = 0.0;
};
TimeGatePlanResult PlanTimeGate40(PlanTarget& target, const GateSettings& gate);

struct ZeroSpanPlanResult {
  qmStatus status = qmNoError;
  bool frequencyAxis = false;      // flag qmZeroSpanFrequency
  int32_t decimation = 1;          // g, 16 or 1
  int32_t outputDecimation = 1;    // o
  double realisedFrequency = 0.0;  // Hz (adjusted) of the one step
  double oscillatorKHz = 0.0;      // the engine's LO
};
ZeroSpanPlanResult PlanZeroSpan(PlanTarget& target, int flag, const TriggerSettings& trigger);

struct RawStreamingPlanResult {
  qmStatus status = qmNoError;
  bool sevenMHz = false;
  bool ppsTimestamps = false;
  double tunedFrequency = 0.0;   // t, Hz (adjusted): TuneSingle's argument
  double streamingCenter = 0.0;  // the realised frequency x r
  // The 7 MHz stream builds its corrections and descriptor with bin offset 0 and then keeps the
  // residue's bin count: the caller writes this into the plan after BuildCorrectionTable.
  int32_t binOffsetAfterTuning = 0;
  float residueHz = 0.0f;  // d from the realised frequency, for the 7 MHz engine
};
RawStreamingPlanResult PlanRawStreaming(PlanTarget& target, int flag, int ioByte);

struct RawSweepPlanResult {
  qmStatus status = qmNoError;
  bool loop = false;
  int64_t capturePackets = 0;  // stepCount x packetsPerStep
};
RawSweepPlanResult PlanRawSweep40(PlanTarget& target, const RawSweepConfig& config, bool loop);

struct AudioPlanResult {
  qmStatus status = qmNoError;
  double tunedFrequency = 0.0;
  double realisedFrequency = 0.0;  // the audio engine's tuned centre, divided by r
};
AudioPlanResult PlanAudioDemod40(PlanTarget& target, double demodCenter);

}  // namespace qm
