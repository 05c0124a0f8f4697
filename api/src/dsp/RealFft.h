#pragma once
// Forward FFT of n real samples (T = float or double), scaled by 1/n, built on FFTW's r2c transform.
//
// The output holds n/2 + 1 complex bins in natural order: bin 0 (real), bins 1 ... n/2 - 1, and the
// Nyquist bin n/2 (real). In the packed "Perm" order that some engines reason in (R0, R(n/2), then
// Re k, Im k for k = 1 ... n/2 - 1), Perm[0] = out[0].real(), Perm[1] = out[n/2].real(),
// Perm[2k] = out[k].real(), Perm[2k + 1] = out[k].imag().
//
// A full-scale cosine cos(2 pi k i / n) gives |out[k]| = 0.5 (and 1.0 at bins 0 and n/2).
//
// The plan is made once, in the constructor (under FftwPlanner's lock); Forward is then safe to run
// concurrently with other transforms but not with itself on one object. Construction allocates;
// Forward and Execute never do. Sizes use 64-bit counts: engines reach 2^29 points.

#include <complex>
#include <cstdint>

namespace qm {

template <typename T>
class RealFft {
 public:
  // n >= 2 and even. Throws std::bad_alloc or std::runtime_error when FFTW cannot plan.
  explicit RealFft(std::int64_t n);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::int64_t BinCount() const { return n_ / 2 + 1; }

  // in: n samples (left unchanged); out: n/2 + 1 bins. Any alignment; in and out may overlap, at the
  // cost of a copy. With 64-byte-aligned, separate arrays the transform runs on them directly.
  void Forward(const T* in, std::complex<T>* out);

  // The object's own aligned arrays: fill Input(), call Execute(), read Output().
  T* Input() { return in_; }
  std::complex<T>* Output() { return out_; }
  const std::complex<T>* Output() const { return out_; }
  void Execute();
  // Execute without the 1/n: the bins come out n times larger. For callers that fold the scale into
  // a window they multiply by anyway (with n a power of two the results are the same to the bit).
  void ExecuteUnscaled();

 private:
  std::int64_t n_;
  T* in_ = nullptr;
  std::complex<T>* out_ = nullptr;
  void* plan_ = nullptr;
};

extern template class RealFft<float>;
extern template class RealFft<double>;

}  // namespace qm
