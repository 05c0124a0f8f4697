#pragma once

#include <array>
#include <cstdint>

namespace qm {

// One row of the first model's band table: the band/filter code and the two local oscillators
// of every frequency in [low, high).
struct BandRow {
  int32_t code;
  double low;            // Hz
  double high;           // Hz
  double firstLoOffset;  // Hz added to the step frequency for the first tuning frequency
  double secondLo;       // Hz
};

inline constexpr std::array<BandRow, 5> kBandPlan40 = {{
    {0, 100e3, 1.2e9, 2.44e9, 2.30e9},
    {0, 1.2e9, 1.99e9, 2.44e9, 2.30e9},
    {1, 1.99e9, 3.15e9, 1.26e9, 1.12e9},
    {2, 3.15e9, 4.81e9, 2.44e9, 2.30e9},
    {3, 4.81e9, 6.8e9, 1.26e9, 1.12e9},
}};

inline constexpr int kLastBandRow40 = int(kBandPlan40.size()) - 1;

// The first row whose high edge exceeds the frequency: also the band group of the corrections.
// Frequencies at or above the last edge (and NaN) get the last row, so the index is always valid.
constexpr int FindBandRow40(double frequency) {
  for (int row = 0; row < int(kBandPlan40.size()); ++row) {
    if (kBandPlan40[row].high > frequency) return row;
  }
  return kLastBandRow40;
}

}  // namespace qm
