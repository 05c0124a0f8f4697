#pragma once
// What the render thread keeps of the sweeps it drains from the history ring: the fallback persistence
// history (the last 128 vertex sets) and the spectrogram lines (the last 90). Both are newest first and
// touched by the render thread alone. Each entry keeps one slot of a fixed set for as long as it is
// kept, so a copy of it on the GPU is uploaded once, when it arrives, and stays in that slot; when full,
// the oldest entry's slot (and its storage) is taken for the newest, so a steady stream of sweeps
// allocates nothing once the stores have filled.

#include <array>
#include <cstddef>
#include <vector>

#include "model/view/TraceVertices.h"

// N slots in newest-first order. Push answers the slot a new newest entry goes to: a free one, or the
// oldest entry's when every slot is taken.
template <class T, size_t N>
class SlotRing {
 public:
  static constexpr size_t kSlots = N;

  size_t Push() {
    newest_ = (newest_ + 1) % N;
    if (size_ < N) ++size_;
    return newest_;
  }
  // Forgets every entry; their storage stays for the next ones.
  void Clear() { size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The slot of the entry `age` pushes old (0: the newest), age below size().
  size_t SlotOf(size_t age) const { return (newest_ + N - age) % N; }
  T& Slot(size_t slot) { return slots_[slot]; }
  const T& Slot(size_t slot) const { return slots_[slot]; }
  const T& front() const { return slots_[SlotOf(0)]; }
  const T& back() const { return slots_[SlotOf(size_ - 1)]; }

 private:
  std::array<T, N> slots_{};
  size_t newest_ = N - 1;
  size_t size_ = 0;
};

class PersistenceHistory {
 public:
  static constexpr size_t kMaxEntries = 128;
  using Ring = SlotRing<VertexArray, kMaxEntries>;

  // PushPersistenceTrace: a copy of the vertex set at the front (the oldest goes beyond 128); answers
  // its slot.
  size_t Push(const VertexArray& vertices);
  void Clear() { entries_.Clear(); }
  const Ring& Entries() const { return entries_; }

 private:
  Ring entries_;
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
  using Ring = SlotRing<SpectrogramLine, kMaxLines>;
  static constexpr size_t kNoLine = kMaxLines;

  // AddSpectrogramLine: nothing for a set without a whole point (answers kNoLine); otherwise the oldest
  // line goes beyond 90, the new one is put at the front and its slot answered.
  size_t Add(const VertexArray& vertices, int graphWidth);
  void Clear() { lines_.Clear(); }
  const Ring& Lines() const { return lines_; }

 private:
  Ring lines_;
};
