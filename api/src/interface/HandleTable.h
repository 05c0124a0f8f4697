#pragma once

#include <array>
#include <memory>
#include <mutex>

namespace qm {

// Process-wide table of the eight handles. Entries are shared: every exported call works on its own
// copy of the entry, so a qmCloseDevice on another thread never frees an object under a running call;
// the last copy to go frees it. The mutex guards only the slots, never a call's work.
template <typename T>
class HandleTable {
 public:
  static constexpr int kSize = 8;

  // The entry of a handle, or empty for a handle outside 0..7 (negative ones included) or a free slot.
  std::shared_ptr<T> Get(int handle) const {
    const unsigned index = static_cast<unsigned>(handle);
    if (index >= kSize) return nullptr;
    std::lock_guard lock(mutex_);
    return entries_[index];
  }

  // The lowest free index, or -1 when all are taken.
  int FirstFree() const {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < kSize; ++i) {
      if (!entries_[i]) return i;
    }
    return -1;
  }

  void Put(int index, std::shared_ptr<T> entry) {
    std::lock_guard lock(mutex_);
    entries_[index] = std::move(entry);
  }

  // Empties the slot and hands its entry to the caller (empty when it was free).
  std::shared_ptr<T> Take(int handle) {
    const unsigned index = static_cast<unsigned>(handle);
    if (index >= kSize) return nullptr;
    std::lock_guard lock(mutex_);
    return std::move(entries_[index]);
  }

  // Copies of every open entry, in handle order.
  std::array<std::shared_ptr<T>, kSize> All() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  mutable std::mutex mutex_;
  std::array<std::shared_ptr<T>, kSize> entries_;
};

}  // namespace qm
