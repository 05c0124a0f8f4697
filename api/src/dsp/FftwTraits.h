#pragma once
// Maps float and double onto FFTW's single- and double-precision interfaces, for the FFT wrappers.

#include <fftw3.h>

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

}  // namespace qm::detail
