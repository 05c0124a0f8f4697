#pragma once
// Resolution bandwidths and FFT lengths of the 80 MS/s IF stream, and the rounding of FFT lengths
// and sweep blocks shared by settings validation and the sweep planners.

#include <array>
#include <cstdint>

namespace qm {

struct NativeBandwidth {
  std::int32_t fftSize;  // FFT length
  double binWidth;       // 80,000,000 / fftSize, Hz
  double rbw;            // native resolution bandwidth, Hz (2.02 x binWidth)
};

// Falling RBW order. The decimals of the later rows are stored rounded, exactly as other parts of
// the system (and stored settings) expect them; there is deliberately no row for 16,777,216.
inline constexpr std::array<NativeBandwidth, 25> NativeBandwidthTable = {{
    {16, 5000000.0, 10100000.0},
    {32, 2500000.0, 5050000.0},
    {64, 1250000.0, 2525000.0},
    {128, 625000.0, 1262500.0},
    {256, 312500.0, 631250.0},
    {512, 156250.0, 315625.0},
    {1024, 78125.0, 157812.5},
    {2048, 39062.5, 78906.25},
    {4096, 19531.25, 39453.125},
    {8192, 9765.625, 19726.5625},
    {16384, 4882.8125, 9863.28125},
    {32768, 2441.40625, 4931.640625},
    {65536, 1220.70313, 2465.820313},
    {131072, 610.351563, 1232.910156},
    {262144, 305.175781, 616.4550781},
    {524288, 152.587891, 308.2275391},
    {1048576, 76.2939453, 154.1137695},
    {2097152, 38.1469727, 77.05688477},
    {4194304, 19.0734863, 38.52844238},
    {8388608, 9.53674316, 19.26422119},
    {33554432, 2.38418579, 4.816055298},
    {67108864, 1.1920929, 2.408027649},
    {134217728, 0.59604645, 1.204013824},
    {268435456, 0.29802322, 0.602006912},
    {536870912, 0.14901161, 0.301003456},
}};

inline constexpr double kMaxNativeRbw = NativeBandwidthTable.front().rbw;  // 10,100,000 Hz
inline constexpr double kMinNativeRbw = NativeBandwidthTable.back().rbw;   // 0.301003456 Hz

// Largest length RoundFftLength and RoundSweepBlocks accept.
inline constexpr std::uint32_t kMaxRoundableLength = 1u << 30;

// Row (0 ... 24) whose RBW is nearest to `bandwidth`; a tie goes to the lower row (larger RBW).
// A NaN argument gives row 0.
int FindNativeBandwidth(double bandwidth);

struct FftSizeAndBandwidth {
  std::int32_t fftSize;       // 0 when the RBW cannot be served (see FftSizeForBandwidth)
  double effectiveBandwidth;  // low-pass cut-off in FFT bins used by MakeWindow for non-native RBWs
};

// FFT size for a non-native RBW: 2^ceil(ln(80e6 / (rbw / 3.2)) / ln 2), computed exactly in that
// form (not with log2) so that sizes agree with the values the settings have always produced.
// Gives fftSize 0 and effective bandwidth 0 when the exponent is negative, above 30 (2^31 does not
// fit the signed size), or rbw is not a finite positive number.
FftSizeAndBandwidth FftSizeForBandwidth(double rbw);

// Lengths up to 32 become the next power of two; longer ones the smaller of the next power of two
// and the next 3 x 2^m. Returns 0 (refused) for n = 0 or n > 2^30, which have no rounding.
std::uint32_t RoundFftLength(std::uint32_t n);

// Rounds packets (with RoundFftLength, then doubled while packets x steps' power of two is below 16)
// and steps (up to a multiple of 16 / packets) so that packets x steps fills whole 16-packet
// transfers. Returns false and changes neither count when either is 0 or above 2^30.
bool RoundSweepBlocks(std::uint32_t& packets, std::uint32_t& steps);

}  // namespace qm
