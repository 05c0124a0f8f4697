#pragma once

#include <atomic>

struct AnalysisMode {
  enum : int { Idle = 0, Swept = 1, RealTime = 2, Playback = 3, ZeroSpan = 4, TimeGate = 5 };
};

// The process-wide analysis mode: selects and stops the acquisition loop, and several settings rules
// depend on it. Written by the GUI and acquisition threads, polled by the others.
inline std::atomic<int> CurrentAnalysisMode{AnalysisMode::Swept};
