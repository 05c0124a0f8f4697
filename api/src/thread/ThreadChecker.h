#pragma once
// QM_THREAD_CHECKED is defined when this file is built for ThreadSanitizer (GCC and clang say so in
// different ways). A few places build differently under the checker.

#if defined(__SANITIZE_THREAD__)
#define QM_THREAD_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QM_THREAD_CHECKED 1
#endif
#endif
