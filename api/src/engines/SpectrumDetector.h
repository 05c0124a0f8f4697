#pragma once
// The part of a spectrum processor that follows the FFT: each frame's kept bins, as bin powers, are
// converted into the processing units and fed to the detector with its video filter; at the end the
// detector's result is converted into the output form. Shared by the real and the complex processor.

#include <cstdint>

#include "dsp/AlignedBuffer.h"
#include "dsp/CpuDispatch.h"

namespace qm {

// Output forms of a spectrum processor.
enum SpectrumOutputForm : int {
  kOutputDecibels = 0,    // 10 log10 of the bin power
  kOutputMillivolts = 1,  // 223.6 x the bin magnitude: millivolts into 50 ohm of a power in milliwatts
  kOutputPower = 2,       // bin power
};

class SpectrumDetector {
 public:
  // bins: N/4, the kept bins of one frame; alpha: the video filter's coefficient (at most 1).
  SpectrumDetector(std::int64_t bins, double alpha);

  std::int64_t Bins() const { return bins_; }
  double Alpha() const { return alpha_; }

  // Where the caller puts the kept bins' powers of one frame.
  double* Frame() { return frame_; }

  // Clears both outputs and the filter: every call of a processor starts a new video filter.
  void Begin(double* minOut, double* maxOut);
  // Converts Frame() from power into the processing units and applies the detector. The running
  // minimum and maximum are kept in the detector's own buffers until Finish.
  void AddFrame(int procUnits, int detector);
  // Completes the detector after `frames` frames, writes both results into minOut and maxOut and
  // converts them into the output form.
  void Finish(int procUnits, int detector, int frames, int outputForm, double* minOut, double* maxOut);
  // Bypass: minOut holds one frame's powers; copies it to maxOut and converts both.
  void FinishBypass(int outputForm, double* minOut, double* maxOut);

  // In place, n values from the processing units (0 dB, 1 magnitude, 2 and 3 power) into the form.
  static void ConvertUnits(int procUnits, int outputForm, double* values, std::int64_t n);

 private:
  std::int64_t bins_;
  double alpha_;
  double oneMinusAlpha_;
  // The accumulator, the frame and the running minimum and maximum, each on pages of its own at
  // staggered offsets. The detector loop goes over all of them for every frame; kept in the caller's
  // output slots, which sit beside slots other threads work on, the minimum and maximum made that
  // loop several times slower in some runs.
  AlignedBuffer<double> storage_;
  double* accumulator_ = nullptr;
  double* frame_ = nullptr;
  double* min_ = nullptr;
  double* max_ = nullptr;
  double weight_ = 1.0;
  double frameNumber_ = 2.0;
  bool filtering_ = false;  // the weight has reached alpha: the outputs follow the accumulator
};

}  // namespace qm
