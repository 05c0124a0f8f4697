#include "dsp/ParallelIqBiquad.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qm {

namespace {

// Below this fraction of the output history, the free response is lost in double rounding.
constexpr double kNegligible = 0x1p-60;

// The chains need four-wide double vectors to gain on the plain recursion; without them (before
// AVX2) every block runs plainly.
const bool kChainsAvailable = [] {
  __builtin_cpu_init();  // static initialisers may run before the library's own
  return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace

void ParallelIqBiquad::SetCoefficients(const double* b, const double* a) {
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(b[k]) || !std::isfinite(a[k]))
      throw std::invalid_argument("ParallelIqBiquad: coefficients must be finite");
  }
  if (a[0] == 0.0) throw std::invalid_argument("ParallelIqBiquad: a0 must not be 0");
  b0_ = b[0] / a[0];
  b1_ = b[1] / a[0];
  b2_ = b[2] / a[0];
  a1_ = a[1] / a[0];
  a2_ = a[2] / a[0];
  // The free responses to a unit last output and to a unit output before it; the settle length is
  // where both have died away for good. A response still alive in the second half of the search is
  // too slow (or unstable), and the pieces are not used.
  double g1 = 1.0, g1Before = 0.0, g2 = 0.0, g2Before = 1.0;
  std::int64_t last = -1;
  for (std::int64_t k = 0; k < kMaxSettle; ++k) {
    const double h1 = -a1_ * g1 - a2_ * g1Before;
    const double h2 = -a1_ * g2 - a2_ * g2Before;
    g1Before = g1;
    g1 = h1;
    g2Before = g2;
    g2 = h2;
    if (!(std::fabs(h1) + std::fabs(h2) < kNegligible)) last = k;
  }
  settle_ = last < kMaxSettle / 2 ? last + 1 : 0;
  Reset();
}

void ParallelIqBiquad::Reset() {
  x1_ = Lanes{};
  x2_ = Lanes{};
  y1_ = Lanes{};
  y2_ = Lanes{};
}

void ParallelIqBiquad::Filter(float* i, float* q, std::int64_t n) {
  if (n > 0) Run<1>(i, q, n);
}

void ParallelIqBiquad::FilterBackward(float* i, float* q, std::int64_t n) {
  if (n > 0) Run<-1>(i, q, n);
}

template <int Direction>
void ParallelIqBiquad::RunPlain(float* i, float* q, std::int64_t n) {
  const Lanes B0 = {b0_, b0_}, B1 = {b1_, b1_}, B2 = {b2_, b2_}, A1 = {a1_, a1_}, A2 = {a2_, a2_};
  Lanes x1 = x1_, x2 = x2_, y1 = y1_, y2 = y2_;
  std::int64_t k = Direction > 0 ? 0 : n - 1;
  for (std::int64_t s = 0; s < n; ++s, k += Direction) {
    const Lanes in = {double(i[k]), double(q[k])};
    // The feedback of the last output comes last: the recursion then waits on one multiply and
    // one subtraction per sample.
    const Lanes t = B0 * in + B1 * x1 + B2 * x2 - A2 * y2;
    const Lanes y = t - A1 * y1;
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
    i[k] = static_cast<float>(y[0]);
    q[k] = static_cast<float>(y[1]);
  }
  x1_ = x1;
  x2_ = x2;
  y1_ = y1;
  y2_ = y2;
}

struct ParallelIqBiquad::Chains {
  float* i[kChains];
  float* q[kChains];
  double b0, b1, b2, a1, a2;
  // [channel][chain]
  alignas(32) double x1[2][kChains];
  alignas(32) double x2[2][kChains];
  alignas(32) double y1[2][kChains];
  alignas(32) double y2[2][kChains];
};

namespace {

typedef double Quad __attribute__((vector_size(32)));
typedef float QuadFloat __attribute__((vector_size(16)));

}  // namespace

// AVX2 without FMA: the products and sums are rounded exactly as in the plain recursion.
template <int Direction, unsigned Stored>
__attribute__((target("avx2"))) void ParallelIqBiquad::RunChains(Chains& c, std::int64_t from,
                                                                 std::int64_t to) {
  static_assert(kChains == 4, "one four-wide vector per channel");
  const Quad B0 = {c.b0, c.b0, c.b0, c.b0}, B1 = {c.b1, c.b1, c.b1, c.b1}, B2 = {c.b2, c.b2, c.b2, c.b2},
             A1 = {c.a1, c.a1, c.a1, c.a1}, A2 = {c.a2, c.a2, c.a2, c.a2};
  Quad x1i, x2i, y1i, y2i, x1q, x2q, y1q, y2q;
  std::memcpy(&x1i, c.x1[0], sizeof(Quad));
  std::memcpy(&x2i, c.x2[0], sizeof(Quad));
  std::memcpy(&y1i, c.y1[0], sizeof(Quad));
  std::memcpy(&y2i, c.y2[0], sizeof(Quad));
  std::memcpy(&x1q, c.x1[1], sizeof(Quad));
  std::memcpy(&x2q, c.x2[1], sizeof(Quad));
  std::memcpy(&y1q, c.y1[1], sizeof(Quad));
  std::memcpy(&y2q, c.y2[1], sizeof(Quad));
  float* const i0 = c.i[0];
  float* const i1 = c.i[1];
  float* const i2 = c.i[2];
  float* const i3 = c.i[3];
  float* const q0 = c.q[0];
  float* const q1 = c.q[1];
  float* const q2 = c.q[2];
  float* const q3 = c.q[3];
  // One step of all chains: the inputs of chain j in lane j, the outputs likewise.
  auto step = [&](const QuadFloat& inI4, const QuadFloat& inQ4, QuadFloat& outI4, QuadFloat& outQ4)
      __attribute__((always_inline)) {
    const Quad inI = __builtin_convertvector(inI4, Quad);
    const Quad inQ = __builtin_convertvector(inQ4, Quad);
    const Quad tI = B0 * inI + B1 * x1i + B2 * x2i - A2 * y2i;
    const Quad tQ = B0 * inQ + B1 * x1q + B2 * x2q - A2 * y2q;
    const Quad yI = tI - A1 * y1i;
    const Quad yQ = tQ - A1 * y1q;
    x2i = x1i;
    x1i = inI;
    y2i = y1i;
    y1i = yI;
    x2q = x1q;
    x1q = inQ;
    y2q = y1q;
    y1q = yQ;
    outI4 = __builtin_convertvector(yI, QuadFloat);
    outQ4 = __builtin_convertvector(yQ, QuadFloat);
  };
  // Four rows of four: row r of the result holds element r of every input.
  auto transpose =
      [](QuadFloat & a0, QuadFloat & a1, QuadFloat & a2, QuadFloat & a3) __attribute__((always_inline)) {
    const QuadFloat t0 = __builtin_shufflevector(a0, a1, 0, 4, 1, 5);
    const QuadFloat t1 = __builtin_shufflevector(a0, a1, 2, 6, 3, 7);
    const QuadFloat t2 = __builtin_shufflevector(a2, a3, 0, 4, 1, 5);
    const QuadFloat t3 = __builtin_shufflevector(a2, a3, 2, 6, 3, 7);
    a0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    a1 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    a2 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    a3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  };
  float* const ci[kChains] = {c.i[0], c.i[1], c.i[2], c.i[3]};
  float* const cq[kChains] = {c.q[0], c.q[1], c.q[2], c.q[3]};
  std::int64_t s = from;
  // Four steps at a time: four consecutive samples of each chain are loaded as one vector and
  // transposed into one vector per step (and back for the outputs). Backwards, the four samples
  // lie below the step's element, last step first.
  for (; s + 4 <= to; s += 4) {
    const std::int64_t at = Direction > 0 ? s : -s - 3;
    QuadFloat vi[kChains], vq[kChains];
    for (int j = 0; j < kChains; ++j) {
      std::memcpy(&vi[j], ci[j] + at, sizeof(QuadFloat));
      std::memcpy(&vq[j], cq[j] + at, sizeof(QuadFloat));
    }
    transpose(vi[0], vi[1], vi[2], vi[3]);
    transpose(vq[0], vq[1], vq[2], vq[3]);
    for (int e = 0; e < 4; ++e) {
      const int row = Direction > 0 ? e : 3 - e;
      step(vi[row], vq[row], vi[row], vq[row]);
    }
    transpose(vi[0], vi[1], vi[2], vi[3]);
    transpose(vq[0], vq[1], vq[2], vq[3]);
    for (int j = 0; j < kChains; ++j) {
      if ((Stored >> j) & 1) {
        std::memcpy(ci[j] + at, &vi[j], sizeof(QuadFloat));
        std::memcpy(cq[j] + at, &vq[j], sizeof(QuadFloat));
      }
    }
  }
  for (; s < to; ++s) {
    const std::int64_t k = Direction * s;
    QuadFloat outI, outQ;
    step(QuadFloat{i0[k], i1[k], i2[k], i3[k]}, QuadFloat{q0[k], q1[k], q2[k], q3[k]}, outI, outQ);
    if constexpr ((Stored & 1) != 0) {
      i0[k] = outI[0];
      q0[k] = outQ[0];
    }
    if constexpr ((Stored & 2) != 0) {
      i1[k] = outI[1];
      q1[k] = outQ[1];
    }
    if constexpr ((Stored & 4) != 0) {
      i2[k] = outI[2];
      q2[k] = outQ[2];
    }
    if constexpr ((Stored & 8) != 0) {
      i3[k] = outI[3];
      q3[k] = outQ[3];
    }
  }
  std::memcpy(c.x1[0], &x1i, sizeof(Quad));
  std::memcpy(c.x2[0], &x2i, sizeof(Quad));
  std::memcpy(c.y1[0], &y1i, sizeof(Quad));
  std::memcpy(c.y2[0], &y2i, sizeof(Quad));
  std::memcpy(c.x1[1], &x1q, sizeof(Quad));
  std::memcpy(c.x2[1], &x2q, sizeof(Quad));
  std::memcpy(c.y1[1], &y1q, sizeof(Quad));
  std::memcpy(c.y2[1], &y2q, sizeof(Quad));
}

template <int Direction>
void ParallelIqBiquad::Run(float* i, float* q, std::int64_t n) {
  constexpr int K = kChains;
  const std::int64_t piece = n / K;
  const std::int64_t settle = settle_;
  if (!kChainsAvailable || settle == 0 || piece < settle + 2) {
    RunPlain<Direction>(i, q, n);
    return;
  }
  // Step s of the run is element origin + Direction * s; chain j begins at step j * piece, and the
  // last chain also takes the remainder of the block.
  const std::int64_t origin = Direction > 0 ? 0 : n - 1;
  Chains c;
  for (int j = 0; j < K; ++j) {
    c.i[j] = i + origin + Direction * (j * piece);
    c.q[j] = q + origin + Direction * (j * piece);
  }
  c.b0 = b0_;
  c.b1 = b1_;
  c.b2 = b2_;
  c.a1 = a1_;
  c.a2 = a2_;
  for (int ch = 0; ch < 2; ++ch) {
    c.x1[ch][0] = x1_[ch];
    c.x2[ch][0] = x2_[ch];
    c.y1[ch][0] = y1_[ch];
    c.y2[ch][0] = y2_[ch];
  }
  // The inputs before each later chain's start, read before the chain ahead overwrites them.
  double startX1[2][K], startX2[2][K];
  for (int j = 1; j < K; ++j) {
    c.x1[0][j] = c.i[j][-Direction];
    c.x1[1][j] = c.q[j][-Direction];
    c.x2[0][j] = c.i[j][-2 * Direction];
    c.x2[1][j] = c.q[j][-2 * Direction];
    for (int ch = 0; ch < 2; ++ch) {
      c.y1[ch][j] = 0.0;
      c.y2[ch][j] = 0.0;
      startX1[ch][j] = c.x1[ch][j];
      startX2[ch][j] = c.x2[ch][j];
    }
  }

  // The first `settle` steps keep only the first chain, which has its true history; the others
  // leave their inputs in place for the second run.
  RunChains<Direction, 0b0001>(c, 0, settle);
  RunChains<Direction, 0b1111>(c, settle, piece);
  double endY1[2][K], endY2[2][K];
  for (int ch = 0; ch < 2; ++ch) {
    for (int j = 0; j < K; ++j) {
      endY1[ch][j] = c.y1[ch][j];
      endY2[ch][j] = c.y2[ch][j];
    }
  }
  // The rest of the block on the last chain alone; its end is the state of the next call.
  x1_ = Lanes{c.x1[0][K - 1], c.x1[1][K - 1]};
  x2_ = Lanes{c.x2[0][K - 1], c.x2[1][K - 1]};
  y1_ = Lanes{c.y1[0][K - 1], c.y1[1][K - 1]};
  y2_ = Lanes{c.y2[0][K - 1], c.y2[1][K - 1]};
  const std::int64_t tail = n - K * piece;
  if (tail > 0) {
    if (Direction > 0) {
      RunPlain<1>(i + K * piece, q + K * piece, tail);
    } else {
      RunPlain<-1>(i, q, tail);
    }
  }

  // The start of every later chain again, now from the output history the chain before ended in.
  for (int ch = 0; ch < 2; ++ch) {
    c.x1[ch][0] = c.x2[ch][0] = c.y1[ch][0] = c.y2[ch][0] = 0.0;
    for (int j = 1; j < K; ++j) {
      c.x1[ch][j] = startX1[ch][j];
      c.x2[ch][j] = startX2[ch][j];
      c.y1[ch][j] = endY1[ch][j - 1];
      c.y2[ch][j] = endY2[ch][j - 1];
    }
  }
  RunChains<Direction, 0b1110>(c, 0, settle);
}

}  // namespace qm
