#pragma once

// What the acquisition runs: the document's analysis mode, which the settings rules, the trace analysis
// and the view follow.
struct AnalysisMode {
  enum : int { Idle = 0, Swept = 1, RealTime = 2, Playback = 3, ZeroSpan = 4, TimeGate = 5 };
};
