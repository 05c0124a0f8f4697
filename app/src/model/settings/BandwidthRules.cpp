#include "model/settings/BandwidthRules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/base/AnalysisMode.h"

namespace {

// The IF sample rate, which an FFT's length divides into bins, and the band the quarter of a real-time
// FFT that becomes the trace covers.
constexpr double kSampleRate = 80000000.0;
constexpr double kRealTimeBand = 20000000.0;
// The one native row the library has no FFT for.
constexpr int kMissingNativeFftLength = 16777216;

}  // namespace

int LastRow(int rbwType) {
  if (IsNative(rbwType)) return kLastNativeRow;
  if (IsEMC(rbwType)) return kLastEMCRow;
  return kLastNonNativeRow;
}

BandwidthRow BandwidthRowOf(int rbwType, int row) {
  row = std::clamp(row, 0, LastRow(rbwType));
  const auto i = static_cast<size_t>(row);
  if (IsEMC(rbwType)) return {row, EMCRBWTable[i].rbw, EMCRBWTable[i].vbw, EMCRBWTable[i].fftLength};
  const RBWRow& r = IsNative(rbwType) ? NativeRBWTable[i] : NonNativeRBWTable[i];
  return {row, r.rbw, r.rbw, r.fftLength};
}

// A native RBW takes the row nearest to it (a tie the wider row), never the row the library lacks; a
// non-native one (EMC rows reach the library as such) 2^ceil(log2(80 MHz / (rbw / 3.2))), in the
// library's own form of that expression, so that a quotient on a power of two (1 MHz: 256) rounds as
// it does there.
int LibraryFftLength(int rbwType, double rbw) {
  if (IsNative(rbwType)) {
    int length = 0;
    double nearest = std::numeric_limits<double>::infinity();
    for (auto row = NativeRBWTable.rbegin(); row != NativeRBWTable.rend(); ++row) {
      if (row->fftLength == kMissingNativeFftLength) continue;
      const double distance = std::fabs(rbw - row->rbw);
      if (distance < nearest) {
        nearest = distance;
        length = row->fftLength;
      }
    }
    return length;
  }
  if (!std::isfinite(rbw) || rbw <= 0) return 0;
  const double k = std::ceil(std::log(kSampleRate / (rbw / 3.2)) * 1.4426950408889634);
  if (k < 0 || k > 30) return 0;
  return 1 << static_cast<int>(k);
}

// Counted as the library counts them (with the reference clock's factor taken as 1). A sweep rounds the
// span to whole bins, so a span under half a bin keeps none; Real-Time keeps the bins inside the span of
// the FFT's quarter that covers 20 MHz, so a bin wider than the span keeps none. The library takes no FFT
// shorter than 16 points.
double PointsOfSpan(int mode, double span, int n) {
  if (n < 16) return 0;
  if (mode == AnalysisMode::RealTime) return std::trunc(span / kRealTimeBand * static_cast<double>(n / 4));
  return std::floor(span / (kSampleRate / n) + 0.5);
}
