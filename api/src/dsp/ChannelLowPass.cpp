#include "dsp/ChannelLowPass.h"

#include "dsp/CpuDispatch.h"

namespace qm {

namespace {

constexpr int kIirOrder = 3;

using Matrix3 = std::array<std::array<double, 3>, 3>;

Matrix3 Multiply(const Matrix3& x, const Matrix3& y) {
  Matrix3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += x[i][k] * y[k][j];
  return r;
}

std::array<double, 3> Apply(const Matrix3& x, const std::array<double, 3>& v) {
  std::array<double, 3> r{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r[i] += x[i][k] * v[k];
  return r;
}

}  // namespace

ChannelLowPass::ChannelLowPass(const double* taps) {
  const double a0 = taps[kIirOrder + 1];
  std::array<double, 4> b{}, a{};
  for (int i = 0; i <= kIirOrder; ++i) {
    b[i] = taps[i] / a0;
    a[i] = taps[kIirOrder + 1 + i] / a0;
  }
  // Transposed direct form II as a state-space system: y = s0 + b0 x, s' = A s + B x.
  const Matrix3 step = {{{-a[1], 1.0, 0.0}, {-a[2], 0.0, 1.0}, {-a[3], 0.0, 0.0}}};
  const std::array<double, 3> input = {b[1] - a[1] * b[0], b[2] - a[2] * b[0], b[3] - a[3] * b[0]};

  // powers[p] = A^p for p = 0 ... 25.
  std::array<Matrix3, kDecimation + 1> powers{};
  powers[0] = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
  for (int p = 1; p <= kDecimation; ++p) powers[p] = Multiply(step, powers[p - 1]);

  for (int j = 0; j < kDecimation; ++j) {
    // Sample j of a group reaches the state after the group through A^(24 - j) B, and the kept
    // output (the group's last sample) through the first row of A^(23 - j) B, or directly by b0.
    const std::array<double, 3> toState = Apply(powers[kDecimation - 1 - j], input);
    for (int r = 0; r < 3; ++r) weights_[j][r] = toState[r];
    weights_[j][3] = j == kDecimation - 1 ? b[0] : Apply(powers[kDecimation - 2 - j], input)[0];
  }
  stateStep_ = powers[kDecimation];
  outputFromState_ = powers[kDecimation - 1][0];
}

namespace {

// The loop below is compiled twice: for the baseline instruction set and for AVX2, where the four
// accumulators of a group fill whole registers. Both give the same sums in the same order.
using Weights = std::array<std::array<double, 4>, ChannelLowPass::kDecimation>;

[[gnu::always_inline]] inline void LowPassGroups(const Weights& w, const Matrix3& step,
                                                 const std::array<double, 3>& fromState,
                                                 std::array<double, 3>& state, const float* in, float* out,
                                                 std::int64_t groups) {
  // Plain arrays inside the loop: std::array's operator[] is not inlined into a kernel built without
  // the thread checker's calls (ThreadChecker.h).
  static_assert(sizeof(Weights) == sizeof(double) * 4 * ChannelLowPass::kDecimation &&
                sizeof(Matrix3) == sizeof(double) * 9);
  const double(*weight)[4] = reinterpret_cast<const double(*)[4]>(w.data());
  const double(*a)[3] = reinterpret_cast<const double(*)[3]>(step.data());
  const double* f = fromState.data();
  double s[3] = {state.data()[0], state.data()[1], state.data()[2]};
  for (std::int64_t g = 0; g < groups; ++g) {
    const float* x = in + g * ChannelLowPass::kDecimation;
    double acc[4] = {0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < ChannelLowPass::kDecimation; ++j) {
      const double xj = x[j];
      for (int r = 0; r < 4; ++r) acc[r] += weight[j][r] * xj;
    }
    const double y = f[0] * s[0] + f[1] * s[1] + f[2] * s[2] + acc[3];
    double next[3];
    for (int r = 0; r < 3; ++r) next[r] = a[r][0] * s[0] + a[r][1] * s[1] + a[r][2] * s[2] + acc[r];
    for (int r = 0; r < 3; ++r) s[r] = next[r];
    out[g] = static_cast<float>(y);
  }
  for (int r = 0; r < 3; ++r) state.data()[r] = s[r];
}

QM_UNCHECKED_KERNEL void LowPassBaseline(const Weights& w, const Matrix3& step,
                                         const std::array<double, 3>& fromState, std::array<double, 3>& state,
                                         const float* in, float* out, std::int64_t groups) {
  LowPassGroups(w, step, fromState, state, in, out, groups);
}

QM_UNCHECKED_KERNEL QM_TARGET_AVX2 void LowPassAvx2(const Weights& w, const Matrix3& step,
                                                    const std::array<double, 3>& fromState,
                                                    std::array<double, 3>& state, const float* in, float* out,
                                                    std::int64_t groups) {
  LowPassGroups(w, step, fromState, state, in, out, groups);
}

}  // namespace

void ChannelLowPass::Run(const float* in, float* out, std::int64_t groups) {
  const auto outputs = static_cast<std::size_t>(groups);
  CheckedRead(in, outputs * kDecimation * sizeof(float));
  CheckedWrite(out, outputs * sizeof(float));
  CheckedRead(this, sizeof(*this));
  CheckedWrite(&state_, sizeof(state_));
  if (CpuHas(CpuFeature::Avx2)) {
    LowPassAvx2(weights_, stateStep_, outputFromState_, state_, in, out, groups);
  } else {
    LowPassBaseline(weights_, stateStep_, outputFromState_, state_, in, out, groups);
  }
}

}  // namespace qm
