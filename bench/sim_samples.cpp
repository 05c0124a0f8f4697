// Simulated samples per second on one core, unpaced: the simulated analyzer's data path from its
// packet production (tones read from the per-step periodic buffer, noise, 14-bit quantisation,
// packing, packet header and trailer) to completed transfers on both IN endpoints.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "sim/SimSynth.h"
#include "sim/SimTransport.h"
#include "usb/ByteOrder.h"
#include "usb/CommandBlock.h"
#include "usb/DataPacket.h"

namespace {

using namespace qm;
using namespace qm::sim;

// Five CW tones inside the 20 MHz around a step at 1 GHz.
std::shared_ptr<const Scene> FiveTones() {
  auto s = std::make_shared<Scene>();
  const double offsets[] = {-8e6, -3.3e6, 0.25e6, 4.1e6, 9.7e6};
  for (int i = 0; i < 5; ++i) {
    SceneComponent c;
    c.frequency = 1e9 + offsets[i];
    c.level = -30.0 - 5.0 * i;
    s->components.push_back(c);
  }
  return s;
}

SimRecord StepAt1GHz() {
  SimRecord r;
  r.bandCode = 0;
  r.group = 0;
  r.gainIndex = 2;
  r.attenuationDb = 10;
  r.frequency = 1e9;
  r.packetsPerStep = 16;
  r.steps = 1;
  return r;
}

// The sample path alone: one packet's samples rendered and packed.
void BM_RenderAndPackPacket(benchmark::State& state) {
  SynthContext context;
  SimCalibration calibration{CalibrationSpec{}};
  context.calibration = &calibration;
  SignalSynth synth(FiveTones(), context);
  const auto signal = synth.ForStep(StepAt1GHz(), 1e9);
  std::vector<int16_t> samples(kPacketSamples);
  std::vector<uint8_t> packet(kDataPacketBytes);
  uint64_t clock = 0;
  uint32_t noise = 12345;
  for (auto _ : state) {
    RenderPacketSamples(*signal, clock, noise, samples.data());
    PackPacket(samples.data(), DataPacket::Samples(packet.data()));
    benchmark::DoNotOptimize(packet.data());
    clock += kPacketSamples;
    noise = noise * 1664525u + 1013904223u;
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPacketSamples));
}
BENCHMARK(BM_RenderAndPackPacket);

// Building one step's tone buffer (the default scene's FM broadcast carrier in view): the cost a
// sweep pays once per step that has signals in its IF window.
void BM_BuildStepBuffer(benchmark::State& state) {
  SynthContext context;
  SimCalibration calibration{CalibrationSpec{}};
  context.calibration = &calibration;
  SignalSynth synth(std::make_shared<const Scene>(DefaultScene()), context);
  SimRecord record = StepAt1GHz();
  double f = 100e6;
  synth.ForStep(record, f - 1.0);  // plans the inverse FFT
  for (auto _ : state) {
    // A new frequency each time defeats the step cache.
    benchmark::DoNotOptimize(synth.ForStep(record, f).get());
    f += 1.0;
  }
}
BENCHMARK(BM_BuildStepBuffer)->Unit(benchmark::kMillisecond);

// The whole device: a stream at one tuning read pair by pair through the simulated transport.
// The firmware thread produces while this thread waits, so the rate is the firmware's.
void BM_StreamThroughTransport(benchmark::State& state) {
  SimConfig config;
  config.pace = 0.0;
  SimRegistry::Instance().UseDevices({config}, FiveTones());
  auto transport = MakeSimTransport();
  const auto found = transport->Enumerate(UsbVendorId());
  auto device = transport->Open(found.at(0));
  auto a = device->CreateTransfer(kEndpointAddressInA);
  auto b = device->CreateTransfer(kEndpointAddressInB);
  std::vector<uint8_t> bufferA(kTransferBytes), bufferB(kTransferBytes);

  CommandBlock stream;
  stream.SetOpcode(kOpcodeAcquire);
  stream.SetArgument1(kAcquireStream);
  stream.SetArgument2(1);
  uint8_t* r = stream.Record(0);
  r[0] = 0x00;
  r[2] = 0x81;  // band code 0, gain 2
  r[3] = 0x40 + 20;
  StoreU16(r + 4, 23000);
  StoreU16(r + 6, 34400);  // 2.44 GHz + 1 GHz
  StoreU16(r + 8, 200);
  StoreU16(r + 10, 16);
  StoreU16(r + 12, 4096);
  device->WriteBulk(kEndpointAddressOut, stream.Data(), CommandBlock::kSize, std::chrono::milliseconds(1000));

  auto readPair = [&] {
    a->Submit(bufferA.data(), bufferA.size());
    b->Submit(bufferB.data(), bufferB.size());
    a->Wait(std::chrono::milliseconds(10000));
    b->Wait(std::chrono::milliseconds(10000));
    a->Finish();
    b->Finish();
  };
  readPair();  // the step's tone buffer is built for the first pair
  for (auto _ : state) {
    a->Submit(bufferA.data(), bufferA.size());
    b->Submit(bufferB.data(), bufferB.size());
    a->Wait(std::chrono::milliseconds(10000));
    b->Wait(std::chrono::milliseconds(10000));
    a->Finish();
    b->Finish();
    benchmark::DoNotOptimize(bufferA.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPairSamples));
  device->AbortEndpoint(kEndpointAddressInA);
  device->AbortEndpoint(kEndpointAddressInB);
  a.reset();
  b.reset();
  device.reset();
  SimRegistry::Instance().UseEnvironment();
}
BENCHMARK(BM_StreamThroughTransport)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
