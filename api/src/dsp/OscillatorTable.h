#pragma once

// A numeric oscillator as precomputed cosine and sine tables: the frequency is a whole number of
// cycles per period of P samples, so the tables repeat every P samples and any block of up to
// (length - P) samples is one contiguous slice of them, read from a moving offset. No
// trigonometry runs per sample.

#include <cstdint>

#include "dsp/AlignedBuffer.h"

namespace qm {

class OscillatorTable {
 public:
  // length: table entries (at least one block plus one period); period: P samples, at least 1.
  // Throws std::invalid_argument when length < period or period < 1, std::bad_alloc without memory.
  OscillatorTable(std::int64_t length, std::int64_t period);

  // Fills the tables for `cycles` periods of the oscillator per P samples (the phase of entry i is
  // 2 pi x ((i x cycles) mod P) / P, exactly periodic). Does nothing when the tables already hold
  // that frequency.
  void Build(std::int64_t cycles);

  const float* Cos() const { return cos_.data(); }
  const float* Sin() const { return sin_.data(); }
  std::int64_t Length() const { return length_; }
  // The offset after a block of n samples read from `offset`.
  std::int64_t Advance(std::int64_t offset, std::int64_t n) const { return (offset + n) % period_; }

 private:
  std::int64_t length_;
  std::int64_t period_;
  std::int64_t cycles_ = 0;
  bool built_ = false;
  AlignedBuffer<float> cos_;
  AlignedBuffer<float> sin_;
};

}  // namespace qm
