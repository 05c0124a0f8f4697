#include "dsp/ParallelIqBiquad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "dsp/CpuDispatch.h"

namespace qm {

namespace {

// Below this fraction of the output history, the free response is lost in double rounding.
constexpr double kNegligible = 0x1p-60;

// The chains need wide double vectors to gain on the plain recursion: eight chains with AVX-512,
// four with AVX2; without either every block runs plainly.
int WidestChains() {
  if (CpuHas(CpuFeature::Avx512f)) return 8;
  if (CpuHas(CpuFeature::Avx2)) return 4;
  return 1;
}

}  // namespace

ParallelIqBiquad::ParallelIqBiquad(int maxChains)
    : chains_(maxChains >= 8   ? std::min(8, WidestChains())
              : maxChains >= 4 ? std::min(4, WidestChains())
                               : 1) {}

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
  float* i[kMaxChains];
  float* q[kMaxChains];
  double b0, b1, b2, a1, a2;
  // [channel][chain]
  alignas(64) double x1[2][kMaxChains];
  alignas(64) double x2[2][kMaxChains];
  alignas(64) double y1[2][kMaxChains];
  alignas(64) double y2[2][kMaxChains];
};

namespace {

template <int W>
struct ChainVectors;
template <>
struct ChainVectors<4> {
  typedef float Floats __attribute__((vector_size(16)));
  typedef double Doubles __attribute__((vector_size(32)));
};
template <>
struct ChainVectors<8> {
  typedef float Floats __attribute__((vector_size(32)));
  typedef double Doubles __attribute__((vector_size(64)));
};

// W rows of W floats: afterwards row r holds element r of every row before.
[[gnu::always_inline]] inline void Transpose(ChainVectors<4>::Floats (&a)[4]) {
  typedef ChainVectors<4>::Floats F;
  const F t0 = __builtin_shufflevector(a[0], a[1], 0, 4, 1, 5);
  const F t1 = __builtin_shufflevector(a[0], a[1], 2, 6, 3, 7);
  const F t2 = __builtin_shufflevector(a[2], a[3], 0, 4, 1, 5);
  const F t3 = __builtin_shufflevector(a[2], a[3], 2, 6, 3, 7);
  a[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  a[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  a[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  a[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

[[gnu::always_inline]] inline void Transpose(ChainVectors<8>::Floats (&a)[8]) {
  typedef ChainVectors<8>::Floats F;
  F t[8], u[8];
  for (int p = 0; p < 4; ++p) {
    t[2 * p] = __builtin_shufflevector(a[2 * p], a[2 * p + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[2 * p + 1] = __builtin_shufflevector(a[2 * p], a[2 * p + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int h = 0; h < 2; ++h) {
    // u[4h + m]: elements m and m + 4 of rows 4h ... 4h + 3
    u[4 * h] = __builtin_shufflevector(t[4 * h], t[4 * h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[4 * h + 1] = __builtin_shufflevector(t[4 * h], t[4 * h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[4 * h + 2] = __builtin_shufflevector(t[4 * h + 1], t[4 * h + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[4 * h + 3] = __builtin_shufflevector(t[4 * h + 1], t[4 * h + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
  for (int m = 0; m < 4; ++m) {
    a[m] = __builtin_shufflevector(u[m], u[m + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    a[m + 4] = __builtin_shufflevector(u[m], u[m + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

}  // namespace

// The products and sums are rounded exactly as in the plain recursion: no fused multiply-adds.
template <int W, int Direction, unsigned Stored>
[[gnu::always_inline]] inline void ParallelIqBiquad::ChainsBody(Chains& c, std::int64_t from,
                                                                std::int64_t to) {
  typedef typename ChainVectors<W>::Floats F;
  typedef typename ChainVectors<W>::Doubles D;
  const D B0 = D{} + c.b0, B1 = D{} + c.b1, B2 = D{} + c.b2, A1 = D{} + c.a1, A2 = D{} + c.a2;
  D x1i, x2i, y1i, y2i, x1q, x2q, y1q, y2q;
  std::memcpy(&x1i, c.x1[0], sizeof(D));
  std::memcpy(&x2i, c.x2[0], sizeof(D));
  std::memcpy(&y1i, c.y1[0], sizeof(D));
  std::memcpy(&y2i, c.y2[0], sizeof(D));
  std::memcpy(&x1q, c.x1[1], sizeof(D));
  std::memcpy(&x2q, c.x2[1], sizeof(D));
  std::memcpy(&y1q, c.y1[1], sizeof(D));
  std::memcpy(&y2q, c.y2[1], sizeof(D));
  float* ci[W];
  float* cq[W];
  for (int j = 0; j < W; ++j) {
    ci[j] = c.i[j];
    cq[j] = c.q[j];
  }
  // One step of all chains: the inputs of chain j in lane j, the outputs likewise.
  auto step = [&](const F& inI4, const F& inQ4, F& outI4, F& outQ4) __attribute__((always_inline)) {
    const D inI = __builtin_convertvector(inI4, D);
    const D inQ = __builtin_convertvector(inQ4, D);
    const D tI = B0 * inI + B1 * x1i + B2 * x2i - A2 * y2i;
    const D tQ = B0 * inQ + B1 * x1q + B2 * x2q - A2 * y2q;
    const D yI = tI - A1 * y1i;
    const D yQ = tQ - A1 * y1q;
    x2i = x1i;
    x1i = inI;
    y2i = y1i;
    y1i = yI;
    x2q = x1q;
    x1q = inQ;
    y2q = y1q;
    y1q = yQ;
    outI4 = __builtin_convertvector(yI, F);
    outQ4 = __builtin_convertvector(yQ, F);
  };
  std::int64_t s = from;
  // W steps at a time: W consecutive samples of each chain are loaded as one vector and transposed
  // into one vector per step (and back for the outputs). Backwards, the W samples lie below the
  // step's element, last step first.
  for (; s + W <= to; s += W) {
    const std::int64_t at = Direction > 0 ? s : -s - (W - 1);
    F vi[W], vq[W];
    for (int j = 0; j < W; ++j) {
      std::memcpy(&vi[j], ci[j] + at, sizeof(F));
      std::memcpy(&vq[j], cq[j] + at, sizeof(F));
    }
    Transpose(vi);
    Transpose(vq);
    for (int e = 0; e < W; ++e) {
      const int row = Direction > 0 ? e : W - 1 - e;
      step(vi[row], vq[row], vi[row], vq[row]);
    }
    Transpose(vi);
    Transpose(vq);
    for (int j = 0; j < W; ++j) {
      if ((Stored >> j) & 1u) {
        std::memcpy(ci[j] + at, &vi[j], sizeof(F));
        std::memcpy(cq[j] + at, &vq[j], sizeof(F));
      }
    }
  }
  for (; s < to; ++s) {
    const std::int64_t k = Direction * s;
    F inI, inQ, outI, outQ;
    for (int j = 0; j < W; ++j) {
      inI[j] = ci[j][k];
      inQ[j] = cq[j][k];
    }
    step(inI, inQ, outI, outQ);
    for (int j = 0; j < W; ++j) {
      if ((Stored >> j) & 1u) {
        ci[j][k] = outI[j];
        cq[j][k] = outQ[j];
      }
    }
  }
  std::memcpy(c.x1[0], &x1i, sizeof(D));
  std::memcpy(c.x2[0], &x2i, sizeof(D));
  std::memcpy(c.y1[0], &y1i, sizeof(D));
  std::memcpy(c.y2[0], &y2i, sizeof(D));
  std::memcpy(c.x1[1], &x1q, sizeof(D));
  std::memcpy(c.x2[1], &x2q, sizeof(D));
  std::memcpy(c.y1[1], &y1q, sizeof(D));
  std::memcpy(c.y2[1], &y2q, sizeof(D));
}

// AVX2 does not bring fused multiply-adds with it; AVX-512 does, and contraction is turned off.
template <int Direction, unsigned Stored>
QM_TARGET_AVX2 void ParallelIqBiquad::RunChains4(Chains& c, std::int64_t from, std::int64_t to) {
  ChainsBody<4, Direction, Stored>(c, from, to);
}

template <int Direction, unsigned Stored>
QM_TARGET_AVX512 __attribute__((optimize("fp-contract=off"))) void ParallelIqBiquad::RunChains8(
    Chains& c, std::int64_t from, std::int64_t to) {
  ChainsBody<8, Direction, Stored>(c, from, to);
}

template <int Direction, unsigned Stored>
void ParallelIqBiquad::RunChains(Chains& c, std::int64_t from, std::int64_t to) const {
  if (chains_ == 8) {
    RunChains8<Direction, Stored>(c, from, to);
  } else {
    RunChains4<Direction, Stored & 0xFu>(c, from, to);
  }
}

template <int Direction>
void ParallelIqBiquad::Run(float* i, float* q, std::int64_t n) {
  const int K = chains_;
  const std::int64_t piece = n / K;
  const std::int64_t settle = settle_;
  if (K == 1 || settle == 0 || piece < settle + 2) {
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
  double startX1[2][kMaxChains], startX2[2][kMaxChains];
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
  RunChains<Direction, 0x01u>(c, 0, settle);
  RunChains<Direction, 0xFFu>(c, settle, piece);
  double endY1[2][kMaxChains], endY2[2][kMaxChains];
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
  RunChains<Direction, 0xFEu>(c, 0, settle);
}

}  // namespace qm
