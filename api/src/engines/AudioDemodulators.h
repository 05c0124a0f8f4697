#pragma once
// The demodulators of the audio engine: FM, AM and sideband (USB, LSB; CW arrives as LSB 520 Hz
// higher), with the audio filters they share. One block is 81,920 complex baseband samples at
// 640 kHz, already shifted to the wanted frequency and IF-filtered, and gives 4,096 audio samples
// at 32 kHz. The baseband keeps the chain's own spectral convention: a signal above the centre lies
// at a negative baseband frequency, which is why USB takes the Hilbert sum with the delayed
// imaginary part subtracted.
//
// State (phase, carrier level, sideband level, Hilbert lines) runs on from block to block; one
// object belongs to one engine and to its demodulator thread.

#include <array>
#include <complex>
#include <cstdint>

#include "dsp/AlignedBuffer.h"
#include "dsp/DspFilter.h"
#include "settings/DemodSettings.h"

namespace qm {

class AudioDemodulators {
 public:
  static constexpr int kBlockInput = 81920;                     // 640 kHz samples per block
  static constexpr int kBlockAudio = 4096;                      // 32 kHz samples per block
  static constexpr int kAudioStep = kBlockInput / kBlockAudio;  // 20
  static constexpr int kHilbertTaps = 127;
  static constexpr int kHilbertDelay = 63;
  static constexpr double kHilbertScale = 1.569546344;
  // Floors of the tracked levels: exact silence would otherwise drive them to 0 (and the audio to
  // NaN for ever after). Far below any carrier the 14-bit converter can show.
  static constexpr double kLevelFloor = 1e-9;

  // Designs the audio filters for `settings` (already clamped).
  explicit AudioDemodulators(const DemodSettings& settings);

  // Redesigns one audio filter (delay line cleared) for a new value.
  void SetLowPass(float hz);
  void SetHighPass(float hz);
  void SetDeemphasis(float microseconds);

  // One block: `modulation` qmDemodAM, qmDemodFM, qmDemodUSB or qmDemodLSB (another value leaves
  // `audio` untouched); ifBandwidth in Hz scales FM.
  void Process(int modulation, float ifBandwidth, const std::complex<float>* ifOutput, float* audio);

  void DemodFm(float ifBandwidth, const std::complex<float>* ifOutput, float* audio);
  void DemodAm(const std::complex<float>* ifOutput, float* audio);
  void DemodSsb(bool upper, const std::complex<float>* ifOutput, float* audio);
  // One step of the sideband filter on the Hilbert lines.
  double HilbertSsb(bool upper, double re, double im);

  static const std::array<double, kHilbertTaps>& HilbertCoefficients();
  double AmCarrierLevel() const { return amCarrierLevel_; }
  double SsbLevel() const { return ssbLevel_; }

 private:
  void Tail(bool deemphasis, float* audio);

  float fmPreviousPhase_ = 0.0f;
  double amCarrierLevel_ = static_cast<double>(0.1f);
  double ssbLevel_ = static_cast<double>(0.001f);
  std::array<double, kHilbertTaps> hilbertF_{};
  std::array<double, kHilbertDelay + 1> hilbertG_{};
  double amSmoothing_;
  AlignedBuffer<float> demodOutput_;
  DspFilter audioLowPass_;
  DspFilter audioHighPass_;
  DspFilter deemphasis_;
};

}  // namespace qm
