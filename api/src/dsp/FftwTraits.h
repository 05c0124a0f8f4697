#pragma once
// Maps float and double onto FFTW's single- and double-precision interfaces, and what the FFT
// wrappers do alike around their plans.

#include <fftw3.h>

#include <complex>
#include <cstdint>
#include <new>
#include <stdexcept>

#include "dsp/FftwPlanner.h"

namespace qm::detail {

template <typename T>
struct FftwTraits;

template <>
struct FftwTraits<double> {
  using Plan = fftw_plan;
  using Complex = fftw_complex;
  using IoDim = fftw_iodim64;
  static void* Malloc(std::size_t bytes) { return fftw_malloc(bytes); }
  static void Free(void* p) { fftw_free(p); }
  static int AlignmentOf(double* p) { return fftw_alignment_of(p); }
  static Plan PlanR2c(const IoDim* dim, double* in, Complex* out, unsigned flags) {
    return fftw_plan_guru64_dft_r2c(1, dim, 0, nullptr, in, out, flags);
  }
  static Plan PlanDft(const IoDim* dim, Complex* in, Complex* out, unsigned flags) {
    return fftw_plan_guru64_dft(1, dim, 0, nullptr, in, out, FFTW_FORWARD, flags);
  }
  static void ExecuteR2c(Plan p, double* in, Complex* out) { fftw_execute_dft_r2c(p, in, out); }
  static void ExecuteDft(Plan p, Complex* in, Complex* out) { fftw_execute_dft(p, in, out); }
  static void Destroy(Plan p) { fftw_destroy_plan(p); }
};

template <>
struct FftwTraits<float> {
  using Plan = fftwf_plan;
  using Complex = fftwf_complex;
  using IoDim = fftwf_iodim64;
  static void* Malloc(std::size_t bytes) { return fftwf_malloc(bytes); }
  static void Free(void* p) { fftwf_free(p); }
  static int AlignmentOf(float* p) { return fftwf_alignment_of(p); }
  static Plan PlanR2c(const IoDim* dim, float* in, Complex* out, unsigned flags) {
    return fftwf_plan_guru64_dft_r2c(1, dim, 0, nullptr, in, out, flags);
  }
  static Plan PlanDft(const IoDim* dim, Complex* in, Complex* out, unsigned flags) {
    return fftwf_plan_guru64_dft(1, dim, 0, nullptr, in, out, FFTW_FORWARD, flags);
  }
  static void ExecuteR2c(Plan p, float* in, Complex* out) { fftwf_execute_dft_r2c(p, in, out); }
  static void ExecuteDft(Plan p, Complex* in, Complex* out) { fftwf_execute_dft(p, in, out); }
  static void Destroy(Plan p) { fftwf_destroy_plan(p); }
};

// After planning, under the planner lock: a plan that could not be made frees both arrays and
// throws, std::bad_alloc when an array was not had, else std::runtime_error(`failure`).
template <typename T>
void CheckPlanned(void* plan, void* in, void* out, const char* failure) {
  if (plan != nullptr) return;
  FftwTraits<T>::Free(in);
  FftwTraits<T>::Free(out);
  if (in == nullptr || out == nullptr) throw std::bad_alloc();
  throw std::runtime_error(failure);
}

// Destroys a wrapper's plan and frees its arrays.
template <typename T>
void ReleasePlanned(void* plan, void* in, void* out) {
  using F = FftwTraits<T>;
  const auto lock = FftwPlanner::Lock();
  F::Destroy(static_cast<typename F::Plan>(plan));
  F::Free(in);
  F::Free(out);
}

// The wrappers' 1/n on `count` complex values.
template <typename T>
inline void Scale(std::complex<T>* v, std::int64_t count, T factor) {
  T* p = reinterpret_cast<T*>(v);
  for (std::int64_t i = 0; i < 2 * count; ++i) p[i] *= factor;
}

inline bool Overlap(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
  const auto pa = reinterpret_cast<std::uintptr_t>(a);
  const auto pb = reinterpret_cast<std::uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}

}  // namespace qm::detail
