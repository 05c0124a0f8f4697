#pragma once

#include <cstdint>

#include "dsp/AlignedBuffer.h"

namespace qm {

// A long FIR that computes only every `decimation`-th output (phase decimation - 1), with its delay
// line carried from block to block.
class DecimatingFir {
 public:
  // taps: h[0] applied to the newest sample. blockInput: samples per Run (a multiple of decimation).
  DecimatingFir(const float* taps, int tapCount, int decimation, std::int64_t blockInput);

  // Writes blockInput / decimation outputs. The input is copied behind the delay line.
  void Run(const float* in, float* out);
  // Where the next block's input may be written directly (blockInput floats); Run(nullptr, out)
  // then uses it.
  float* InputArea() { return line_.data() + history_; }

 private:
  int decimation_;
  std::int64_t blockInput_;
  std::int64_t paddedTaps_;  // a multiple of 16, zero-padded
  std::int64_t history_;     // tapCount - 1
  AlignedBuffer<float> reversed_;
  AlignedBuffer<float> line_;  // history followed by one block
};

}  // namespace qm
