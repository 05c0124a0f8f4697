#pragma once
// What the render thread keeps of the sweeps it drains from the history ring: the fallback persistence
// history (the last 128 vertex sets) and the spectrogram lines (the last 90). Both are newest first and
// guarded by the view's historyLock, which their callers hold. When full, the oldest entry's storage is
// taken for the newest, so a steady stream of sweeps allocates nothing once the stores have filled.

#include <cstddef>
#include <deque>
#include <vector>

#include "model/view/TraceVertices.h"

class PersistenceHistory {
 public:
  static constexpr size_t kMaxEntries = 128;

  // PushPersistenceTrace: a copy of the vertex set at the front; the oldest goes beyond 128.
  void Push(const VertexArray& vertices);
  void Clear() { entries_.clear(); }
  const std::deque<VertexArray>& Entries() const { return entries_; }

 private:
  std::deque<VertexArray> entries_;
};

// One spectrogram line: per point the vertices (x, 0, t) and (x, 0, 0), and the texture coordinates
// (x, t) and (x, 0), t being the point's level 0..1.
struct SpectrogramLine {
  std::vector<float> vertices;
  std::vector<float> texCoords;
  size_t Points() const { return texCoords.size() / 4; }
};

// The line of one ring vertex set (n floats, 4 per point) on a graticule `graphWidth` pixels wide.
// With more points than half the width in pixels (dense) a point's level is the largest of its two
// levels and the level of the vertex before it; otherwise the level of its first vertex. Levels are
// clamped to 0..1. A set of fewer than 4 floats gives an empty line.
void BuildSpectrogramLine(const VertexArray& p, int graphWidth, SpectrogramLine& out);

class SpectrogramLines {
 public:
  static constexpr size_t kMaxLines = 90;

  // AddSpectrogramLine: nothing for a set without a whole point; otherwise the oldest line goes beyond 90 and
  // the new one is put at the front.
  void Add(const VertexArray& vertices, int graphWidth);
  void Clear() { lines_.clear(); }
  const std::deque<SpectrogramLine>& Lines() const { return lines_; }

 private:
  std::deque<SpectrogramLine> lines_;
};
