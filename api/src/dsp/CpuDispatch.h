#pragma once
// QM_WIDEST_VECTORS builds a function for AVX-512, for AVX2 with FMA and for the x86-64 baseline, and
// runs the widest the processor has (chosen when the program loads). For the per-sample and per-bin
// loops of the hot paths: the library is built for the baseline, two doubles at a time. The builds
// may differ in the last bit where they fuse a multiply and an add; loops without such a pair give the
// same bits in every build.
//
// The choice is made by an ifunc resolver that runs while the program is being relocated, before
// ThreadSanitizer's runtime is ready: a ThreadSanitizer build crashes at start-up with it, so there
// the macro builds the baseline only.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM_NO_CPU_DISPATCH 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QM_NO_CPU_DISPATCH 1
#endif

#if defined(__x86_64__) && !defined(QM_NO_CPU_DISPATCH)
#define QM_WIDEST_VECTORS __attribute__((target_clones("avx512f", "arch=x86-64-v3", "default")))
#else
#define QM_WIDEST_VECTORS
#endif
