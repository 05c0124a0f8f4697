/*
 * Turns interleaved complex samples into spectra of N/4 bins: each frame is windowed, run through
 * the complex FFT, cut to the kept bins' powers and handed to the SpectrumDetector, which combines
 * frames into the min and max outputs. Successive frames start binsKept_ samples apart, so they
 * overlap by three quarters.
 */
#include "engines/IqSpectrumProcessor.h"

#include <stdexcept>

#include "dsp/SpectralWindow.h"
#include "engines/SpectrumProcessor.h"
#include "qm_api.h"

namespace qm {

IqSpectrumProcessor::IqSpectrumProcessor(int samples, int fftSize, int rbwType, int windowType, double vbw,
                                         double effectiveBandwidth)
    : fftSize_(IsProcessorFftSize(fftSize)
                   ? fftSize
                   : throw std::invalid_argument("IqSpectrumProcessor: bad FFT size")),
      binsKept_(fftSize / 4),
      fftCount_(FramesPerCall(samples, fftSize)),
      window_(2 * static_cast<std::size_t>(fftSize)),
      fft_(fftSize),
      detector_(fftSize / 4, VideoAlpha(fftSize, vbw)) {
  MakeComplexWindow(rbwType, windowType, fftSize, effectiveBandwidth, window_.data());
}

std::int64_t IqSpectrumProcessor::InputLength() const {
  // Frames step by N/4: with N = 1024 and three frames, 1024 + 2 x 256 = 1536 samples.
  return std::int64_t{fftSize_} + std::int64_t{fftCount_ - 1} * binsKept_;
}

void IqSpectrumProcessor::Transform(const std::complex<double>* frame) {
  // Viewing complex samples as 2N doubles lets one real window pass scale both parts.
  WindowFrame(reinterpret_cast<const double*>(frame), window_.data(), reinterpret_cast<double*>(fft_.Input()),
              2 * std::int64_t{fftSize_});
  fft_.Execute();
}

void IqSpectrumProcessor::KeptPowers(double* out) {
  // The negative frequencies first: bins 7N/8 ... N - 1, then 0 ... N/8 - 1.
  const std::int64_t eighth = fftSize_ / 8;
  BinPowers(fft_.Output() + (fftSize_ - eighth), out, eighth);
  BinPowers(fft_.Output(), out + eighth, eighth);
}

void IqSpectrumProcessor::Process(const std::complex<double>* input, int procUnits, int detector,
                                  int outputForm, double* minOut, double* maxOut,
                                  const std::atomic<bool>* keepRunning) {
  detector_.Begin(minOut, maxOut);
  if (procUnits == qmBypass) {
    // Bypass transforms only the first frame and writes its powers straight into minOut.
    Transform(input);
    KeptPowers(minOut);
    detector_.FinishBypass(outputForm, minOut, maxOut);
    return;
  }
  for (int i = 0; i < fftCount_; ++i) {
    // Checked between frames, so a release returns within one FFT and leaves the outputs
    // unfinished.
    if (keepRunning != nullptr && !keepRunning->load(std::memory_order_relaxed)) return;
    Transform(input + std::int64_t{i} * binsKept_);
    KeptPowers(detector_.Frame());
    detector_.AddFrame(procUnits, detector);
  }
  detector_.Finish(procUnits, detector, fftCount_, outputForm, minOut, maxOut);
}

}  // namespace qm
