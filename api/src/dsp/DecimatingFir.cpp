#include "dsp/DecimatingFir.h"

#include <cstring>

#include "dsp/CpuDispatch.h"

namespace qm {

namespace {

// The loop below is compiled twice: for the baseline instruction set and for AVX2, where the
// sixteen accumulators of an output fill whole registers. Both give the same sums in the same order.
[[gnu::always_inline]] inline void DecimatingOutputs(const float* h, std::int64_t paddedTaps,
                                                     const float* line, int decimation, std::int64_t outputs,
                                                     float* out) {
  for (std::int64_t m = 0; m < outputs; ++m) {
    // Output m is the filter at input sample m D + D - 1 (the last of its group).
    const float* x = line + m * decimation + (decimation - 1);
    float acc[16] = {};
    for (std::int64_t k = 0; k < paddedTaps; k += 16) {
      for (int l = 0; l < 16; ++l) acc[l] += h[k + l] * x[k + l];
    }
    for (int width = 8; width >= 1; width /= 2) {
      for (int l = 0; l < width; ++l) acc[l] += acc[l + width];
    }
    out[m] = acc[0];
  }
}

QM_UNCHECKED_KERNEL void DecimatingBaseline(const float* h, std::int64_t paddedTaps, const float* line,
                                            int decimation, std::int64_t outputs, float* out) {
  DecimatingOutputs(h, paddedTaps, line, decimation, outputs, out);
}

QM_UNCHECKED_KERNEL QM_TARGET_AVX2 void DecimatingAvx2(const float* h, std::int64_t paddedTaps,
                                                       const float* line, int decimation,
                                                       std::int64_t outputs, float* out) {
  DecimatingOutputs(h, paddedTaps, line, decimation, outputs, out);
}

}  // namespace

DecimatingFir::DecimatingFir(const float* taps, int tapCount, int decimation, std::int64_t blockInput)
    : decimation_(decimation),
      blockInput_(blockInput),
      paddedTaps_((tapCount + 15) / 16 * 16),
      history_(tapCount - 1),
      reversed_(static_cast<std::size_t>((tapCount + 15) / 16 * 16)),
      // History, one block, and room for the zero-padded taps to read past the block's end.
      line_(static_cast<std::size_t>(tapCount - 1 + blockInput + 16)) {
  for (int k = 0; k < tapCount; ++k) reversed_[static_cast<std::size_t>(k)] = taps[tapCount - 1 - k];
}

void DecimatingFir::Run(const float* in, float* out) {
  float* line = line_.data();
  if (in != nullptr) std::memcpy(line + history_, in, static_cast<std::size_t>(blockInput_) * sizeof(float));
  const std::int64_t outputs = blockInput_ / decimation_;
  CheckedRead(reversed_.data(), reversed_.size() * sizeof(float));
  CheckedRead(line, line_.size() * sizeof(float));
  CheckedWrite(out, static_cast<std::size_t>(outputs) * sizeof(float));
  if (CpuHas(CpuFeature::Avx2)) {
    DecimatingAvx2(reversed_.data(), paddedTaps_, line, decimation_, outputs, out);
  } else {
    DecimatingBaseline(reversed_.data(), paddedTaps_, line, decimation_, outputs, out);
  }
  std::memmove(line, line + blockInput_, static_cast<std::size_t>(history_) * sizeof(float));
}

}  // namespace qm
