#pragma once

#include <array>
#include <mutex>

#include "model/traces/Trace.h"

struct Marker {
  bool on = false;
  bool delta = false;    // reads relative to the reference point
  bool update = true;    // follows each new trace
  bool valid = true;     // `bin` lies inside the trace
  bool refValid = true;  // `refBin` lies inside the trace
  double frequency = 0;  // Hz, as its point measures it (seconds from the trace start in zero span)
  double amplitude = 0;  // in the trace's unit
  int bin = 0;
  int refBin = 0;
  double refFrequency = 0;
  double refAmplitude = 0;
  double deltaFrequency = 0;
  double deltaAmplitude = 0;

  // Places an `on` marker on a bin; its frequency counts from BinOrigin in `analysisMode`.
  void SetBin(const Trace& trace, int bin, int analysisMode);
  // Re-evaluates an `on`, updating marker against a new trace.
  void Update(const Trace& trace, int analysisMode);

 private:
  void UpdateDelta(const Trace& trace, double x0);
};

// The six markers and the active one. The GUI thread (marker commands and keys) and whichever thread
// changes the trace they measure (TraceSet, which moves them with it) both write them: every access holds
// `lock`. A change that shows (a marker placed, stepped, switched off, its delta or update flipped) is
// made through TraceSet::EditMarkers, so that it lands on the trace and reaches the next frame.
class MarkerSet {
 public:
  static constexpr int kCount = 6;

  std::array<Marker, kCount> markers{};
  int active = 0;
  mutable std::mutex lock;

  // Update of all six markers, under the lock.
  void UpdateAll(const Trace& trace, int analysisMode);
  // A consistent copy of the markers, for drawing and read-outs.
  std::array<Marker, kCount> Snapshot() const;
  // Runs `edit(markers, active)` under the lock: to read them or to choose the active marker.
  template <class F>
  void Edit(F&& edit) {
    std::lock_guard<std::mutex> guard(lock);
    edit(markers, active);
  }
};
