#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "qm_api.h"
#include "thread/Event.h"

namespace qm {

// Waits for `ready` for as long as the device keeps delivering: the wait ends with
// qmDeviceNotConfiguredErr once the engine is released (`running` clear), and with qmInvalidDeviceErr when
// `progress` (pairs taken on the USB thread) has not moved for `stallLimit`. A slow but live acquisition is
// never cut short.
inline qmStatus WaitWhileDelivering(AutoResetEvent& ready, const std::atomic<bool>& running,
                                    const std::atomic<std::int64_t>& progress,
                                    std::chrono::milliseconds stallLimit) {
  std::int64_t lastProgress = progress.load(std::memory_order_relaxed);
  auto lastChange = std::chrono::steady_clock::now();
  for (;;) {
    const bool set = ready.WaitFor(std::chrono::milliseconds(100));
    if (!running.load(std::memory_order_acquire)) return qmDeviceNotConfiguredErr;
    if (set) return qmNoError;
    const std::int64_t now = progress.load(std::memory_order_relaxed);
    const auto clock = std::chrono::steady_clock::now();
    if (now != lastProgress) {
      lastProgress = now;
      lastChange = clock;
    } else if (clock - lastChange >= stallLimit) {
      return qmInvalidDeviceErr;
    }
  }
}

}  // namespace qm
