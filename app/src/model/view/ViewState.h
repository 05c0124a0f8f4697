#pragma once
// What the acquisition thread shares with the spectrum view: the frame handshake, the history ring that
// feeds persistence and spectrograms, and the display switches the loops read. Plain C++, so the loops
// run and are tested without a window; the view (QMView) derives from it.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "model/settings/SweepSettings.h"
#include "model/traces/Trace.h"
#include "model/view/ColorHandoff.h"
#include "model/view/SpectrogramCamera.h"
#include "model/view/TraceVertices.h"
#include "model/view/ViewLayout.h"

class ViewState {
 public:
  static constexpr int kRingSize = 128;

  // The frame cycle. Drawn: the last requested frame is on the screen. Requested: a frame is wanted.
  // Drawing: the render thread draws one. Claimed: the acquisition thread exchanges the work and
  // display traces and asks for the frame when done.
  enum class Frame : int { Drawn = 0, Requested = 1, Drawing = 2, Claimed = 3 };

  ViewState() = default;
  virtual ~ViewState() = default;
  ViewState(const ViewState&) = delete;
  ViewState& operator=(const ViewState&) = delete;

  std::atomic<bool> persistenceOn{false};
  std::atomic<int> spectrogramMode{SpectrogramMode::Off};
  std::atomic<bool> titleShown{false};
  // Set by any vertex build over range since the render thread last cleared it.
  std::atomic<bool> overRange{false};
  std::atomic<double> downconverterOffset{0};  // Hz, added to every displayed frequency
  std::atomic<float> lineWidth{1.0f};          // pixels, of the trace drawing
  // Percent of the shader persistence picture that fades at each drained sweep, 0 to 10.
  std::atomic<float> decayRate{4.0f};
  // The spectrogram takes the colour-blind map ("cbSpectrum.bmp").
  std::atomic<bool> colorBlind{false};
  // Persistence is accumulated in the shader store (set by the render thread when its store, shaders
  // and framebuffer are all there); otherwise the fallback redraws the last 128 sweeps.
  std::atomic<bool> shaderPersistence{false};
  // The colours frames are drawn with. Whoever changes the document's colour scheme publishes it here;
  // the render thread never reads the document's scheme itself.
  ColorHandoff colorHandoff;
  // The 3D spectrogram's camera (the mouse turns it, the render thread reads it), and the drag that
  // turns it (GUI thread only).
  SpectrogramCamera camera;
  CameraDrag cameraDrag;

  // The document's analysis mode once the document shows it (FollowAnalysisMode, before any thread
  // draws), Swept before: what the user's clicks act in. Frames take theirs from the sweep they draw.
  int AnalysisModeNow() const;
  void FollowAnalysisMode(const std::atomic<int>& analysisMode) { analysisMode_ = &analysisMode; }

  // Paint: asks the render thread for a frame (any thread). Paints while a frame is drawn cost one
  // more frame; several before the render thread wakes cost one. Virtual so that a test sees what
  // each frame asked for would find.
  virtual void OnDraw();
  void Invalidate() { OnDraw(); }
  bool FrameDrawn() const { return frame_.load() == Frame::Drawn; }
  Frame FrameStateNow() const { return frame_.load(); }

  // Acquisition thread: takes the frame only if the last one is on the screen, so the traces can be
  // exchanged; then ReleaseFrame asks for the new frame.
  bool ClaimFrame();
  void ReleaseFrame();

  // Render thread: waits (bounded) for a request or a wake-up; true when a frame is to be drawn, which
  // it then marks Drawing. EndFrame marks it Drawn unless a new request came meanwhile.
  bool WaitForFrameRequest(std::chrono::milliseconds timeout);
  void EndFrame();
  // Wakes a waiting render thread (shut-down).
  void WakeRenderer();

  // The graticule's width in pixels, as the render thread last laid it out.
  int GraphWidth() const { return graphWidth_.load(); }
  void SetGraphWidth(int width) { graphWidth_ = width; }

  // Builds a vertex set at the current graticule width, scaled in the mode the trace was measured in;
  // may set overRange.
  void BuildTraceVertices(VertexArray& out, Trace& trace, const SweepValues& settings);

  // The history ring, 128 slots that the acquisition thread fills and the render thread drains.
  // Neither does its work under historyLock, so neither ever waits for the other's: an append builds
  // the sweep's vertex set in a set of its own and only exchanges it with its slot under the lock, and
  // a drain exchanges the filled slots with sets of its own and hands them on after letting go. The
  // lock also carries the clear requests, so that a clear and the sweeps around it reach the render
  // thread in the order they were made: a sweep appended before a clear never reaches the store it
  // cleared, however long it waits in the ring (a drain only comes with a shown sweep while a display
  // is on, so entries can outlive a reconfiguration there).
  //
  // As the acquisition never waits for a frame, a slow renderer can miss more than 128 sweeps between
  // two drains: the ring then keeps the newest 128, so what the render thread gets is always an
  // unbroken run of the latest sweeps.
  //
  // Each entry carries the geometry of its sweep (start, bin size, length), and each store holds sweeps
  // of one geometry only: whatever changed it (a span, a mode change, a reconnect, a preset), the first
  // entry of a new geometry empties the store before it goes in, and a store whose geometry is not
  // that of the sweep the frame shows is not drawn. So no path that changes the sweeps can leave a
  // picture of the old ones on the new axis, whether or not it clears the stores itself.
  std::mutex historyLock;
  std::array<VertexArray, kRingSize> pendingRing;
  int pendingCount = 0;  // entries filled since the last drain, at most kRingSize
  int pendingNext = 0;   // the next slot to fill
  // Sweeps appended so far, and how many of them the render thread had taken at its last drain (those
  // the full ring dropped included): the frame of that drain and every later one show them.
  std::atomic<long> historyAppended{0};
  std::atomic<long> historyDrained{0};
  // Drains that took at least one sweep: the shader persistence picture fades once at each.
  std::atomic<long> historyDrains{0};

  // Acquisition thread (one appending thread at a time): the sweep's vertex set into the next ring
  // slot, over the oldest undrained one when all 128 are filled.
  void AppendHistory(Trace& trace, const SweepValues& settings);

  // What one hand-over gives the render thread.
  struct HistoryHandover {
    int count = 0;  // drained entries, DrainedEntries()[0..count-1] oldest first
    bool clearPersistence = false;
    bool clearSpectrogram = false;
    // The first drained entry appended after the last persistence or spectrogram clear: the entries
    // before it were taken before that clear and belong to neither store.
    int persistenceFrom = 0;
    int spectrogramFrom = 0;
    // Whether each store, with this hand-over applied, holds sweeps of the geometry shown (or none).
    bool drawPersistence = true;
    bool drawSpectrogram = true;
  };
  // Render thread: the clears asked for since the last hand-over and, with `drain`, the entries
  // appended since the last drain, all in one short hold of historyLock; `shown` is the geometry of the
  // sweep the frame shows (of length 0 when it shows none). The drained entries stay the render
  // thread's until its next hand-over.
  HistoryHandover TakeHistory(bool drain, const SweepGeometry& shown);
  const VertexArray* DrainedEntries() const { return drained_.data(); }
  // Render thread: hands the entries appended since the last drain in order to `take` (outside the lock).
  template <class F>
  void DrainHistoryRing(F&& take) {
    const HistoryHandover handover = TakeHistory(true, SweepGeometry{});
    for (int i = 0; i < handover.count; ++i) take(drained_[i]);
  }

  // Asks the render thread to empty the persistence picture, and for a frame that shows it empty
  // (GUI and acquisition threads).
  virtual void ClearPersistence();
  // Asks the render thread to delete the spectrogram lines (GUI thread).
  virtual void ClearSpectrogram();

  std::string Title() const;
  void SetTitle(const std::string& title);

 private:
  std::atomic<const std::atomic<int>*> analysisMode_{nullptr};
  std::atomic<Frame> frame_{Frame::Drawn};
  std::mutex frameMutex_;
  std::condition_variable frameSignal_;
  std::atomic<bool> wake_{false};
  std::atomic<int> graphWidth_{0};
  // The appending thread's set: built outside the lock, then exchanged with its ring slot.
  VertexArray appending_;
  // The geometry of the sweep in each ring slot (under historyLock).
  std::array<SweepGeometry, kRingSize> pendingGeometry_{};
  // The render thread's sets: the ring slots it took at its last drain, and their geometries.
  std::array<VertexArray, kRingSize> drained_;
  std::array<SweepGeometry, kRingSize> drainedGeometry_{};
  // Under historyLock: the geometry of the sweeps each store was last given since it was emptied.
  std::optional<SweepGeometry> persistenceHolds_;
  std::optional<SweepGeometry> spectrogramHolds_;
  bool clearPersistence_ = false;  // under historyLock
  bool clearSpectrogram_ = false;  // under historyLock
  // historyAppended at the last clear of each store (under historyLock): the entries up to there are
  // not drawn into it.
  long persistenceCut_ = 0;
  long spectrogramCut_ = 0;
  mutable std::mutex titleMutex_;
  std::string title_;
};
