#pragma once

#include "model/settings/BandwidthTables.h"
#include "qm_api.h"

constexpr bool IsNative(int rbwType) {
  return rbwType == qmNativeRbw;
}
constexpr bool IsEMC(int rbwType) {
  return rbwType == kEmcRbw;
}

// The last row of the table `rbwType` names (any type but native and EMC names the non-native table).
int LastRow(int rbwType);

// A row of the table `rbwType` names. Rows come from preset and session files too, so the one asked for
// is held to the table first.
struct BandwidthRow {
  int row;  // the row asked for, held to the table
  double rbw;
  double vbw;  // an EMC row's own VBW; the RBW in the other tables
  int fftLength;
};
BandwidthRow BandwidthRowOf(int rbwType, int row);

// The FFT length the library analyses `rbw` with, found as the library finds it; 0 when it has none.
int LibraryFftLength(int rbwType, double rbw);

// The points of `span` the library's trace keeps in analysis mode `mode` with an FFT of `n` points.
double PointsOfSpan(int mode, double span, int n);
