/*
 * Fills the two newest-first rings: Push copies a vertex set into the slot SlotRing hands out, and
 * Add builds a spectrogram line in place in its slot, so each slot's vectors are cleared and
 * refilled rather than replaced.
 */
#include "model/view/HistoryStores.h"

#include <algorithm>

size_t PersistenceHistory::Push(const VertexArray& vertices) {
  const size_t slot = entries_.Push();
  entries_.Slot(slot).assign(vertices.begin(), vertices.end());
  return slot;
}

void BuildSpectrogramLine(const VertexArray& p, int graphWidth, SpectrogramLine& out) {
  out.vertices.clear();
  out.texCoords.clear();
  const size_t n = p.size();
  // Ring sets hold whole points of 4 floats; a stray tail is not a point.
  if (n < 4) return;
  // Dense when points outnumber half the width: 2000 floats on 800 pixels make 500 points against
  // 400.
  const bool dense = graphWidth * 0.5 < n * 0.25;
  out.vertices.reserve(n + n / 2);
  out.texCoords.reserve(2 * n);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const float x = p[i];
    float t = p[i + 1];
    if (dense) {
      t = std::max({p[std::max<size_t>(i, 2) - 1], p[i + 1], p[std::min(i + 3, n - 3)]});
    }
    t = std::clamp(t, 0.0f, 1.0f);
    out.vertices.insert(out.vertices.end(), {x, 0, t, x, 0, 0});
    out.texCoords.insert(out.texCoords.end(), {x, t, x, 0});
  }
}

size_t SpectrogramLines::Add(const VertexArray& vertices, int graphWidth) {
  if (vertices.size() < 4) return kNoLine;
  const size_t slot = lines_.Push();
  BuildSpectrogramLine(vertices, graphWidth, lines_.Slot(slot));
  return slot;
}
