// Throughput of the signal-processing primitives on one core: FFTW r2c in both precisions, the
// FIR and IIR filters, the vector log and the sample conversion.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "base/AnalyzerConstants.h"
#include "dsp/AlignedBuffer.h"
#include "dsp/ComplexFft.h"
#include "dsp/FirDesign.h"
#include "dsp/FirFilter.h"
#include "dsp/IirDesign.h"
#include "dsp/IirFilter.h"
#include "dsp/RealFft.h"
#include "dsp/VectorLog.h"
#include "dsp/VectorOps.h"

namespace {

// Fills with uniform values in [-1, 1) from a fixed seed, so every benchmark and every run gets
// the same data.
template <typename T>
void FillNoise(T* p, std::size_t n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-1, 1);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<T>(u(rng));
}

// Input samples per second through one transform of length N.
template <typename T>
void BM_RealFft(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  qm::RealFft<T> fft(n);
  qm::AlignedBuffer<T> in(n);
  // Sized by BinCount, the number of complex bins the real-to-complex transform writes, rather
  // than n.
  qm::AlignedBuffer<std::complex<T>> out(fft.BinCount());
  FillNoise(in.data(), in.size());
  for (auto _ : state) {
    fft.Forward(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_RealFft<double>)->RangeMultiplier(4)->Range(256, 65536);
BENCHMARK(BM_RealFft<float>)->RangeMultiplier(4)->Range(256, 65536);

template <typename T>
void BM_ComplexFft(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  qm::ComplexFft<T> fft(n);
  qm::AlignedBuffer<std::complex<T>> in(n), out(n);
  // The complex buffer is filled as 2n interleaved reals. std::complex guarantees this
  // real-then-imaginary layout.
  FillNoise(reinterpret_cast<T*>(in.data()), 2 * in.size());
  for (auto _ : state) {
    fft.Forward(in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ComplexFft<double>)->Arg(1024)->Arg(65536);

// Samples per second through an n-tap FIR on blocks of 18,688 (one packet).
void BM_FirFilter(benchmark::State& state) {
  const std::int64_t taps = state.range(0);
  std::vector<double> design(taps);
  // The low-pass is designed in double with a cutoff of 0.1 and a Blackman window, then narrowed
  // to float taps for the filter.
  qm::FirGenLowpass(0.1, taps, qm::FirWindow::Blackman, true, design.data());
  std::vector<float> h(design.begin(), design.end());
  qm::FirFilter fir(h.data(), taps);
  qm::AlignedBuffer<float> x(qm::kPacketSamples);
  FillNoise(x.data(), x.size());
  for (auto _ : state) {
    // Filters in place, so each iteration filters the previous iteration's output. The values
    // drift between iterations, but the work per sample stays the same.
    fir.Filter(x.data(), x.data(), qm::kPacketSamples);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * qm::kPacketSamples);
}
BENCHMARK(BM_FirFilter)->Arg(31)->Arg(128)->Arg(1023)->Arg(2047);

template <typename T>
void BM_IirFilter(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  // The design takes 2·order+2 coefficients; order 5, for example, needs 12 doubles.
  std::vector<double> taps(2 * order + 2);
  qm::IirGenLowpass(0.05, 0.2, order, qm::IirType::ChebyshevI, taps.data());
  qm::IirFilter<T> iir(taps.data(), order);
  qm::AlignedBuffer<T> x(qm::kPacketSamples);
  FillNoise(x.data(), x.size());
  for (auto _ : state) {
    iir.Filter(x.data(), x.data(), qm::kPacketSamples);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * qm::kPacketSamples);
}
BENCHMARK(BM_IirFilter<float>)->Arg(2)->Arg(3)->Arg(5);
BENCHMARK(BM_IirFilter<double>)->Arg(3);

template <typename T>
void BM_Ln(benchmark::State& state) {
  qm::AlignedBuffer<T> x(65536), y(65536);
  FillNoise(x.data(), x.size());
  // The absolute value plus 1e-6 keeps every input inside [1e-6, 1+1e-6], strictly positive, so
  // every logarithm is finite.
  for (auto& v : x) v = std::fabs(v) + T(1e-6);
  for (auto _ : state) {
    qm::Ln(x.data(), y.data(), 65536);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_Ln<float>);
BENCHMARK(BM_Ln<double>);

// Uses the same input and length as BM_Ln but a scalar std::log loop, as the baseline for the
// vector log.
template <typename T>
void BM_StdLog(benchmark::State& state) {
  qm::AlignedBuffer<T> x(65536), y(65536);
  FillNoise(x.data(), x.size());
  for (auto& v : x) v = std::fabs(v) + T(1e-6);
  for (auto _ : state) {
    for (std::size_t i = 0; i < x.size(); ++i) y[i] = std::log(x[i]);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_StdLog<float>);
BENCHMARK(BM_StdLog<double>);

void BM_ConvertSamples(benchmark::State& state) {
  // Uses a constant input; what is timed is the conversion of one pair's samples into the aligned
  // float buffer.
  std::vector<std::int16_t> s(qm::kPairSamples, 1234);
  qm::AlignedBuffer<float> f(qm::kPairSamples);
  for (auto _ : state) {
    qm::ConvertSamples(s.data(), f.data(), qm::kPairSamples);
    benchmark::DoNotOptimize(f.data());
  }
  state.SetItemsProcessed(state.iterations() * qm::kPairSamples);
}
BENCHMARK(BM_ConvertSamples);

}  // namespace

BENCHMARK_MAIN();
