#pragma once
// A fake device that sweeps: paced traces with one tone, and a fetch that can be made to wait for the
// device until the acquisition is aborted.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "FakeDeviceApi.h"

// Each fetch takes about a millisecond (or waits until aborted while `blockFetch` is set) and fills
// -90 dBm with one tone of -30 dBm in bin `toneBin`.
class SweepingDevice : public FakeDeviceApi {
 public:
  std::atomic<bool> blockFetch{false};
  // Set when a blocked fetch ended by its own time-out, not by an abort: whoever waited for it was
  // not woken. Shared, so that it can be read once the program that owns the device is gone.
  std::shared_ptr<std::atomic<bool>> blockedFetchTimedOut = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> toneBin{500};
  std::atomic<int> fetches{0};
  std::atomic<bool> fetchWaiting{false};

  qmStatus Initiate(int device, int mode, int flag) override {
    {
      std::lock_guard lock(mutex_);
      aborted_ = false;
    }
    return FakeDeviceApi::Initiate(device, mode, flag);
  }
  qmStatus Abort(int device) override {
    {
      std::lock_guard lock(mutex_);
      aborted_ = true;
    }
    signal_.notify_all();
    return FakeDeviceApi::Abort(device);
  }
  qmStatus FetchTrace(int device, int arraySize, double* min, double* max) override {
    FakeDeviceApi::FetchTrace(device, arraySize, min, max);
    std::unique_lock lock(mutex_);
    if (blockFetch) {
      fetchWaiting = true;
      if (!signal_.wait_for(lock, std::chrono::seconds(30), [this] { return aborted_; }))
        *blockedFetchTimedOut = true;
      fetchWaiting = false;
      return qmDeviceNotConfiguredErr;
    }
    if (signal_.wait_for(lock, std::chrono::milliseconds(1), [this] { return aborted_; }))
      return qmDeviceNotConfiguredErr;
    const int n = std::min(arraySize, traceLength);
    for (int i = 0; i < n; ++i) {
      min[i] = -95;
      max[i] = i == toneBin ? -30 : -90;
    }
    ++fetches;
    return qmNoError;
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool aborted_ = false;
};
