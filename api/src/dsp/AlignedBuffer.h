#pragma once
// 64-byte-aligned, zero-filled arrays for engine buffers: SIMD loads stay aligned, FFTW plans may
// run on them directly, and nothing in a hot path needs to allocate.

#include <sys/mman.h>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace qm {

template <typename T>
class AlignedBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "AlignedBuffer holds plain numbers only");

 public:
  static constexpr std::size_t kAlignment = 64;
  // Buffers from this size on are placed on 2 MiB boundaries and offered huge pages: touching a large
  // sample store 4 KiB page by page costs about ten times as long (a quarter of a second for 43 MB on
  // a virtual machine), and every initiate pays it. They are mappings of their own, not heap blocks:
  // freed, their pages go back to the system at once. From the heap, a freed block of this size
  // raises the allocator's own mapping threshold, later ones stay in its arenas, and a process that
  // builds and frees them by the hundred (the simulator's step buffers, the engines of every open)
  // keeps growing in resident memory while its heap in use stays the same.
  static constexpr std::size_t kHugeThreshold = std::size_t{4} << 20;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  AlignedBuffer() = default;
  // Throws std::bad_alloc when the memory cannot be had (or the byte count overflows).
  explicit AlignedBuffer(std::size_t count) { Allocate(count); }
  ~AlignedBuffer() { Release(); }

  AlignedBuffer(AlignedBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;

  // Replaces the contents with `count` zeroed elements (construction time only, never per block).
  void Reset(std::size_t count) {
    Release();
    Allocate(count);
  }
  void Zero() {
    if (size_ != 0) std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The bytes the buffer really holds: its size rounded up to the alignment it was placed on (a
  // quarter more than size() * sizeof(T) for some huge-page buffers).
  std::size_t AllocatedBytes() const { return BytesFor(size_); }
  static std::size_t BytesFor(std::size_t count) {
    if (count == 0) return 0;
    const std::size_t alignment = AlignmentFor(count);
    return (count * sizeof(T) + alignment - 1) / alignment * alignment;
  }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }

 private:
  static std::size_t AlignmentFor(std::size_t count) {
    return count * sizeof(T) >= kHugeThreshold ? kHugePage : kAlignment;
  }
  void Allocate(std::size_t count) {
    if (count == 0) return;
    // Room for the rounding to a huge page and for the mapping's extra huge page.
    if (count > (SIZE_MAX - 2 * kHugePage) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = BytesFor(count);
    if (AlignmentFor(count) == kHugePage) {
      data_ = static_cast<T*>(MapHugeAligned(bytes));
    } else {
      // aligned_alloc wants a size that is a multiple of the alignment.
      data_ = static_cast<T*>(std::aligned_alloc(kAlignment, bytes));
      if (data_ == nullptr) throw std::bad_alloc();
    }
    // Also the first touch of every page, here rather than in the first block that uses it (a new
    // mapping is zero already).
    std::memset(static_cast<void*>(data_), 0, bytes);
    size_ = count;
  }

  // `bytes` (a multiple of the huge page) on a huge-page boundary: a larger mapping with its ends cut
  // off, since mmap promises only the base page's alignment.
  static void* MapHugeAligned(std::size_t bytes) {
    const std::size_t mapped = bytes + kHugePage;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (base + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t head = aligned - base;
    if (head != 0) (void)::munmap(p, head);
    (void)::munmap(reinterpret_cast<void*>(aligned + bytes), mapped - head - bytes);
    // Advice only: without huge pages the buffer is still right, just slower to touch.
    (void)::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
  }

  void Release() {
    if (data_ != nullptr) {
      if (AlignmentFor(size_) == kHugePage) {
        (void)::munmap(static_cast<void*>(data_), BytesFor(size_));
      } else {
        std::free(data_);
      }
    }
    data_ = nullptr;
    size_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace qm
