// UnpackPacket throughput on one core, beside memcpy of the same bytes in the same run. Both work
// on a whole TransferPair (16 packets, 512 KiB in, 299,008 samples out), as the packet dispatch does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "usb/DataPacket.h"

namespace {

// Random generation is seeded with a fixed value (7), so every run unpacks the same two transfers
// of bytes into one buffer of kPairSamples samples.
struct PairFixture {
  std::vector<uint8_t> a = std::vector<uint8_t>(qm::kTransferBytes);
  std::vector<uint8_t> b = std::vector<uint8_t>(qm::kTransferBytes);
  std::vector<int16_t> samples = std::vector<int16_t>(qm::kPairSamples);

  PairFixture() {
    std::mt19937 random(7);
    for (auto& x : a) x = static_cast<uint8_t>(random());
    for (auto& x : b) x = static_cast<uint8_t>(random());
  }
};

void BM_UnpackPair(benchmark::State& state) {
  PairFixture f;
  const qm::TransferPair pair{f.a.data(), f.b.data(), qm::kTransferBytes, qm::kTransferBytes, true};
  for (auto _ : state) {
    qm::UnpackTransferPair(pair, f.samples.data());
    // DoNotOptimize together with ClobberMemory keeps the stores into samples from being dropped
    // or hoisted out of the loop.
    benchmark::DoNotOptimize(f.samples.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qm::kPairSamples));
  // Counts only the 16 packets' sample bytes, not the whole transfers, so this byte rate compares
  // directly with BM_MemcpyPair's.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(16 * qm::DataPacket::kSampleBytes));
}
BENCHMARK(BM_UnpackPair);

// The same sample bytes copied packet by packet: the floor any unpacking is measured against.
void BM_MemcpyPair(benchmark::State& state) {
  PairFixture f;
  // Packet k of a fills output slot 2k and packet k of b fills slot 2k+1. Each copy is
  // kSampleBytes long, read from kSampleOffset inside a packet of kDataPacketBytes.
  auto* out = reinterpret_cast<uint8_t*>(f.samples.data());
  for (auto _ : state) {
    for (std::size_t k = 0; k < qm::kPacketsPerTransfer; ++k) {
      std::memcpy(out + (2 * k) * qm::DataPacket::kSampleBytes,
                  f.a.data() + k * qm::kDataPacketBytes + qm::DataPacket::kSampleOffset,
                  qm::DataPacket::kSampleBytes);
      std::memcpy(out + (2 * k + 1) * qm::DataPacket::kSampleBytes,
                  f.b.data() + k * qm::kDataPacketBytes + qm::DataPacket::kSampleOffset,
                  qm::DataPacket::kSampleBytes);
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qm::kPairSamples));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(16 * qm::DataPacket::kSampleBytes));
}
BENCHMARK(BM_MemcpyPair);

void BM_PackPacket(benchmark::State& state) {
  // Every sample is 0x1234; the mask clears its two low bits, which are already zero.
  std::vector<int16_t> samples(qm::kPacketSamples, 0x1234 & ~3);
  std::vector<uint8_t> packet(qm::kDataPacketBytes);
  for (auto _ : state) {
    // Packs one packet's worth of samples into the sample area that DataPacket::Samples locates in
    // the packet buffer.
    qm::PackPacket(samples.data(), qm::DataPacket::Samples(packet.data()));
    benchmark::DoNotOptimize(packet.data());
    benchmark::ClobberMemory();
  }
  // Only samples are counted here, per single packet, unlike the pair-wide figures above.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(qm::kPacketSamples));
}
BENCHMARK(BM_PackPacket);

}  // namespace

BENCHMARK_MAIN();
