#pragma once

// The FIR or IIR filter object the zero-span, narrow-span and audio engines build their filters
// from: a windowed-sinc low-pass FIR, or a Butterworth / Chebyshev type I IIR, each in single
// precision with its delay line carried from one Filter call to the next.
//
// Long FIRs run by FFT overlap-save and short ones in direct form (FirFilter decides); the IIR keeps
// its coefficients and state in double precision so that narrow low-passes with poles close to
// z = 1 stay stable. All memory is taken by the Init and Rebuild calls; Filter never allocates.

#include <cstdint>
#include <memory>
#include <optional>

#include "dsp/AlignedBuffer.h"
#include "dsp/FirDesign.h"
#include "dsp/FirFilter.h"
#include "dsp/IirDesign.h"
#include "dsp/IirFilter.h"

namespace qm {

class DspFilter {
 public:
  static constexpr int kRebuildTaps = 1023;

  DspFilter() = default;
  DspFilter(const DspFilter&) = delete;
  DspFilter& operator=(const DspFilter&) = delete;

  // An n-tap windowed low-pass with unit gain at DC; cutoff is a fraction of the sample rate of the
  // signal the filter runs on (0 < cutoff < 0.5). Throws std::invalid_argument for n < 1 or a
  // cutoff out of range, std::bad_alloc when the memory cannot be had.
  void InitFir(std::int64_t taps, double cutoff, FirWindow window);
  // The taps InitFir runs with: designed in double, rounded to float. Same arguments and errors.
  static AlignedBuffer<float> DesignFir(std::int64_t taps, double cutoff, FirWindow window);
  // An IIR of the given order (1 ... 12); highPass false gives a low-pass. rippleDb is used by
  // Chebyshev only. Throws std::invalid_argument when the design is refused.
  void InitIir(int order, IirType type, bool highPass, double cutoff, double rippleDb);
  // Turns the filter into a kRebuildTaps-tap FIR with the given taps and a zero delay line; the
  // memory is reused when it already is one of that length.
  void RebuildFir(const float* taps);

  // in == out (in place) is allowed.
  void Filter(const float* in, float* out, std::int64_t n);
  // Back to a zero delay line.
  void Reset();

  bool IsFir() const { return fir_ != nullptr; }
  bool IsIir() const { return iir_.has_value(); }
  // FIR: the number of taps; IIR: the order; 0 before any Init.
  std::int64_t Length() const { return length_; }
  // FIR: the taps (Length() of them), h[0] applied to the newest sample; IIR: null.
  const float* Taps() const { return IsFir() ? taps_.data() : nullptr; }
  // IIR: b0 ... bn and a0 ... an (a0 = 1), the coefficients the filter runs with; null for a FIR.
  const double* IirNumerator() const { return iir_ ? iir_->Numerator() : nullptr; }
  const double* IirDenominator() const { return iir_ ? iir_->Denominator() : nullptr; }
  // Gain at DC: the sum of a FIR's taps, b(1) / a(1) of an IIR; 1 before any Init.
  double DcGain() const;
  // Group delay at DC in samples: (taps - 1) / 2 for a FIR (linear phase); for an IIR the
  // difference of the first moments of numerator and denominator over their sums.
  double GroupDelay() const;

 private:
  AlignedBuffer<float> taps_;
  std::unique_ptr<FirFilter> fir_;
  std::optional<IirFilter<float>> iir_;
  std::int64_t length_ = 0;
};

}  // namespace qm
