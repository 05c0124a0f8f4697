#pragma once
// The processor dispatch of the signal-processing kit. The library is built for the x86-64 baseline
// (two doubles at a time); the hot loops also have wider builds, which run only where the processor
// and the operating system (which must save the wide registers) have them. Two forms, one rule:
//
// - A plain loop marked QM_WIDEST_VECTORS is built by the compiler for AVX-512, for AVX2 with FMA
//   and for the baseline, and the widest the processor has runs (chosen when the program loads).
//   The builds may differ in the last bit where they fuse a multiply and an add; loops without such
//   a pair give the same bits in every build.
// - A hand-written kernel (vector extensions, a fixed order of operations) is one always_inline
//   template compiled into a baseline function and into wider ones marked QM_TARGET_AVX2,
//   QM_TARGET_AVX2_FMA, QM_TARGET_AVX512 or QM_TARGET_AVX512_FMA; the caller picks one per call with
//   CpuHas. Such a kernel gives the same bits in every build.
//
// QM_WIDEST_VECTORS chooses by an ifunc resolver that runs while the program is being relocated,
// before ThreadSanitizer's runtime is ready: a ThreadSanitizer build crashes at start-up with it, so
// there the macro builds the baseline only. Clang (14) gives the dispatched function the symbol
// "<name>.ifunc" instead of its own, so a caller in another file, which sees only the plain
// declaration, cannot link: clang builds (the fuzzing harnesses) take the baseline too. The
// hand-written kernels dispatch through CpuHas in every build and with both compilers.

#include "thread/ThreadChecker.h"

#if defined(QM_THREAD_CHECKED) || defined(__clang__)
#define QM_NO_CPU_DISPATCH 1
#endif

#if defined(__x86_64__) && !defined(QM_NO_CPU_DISPATCH)
#define QM_WIDEST_VECTORS __attribute__((target_clones("avx512f", "arch=x86-64-v3", "default")))
#else
#define QM_WIDEST_VECTORS
#endif

#if defined(__x86_64__)
#define QM_TARGET_AVX2 __attribute__((target("avx2")))
#define QM_TARGET_AVX2_FMA __attribute__((target("avx2,fma")))
#define QM_TARGET_AVX512 __attribute__((target("avx512f")))
#define QM_TARGET_AVX512_FMA __attribute__((target("avx512f,fma")))
#else
#define QM_TARGET_AVX2
#define QM_TARGET_AVX2_FMA
#define QM_TARGET_AVX512
#define QM_TARGET_AVX512_FMA
#endif

namespace qm {

enum class CpuFeature { Avx2, Fma, Avx512f };

struct CpuFeatures {
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;
};

// Asks the processor (none of the features off x86-64). Safe to call from static initialisers.
CpuFeatures DetectCpuFeatures();

// Whether the wider builds that need `feature` may run here. Detected once; cheap enough per call.
inline bool CpuHas(CpuFeature feature) {
  static const CpuFeatures features = DetectCpuFeatures();
  switch (feature) {
    case CpuFeature::Avx2:
      return features.avx2;
    case CpuFeature::Fma:
      return features.fma;
    case CpuFeature::Avx512f:
      return features.avx512f;
  }
  return false;
}

}  // namespace qm
