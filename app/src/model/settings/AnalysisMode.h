#pragma once

// The value of the process-wide CurrentAnalysisMode (model/document/ProgramState.h).
struct AnalysisMode {
  enum : int { Idle = 0, Swept = 1, RealTime = 2, Playback = 3, ZeroSpan = 4, TimeGate = 5 };
};
