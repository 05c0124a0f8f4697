#pragma once
// Transfer pairs as the device sends them, made once per benchmark program and cycled through by
// the pipeline benchmarks: a tone in noise, 14-bit samples packed into DataPackets.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "device/Device.h"
#include "usb/DataPacket.h"

namespace qm::bench {

constexpr int kRecordedPairs = 8;

struct Recording {
  std::vector<std::vector<uint8_t>> a, b;
  Recording() {
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 40.0);
    std::vector<int16_t> samples(qm::kPacketSamples);
    int64_t clock = 0;
    for (int p = 0; p < kRecordedPairs; ++p) {
      a.emplace_back(qm::kTransferBytes);
      b.emplace_back(qm::kTransferBytes);
      for (int j = 0; j < 16; ++j) {
        for (auto& s : samples) {
          const double v = 6000.0 * std::cos(0.7 * static_cast<double>(clock++)) + noise(random);
          s = static_cast<int16_t>(std::lround(v) * 4);
        }
        uint8_t* packet = ((j & 1) ? b.back().data() : a.back().data()) + (j >> 1) * qm::kDataPacketBytes;
        qm::PackPacket(samples.data(), packet + qm::DataPacket::kSampleOffset);
      }
    }
  }
  qm::TransferPair Pair(int k) const {
    return qm::TransferPair{a[k].data(), b[k].data(), qm::kTransferBytes, qm::kTransferBytes, true};
  }
};

inline const Recording& Recorded() {
  static const Recording recording;
  return recording;
}

}  // namespace qm::bench
