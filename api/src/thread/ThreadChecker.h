#pragma once
// QM_THREAD_CHECKED is defined when this file is built for ThreadSanitizer (GCC and clang say so in
// different ways). A few places build differently under the checker.

#include <cstddef>

#if defined(__SANITIZE_THREAD__)
#define QM_THREAD_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM_THREAD_CHECKED 1
#endif
#endif

// The per-sample kernels of the signal-processing kit are built without the checker's call per
// memory access, which stops them vectorising and made the audio channel some sixty times slower
// than in the plain build: slower than the simulated analyzer streams even at a 64th of the
// hardware's rate on a busy machine. Their callers instead tell the checker the whole ranges a kernel
// reads and writes (CheckedRead, CheckedWrite), so a race on a kernel's buffers is still reported:
// one check per range instead of one per float. A kernel marked QM_UNCHECKED_KERNEL touches nothing
// but those ranges and its own locals.
#if defined(QM_THREAD_CHECKED)
extern "C" void __tsan_read_range(void* address, unsigned long size);
extern "C" void __tsan_write_range(void* address, unsigned long size);
#define QM_UNCHECKED_KERNEL __attribute__((no_sanitize_thread))
#else
#define QM_UNCHECKED_KERNEL
#endif

namespace qm {

inline void CheckedRead([[maybe_unused]] const void* address, [[maybe_unused]] std::size_t bytes) {
#if defined(QM_THREAD_CHECKED)
  __tsan_read_range(const_cast<void*>(address), bytes);
#endif
}

inline void CheckedWrite([[maybe_unused]] void* address, [[maybe_unused]] std::size_t bytes) {
#if defined(QM_THREAD_CHECKED)
  __tsan_write_range(address, bytes);
#endif
}

}  // namespace qm
