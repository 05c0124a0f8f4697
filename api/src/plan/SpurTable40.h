#pragma once

#include <array>
#include <cstdint>

namespace qm {

// A spur step of the first model: it replaces the data of the regular step that contains its
// trace position, measured with both tuning frequencies 10 MHz above those of a regular step at
// its step frequency.
struct SpurRow {
  int8_t code;           // band/filter code
  double stepFrequency;  // Hz
  double tracePosition;  // Hz
  double offset;         // Hz (10 MHz in every row; the builders use kSpurOffset)
  double firstTuning;    // Hz
  double secondTuning;   // Hz
};

inline constexpr double kSpurOffset = 10e6;

inline constexpr std::array<SpurRow, 6> kSpurTable40 = {{
    {0, 45e6, 40e6, 10e6, 2.495e9, 2.31e9},
    {1, 2.24e9, 2.24e9, 10e6, 3.51e9, 1.13e9},
    {1, 3.08e9, 3.08e9, 10e6, 4.35e9, 1.13e9},
    {2, 4.6e9, 4.6e9, 10e6, 7.05e9, 2.31e9},
    {3, 5.32e9, 5.32e9, 10e6, 6.59e9, 1.13e9},
    {3, 5.6e9, 5.6e9, 10e6, 6.87e9, 1.13e9},
}};

}  // namespace qm
