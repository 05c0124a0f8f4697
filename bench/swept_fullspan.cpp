// A full-span sweep, 9 kHz to 6.4 GHz at RBW 300 kHz (native, VBW = RBW), against the unpaced
// simulated first-model analyzer with its default scene: sweeps per second through the exported
// interface, and beside it the parts of the same sweep, so that the run shows where the time goes:
//   FullSpanSweep/1       qmFetchTrace end to end (post, simulator, USB thread, dispatch, engine,
//                         corrections, stitching); process CPU time over all threads
//   FullSpanSweep/2       the same on the second model, 9 kHz to 12.4 GHz; "samples" is the rate of
//                         acquired samples, whose inverse is the per-sample cost to compare
//   SimulatorAndLink      the simulator answering the same sweep command through the UsbLink, pairs
//                         counted and dropped (no engine)
//   EngineOnRecordedSweep the swept engine alone on the recorded pairs of that sweep (unpack,
//                         workers, corrections, stitching), two workers
//   Initiate              qmInitiate of the sweep (plan, command, correction table, engine)
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "corrections/CalibrationImage.h"
#include "corrections/Corrections40.h"
#include "device/Device.h"
#include "device/StepCommands.h"
#include "engines/SweepEngine.h"
#include "interface/DeviceTable.h"
#include "plan/SweepPlanner.h"
#include "qm_api.h"
#include "settings/Settings.h"
#include "sim/SimTransport.h"
#include "usb/DataPacket.h"
#include "usb/UsbLink.h"

namespace {

constexpr double kStart = 9e3;
constexpr double kStop = 6.4e9;
constexpr double kStop90 = 12.4e9;
constexpr double kRbw = 300e3;

void SelectUnpacedSimulator(int model = qmDeviceQM40) {
  ::setenv("QM_SIMULATOR", model == qmDeviceQM90 ? "qm90" : "qm40", 1);
  ::setenv("QM_SIM_PACE", "0", 1);
  ::unsetenv("QM_SIM_SCENE");
  qm::sim::SimRegistry::Instance().UseEnvironment();
}

int OpenConfigured(benchmark::State& state, int model = qmDeviceQM40) {
  SelectUnpacedSimulator(model);
  int handle = -1;
  if (qmOpenDevice(&handle) != qmNoError) {
    state.SkipWithError("no simulated analyzer");
    return -1;
  }
  const double stop = model == qmDeviceQM90 ? kStop90 : kStop;
  qmConfigureCenterSpan(handle, (kStart + stop) / 2, stop - kStart);
  qmConfigureSweepCoupling(handle, kRbw, kRbw, 0.001, qmNativeRbw, qmNoSpurReject);
  return handle;
}

void FullSpanSweep(benchmark::State& state) {
  const int handle = OpenConfigured(state, int(state.range(0)));
  if (handle < 0) return;
  if (qmInitiate(handle, qmSweeping, 0) != qmNoError) state.SkipWithError("initiate");
  int length = 0;
  double binSize = 0, start = 0;
  qmQueryTraceInfo(handle, &length, &binSize, &start);
  std::vector<double> mn(static_cast<std::size_t>(length)), mx(static_cast<std::size_t>(length));
  // One sweep first: the simulator builds and caches the step buffers of the scene's tones.
  qmFetchTrace(handle, length, mn.data(), mx.data());
  for (auto _ : state) {
    if (qmFetchTrace(handle, length, mn.data(), mx.data()) < 0) state.SkipWithError("fetch");
  }
  state.SetItemsProcessed(state.iterations());  // sweeps
  state.counters["points"] = length;
  if (const auto device = qm::Devices().Get(handle)) {
    const double perSweep = double(device->plan.stepCount) * double(device->plan.samplesPerStep);
    state.counters["samples"] =
        benchmark::Counter(perSweep * double(state.iterations()), benchmark::Counter::kIsRate);
  }
  qmCloseDevice(handle);
}
BENCHMARK(FullSpanSweep)
    ->Arg(qmDeviceQM40)
    ->Arg(qmDeviceQM90)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(3.0);

void Initiate(benchmark::State& state) {
  const int handle = OpenConfigured(state);
  if (handle < 0) return;
  for (auto _ : state) {
    if (qmInitiate(handle, qmSweeping, 0) != qmNoError) state.SkipWithError("initiate");
  }
  qmCloseDevice(handle);
}
BENCHMARK(Initiate)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The first model's sweep as the device prepares it, outside a device.
struct PreparedSweep {
  qm::Settings40 settings;
  qm::SweepPlan plan;
  qm::Corrections40 corrections;
  qm::CommandBlock command;
  std::vector<qm::StepDescriptor> steps;
  int32_t spurStepCount = 0;
  std::array<int32_t, qm::kMaxSpurSteps> spurRows{};
  std::array<int32_t, qm::kMaxSpurSteps> spurPositions{};
  bool lowStart = false;

  PreparedSweep() {
    const std::vector<uint8_t> flash = qm::sim::SimRegistry::Instance().Device(0)->FlashContents();
    corrections.LoadCalibrationImage(
        std::span<const uint8_t>(flash.data() + std::size_t{qm::kCalibrationFirstPage} * 65536,
                                 qm::kCalibrationImageBytes),
        0);
    settings.SetCenterSpan((kStart + kStop) / 2, kStop - kStart);
    settings.SetSweepCoupling(kRbw, kRbw, 0.001, qmNativeRbw, qmNoSpurReject);
    qm::PlanTarget target{settings, plan, spurStepCount, spurRows, corrections.GetReferenceFactor()};
    const qm::SweepPlanResult planned = qm::PlanSweep(target);
    if (planned.status != qmNoError) throw std::runtime_error("plan");
    lowStart = planned.lowStartFlag;
    corrections.SetOperatingPoint(35.0, settings, plan);
    qm::StepCommandContext context{plan, command,       steps,    corrections,
                                   0,    spurStepCount, spurRows, spurPositions};
    qm::BuildSweepStepCommand(context);
    qm::CorrectionTableInputs inputs;
    inputs.mode = qmSweeping;
    inputs.settings = &settings;
    inputs.plan = &plan;
    inputs.steps = steps;
    corrections.BuildCorrectionTable(inputs);
  }
  int64_t Pairs() const { return (int64_t{plan.stepCount} * plan.packetsPerStep + 15) / 16; }
};

class PairRecorder : public qm::LinkOwner {
 public:
  explicit PairRecorder(int packetsPerStep) : packetsPerStep_(packetsPerStep) {}
  int OnTransferComplete(const qm::TransferPair& pair, int, int cursor) override {
    if (record) {
      std::vector<int16_t> samples(qm::kPairSamples);
      qm::UnpackTransferPair(pair, samples.data());
      recorded.push_back(std::move(samples));
    }
    delivered.fetch_add(1);
    return cursor + 1;
  }
  int PacketsPerStep() override { return packetsPerStep_; }

  bool record = false;
  std::vector<std::vector<int16_t>> recorded;
  std::atomic<int64_t> delivered{0};

 private:
  int packetsPerStep_;
};

// Runs one sweep command through a link to the simulator; false when it did not complete.
bool RunSweep(qm::UsbLink& link, const PreparedSweep& sweep, PairRecorder& recorder) {
  const int64_t before = recorder.delivered.load();
  if (link.PostCommand(sweep.command) != qm::LinkResult::Ok) return false;
  if (link.WaitIdle() != qm::LinkResult::Ok) return false;
  return recorder.delivered.load() - before == sweep.Pairs();
}

void SimulatorAndLink(benchmark::State& state) {
  SelectUnpacedSimulator();
  const PreparedSweep sweep;
  PairRecorder recorder(sweep.plan.packetsPerStep);
  qm::UsbLink link(qm::sim::MakeSimTransport());
  link.SetOwner(&recorder);
  if (!link.IsOpen() || !RunSweep(link, sweep, recorder)) state.SkipWithError("link");
  for (auto _ : state) {
    if (!RunSweep(link, sweep, recorder)) state.SkipWithError("sweep");
  }
  link.SetOwner(nullptr);
  state.SetItemsProcessed(state.iterations());
  state.counters["pairs"] = static_cast<double>(sweep.Pairs());
}
BENCHMARK(SimulatorAndLink)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(3.0);

void EngineOnRecordedSweep(benchmark::State& state) {
  SelectUnpacedSimulator();
  const PreparedSweep sweep;
  PairRecorder recorder(sweep.plan.packetsPerStep);
  {
    qm::UsbLink link(qm::sim::MakeSimTransport());
    link.SetOwner(&recorder);
    recorder.record = true;
    const bool ok = link.IsOpen() && RunSweep(link, sweep, recorder);
    link.SetOwner(nullptr);
    if (!ok) {
      state.SkipWithError("recording");
      return;
    }
  }
  qm::SweepEngine engine(sweep.settings, sweep.plan, 2);
  engine.SetLowStart(sweep.lowStart);
  std::vector<double> mn(static_cast<std::size_t>(sweep.plan.traceLength));
  std::vector<double> mx(mn.size());
  qm::TraceRequest request;
  request.arraySize = sweep.plan.traceLength;
  request.min = mn.data();
  request.max = mx.data();
  request.corrections = sweep.corrections.GetCorrectionTable();
  request.correctionLength = sweep.corrections.GetCorrectionLength();
  request.startBin = sweep.plan.startBin;
  request.traceLength = sweep.plan.traceLength;
  request.spurStepCount = sweep.spurStepCount;
  request.spurStepPositions = sweep.spurPositions.data();
  request.spurRows = sweep.spurRows.data();
  for (auto _ : state) {
    engine.PrepareAcquisition();
    for (const auto& pair : recorder.recorded) engine.PushSamples(pair.data());
    if (engine.FetchTrace(request) != qmNoError) state.SkipWithError("fetch");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EngineOnRecordedSweep)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
