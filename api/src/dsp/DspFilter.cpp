/*
 * Holds at most one of a FIR or an IIR: each Init or Rebuild builds the new filter first and then
 * replaces taps_, fir_, iir_ and length_ together. A design error therefore throws before anything
 * is replaced. Filter, DcGain, GroupDelay and Reset each act on whichever filter is present, and
 * with neither, Filter passes samples through unchanged.
 */
#include "dsp/DspFilter.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace qm {

AlignedBuffer<float> DspFilter::DesignFir(std::int64_t taps, double cutoff, FirWindow window) {
  if (taps < 1) throw std::invalid_argument("DspFilter: a FIR needs at least one tap");
  if (!(cutoff > 0.0 && cutoff < 0.5)) throw std::invalid_argument("DspFilter: FIR cut-off out of range");
  std::vector<double> design(static_cast<std::size_t>(taps));
  // Designed in double and rounded to float only afterwards.
  FirGenLowpass(cutoff, taps, window, true, design.data());
  AlignedBuffer<float> converted(static_cast<std::size_t>(taps));
  for (std::int64_t i = 0; i < taps; ++i)
    converted[static_cast<std::size_t>(i)] = static_cast<float>(design[i]);
  return converted;
}

void DspFilter::InitFir(std::int64_t taps, double cutoff, FirWindow window) {
  AlignedBuffer<float> converted = DesignFir(taps, cutoff, window);
  // The move hands over the pointer, so taps_ ends up holding the very array this filter was built
  // from.
  auto filter = std::make_unique<FirFilter>(converted.data(), taps);
  taps_ = std::move(converted);
  fir_ = std::move(filter);
  iir_.reset();
  length_ = taps;
}

void DspFilter::InitIir(int order, IirType type, bool highPass, double cutoff, double rippleDb) {
  // 2 * 12 + 2 = 26 doubles hold b0 ... bn and a0 ... an for the highest order.
  double design[2 * kMaxIirOrder + 2] = {};
  const bool ok = highPass ? IirGenHighpass(cutoff, rippleDb, order, type, design)
                           : IirGenLowpass(cutoff, rippleDb, order, type, design);
  if (!ok) throw std::invalid_argument("DspFilter: IIR design refused");
  iir_.emplace(design, order);
  fir_.reset();
  taps_ = AlignedBuffer<float>();
  length_ = order;
}

void DspFilter::RebuildFir(const float* taps) {
  // An existing 1023-tap FIR takes the new taps in place. Any other state, such as a 511-tap FIR
  // or an IIR, gets a new filter.
  if (fir_ && length_ == kRebuildTaps) {
    std::copy(taps, taps + kRebuildTaps, taps_.data());
    fir_->SetTaps(taps_.data());
    return;
  }
  AlignedBuffer<float> copy(kRebuildTaps);
  std::copy(taps, taps + kRebuildTaps, copy.data());
  auto filter = std::make_unique<FirFilter>(copy.data(), kRebuildTaps);
  taps_ = std::move(copy);
  fir_ = std::move(filter);
  iir_.reset();
  length_ = kRebuildTaps;
}

void DspFilter::Filter(const float* in, float* out, std::int64_t n) {
  if (fir_) {
    fir_->Filter(in, out, n);
  } else if (iir_) {
    iir_->Filter(in, out, n);
  } else if (in != out) {
    // With no filter, samples pass through; in place there is nothing to copy.
    std::copy(in, in + n, out);
  }
}

double DspFilter::DcGain() const {
  if (fir_) {
    double sum = 0.0;
    // For taps {0.25, 0.5, 0.25} the sum is 1.
    for (std::int64_t i = 0; i < length_; ++i) sum += taps_[static_cast<std::size_t>(i)];
    return sum;
  }
  if (iir_) {
    double b = 0.0, a = 0.0;
    for (int i = 0; i <= iir_->Order(); ++i) {
      b += iir_->Numerator()[i];
      a += iir_->Denominator()[i];
    }
    // B(z) / A(z) evaluated at z = 1, where each polynomial is simply the sum of its coefficients.
    return b / a;
  }
  return 1.0;
}

double DspFilter::GroupDelay() const {
  if (fir_) return double(length_ - 1) / 2.0;
  if (iir_) {
    double b = 0.0, bk = 0.0, a = 0.0, ak = 0.0;
    for (int i = 0; i <= iir_->Order(); ++i) {
      b += iir_->Numerator()[i];
      bk += i * iir_->Numerator()[i];
      a += iir_->Denominator()[i];
      ak += i * iir_->Denominator()[i];
    }
    // For b = {0.5, 0.5} and a = {1}: 0.5 / 1 - 0 / 1 = 0.5 samples.
    return bk / b - ak / a;
  }
  return 0.0;
}

void DspFilter::Reset() {
  // Clears the delay line only; the coefficients stay. With neither filter, there is nothing to
  // clear.
  if (fir_) fir_->Reset();
  if (iir_) iir_->Reset();
}

}  // namespace qm
