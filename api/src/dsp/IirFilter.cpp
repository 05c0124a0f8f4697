/*
 * Runs an IIR filter in transposed direct form II: the constructor divides the taps by a0, Filter
 * picks the recursion compiled for the order and carries the state in and out of state_, and Reset
 * zeroes that state.
 */
#include "dsp/IirFilter.h"

#include <stdexcept>
#include <utility>

namespace qm {

namespace {

// The recursion, with the order a template parameter so that the state lives in registers.
template <int N, typename T>
void Run(const double* b, const double* a, double* state, const T* in, T* out, std::int64_t n) {
  std::array<double, N + 1> s;
  for (int i = 0; i <= N; ++i) s[i] = state[i];
  for (std::int64_t t = 0; t < n; ++t) {
    const double x = static_cast<double>(in[t]);
    // The output uses s[0] from the previous sample or call; then each s[i] is rebuilt from s[i +
    // 1] in ascending i, before s[i + 1] itself is overwritten.
    const double y = b[0] * x + s[0];
    for (int i = 0; i < N - 1; ++i) s[i] = b[i + 1] * x - a[i + 1] * y + s[i + 1];
    s[N - 1] = b[N] * x - a[N] * y;
    out[t] = static_cast<T>(y);
  }
  for (int i = 0; i <= N; ++i) state[i] = s[i];
}

template <typename T, int... N>
void Dispatch(int order, const double* b, const double* a, double* state, const T* in, T* out, std::int64_t n,
              std::integer_sequence<int, N...>) {
  (void)((order == N + 1 ? (Run<N + 1>(b, a, state, in, out, n), true) : false) || ...);
}

}  // namespace

template <typename T>
IirFilter<T>::IirFilter(const double* taps, int order) : order_(order) {
  if (order < 1 || order > kMaxIirOrder) throw std::invalid_argument("IirFilter: order out of range");
  const double a0 = taps[order + 1];
  if (a0 == 0.0) throw std::invalid_argument("IirFilter: a0 is zero");
  for (int i = 0; i <= order; ++i) {
    // After the division a_[0] is 1, which is why Run never reads a[0].
    b_[i] = taps[i] / a0;
    a_[i] = taps[order + 1 + i] / a0;
  }
}

template <typename T>
void IirFilter<T>::Filter(const T* in, T* out, std::int64_t n) {
  if (n <= 0) return;
  Dispatch(order_, b_.data(), a_.data(), state_.data(), in, out, n,
           std::make_integer_sequence<int, kMaxIirOrder>{});
}

template <typename T>
void IirFilter<T>::Reset() {
  state_.fill(0.0);
}

template class IirFilter<float>;
template class IirFilter<double>;

}  // namespace qm
