#pragma once
// The traces of a frame: the display trace with its companions (hold, B, C, average), the limit line
// and its verdict, the channel-power bands and the over-range warning. It draws the vertex sets and
// read-outs the model made and computes no measurement. It reads only the frame's copy of the traces
// (TraceCopies, taken once at the start of the frame), never the trace set itself.

#include <GL/glew.h>

#include <array>
#include <cstdint>

#include "model/settings/SweepSettings.h"
#include "model/traces/TraceSet.h"
#include "model/view/SettingsOverlay.h"
#include "model/view/TraceVertices.h"
#include "ui/view/render/FrameContext.h"

class ViewState;

class TracesLayer {
 public:
  explicit TracesLayer(ViewState& view);

  // Render thread, context current.
  void Init();
  void Release();
  // Reads the frame's copy of the display trace: its settings snapshot into `displaySettings`, and, when
  // a sweep arrived since the last frame (or the trace or the graticule width changed), its vertex set is
  // rebuilt and `newSweep` set. The vertex set is also built when the main trace is shown again after a
  // sweep came while it was off. False when the display trace has no points.
  bool TakeDisplaySweep(const FrameContext& frame, TraceCopies& copies, SweepValues& displaySettings,
                        bool& newSweep);
  // The normal trace drawing, which persistence replaces: what the frame copied, with the switches it
  // copied.
  void Draw(const FrameContext& frame, TraceCopies& copies, const SweepValues& displaySettings);
  void DrawOverRangeWarning(const FrameContext& frame) const;

  // One vertex set in the current colour through the stream buffer `buffer`, clipped to the graticule:
  // the band between the two vertices of each pair and a line through each.
  static void DrawTraceVertices(const VertexArray& vertices, const ViewLayout& layout, GLuint buffer);

 private:
  // The vertex sets of the hold, B, C, average and limit traces the frame copied, rebuilt only when
  // their points, the graticule width or the analysis mode changed, or when anything of the trace set
  // changed since they were built (a sweep included: the display settings they are scaled by may have
  // come with it); then the channel-power overlay.
  void BuildSecondaryTraces(const FrameContext& frame, TraceCopies& copies,
                            const SweepValues& displaySettings);
  void DrawLimitLine(const FrameContext& frame);
  void DrawChannelPower(const FrameContext& frame, const ChannelPowerRecord& record,
                        const SweepValues& displaySettings);
  void DrawShadedBand(const FrameContext& frame, float x0, float y0, float x1, float y1);

  ViewState& view_;
  GLuint vertexBuffer_ = 0;
  int lastSweepNumber_ = 0;
  int lastDisplayBuffer_ = -1;
  int lastBuiltWidth_ = 0;
  VertexArray mainVertices_;
  // `mainVertices_` hold the display trace's points of the last new sweep (built while shown).
  bool mainBuilt_ = false;
  // A secondary trace's vertex set (by TraceSlot), whether it was over range, and what it was built
  // from: an over-range trace keeps the warning on every frame that draws it, as if built again.
  struct SecondarySet {
    VertexArray vertices;
    bool overRange = false;
    uint64_t points = 0;
    uint64_t settings = 0;
    int width = -1;
    int analysisMode = -1;
  };
  std::array<SecondarySet, TraceSlot::Count> secondary_;
  ChannelPowerOverlay channelPower_;
};
