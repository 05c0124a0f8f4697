// The packet dispatch on the USB thread: one TransferPair (unpack, status, framing, trigger scan,
// time stamp) handed to an engine that does nothing. It must finish well within the 3.7376 ms a
// pair lasts at 80 MS/s.

#include <benchmark/benchmark.h>

#include <vector>

#include "device/Device.h"

namespace {

using namespace qm;

// Reads only the first sample of each pair so the compiler cannot drop the hand-off. The timing
// then covers the dispatch and none of an engine's processing.
class NullEngine : public Engine {
 public:
  int PushTransfer(const PairContext& pair) override {
    benchmark::DoNotOptimize(pair.samples[0]);
    return 0;
  }
  void Release() override {}
};

// Every hardware-facing override succeeds without doing anything. ResetState still runs the common
// reset, so the dispatch state starts as it does after a real reset.
class BenchDevice : public Device {
 public:
  BenchDevice() : Device(nullptr) {}
  qmStatus Open() override { return qmNoError; }
  int LoadCalibration() override { return 0; }
  qmStatus PresetDevice() override { return qmNoError; }
  void ResetState() override { ResetCommonState(); }
  qmStatus SelfCal() override { return qmNoError; }
  qmStatus MeasureIfResponse(int) override { return qmNoError; }
  qmStatus InitiateSweep() override { return qmNoError; }
  qmStatus InitiateRealTime(int) override { return qmNoError; }
  qmStatus InitiateZeroSpan(int) override { return qmNoError; }
  qmStatus InitiateTimeGate() override { return qmNoError; }
  qmStatus InitiateRawStreaming(int) override { return qmNoError; }
  qmStatus InitiateRawSweep(int) override { return qmNoError; }
  qmStatus InitiateAudioDemod() override { return qmNoError; }
  qmStatus UpdateDemod() override { return qmNoError; }
  qmStatus ConfigureIO(unsigned, unsigned, bool) override { return qmNoError; }
  qmStatus BuildSweepCommand() override { return qmNoError; }
  qmStatus TuneSingle(double) override { return qmNoError; }
  qmStatus BuildRawSweepCommand(int) override { return qmNoError; }
  qmStatus StopStreaming() override { return qmNoError; }
  qmStatus StopRawSweepLoop() override { return qmNoError; }
};

// Raw streaming with the trigger input on: the mode that does the most per pair.
void BM_DispatchPair(benchmark::State& state) {
  BenchDevice device;
  device.ResetState();
  // Trigger input, PPS time stamps and raw-streaming mode are all set before the engine is
  // attached and running is raised.
  device.ioByte.store(qmPortTwoTrigInRising);
  device.Dispatch().SetPpsTimestamps(true);
  device.mode.store(qmRawStreaming);
  device.AttachEngine(std::make_shared<NullEngine>());
  device.running.store(true);

  // Both halves hold fixed bit patterns; between iterations only the packet sequence numbers
  // change.
  std::vector<uint8_t> a(kTransferBytes, 0x55), b(kTransferBytes, 0xAA);
  TransferPair pair{a.data(), b.data(), kTransferBytes, kTransferBytes, true};
  uint16_t sequence = 0;
  for (auto _ : state) {
    // Packets alternate between the halves: slot k of a gets sequence+2k and slot k of b gets
    // sequence+2k+1. From 0, a holds 0,2,…,14 and b holds 1,3,…,15, and the next iteration carries
    // on at 16 with no gap. The uint16_t casts wrap at 65536 as a 16-bit counter does.
    for (int k = 0; k < 8; ++k) {
      DataPacket::SetSequence(a.data() + k * kDataPacketBytes, static_cast<uint16_t>(sequence + 2 * k));
      DataPacket::SetSequence(b.data() + k * kDataPacketBytes, static_cast<uint16_t>(sequence + 2 * k + 1));
    }
    sequence = static_cast<uint16_t>(sequence + 16);
    benchmark::DoNotOptimize(device.OnTransferComplete(pair, 0, 0));
  }
  // Counts throughput in input samples, one pair per iteration.
  state.SetItemsProcessed(state.iterations() * kPairSamples);
}
BENCHMARK(BM_DispatchPair)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
