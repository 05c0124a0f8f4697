/*
 * Helpers for the session tests that run beside the code under test. They provide a message
 * presenter that logs captioned texts, a renderer thread that answers each frame request by
 * copying the display trace, and a polling wait. Little-endian writers and readers build and
 * inspect session bytes apart from the program's own code. Fixture combines the writers into
 * header, geometry and record blocks, which Bytes joins in that order.
 */
#pragma once
// Helpers of the session tests: a message log, a render stand-in that keeps every trace it drew, a
// fixture writer and an independent reader of ".q4p" bytes at their offsets.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model/base/UserMessage.h"
#include "model/traces/TraceSet.h"
#include "model/view/ViewState.h"

namespace sessiontest {

using namespace std::chrono_literals;

class MessageLog : public MessagePresenter {
 public:
  // Each entry is the caption, a colon and the text, so a test can match kind and text in one
  // string.
  void Show(MessageKind kind, const std::string& text) override {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::string(MessageCaption(kind)) + ": " + text);
  }
  [[noreturn]] void Fatal(const std::string&) override { std::abort(); }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    texts_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

struct ShownTrace {
  int sweepNumber = 0;
  std::vector<double> max, min;
};

// Draws every requested frame and keeps the display trace of each (every frame follows one exchange
// of the traces, as nothing else paints in these tests).
class RecordingRenderer {
 public:
  // The thread starts in the constructor body and loops until run_ clears; the 20 ms timeout makes
  // it recheck run_ even when no frame is requested. EndFrame follows each copy.
  RecordingRenderer(ViewState& view, TraceSet& traces) : view_(view), traces_(traces) {
    thread_ = std::thread([this] {
      while (run_) {
        if (!view_.WaitForFrameRequest(20ms)) continue;
        {
          // Copies only the first Bins() entries of max and min, so each kept trace's length
          // follows the trace's bin count, not its buffer size.
          traces_.Read([&](const TraceSet&) {
            const Trace& d = *traces_.display;
            std::lock_guard keep(mutex_);
            ShownTrace t;
            t.sweepNumber = d.sweepNumber;
            t.max.assign(d.max.begin(), d.max.begin() + d.Bins());
            t.min.assign(d.min.begin(), d.min.begin() + d.Bins());
            shown_.push_back(std::move(t));
          });
        }
        view_.EndFrame();
      }
    });
  }
  // run_ is cleared before WakeRenderer so that the woken loop sees it and ends before join.
  ~RecordingRenderer() {
    run_ = false;
    view_.WakeRenderer();
    thread_.join();
  }
  std::vector<ShownTrace> Shown() const {
    std::lock_guard keep(mutex_);
    return shown_;
  }
  std::vector<int> Numbers() const {
    std::vector<int> n;
    for (const auto& t : Shown()) n.push_back(t.sweepNumber);
    return n;
  }
  void Clear() {
    std::lock_guard keep(mutex_);
    shown_.clear();
  }
  size_t Count() const {
    std::lock_guard keep(mutex_);
    return shown_.size();
  }

 private:
  ViewState& view_;
  TraceSet& traces_;
  std::atomic<bool> run_{true};
  mutable std::mutex mutex_;
  std::vector<ShownTrace> shown_;
  std::thread thread_;
};

// Polls every millisecond: true as soon as done holds, false once the limit has passed, so a test
// fails instead of hanging.
template <class F>
bool WaitUntil(F&& done, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Little-endian field writers and readers, written here apart from the program's own.
inline void U16(std::string& s, uint16_t v) {
  // Low byte first: 0x0102 is pushed as 0x02, then 0x01.
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
inline void U32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void F64(std::string& s, double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((b >> (8 * i)) & 0xFF));
}
// Each char is cast to uint8_t first, so a byte above 0x7F is not sign-extended into the high
// bits. There is no bounds check: at + 4 must not exceed the size.
inline uint32_t ReadU32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  return v;
}
inline double ReadF64(const std::string& s, size_t at) {
  uint64_t b = 0;
  for (int i = 0; i < 8; ++i) b |= static_cast<uint64_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}

// A session of `records` records of n points: record k has sweep number first + k and values
// max[i] = -10 * k - i, min[i] = max[i] - 5.
struct Fixture {
  // With the defaults, the header is 4 + 8 + 100 = 112 bytes, plus 6 doubles and the 32-bit unit
  // (52 bytes) when settings is set: 164 in all.
  double version = 1.0;
  std::string title = "Fixture";
  bool settings = true;
  int32_t unit = 5;
  int32_t n = 4;
  double binSize = 1e6;
  double startOffset = 0;
  int records = 5;
  int first = 11;

  static double Max(int k, int i) { return -10.0 * k - i; }
  static double Min(int k, int i) { return Max(k, i) - 5; }

  std::string Header() const {
    std::string s;
    U32(s, 161803398);
    F64(s, version);
    std::string t = title;
    // The title field is exactly 100 bytes: shorter titles are padded with NULs, longer ones are
    // cut.
    t.resize(100, '\0');
    s += t;
    if (settings) {
      for (double v : {100e6, 200e6, 100e6, 150e6, -20.0, 10.0}) F64(s, v);
      U32(s, static_cast<uint32_t>(unit));
    }
    return s;
  }
  std::string Geometry() const {
    std::string s;
    U32(s, static_cast<uint32_t>(n));
    F64(s, binSize);
    F64(s, startOffset);
    return s;
  }
  // A record is eight 16-bit fields (16 bytes), a 4-byte sweep number and 16 * n bytes of values,
  // so 84 bytes for n = 4. Record 2 has sweep number 13, max[3] = -23 and min[3] = -28.
  std::string Record(int k) const {
    std::string s;
    for (uint16_t v : {2026, 12, 0, 13, 6, 15, 7, 123}) U16(s, v);
    U32(s, static_cast<uint32_t>(first + k));
    for (int i = 0; i < n; ++i) F64(s, Max(k, i));
    for (int i = 0; i < n; ++i) F64(s, Min(k, i));
    return s;
  }
  // With the defaults this is 164 + 20 + 5 * 84 = 604 bytes.
  std::string Bytes() const {
    std::string s = Header() + Geometry();
    for (int k = 0; k < records; ++k) s += Record(k);
    return s;
  }
};

}  // namespace sessiontest
