/*
 * Lays out the overlay's text as OverlayLabel records in client pixels with y upward.
 * BuildSettingsOverlay places the sweep settings in rows below and above the graticule, the grid
 * values to its left, the banners inside its top left and the device status near the window's top
 * right. BuildChannelPowerOverlay turns a channel-power record into bands, given as fractions of
 * the span, and centred power labels. Both clear `out` first and then only append, so the vector
 * order is the drawing order.
 */
#include "model/view/SettingsOverlay.h"

#include <algorithm>

#include "model/base/AnalysisMode.h"
#include "model/settings/BandwidthTables.h"
#include "model/units/AmplitudeUnit.h"
#include "model/units/NumberFormat.h"
#include "model/view/ViewHandlers.h"

void BuildSettingsOverlay(const OverlayInputs& in, std::vector<OverlayLabel>& out) {
  out.clear();
  const SweepValues& s = in.sweep.settings;
  const ViewLayout& layout = in.layout;
  // Graticule edges: L and R are the left and right edges, C the middle, B the bottom and T the
  // top, since y grows upward from the bottom margin.
  const int L = layout.leftMargin;
  const int R = L + layout.graphWidth;
  const int C = L + layout.graphWidth / 2;
  const int B = layout.bottomMargin;
  const int T = B + layout.graphHeight;
  const int W = in.clientWidth;
  const int H = in.clientHeight;
  const double offset = in.downconverterOffset;
  const bool zeroSpan = in.analysisMode == AnalysisMode::ZeroSpan;
  const bool zeroSpanFrequencyAxis = zeroSpan && s.ZeroSpanDemod == qmZeroSpanFrequency;

  // A colour an element sets stays for the ones after it until another sets its own.
  ColorRef color = in.textColor;
  // Takes `color` by reference, so each label gets the colour set last before the call, not the
  // one current when the lambda was made.
  auto add = [&](std::string text, int x, int y, int align, int label = DisplayLabel::Plain) {
    out.push_back({std::move(text), x, y, align, label, color, LabelFont::Normal});
  };

  if (in.titleShown) {
    // A title from a played session file never passed the entry: the same rule holds it here.
    out.push_back({TitleEntry(in.title), W / 2, H - 20, LabelAlign::Centre, DisplayLabel::Plain, color,
                   LabelFont::Title});
  }

  if (!zeroSpan) {
    add("Start " + FormatFrequencyPrecise(s.Start + offset), L, B - 19, LabelAlign::Left,
        DisplayLabel::Start);
    add("Step " + FormatFrequencyPrecise(s.Step), L, B - 38, LabelAlign::Left, DisplayLabel::Step);
    add("Stop " + FormatFrequencyPrecise(s.Stop + offset), R, B - 19, LabelAlign::Right, DisplayLabel::Stop);
    add("Span " + FormatFrequencyPrecise(s.Span), C, B - 38, LabelAlign::Centre, DisplayLabel::Span);
  } else {
    // Zero span has ten divisions across SweepTime, so 10 ms gives 1.000 ms/div.
    add("Span " + FormatFixed(1, s.SweepTime) + " ms", C, B - 38, LabelAlign::Centre);
    add("Zero Span", L, B - 19, LabelAlign::Left);
    add(FormatFixed(3, s.SweepTime / 10) + " ms/div", R, B - 19, LabelAlign::Right);
    std::string trigger = "Trig: ";
    // Only a video trigger has a level; any other trigger leaves the bare "Trig: " text.
    if (s.TriggerType == qmVideoTrigger) {
      trigger += s.ZeroSpanDemod == qmZeroSpanFrequency
                     ? FormatFrequencyPrecise(s.ZeroSpanTrigger)
                     : FormatWithUnit(AmplitudeUnit::dBm, s.ZeroSpanTrigger);
    }
    add(std::move(trigger), L, B - 38, LabelAlign::Left);
  }

  // Reference, division and the values of the grid lines.
  double reference = 0;
  double division = 0;
  if (zeroSpanFrequencyAxis) {
    reference = s.ZeroSpanFreqOffset;
    // The frequency axis runs from -offset to +offset, so each of its ten divisions is
    // 2*offset/10: an offset of 100 kHz gives 20 kHz per division.
    division = reference / 5;
    add("RefLevel " + FormatKHzMHz(7, reference, true), L, T + 4, LabelAlign::Left, DisplayLabel::RefLevel);
    add("Div " + FormatKHzMHz(7, division, true), L, T + 22, LabelAlign::Left, DisplayLabel::DbPerDiv);
  } else {
    reference = s.RefLevel;
    // Linear units run from 0 up to the reference, so a division is a tenth of it.
    division = IsLogUnit(s.AmpUnits) ? s.dBPerDiv : s.RefLevel / 10;
    add("RefLevel " + FormatWithUnit(s.AmpUnits, s.RefLevel), L, T + 4, LabelAlign::Left,
        DisplayLabel::RefLevel);
    add("Div " + FormatFixed(2, division), L, T + 22, LabelAlign::Left, DisplayLabel::DbPerDiv);
  }
  const float rowHeight = static_cast<float>(layout.graphHeight) / 10.0f;
  // Labels every second grid line, counting k divisions down from the top. RefLevel -10 with 10
  // per division on a 500-pixel graticule puts -30 at row 8 (y = B + 393), down to -110 at row 0,
  // 7 pixels below the bottom line.
  for (int k = 2; k <= 10; k += 2) {
    const int row = 10 - k;
    const double value = reference - k * division;
    // Right-aligned 5 pixels left of the graticule, so the numbers end just before it.
    add(zeroSpanFrequencyAxis ? FormatKHzMHz(2, value, false) : FormatFixed(2, value), L - 5,
        B + static_cast<int>(static_cast<float>(row) * rowHeight - 7), LabelAlign::Right);
  }

  // A playback that has shown nothing of its file has no sweep to time: the interval would only count
  // the time since the last redraw.
  const bool playback = in.analysisMode == AnalysisMode::Playback;
  const bool nothingPlayed = playback && in.sweep.length == 0;
  if (!nothingPlayed) {
    add("Sweep " + std::to_string(in.frameIntervalMs) + " ms, " + std::to_string(in.sweep.length) + " points",
        R, B - 38, LabelAlign::Right);
  }
  add("Center " + FormatFrequencyPrecise(s.Center + offset), C, B - 19, LabelAlign::Centre,
      DisplayLabel::Center);
  add("Atten " + (s.Attenuation < 0 ? std::string("AUTO") : FormatWithUnit(AmplitudeUnit::dB, s.Attenuation)),
      C, T + 4, LabelAlign::Centre);

  // A session file keeps no bandwidths: a played trace carries whatever the playback settings last held,
  // which says nothing about how the recording was measured.
  if (!playback) {
    double rbw = s.RBW;
    double vbw = s.VBW;
    std::string suffix;
    if (s.RBWType == kEmcRbw) {
      // The row comes from preset files: read it clamped to the table, as the settings do.
      const EMCRow& row = EMCRBWTable[static_cast<size_t>(std::clamp(s.EMCIndex, 0, kLastEMCRow))];
      rbw = row.rbw;
      vbw = row.vbw;
      suffix = " (6dB)";
    }
    add("RBW " + FormatFrequency(rbw) + suffix, C, T + 22, LabelAlign::Centre, DisplayLabel::RBW);
    add("VBW " + FormatFrequency(vbw), R, T + 22, LabelAlign::Right, DisplayLabel::VBW);
  }
  add(s.PortOneMask == qmPortOneIntRef ? "Int Ref" : "Ext Ref", R, T + 4, LabelAlign::Right);

  // The average count sits outside the graticule's right edge, under its "Avg" heading.
  if (in.averaging) {
    add("Avg", R + 5, B + 20, LabelAlign::Left);
    add(std::to_string(in.averagesDone), R + 5, B + 2, LabelAlign::Left);
  }

  // The banners share one place.
  if (in.recording) {
    color = kOverlayRed;
    add("Recording", L + 10, T - 20, LabelAlign::Left);
  }
  // Several banners can hold at once and all go to L+10, T-20; being appended later, Idle is drawn
  // over Playback, and Playback over Recording.
  if (playback) {
    color = kOverlayGreen;
    add("Playback", L + 10, T - 20, LabelAlign::Left);
    // The time stamp is the shown record's, in the text colour; before a record is shown the display
    // still holds the stamp of whatever was shown before the playback.
    color = in.textColor;
    if (!nothingPlayed) add(FormatTimestamp(in.sweep.timestamp), R - 10, T - 20, LabelAlign::Right);
  }
  // The Idle banner shows for an acquisition standing still in any mode, as well as in the Idle
  // mode, and names the missing device when none is open.
  if (in.idle || in.analysisMode == AnalysisMode::Idle) {
    color = kOverlayRed;
    add(in.device.isOpen ? "SYSTEM IDLE" : kNoDeviceText, L + 10, T - 20, LabelAlign::Left);
  }

  // Device status at the top right.
  color = kTemperatureColor;
  add(FormatFixed(1, in.device.temperature) + " C", W - 65, H - 60, LabelAlign::Left);
  color = kOverlayRed;
  if (in.device.ifOverload) add("IF Overload", W / 2, T - 20, LabelAlign::Centre);
  if (in.device.recalNeeded) add("Temp", W - 65, H - 105, LabelAlign::Left);
  if (!in.device.voltageOk) {
    add("Low V", W - 65, H - 105, LabelAlign::Left);
    add(FormatFixed(2, in.device.usbVoltage) + " V", W - 65, H - 120, LabelAlign::Left);
    add("Amp", W - 65, H - 135, LabelAlign::Left);
    add(FormatFixed(2, in.device.usbCurrent) + " A", W - 65, H - 150, LabelAlign::Left);
  }
  // Uncal appears above the status texts whenever an overload, a recalibration or a bad voltage is
  // reported.
  if (in.device.ifOverload || in.device.recalNeeded || !in.device.voltageOk) {
    add("Uncal", W - 65, H - 75, LabelAlign::Left);
  }
}

void BuildChannelPowerOverlay(const ChannelPowerRecord& cp, const SweepValues& s, const ViewLayout& layout,
                              int clientHeight, ColorRef textColor, ChannelPowerOverlay& out) {
  out.bands.clear();
  out.labels.clear();
  // `!(Span > 0)` also rejects a span that is not a number; both checks keep the divisions below
  // from dividing by zero.
  if (!(s.Span > 0) || layout.graphWidth <= 0) return;
  const double hzPerPixel = s.Span / layout.graphWidth;
  auto textX = [&](double start, double end) {
    // The label sits at the band's middle: Start 100 MHz with a 10 MHz span over 500 pixels gives
    // 20 kHz a pixel, so a 102..104 MHz band centres at leftMargin + 150.
    return layout.leftMargin + static_cast<int>((((start + end) * 0.5) - s.Start) / hzPerPixel);
  };
  auto band = [&](double start, double end) {
    // Unit coordinates across the graticule: that same band gives x0 0.2 and x1 0.4.
    out.bands.push_back(
        {static_cast<float>((start - s.Start) / s.Span), static_cast<float>((end - s.Start) / s.Span)});
  };
  // Powers sit 20 pixels below the top margin, and relative levels 20 pixels below them.
  const int top = clientHeight - layout.topMargin;
  const bool logUnits = IsLogUnit(s.AmpUnits);
  const int powerUnit = logUnits ? AmplitudeUnit::dBm : AmplitudeUnit::mV;
  const int relativeUnit = logUnits ? AmplitudeUnit::dBc : AmplitudeUnit::mV;
  auto add = [&](int unit, double value, int x, int y) {
    out.labels.push_back({FormatWithUnit(unit, value), x, y, LabelAlign::Centre, DisplayLabel::Plain,
                          textColor, LabelFont::Normal});
  };

  band(cp.mainStart, cp.mainEnd);
  add(powerUnit, cp.mainPower, textX(cp.mainStart, cp.mainEnd), top - 20);
  // Without valid adjacent channels, only the main band and its power are shown.
  if (!cp.adjacentValid) return;
  band(cp.lowerStart, cp.lowerEnd);
  band(cp.upperStart, cp.upperEnd);
  const int lowerX = textX(cp.lowerStart, cp.lowerEnd);
  const int upperX = textX(cp.upperStart, cp.upperEnd);
  add(powerUnit, cp.lowerPower, lowerX, top - 20);
  add(powerUnit, cp.upperPower, upperX, top - 20);
  add(relativeUnit, cp.lowerRelative, lowerX, top - 40);
  add(relativeUnit, cp.upperRelative, upperX, top - 40);
}
