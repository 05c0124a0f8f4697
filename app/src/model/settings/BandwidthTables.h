#pragma once

#include <array>

// The program's EMC bandwidth rows, beside the library's qmNativeRbw and qmNonNativeRbw (they reach
// the library as non-native RBWs).
inline constexpr int kEmcRbw = 2;

struct RBWRow {
  double rbw;  // Hz, passed to the library as it stands
  int fftLength;
};

struct EMCRow {
  double rbw;
  int fftLength;
  double vbw;
};

struct AutoRBWRow {
  double span;
  int nativeRow;
  int nonNativeRow;
};

// Row i: FFT length 2^(29 - i), RBW 161.6 MHz / FFT length to ten significant digits.
inline constexpr std::array<RBWRow, 26> NativeRBWTable{{
    {0.301003456, 536870912},
    {0.602006912, 268435456},
    {1.204013824, 134217728},
    {2.408027649, 67108864},
    {4.816055298, 33554432},
    {9.632110596, 16777216},
    {19.26422119, 8388608},
    {38.52844238, 4194304},
    {77.05688477, 2097152},
    {154.1137695, 1048576},
    {308.2275391, 524288},
    {616.4550781, 262144},
    {1232.910156, 131072},
    {2465.820313, 65536},
    {4931.640625, 32768},
    {9863.28125, 16384},
    {19726.5625, 8192},
    {39453.125, 4096},
    {78906.25, 2048},
    {157812.5, 1024},
    {315625, 512},
    {631250, 256},
    {1262500, 128},
    {2525000, 64},
    {5050000, 32},
    {10100000, 16},
}};

// The 10 kHz row's 65535 (not 65536) is the table's own value.
inline constexpr std::array<RBWRow, 13> NonNativeRBWTable{{
    {10, 33554432},
    {30, 16777216},
    {100, 4194304},
    {300, 1048576},
    {1000, 1048576},
    {3000, 131072},
    {10000, 65535},
    {30000, 16384},
    {100000, 8192},
    {300000, 4096},
    {1000000, 1024},
    {3000000, 512},
    {10000000, 64},
}};

inline constexpr std::array<EMCRow, 3> EMCRBWTable{{
    {200, 1048576, 30},
    {9000, 65535, 1000},
    {120000, 2048, 1000},
}};

inline constexpr std::array<AutoRBWRow, 12> AutoRBWSpanTable{{
    {1e9, 20, 9},
    {5e8, 19, 8},
    {2e8, 18, 8},
    {1e8, 17, 7},
    {5e7, 16, 7},
    {2e7, 15, 6},
    {1e7, 14, 6},
    {5e6, 13, 5},
    {2e6, 12, 4},
    {1e6, 11, 4},
    {5e5, 10, 3},
    {2e5, 9, 2},
}};

inline constexpr int kLastNativeRow = static_cast<int>(NativeRBWTable.size()) - 1;
inline constexpr int kLastNonNativeRow = static_cast<int>(NonNativeRBWTable.size()) - 1;
inline constexpr int kLastEMCRow = static_cast<int>(EMCRBWTable.size()) - 1;
