#pragma once
// Forward FFT of n interleaved complex samples (T = float or double), scaled by 1/n, on FFTW.
//
// Output in natural order: bins 0 ... n/2 - 1 are the non-negative frequencies, bins n/2 ... n - 1
// the negative ones. The plan is made once, in the constructor (under FftwPlanner's lock); Forward
// and Execute never allocate. 64-bit counts.

#include <complex>
#include <cstdint>

namespace qm {

template <typename T>
class ComplexFft {
 public:
  // n >= 1. Throws std::bad_alloc or std::runtime_error when FFTW cannot plan.
  explicit ComplexFft(std::int64_t n);
  ~ComplexFft();
  ComplexFft(const ComplexFft&) = delete;
  ComplexFft& operator=(const ComplexFft&) = delete;

  // in, out: n values each; in is left unchanged unless it is out (in place is allowed, at the cost
  // of a copy; so is any alignment). 64-byte-aligned separate arrays run without copying.
  void Forward(const std::complex<T>* in, std::complex<T>* out);

  std::complex<T>* Input() { return in_; }
  std::complex<T>* Output() { return out_; }
  const std::complex<T>* Output() const { return out_; }
  void Execute();

 private:
  std::int64_t n_;
  std::complex<T>* in_ = nullptr;
  std::complex<T>* out_ = nullptr;
  void* plan_ = nullptr;
};

extern template class ComplexFft<float>;
extern template class ComplexFft<double>;

}  // namespace qm
