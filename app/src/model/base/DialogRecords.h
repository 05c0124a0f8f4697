#pragma once
// The plain records that the settings, value-entry and colour dialogs show and give back
// (DocumentUi). They sit on the ground floor so that the seam needs nothing above it; the rules that
// fill and read them stay with their dialogs' logic (SettingsDialogs.h, ValueEntry.h, ColorPalette.h).

#include <array>

#include "model/base/ColorRef.h"

// An entry confirmed with OK: the number, and for an amplitude kind the chosen AmplitudeUnit (0 for the
// frequency kinds, whose `result` is in hertz).
struct EnteredValue {
  double result = 0;
  int unit = 0;
};

// The channel-power dialog: channel width and spacing in hertz. The dialog always starts at 0.
struct ChannelWidthRecord {
  double width = 0;
  double spacing = 0;
};

// The bandwidth dialog: a bandwidth type (qmNativeRbw, qmNonNativeRbw or the EMC rows) and the row of
// that type's table.
struct BandwidthRecord {
  int type = 0;
  int row = 0;
};

// The time-gate dialog: the three times in milliseconds and the SignalEdge (0 rising, 1 falling).
struct TimeGateRecord {
  double gateLength = 0;
  double captureLength = 0;
  double gateDelay = 0;
  int edge = 0;
};

// The zero-span dialog: a TriggerSource, the y axis (0 amplitude, 1 frequency), the trigger level in
// the axis's unit (dBm or Hz), the longest wait for a trigger in milliseconds, and the SignalEdge.
struct ZeroSpanRecord {
  int triggerType = 0;
  int yAxis = 0;
  double triggerHeight = 0;
  double maxTriggerTime = 0;
  int edge = 0;
};

// The custom-colours dialog's colours, in its entry order (ColorPalette.h): one per display colour.
inline constexpr int kPaletteEntryCount = 10;

struct ColorPaletteRecord {
  std::array<ColorRef, kPaletteEntryCount> buttonColors{};
};
