#include "model/view/ViewState.h"

#include <algorithm>
#include <utility>

#include "model/base/AnalysisMode.h"

void ViewState::OnDraw() {
  {
    std::lock_guard lock(frameMutex_);
    frame_ = Frame::Requested;
  }
  frameSignal_.notify_all();
}

bool ViewState::ClaimFrame() {
  Frame expected = Frame::Drawn;
  return frame_.compare_exchange_strong(expected, Frame::Claimed);
}

void ViewState::ReleaseFrame() {
  // Whatever happened meanwhile (a paint may have asked for a frame already), the exchanged traces
  // need one more frame.
  OnDraw();
}

bool ViewState::WaitForFrameRequest(std::chrono::milliseconds timeout) {
  std::unique_lock lock(frameMutex_);
  frameSignal_.wait_for(lock, timeout, [this] { return frame_.load() == Frame::Requested || wake_.load(); });
  wake_ = false;
  Frame expected = Frame::Requested;
  return frame_.compare_exchange_strong(expected, Frame::Drawing);
}

void ViewState::EndFrame() {
  Frame expected = Frame::Drawing;
  // A request that came while drawing stays: it costs one more frame.
  frame_.compare_exchange_strong(expected, Frame::Drawn);
}

void ViewState::WakeRenderer() {
  {
    std::lock_guard lock(frameMutex_);
    wake_ = true;
  }
  frameSignal_.notify_all();
}

int ViewState::AnalysisModeNow() const {
  const std::atomic<int>* mode = analysisMode_.load();
  return mode ? mode->load() : AnalysisMode::Swept;
}

void ViewState::BuildTraceVertices(VertexArray& out, Trace& trace, const SweepValues& settings) {
  if (::BuildTraceVertices(out, trace, settings, GraphWidth(), trace.analysisMode)) overRange = true;
}

void ViewState::AppendHistory(Trace& trace, const SweepValues& settings) {
  BuildTraceVertices(appending_, trace, settings);
  const SweepGeometry geometry{settings.Start + trace.startOffset, trace.binSize, trace.length,
                               trace.analysisMode};
  std::lock_guard lock(historyLock);
  // The slot's old set (drained or dropped) becomes the storage of the next append.
  pendingRing[pendingNext].swap(appending_);
  pendingGeometry_[pendingNext] = geometry;
  pendingNext = (pendingNext + 1) % kRingSize;
  pendingCount = std::min(pendingCount + 1, kRingSize);
  ++historyAppended;
}

ViewState::HistoryHandover ViewState::TakeHistory(bool drain, const SweepGeometry& shown) {
  HistoryHandover handover;
  std::lock_guard lock(historyLock);
  handover.clearPersistence = std::exchange(clearPersistence_, false);
  handover.clearSpectrogram = std::exchange(clearSpectrogram_, false);
  if (handover.clearPersistence) persistenceHolds_.reset();
  if (handover.clearSpectrogram) spectrogramHolds_.reset();
  if (drain) {
    handover.count = pendingCount;
    // The ring holds an unbroken run of the latest appends, so the one before its oldest is known.
    const long beforeOldest = historyAppended.load() - pendingCount;
    auto firstAfter = [&](long cut) {
      return static_cast<int>(std::clamp<long>(cut - beforeOldest, 0, pendingCount));
    };
    handover.persistenceFrom = firstAfter(persistenceCut_);
    handover.spectrogramFrom = firstAfter(spectrogramCut_);
    const int oldest = (pendingNext - pendingCount + kRingSize) % kRingSize;
    for (int i = 0; i < pendingCount; ++i) {
      drained_[i].swap(pendingRing[(oldest + i) % kRingSize]);
      drainedGeometry_[i] = pendingGeometry_[(oldest + i) % kRingSize];
    }
    // A store takes the entries of one geometry: an entry of another empties it first, and the store
    // then starts from that entry.
    auto feed = [&](std::optional<SweepGeometry>& holds, int& from, bool& clear) {
      for (int i = from; i < pendingCount; ++i) {
        if (holds && *holds == drainedGeometry_[i]) continue;
        if (holds) {
          clear = true;
          from = i;
        }
        holds = drainedGeometry_[i];
      }
    };
    feed(persistenceHolds_, handover.persistenceFrom, handover.clearPersistence);
    feed(spectrogramHolds_, handover.spectrogramFrom, handover.clearSpectrogram);
    if (pendingCount > 0) ++historyDrains;
    pendingCount = 0;
    historyDrained = historyAppended.load();
  }
  handover.drawPersistence = !persistenceHolds_ || *persistenceHolds_ == shown;
  handover.drawSpectrogram = !spectrogramHolds_ || *spectrogramHolds_ == shown;
  return handover;
}

void ViewState::ClearPersistence() {
  {
    std::lock_guard lock(historyLock);
    clearPersistence_ = true;
    persistenceCut_ = historyAppended.load();
  }
  // A halted display shows the cleared picture at once rather than at the next sweep.
  OnDraw();
}

void ViewState::ClearSpectrogram() {
  std::lock_guard lock(historyLock);
  clearSpectrogram_ = true;
  spectrogramCut_ = historyAppended.load();
}

std::string ViewState::Title() const {
  std::lock_guard lock(titleMutex_);
  return title_;
}

void ViewState::SetTitle(const std::string& title) {
  std::lock_guard lock(titleMutex_);
  title_ = title;
}
