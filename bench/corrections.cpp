// Cost of preparing one swept acquisition: plan, sweep command with descriptors, and the
// correction table that every initiate rebuilds (one entry per output bin).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "corrections/CalibrationImage.h"
#include "corrections/Corrections40.h"
#include "device/StepCommands.h"
#include "plan/SweepPlanner.h"
#include "settings/Settings.h"

namespace {

using namespace qm;

void BM_PrepareWideSweep(benchmark::State& state) {
  const double rbw = double(state.range(0));
  // Starts from a zeroed image and gives every RF band its band index plus a small ramp that
  // repeats every 97 points. The loaded tables then hold distinct values rather than zeros.
  CalibrationData data = CalibrationData::Zeroed();
  for (int b = 0; b < kCalRFBands; ++b) {
    for (std::size_t k = 0; k < data.rf[b].size(); ++k) data.rf[b][k] = float(b) + 0.001f * float(k % 97);
  }
  // Eight temperature points from 15 to 85 in steps of 10.
  for (int i = 0; i < 8; ++i) data.temperaturePoints[i] = 15.0f + 10.0f * i;
  Corrections40 corrections;
  corrections.LoadCalibrationImage(EncodeCalibrationImage(data), 0);

  Settings40 settings;
  SweepPlan plan;
  CommandBlock command;
  std::vector<StepDescriptor> steps;
  int32_t spurStepCount = 0;
  std::array<int32_t, 16> spurRows{};
  std::array<int32_t, 16> spurStepPositions{};
  int64_t entries = 0;
  for (auto _ : state) {
    // Presets on every iteration so each plan starts from the same settings. Span and centre are
    // derived from start and stop: 10 MHz to 6 GHz gives a span of 5.99 GHz and a centre of 3.005
    // GHz.
    settings.Preset();
    settings.start = 10e6;
    settings.stop = 6e9;
    settings.span = settings.stop - settings.start;
    settings.center = (settings.start + settings.stop) / 2;
    settings.rbw = settings.vbw = rbw;
    PlanTarget target{settings, plan, spurStepCount, spurRows, 1.0};
    // If the planner refuses, the run ends with an error rather than timing a partial preparation.
    if (PlanSweep(target).status != qmNoError) {
      state.SkipWithError("plan refused");
      break;
    }
    // The corrections are set for this plan and operating point before the same object goes into
    // the step-command context.
    corrections.SetOperatingPoint(35.0, settings, plan);
    // Cleared so that this iteration's descriptors are not appended to the previous ones.
    steps.clear();
    StepCommandContext context{plan, command,       steps,    corrections,
                               0,    spurStepCount, spurRows, spurStepPositions};
    BuildSweepStepCommand(context);
    corrections.BuildCorrectionTable({qmSweeping, &settings, &plan, steps, 20000.0});
    // Keeps the last table length for the counters, so items processed is iterations times
    // correction entries.
    entries = corrections.GetCorrectionLength();
    benchmark::DoNotOptimize(corrections.GetCorrectionTable());
  }
  state.counters["entries"] = double(entries);
  state.SetItemsProcessed(state.iterations() * entries);
}
// Native RBWs 9,863 Hz (N 16,384) and 2,466 Hz (N 65,536) over 10 MHz to 6 GHz.
BENCHMARK(BM_PrepareWideSweep)->Arg(10000)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
