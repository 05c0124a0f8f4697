#pragma once
// IIR filter (transposed direct form II) over float or double samples, with coefficients and state
// kept in double so that narrow low-pass filters with poles close to z = 1 stay stable and accurate.
// The state runs on from one Filter call to the next: a signal filtered in one block or in any
// sequence of chunks gives bit-identical output.

#include <array>
#include <cstdint>

#include "dsp/IirDesign.h"

namespace qm {

template <typename T>
class IirFilter {
 public:
  // taps: 2 x order + 2 values b0 ... bn, a0 ... an as IirGenLowpass/IirGenHighpass write them;
  // they are divided by a0. The state starts at zero. Throws std::invalid_argument for an order
  // outside 1 ... kMaxIirOrder or a0 = 0.
  IirFilter(const double* taps, int order);

  // Filters n samples; in == out (in place) is allowed. Allocates nothing.
  void Filter(const T* in, T* out, std::int64_t n);
  // Back to a zero delay line.
  void Reset();

  int Order() const { return order_; }
  const double* Numerator() const { return b_.data(); }
  const double* Denominator() const { return a_.data(); }

 private:
  int order_;
  std::array<double, kMaxIirOrder + 1> b_{};
  std::array<double, kMaxIirOrder + 1> a_{};
  std::array<double, kMaxIirOrder + 1> state_{};
};

extern template class IirFilter<float>;
extern template class IirFilter<double>;

}  // namespace qm
