#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "plan/ModelDescription.h"
#include "plan/SweepPlan.h"
#include "plan/TuningWords.h"
#include "usb/CommandBlock.h"

namespace qm {

class Corrections;
class Settings;

inline constexpr TuningWordRule kTuningWords40 = kModel40.words;

// The sweep command trailer of the second model: 128 little-endian words from byte 528 of the
// block, 127 of value 1 and a closing 255.
inline constexpr std::size_t kSweepTrailerOffset = 528;
inline constexpr int kSweepTrailerWords = 128;

// What the command builders read and write of a device. The device fills it from its own record;
// tests fill it from locals. The builders never fail: they trust the plan, but no
// index they compute can leave its table.
struct StepCommandContext {
  SweepPlan& plan;                     // reads the geometry, writes bandRow, recordCount, stepsPerRecord
  CommandBlock& command;               // the device's persistent command block
  std::vector<StepDescriptor>& steps;  // descriptors are appended in acquisition order
  const Corrections& corrections;      // after SetOperatingPoint: gain and attenuation per band group
  int ioByte = 0;
  int32_t& spurStepCount;
  std::array<int32_t, kMaxSpurSteps>& spurRows;
  std::array<int32_t, kMaxSpurSteps>& spurStepPositions;  // written
  const ModelDescription* model = &kModel40;
};

// The finite sweep command: spur records first, then one record per band row, and one descriptor
// per acquired step, holding the frequency the step's words tune to. Also serves the one-step
// zero-span and time-gate acquisitions.
void BuildSweepStepCommand(StepCommandContext& context);

// The streaming command built for one frequency (Hz) and its descriptor, which holds the frequency
// the record's words tune to. Near a spur position both tuning frequencies are raised by 10 MHz, as
// the spur steps of a sweep are, and the plan's and the descriptor's frequency offset say so. The
// caller waits for the link beforehand and posts after.
void BuildSingleTuningCommand(StepCommandContext& context, double frequency);

// The raw-sweep command of the first model (looping or single) over the configured 20 MHz steps; no
// descriptors.
void BuildRawSweepCommand40(StepCommandContext& context, const Settings& settings, bool loop);

// Turns the running stream's command into its stop: the record stays, control bit 0 is set.
void MakeStopStreamingCommand(CommandBlock& command);
// Turns the running raw-sweep loop's command into its stop: the records stay.
void MakeStopRawSweepLoopCommand(CommandBlock& command);

}  // namespace qm
