#include "dsp/RealFft.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "dsp/FftwPlanner.h"
#include "dsp/FftwTraits.h"

namespace qm {

namespace {

bool Overlap(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
  const auto pa = reinterpret_cast<std::uintptr_t>(a);
  const auto pb = reinterpret_cast<std::uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

template <typename T>
void Scale(std::complex<T>* v, std::int64_t count, T factor) {
  T* p = reinterpret_cast<T*>(v);
  for (std::int64_t i = 0; i < 2 * count; ++i) p[i] *= factor;
}

}  // namespace

template <typename T>
RealFft<T>::RealFft(std::int64_t n) : n_(n) {
  using F = detail::FftwTraits<T>;
  if (n < 2 || n % 2 != 0) throw std::invalid_argument("RealFft: length must be even and at least 2");
  const auto lock = FftwPlanner::Lock();
  in_ = static_cast<T*>(F::Malloc(static_cast<std::size_t>(n) * sizeof(T)));
  out_ = static_cast<std::complex<T>*>(
      F::Malloc(static_cast<std::size_t>(BinCount()) * sizeof(std::complex<T>)));
  typename F::IoDim dim{n, 1, 1};
  if (in_ != nullptr && out_ != nullptr) {
    plan_ = F::PlanR2c(&dim, in_, reinterpret_cast<typename F::Complex*>(out_),
                       FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
  }
  if (plan_ == nullptr) {
    F::Free(in_);
    F::Free(out_);
    if (in_ == nullptr || out_ == nullptr) throw std::bad_alloc();
    throw std::runtime_error("RealFft: FFTW could not plan the transform");
  }
  std::memset(static_cast<void*>(in_), 0, static_cast<std::size_t>(n) * sizeof(T));
}

template <typename T>
RealFft<T>::~RealFft() {
  using F = detail::FftwTraits<T>;
  const auto lock = FftwPlanner::Lock();
  F::Destroy(static_cast<typename F::Plan>(plan_));
  F::Free(in_);
  F::Free(out_);
}

template <typename T>
void RealFft<T>::Execute() {
  ExecuteUnscaled();
  Scale(out_, BinCount(), T(1) / static_cast<T>(n_));
}

template <typename T>
void RealFft<T>::ExecuteUnscaled() {
  using F = detail::FftwTraits<T>;
  F::ExecuteR2c(static_cast<typename F::Plan>(plan_), in_, reinterpret_cast<typename F::Complex*>(out_));
}

template <typename T>
void RealFft<T>::Forward(const T* in, std::complex<T>* out) {
  using F = detail::FftwTraits<T>;
  const std::size_t inBytes = static_cast<std::size_t>(n_) * sizeof(T);
  const std::size_t outBytes = static_cast<std::size_t>(BinCount()) * sizeof(std::complex<T>);
  T* mutableIn = const_cast<T*>(in);  // FFTW's signature; the plan preserves its input
  if (F::AlignmentOf(mutableIn) == 0 && F::AlignmentOf(reinterpret_cast<T*>(out)) == 0 &&
      !Overlap(in, inBytes, out, outBytes)) {
    F::ExecuteR2c(static_cast<typename F::Plan>(plan_), mutableIn,
                  reinterpret_cast<typename F::Complex*>(out));
    Scale(out, BinCount(), T(1) / static_cast<T>(n_));
    return;
  }
  if (in != in_) std::memmove(in_, in, inBytes);
  Execute();
  std::memmove(static_cast<void*>(out), out_, outBytes);
}

template class RealFft<float>;
template class RealFft<double>;

}  // namespace qm
