#include "engines/SpectrumDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/VectorLog.h"
#include "dsp/VectorOps.h"
#include "qm_api.h"

namespace qm {

namespace {

constexpr double kTenOverLn10 = 4.342944819032518;  // 10 / ln 10: natural log to dB of power
constexpr double kMilliVoltsPerRootMilliwatt = 223.6;
constexpr double kDbToMillivoltOffset = 46.9897;     // 10 log10 50,000
constexpr double kDbToMillivoltScale = 0.115129255;  // ln 10 / 20

constexpr std::int64_t kPageDoubles = 4096 / sizeof(double);
// Where each of the detector's arrays starts within its pages, in doubles. The stored arrays
// (accumulator, minimum, maximum) lie a third of a page apart and the frame one line above the
// accumulator, so a load never falls on the page offset of a store made a few iterations before: the
// processor would take it for a dependence on that store and wait.
constexpr std::int64_t kAccumulatorStart = 0;
constexpr std::int64_t kFrameStart = 8;
constexpr std::int64_t kMinStart = 168;
constexpr std::int64_t kMaxStart = 336;

// Doubles from one of the detector's arrays to the next: whole pages.
std::int64_t ArrayStride(std::int64_t bins) {
  return (bins + kMaxStart + kPageDoubles - 1) / kPageDoubles * kPageDoubles;
}

void PowerToDb(double* values, std::int64_t n) {
  Ln(values, values, n);
  MulC(values, kTenOverLn10, values, n);
}

}  // namespace

SpectrumDetector::SpectrumDetector(std::int64_t bins, double alpha)
    : bins_(bins),
      alpha_(alpha),
      oneMinusAlpha_(1.0 - alpha),
      storage_(static_cast<std::size_t>(4 * ArrayStride(bins) + kPageDoubles)) {
  const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
  const std::uintptr_t page = (address + 4095) / 4096 * 4096;
  double* base = storage_.data() + (page - address) / sizeof(double);
  const std::int64_t stride = ArrayStride(bins);
  accumulator_ = base + kAccumulatorStart;
  frame_ = base + stride + kFrameStart;
  min_ = base + 2 * stride + kMinStart;
  max_ = base + 3 * stride + kMaxStart;
}

void SpectrumDetector::Begin(double* minOut, double* maxOut) {
  Zero(minOut, bins_);
  Zero(maxOut, bins_);
  Zero(min_, bins_);
  Zero(max_, bins_);
  Zero(accumulator_, bins_);
  weight_ = 1.0;
  frameNumber_ = 2.0;
  filtering_ = false;
}

QM_WIDEST_VECTORS void SpectrumDetector::AddFrame(int procUnits, int detector) {
  double* frame = frame_;
  double* minOut = min_;
  double* maxOut = max_;
  const std::int64_t n = bins_;
  // The conversion's final scale is folded into the detector's one pass over the bins.
  double scale = 1.0;
  if (procUnits == qmLogUnits) {
    Ln(frame, frame, n);
    scale = kTenOverLn10;
  } else if (procUnits == qmVoltageUnits) {
    Sqrt(frame, frame, n);
  }

  if (detector == qmAverage) {
    for (std::int64_t k = 0; k < n; ++k) minOut[k] += frame[k] * scale;
    return;
  }

  double* acc = accumulator_;
  if (weight_ > alpha_) {
    // The first frames form an exact running mean until their weight falls to the filter's.
    const double w = weight_;
    const double keep = 1.0 - w;
    for (std::int64_t k = 0; k < n; ++k) acc[k] = keep * acc[k] + w * (frame[k] * scale);
    weight_ = 1.0 / frameNumber_;
    frameNumber_ += 1.0;
    return;
  }
  const double a = alpha_;
  const double keep = oneMinusAlpha_;
  if (!filtering_) {
    filtering_ = true;
    for (std::int64_t k = 0; k < n; ++k) {
      const double v = keep * acc[k] + a * (frame[k] * scale);
      acc[k] = v;
      minOut[k] = v;
      maxOut[k] = v;
    }
    return;
  }
  for (std::int64_t k = 0; k < n; ++k) {
    const double v = keep * acc[k] + a * (frame[k] * scale);
    acc[k] = v;
    minOut[k] = v < minOut[k] ? v : minOut[k];
    maxOut[k] = v > maxOut[k] ? v : maxOut[k];
  }
}

void SpectrumDetector::Finish(int procUnits, int detector, int frames, int outputForm, double* minOut,
                              double* maxOut) {
  const std::int64_t n = bins_;
  if (detector == qmAverage) {
    MulC(min_, 1.0 / static_cast<double>(std::max(frames, 1)), minOut, n);
    Copy(minOut, maxOut, n);
  } else if (!filtering_) {
    // Too few frames for the video weight: the running mean is the best estimate there is. Leaving
    // the cleared zeros would read as 0 dB, a strong signal that is not there.
    Copy(accumulator_, minOut, n);
    Copy(accumulator_, maxOut, n);
  } else {
    Copy(min_, minOut, n);
    Copy(max_, maxOut, n);
  }
  ConvertUnits(procUnits, outputForm, minOut, n);
  ConvertUnits(procUnits, outputForm, maxOut, n);
}

void SpectrumDetector::FinishBypass(int outputForm, double* minOut, double* maxOut) {
  Copy(minOut, maxOut, bins_);
  ConvertUnits(qmBypass, outputForm, minOut, bins_);
  ConvertUnits(qmBypass, outputForm, maxOut, bins_);
}

void SpectrumDetector::ConvertUnits(int procUnits, int outputForm, double* x, std::int64_t n) {
  if (procUnits == qmLogUnits) {
    if (outputForm == kOutputMillivolts) {
      for (std::int64_t k = 0; k < n; ++k) x[k] = (x[k] + kDbToMillivoltOffset) * kDbToMillivoltScale;
      Exp(x, x, n);
    } else if (outputForm == kOutputPower) {
      for (std::int64_t k = 0; k < n; ++k) x[k] = std::pow(10.0, x[k] * 0.1);
    }
    return;
  }
  if (procUnits == qmVoltageUnits) {
    if (outputForm == kOutputDecibels) {
      Sqr(x, x, n);
      PowerToDb(x, n);
    } else if (outputForm == kOutputMillivolts) {
      MulC(x, kMilliVoltsPerRootMilliwatt, x, n);
    } else if (outputForm == kOutputPower) {
      Sqr(x, x, n);
    }
    return;
  }
  // Power (and bypass, which is power).
  if (outputForm == kOutputDecibels) {
    PowerToDb(x, n);
  } else if (outputForm == kOutputMillivolts) {
    Sqrt(x, x, n);
    MulC(x, kMilliVoltsPerRootMilliwatt, x, n);
  }
}

}  // namespace qm
