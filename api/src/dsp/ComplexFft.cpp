/*
 * Wraps one FFTW plan made over two FFTW-allocated arrays of n complex values; the constructor
 * makes it under the planner lock and the destructor releases plan and arrays together. Execute
 * transforms the owned input into the owned output and scales by 1/n. Forward runs the same plan
 * straight on the caller's arrays when FFTW may use them, and otherwise copies through the owned
 * arrays. Only the float and double instantiations are built.
 */
#include "dsp/ComplexFft.h"

#include <cstring>
#include <stdexcept>

#include "dsp/FftwPlanner.h"
#include "dsp/FftwTraits.h"

namespace qm {

template <typename T>
ComplexFft<T>::ComplexFft(std::int64_t n) : n_(n) {
  using F = detail::FftwTraits<T>;
  if (n < 1) throw std::invalid_argument("ComplexFft: length must be at least 1");
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(std::complex<T>);
  // The lock covers both allocations and the planning.
  const auto lock = FftwPlanner::Lock();
  in_ = static_cast<std::complex<T>*>(F::Malloc(bytes));
  out_ = static_cast<std::complex<T>*>(F::Malloc(bytes));
  typename F::IoDim dim{n, 1, 1};
  // A failed allocation leaves plan_ null, and CheckPlanned is handed all three pointers to report
  // it.
  if (in_ != nullptr && out_ != nullptr) {
    plan_ = F::PlanDft(&dim, reinterpret_cast<typename F::Complex*>(in_),
                       reinterpret_cast<typename F::Complex*>(out_), FFTW_ESTIMATE | FFTW_PRESERVE_INPUT);
  }
  detail::CheckPlanned<T>(plan_, in_, out_, "ComplexFft: FFTW could not plan the transform");
  // Zeroed so that an Execute before any write to Input() transforms zeros.
  std::memset(static_cast<void*>(in_), 0, bytes);
}

template <typename T>
ComplexFft<T>::~ComplexFft() {
  detail::ReleasePlanned<T>(plan_, in_, out_);
}

template <typename T>
void ComplexFft<T>::Execute() {
  using F = detail::FftwTraits<T>;
  F::ExecuteDft(static_cast<typename F::Plan>(plan_), reinterpret_cast<typename F::Complex*>(in_),
                reinterpret_cast<typename F::Complex*>(out_));
  detail::Scale(out_, n_, T(1) / static_cast<T>(n_));
}

template <typename T>
void ComplexFft<T>::Forward(const std::complex<T>* in, std::complex<T>* out) {
  using F = detail::FftwTraits<T>;
  const std::size_t bytes = static_cast<std::size_t>(n_) * sizeof(std::complex<T>);
  auto* mutableIn = const_cast<std::complex<T>*>(in);  // FFTW's signature; the plan preserves its input
  // The plan was made out of place on FFTW-aligned arrays, so new arrays may replace them only
  // with that alignment and without overlapping.
  if (F::AlignmentOf(reinterpret_cast<T*>(mutableIn)) == 0 &&
      F::AlignmentOf(reinterpret_cast<T*>(out)) == 0 && !detail::Overlap(in, bytes, out, bytes)) {
    F::ExecuteDft(static_cast<typename F::Plan>(plan_), reinterpret_cast<typename F::Complex*>(mutableIn),
                  reinterpret_cast<typename F::Complex*>(out));
    detail::Scale(out, n_, T(1) / static_cast<T>(n_));
    return;
  }
  // A caller that filled Input() itself skips the copy.
  if (in != in_) std::memmove(static_cast<void*>(in_), in, bytes);
  Execute();
  std::memmove(static_cast<void*>(out), out_, bytes);
}

template class ComplexFft<float>;
template class ComplexFft<double>;

}  // namespace qm
