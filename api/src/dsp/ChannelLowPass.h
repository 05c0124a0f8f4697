#pragma once

#include <array>
#include <cstdint>

namespace qm {

// The channel low-pass (third-order IIR) fused with the mixing and the decimation by 25. Only every
// 25th output is needed, so the recursion is stepped 25 samples at a time in state-space form:
// per group the input enters through 25 fixed weight vectors (independent multiply-adds that
// vectorise) and the state through one 3 x 3 matrix, instead of 25 dependent steps whose latency
// would bound the rate. Same filter as the transposed direct form, in double precision.
class ChannelLowPass {
 public:
  static constexpr int kDecimation = 25;

  // b0 ... b3, a0 ... a3 of a third-order IIR (a0 = 1 after normalisation).
  explicit ChannelLowPass(const double* taps);

  // in: groups x 25 mixed samples; out: groups outputs, the last sample of each group.
  void Run(const float* in, float* out, std::int64_t groups);
  void Reset() { state_ = {}; }

 private:
  // Per input position j of a group: the weights into the three states (0 ... 2) and into the kept
  // output (3).
  std::array<std::array<double, 4>, kDecimation> weights_{};
  std::array<std::array<double, 3>, 3> stateStep_{};  // A^25
  std::array<double, 3> outputFromState_{};           // first row of A^24
  std::array<double, 3> state_{};
};

}  // namespace qm
