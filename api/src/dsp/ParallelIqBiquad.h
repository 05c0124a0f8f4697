#pragma once
// One second-order IIR section run on a pair of channels (the I and Q of a complex baseband signal),
// forwards or backwards, in direct form I with coefficients and state in double.
//
// A recursion is latency-bound: every output waits for the multiply and subtraction of the one
// before, so a plain loop leaves most of the processor idle. A long block is therefore cut into
// ChainCount() pieces whose recursions run side by side in one loop. Every piece but the first starts
// with the true input history and a zero output history; the part of its output it misses (the
// filter's free response to the true output history) dies away like the impulse response, so past
// SettleLength() samples it is below 2^-60 of that history, and the first SettleLength() samples of
// each piece are run once more from the output history the piece before ended in. The outputs agree
// with the plain recursion to double rounding, and so as floats to the last bit almost everywhere.
// Blocks too short for that, and filters whose response takes too long to die away, run the plain
// recursion.
//
// The state runs on from one call to the next. Nothing is allocated.

#include <cstdint>

namespace qm {

class ParallelIqBiquad {
 public:
  static constexpr int kMaxChains = 8;
  // The longest free response the pieces may need to run again; slower filters run plainly.
  static constexpr std::int64_t kMaxSettle = std::int64_t{1} << 16;

  // Runs at most maxChains chains (8, 4, or 1: the plain recursion), and no more than the
  // processor's vectors hold: eight with AVX-512, four with AVX2, else plainly.
  explicit ParallelIqBiquad(int maxChains = kMaxChains);

  // b: b0, b1, b2; a: a0, a1, a2 (all divided by a0). Clears the state. Throws
  // std::invalid_argument for a0 = 0 or a coefficient that is not finite.
  void SetCoefficients(const double* b, const double* a);
  // Back to a zero delay line.
  void Reset();

  // Filters n samples of both channels in place, from the first to the last.
  void Filter(float* i, float* q, std::int64_t n);
  // Filters n samples of both channels in place, from the last to the first; the state of the
  // sample at index 0 is the one the next call starts from at its last sample.
  void FilterBackward(float* i, float* q, std::int64_t n);

  // Samples at the start of each piece that are run twice; 0 when the filter's free response does
  // not die away within kMaxSettle samples (then every block runs plainly).
  std::int64_t SettleLength() const { return settle_; }
  // The chains a long block runs in: 8, 4 or 1.
  int ChainCount() const { return chains_; }

 private:
  typedef double Lanes __attribute__((vector_size(16)));  // I, Q

  // The chains' pointers, coefficients and states, one vector lane per chain.
  struct Chains;
  template <int Direction>
  void Run(float* i, float* q, std::int64_t n);
  // Steps `from` to `to` of every chain; bit j of Stored: chain j writes its outputs.
  template <int Direction, unsigned Stored>
  void RunChains(Chains& c, std::int64_t from, std::int64_t to) const;
  template <int Direction, unsigned Stored>
  static void RunChains4(Chains& c, std::int64_t from, std::int64_t to);
  template <int Direction, unsigned Stored>
  static void RunChains8(Chains& c, std::int64_t from, std::int64_t to);
  template <int W, int Direction, unsigned Stored>
  static void ChainsBody(Chains& c, std::int64_t from, std::int64_t to);
  template <int Direction>
  void RunPlain(float* i, float* q, std::int64_t n);

  int chains_;
  double b0_ = 1, b1_ = 0, b2_ = 0, a1_ = 0, a2_ = 0;
  std::int64_t settle_ = 0;
  Lanes x1_{}, x2_{}, y1_{}, y2_{};
};

}  // namespace qm
