/*
 * Copy, Move and Zero forward to memcpy, memmove and memset for any T. They skip n <= 0, so a
 * negative count never reaches the size_t cast. For IEEE floats, all-zero bytes are 0.0.
 */
#pragma once
// Template definitions of VectorOps.h; include VectorOps.h instead.

#include <cstring>

namespace qm {

template <typename T>
void Copy(const T* src, T* dst, Count n) {
  if (n > 0) std::memcpy(static_cast<void*>(dst), src, static_cast<std::size_t>(n) * sizeof(T));
}

template <typename T>
void Move(const T* src, T* dst, Count n) {
  if (n > 0) std::memmove(static_cast<void*>(dst), src, static_cast<std::size_t>(n) * sizeof(T));
}

template <typename T>
void Zero(T* dst, Count n) {
  if (n > 0) std::memset(static_cast<void*>(dst), 0, static_cast<std::size_t>(n) * sizeof(T));
}

}  // namespace qm
