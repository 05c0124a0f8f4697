#pragma once
// The settings overlay as a list of labels: the displayed sweep's settings around the graticule, the
// banners, the device status and the title. Made once per frame from a copy of what it shows, so the
// render thread only draws the list and the content is checked without a display.

#include <cstdint>
#include <string>
#include <vector>

#include "model/base/SystemTime.h"
#include "model/settings/SweepSettings.h"
#include "model/traces/ChannelPower.h"
#include "model/view/OverlayLabel.h"
#include "model/view/ViewLayout.h"

// The display trace as one frame sees it, copied under the trace-set lock.
struct DisplaySweep {
  SweepValues settings;
  uint32_t length = 0;
  SystemTime timestamp{};
};

// The device's health read-outs as one frame sees them.
struct DeviceStatus {
  bool isOpen = false;
  float temperature = 0;
  bool ifOverload = false;
  bool recalNeeded = false;
  bool voltageOk = true;
  float usbVoltage = 0;
  float usbCurrent = 0;
};

struct OverlayInputs {
  DisplaySweep sweep;
  int analysisMode = 0;  // the sweep's: the labels describe it in the mode it was measured in
  bool idle = false;     // the acquisition stands still (the Idle banner, whatever the sweep's mode)
  bool recording = false;
  bool averaging = false;
  int averagesDone = 0;
  DeviceStatus device;
  bool titleShown = false;
  std::string title;
  double downconverterOffset = 0;  // Hz, added to every displayed frequency
  long long frameIntervalMs = 0;   // since the previous overlay
  ViewLayout layout;
  int clientWidth = 0;
  int clientHeight = 0;
  ColorRef textColor = 0;
};

// Fixed colours of the banners and the device status.
inline constexpr ColorRef kOverlayRed = MakeColorRef(255, 0, 0);
inline constexpr ColorRef kOverlayGreen = MakeColorRef(0, 255, 0);
inline constexpr ColorRef kTemperatureColor = MakeColorRef(222, 184, 135);

inline constexpr const char* kNoDeviceText = "No Device Connected : Use the File Menu to Connect a Device";

// Replaces `out` with the overlay's labels in drawing order. A playback shows no RBW and no VBW (its
// file holds none), and while its display holds no record (length 0) no sweep time and no time stamp.
void BuildSettingsOverlay(const OverlayInputs& in, std::vector<OverlayLabel>& out);

// The channel-power read-out over the traces: a shaded band across the graticule per measured channel
// (x from x0 to x1 in unit coordinates) and the powers above them. The main channel's band and power
// come first; with adjacent channels their two bands, then their powers and their differences to the
// main channel. Drawn in that order: a band after the main power shades the part of it that it covers.
struct ChannelBand {
  float x0 = 0;
  float x1 = 0;
};
struct ChannelPowerOverlay {
  std::vector<ChannelBand> bands;
  std::vector<OverlayLabel> labels;
};
// Replaces `out` with the read-out of `record` on a display of `settings`; empty without a span or a
// graticule to put it on. Powers are in dBm and differences in dBc for logarithmic units, both in mV
// otherwise.
void BuildChannelPowerOverlay(const ChannelPowerRecord& record, const SweepValues& settings,
                              const ViewLayout& layout, int clientHeight, ColorRef textColor,
                              ChannelPowerOverlay& out);
