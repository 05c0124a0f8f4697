#pragma once
// Reading demodulated audio (32 kS/s) in the audio tests: the level of one component and the
// frequency of the strongest.

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace qm::test {

constexpr double kAudioSampleRate = 32000.0;

// Amplitude of the component at `hz` over samples [from, end).
inline double Amplitude(const std::vector<float>& a, double hz, int from = 0) {
  std::complex<double> sum = 0.0;
  const std::complex<double> rotate = std::polar(1.0, -2 * std::numbers::pi * hz / kAudioSampleRate);
  std::complex<double> phasor = 1.0;
  for (int n = from; n < int(a.size()); ++n) {
    sum += double(a[n]) * phasor;
    phasor *= rotate;
  }
  return 2.0 * std::abs(sum) / double(int(a.size()) - from);
}

// Frequency of the strongest component between 100 Hz and 4 kHz over samples [from, end), to 1 Hz
// (Hann window): a 5 Hz scan, then 1 Hz steps around its best (the window's main lobe is far wider
// than 5 Hz).
inline double PeakFrequency(const std::vector<float>& a, int from = 0) {
  std::vector<float> w(a.begin() + from, a.end());
  const int n = int(w.size());
  for (int i = 0; i < n; ++i) w[i] *= float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (n - 1)));
  const auto scan = [&](double low, double high, double step) {
    double best = 0.0, bestHz = low;
    for (double hz = low; hz <= high; hz += step) {
      if (const double v = Amplitude(w, hz); v > best) {
        best = v;
        bestHz = hz;
      }
    }
    return bestHz;
  };
  const double coarse = scan(100.0, 4000.0, 5.0);
  return scan(coarse - 5.0, coarse + 5.0, 1.0);
}

inline double Db(double ratio) {
  return 20.0 * std::log10(ratio);
}

}  // namespace qm::test
