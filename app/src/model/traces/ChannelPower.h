#pragma once

#include "model/traces/Trace.h"

struct ChannelPowerRecord {
  double lowerStart = 0;
  double lowerEnd = 0;
  double mainStart = 0;
  double mainEnd = 0;
  double upperStart = 0;
  double upperEnd = 0;
  double lowerPower = 0;  // dBm, or mV for linear units
  double mainPower = 0;
  double upperPower = 0;
  double lowerRelative = 0;  // lowerPower - mainPower
  double upperRelative = 0;  // upperPower - mainPower
  double width = 0;
  double halfWidth = 0;
  double spacing = 0;  // centre to centre of the adjacent channels
  bool adjacentValid = false;
};

// Sets width, half width and spacing and clears the results; true when the channels can be measured
// at all (positive width and spacing, all three channels within 6 GHz).
bool SetupChannelPower(double width, double spacing, ChannelPowerRecord& record);

// Measures the main channel (and, when both lie inside the sweep, the adjacent ones) on the trace's
// `max` array. False when the span is narrower than the channel or the trace has no bin in the main
// channel; the caller then switches the measurement off.
bool ComputeChannelPower(ChannelPowerRecord& record, const Trace& trace);

// Equivalent noise bandwidth, in bins, of the FFT window the trace was measured with.
double WindowENBW(int windowType);
