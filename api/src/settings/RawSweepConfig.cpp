#include "settings/RawSweepConfig.h"

#include "base/AnalyzerConstants.h"

namespace qm {

namespace {

constexpr int kRawSweepStepMHz = 20;
constexpr uint64_t kMaxRawSweepStopMHz = 6000;
// A step record carries the packet count in 16 bits, and a longer step only delays the first pair.
constexpr uint64_t kMaxRawSweepPacketsPerStep = 32768;

}  // namespace

qmStatus RawSweepConfig::Set(int startMHz, int packetsPerStepIn, int steps, int flags, double& startHz,
                             double& stopHz) {
  // In 64 bits, so that no product or sum wraps into an accepted value. No packets, no steps or a
  // start below the first 20 MHz step would wrap the start or leave a fetch waiting for ever.
  const uint64_t start = static_cast<uint32_t>(startMHz);
  const uint64_t packets = static_cast<uint32_t>(packetsPerStepIn);
  const uint64_t count = static_cast<uint32_t>(steps);
  if (start % kRawSweepStepMHz != 0 || start < kRawSweepStepMHz) return qmInvalidParameterErr;
  if (packets == 0 || packets > kMaxRawSweepPacketsPerStep || count == 0) return qmInvalidParameterErr;
  if ((packets * count) % kPairPackets != 0 || flags != 0) return qmInvalidParameterErr;
  if (start + kRawSweepStepMHz * count > kMaxRawSweepStopMHz) return qmInvalidParameterErr;

  startHz = (static_cast<double>(start) - 10) * 1e6;
  stopHz = startHz + static_cast<double>(count) * kRawSweepStepMHz * 1e6;
  configured = true;
  packetsPerStep = static_cast<int32_t>(packets);
  stepCount = static_cast<int32_t>(count);
  centre = (startHz + stopHz) / 2;
  return qmNoError;
}

}  // namespace qm
