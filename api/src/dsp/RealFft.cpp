/*
 * Wraps a planned FFTW real-to-complex transform for float or double through FftwTraits. The
 * constructor allocates the input and bin arrays and makes the plan under the planner lock; the
 * destructor hands all three to ReleasePlanned. Execute runs on the object's own arrays and
 * applies the 1/n. Forward runs the plan directly on the caller's arrays when they allow it, and
 * otherwise copies through the object's own arrays.
 */
#include "dsp/RealFft.h"

#include <cstring>
#include <stdexcept>

#include "dsp/FftwPlanner.h"
#include "dsp/FftwTraits.h"

namespace qm {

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
  detail::CheckPlanned<T>(plan_, in_, out_, "RealFft: FFTW could not plan the transform");
  // Input() starts zeroed.
  std::memset(static_cast<void*>(in_), 0, static_cast<std::size_t>(n) * sizeof(T));
}

template <typename T>
RealFft<T>::~RealFft() {
  detail::ReleasePlanned<T>(plan_, in_, out_);
}

template <typename T>
void RealFft<T>::Execute() {
  ExecuteUnscaled();
  detail::Scale(out_, BinCount(), T(1) / static_cast<T>(n_));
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
  // FFTW can run a plan on new arrays only when their alignment matches the arrays it was planned
  // on (AlignmentOf 0). Separate arrays are also needed, so the direct run writes nothing over its
  // input.
  if (F::AlignmentOf(mutableIn) == 0 && F::AlignmentOf(reinterpret_cast<T*>(out)) == 0 &&
      !detail::Overlap(in, inBytes, out, outBytes)) {
    F::ExecuteR2c(static_cast<typename F::Plan>(plan_), mutableIn,
                  reinterpret_cast<typename F::Complex*>(out));
    detail::Scale(out, BinCount(), T(1) / static_cast<T>(n_));
    return;
  }
  // If the caller passed Input() itself, the copy is skipped; memmove tolerates overlap with the
  // caller's arrays.
  if (in != in_) std::memmove(in_, in, inBytes);
  Execute();
  std::memmove(static_cast<void*>(out), out_, outBytes);
}

// These instantiations back the extern template declarations, so only float and double exist.
template class RealFft<float>;
template class RealFft<double>;

}  // namespace qm
