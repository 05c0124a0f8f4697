#include "plan/SweepPlanner.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/NativeBandwidthTable.h"
#include "settings/Settings.h"

namespace qm {

namespace {

constexpr double kIfStep = 20e6;                        // the IF bandwidth one step covers
constexpr double kTuningGrid = 400e3;                   // single-frequency tuning grid
constexpr double kSweepAllocationLimit = 1073741824.0;  // bytes of a sweep's sample buffers

double Nearest(double x) {
  return std::floor(x + 0.5);
}

// A double that must become a 32-bit plan field: false when it does not fit (or is NaN).
bool FitsInt32(double x) {
  return x >= double(std::numeric_limits<int32_t>::min()) && x <= double(std::numeric_limits<int32_t>::max());
}

int64_t PowerOfTwoAtLeast(int64_t n) {
  int64_t p = 1;
  while (p < n && p < (int64_t(1) << 62)) p <<= 1;
  return p;
}

// FFT size of the settings' RBW, by its type.
int64_t FftSizeOf(const Settings& s) {
  if (s.rbwType == qmNonNativeRbw) return FftSizeForBandwidth(s.rbw).fftSize;
  return NativeBandwidthTable[FindNativeBandwidth(s.rbw)].fftSize;
}

// Video averages V and samples needed M of an FFT of size n.
void VideoAveraging(const Settings& s, int64_t n, int64_t& v, int64_t& m) {
  const double averages = std::ceil(1.0 / (s.vbw * double(n) / 3.2e8));
  v = averages >= 1.0 && averages < 1e15 ? int64_t(averages) : (averages >= 1e15 ? int64_t(1e15) : 1);
  m = n + (v - 1) * (n / 4);
}

// Single-frequency tuning of the centre c (true Hz). The command is built for the 400 kHz grid
// point t; the device tunes to what that record's words stand for, which in the bands that halve
// them can lie one word unit off t. The host therefore takes the realised frequency as its tuning
// and leaves the residue d (the rest of the centre, in adjusted Hz) to the mode's residue fields.
struct GridTuning {
  double commanded = 0.0;  // t: the frequency the command is built for
  double realised = 0.0;   // what the device tunes to
  double residue = 0.0;    // d = c / r - realised
};

// `realise`: the frequency a command built for a frequency tunes to (Hz to Hz).
template <typename Realise>
GridTuning TuneToGrid(double c, double r, double selfCalOffset, Realise realise) {
  GridTuning tuning;
  tuning.commanded = Nearest((c / r - selfCalOffset * kIfStep) / kTuningGrid) * kTuningGrid;
  tuning.realised = realise(tuning.commanded);
  tuning.residue = c / r - tuning.realised;
  return tuning;
}

// The true frequency of the first trace point of the single-step FFT modes (real time, time gate).
// Their engines keep the N/4 bins from N/8 + binOffset on, IF bin N/4 (20 MHz) being the tuning t,
// and the trace is traceLength of them from startBin, centred on kept bin N/8, the centre's (within
// half a bin of it). The span's own start, t - span/2 + d, is not what those bins measure: binOffset
// moves them by whole bins only, and the span is not a whole number of bins, so a tone at its
// reported frequency could peak up to a bin away. `binWidth`: Hz (adjusted).
double MeasuredStart(const SweepPlan& plan, double t, double binWidth, double r) {
  const int64_t bins = int64_t(plan.binOffset) + plan.startBin - plan.fftSize / 8;
  return r * (t + double(bins) * binWidth);
}

bool SpanFitsOneStep(const Settings& s) {
  return !(s.span < 200000.0) && !(s.span > 20000000.0);
}

// The points a single-step trace keeps of the FFT's n / 4 centre bins for the span. None means an
// RBW too wide for the span (its bins are wider than the span): such a plan is refused, since a
// trace of no points would pass for a measurement.
int64_t SingleStepTraceLength(const Settings& s, int64_t q) {
  return int64_t(std::trunc(s.span / kIfStep * double(q)));
}

}  // namespace

SweepPlanResult PlanSweep(PlanTarget& target) {
  Settings& s = target.settings;
  SweepPlan& plan = target.plan;
  const double r = target.referenceFactor;
  SweepPlanResult result;

  const int64_t n = FftSizeOf(s);
  if (n < 16) {
    result.status = qmBandwidthErr;
    return result;
  }
  plan.fftSize = int32_t(n);
  const int64_t q = n / 4;
  VideoAveraging(s, n, result.videoAverages, result.samplesNeeded);
  const int64_t m = result.samplesNeeded;
  const double b = kSampleRate / double(n);

  int32_t d = 1;
  if (s.span < 25100.0 && b < 25.0) {
    d = 256;
  } else if (s.span < 499000.0 && b < 400.0) {
    d = 16;
  }
  plan.decimation = d;

  plan.binOffset = d > 1 ? 0 : int32_t(Nearest(double(q) * plan.selfCalIfOffset));
  plan.ifOffset = double(plan.binOffset) / double(q);
  const double o = plan.ifOffset * kIfStep;

  const double a = (s.start - o) / r;
  const double z = (s.stop - o) / r;

  const double w = d > 1 ? 400e3 : (s.spurReject ? 10e6 : 20e6);
  plan.stepWidth = int32_t(Nearest(w * 1e-5));
  int32_t spurCount = 0;

  double f0 = 0.0;
  int64_t loKHz = 0;
  if (d > 1) {
    const double c = std::floor(((a + z) / 2) / 1000.0) * 1000.0;
    const double grid = Nearest(c / 400000.0);
    const double k = Nearest(c / 1000.0);
    plan.firstStep = grid * 400000.0;
    f0 = k * 1000.0 - 10e6 / d;
    loKHz = int64_t(k - 400.0 * grid);
  } else if (s.spurReject) {
    plan.firstStep = std::floor(a / 10e6) * 10e6;
    f0 = plan.firstStep + plan.binOffset * b;
  } else {
    const double g = s.fullScale ? 10e6 : 20e6;
    plan.firstStep = std::floor((a + w / 2) / g) * g;
    f0 = plan.firstStep - 10e6 + plan.binOffset * b;
  }

  if (d == 1 && target.spurSteps) {
    // Spur steps for the trace positions inside (start, stop], in table order.
    const std::span<const SpurRow> spurs = target.model->spurs;
    for (int row = 0; row < int(spurs.size()) && spurCount < kMaxSpurSteps; ++row) {
      const double position = spurs[row].tracePosition;
      if (position <= s.start) continue;
      if (position > s.stop) break;
      target.spurRows[spurCount++] = row;
    }
  }
  target.spurStepCount = spurCount;

  // The first output point: the grid bin nearest the span's start, except in a trace of one point,
  // which stands for the whole span and is the bin nearest its centre, as in the single-step modes.
  // That bin may lie up to a quarter of a bin above the stop, so the steps of a full-rate sweep must
  // reach past it (a decimated one keeps the bins around its centre).
  const double binSize = r * b;
  const double traceLength = Nearest(s.span / binSize);
  const bool onePoint = traceLength == 1;
  const double startBin = Nearest(((onePoint ? s.center : s.start) - r * f0) / binSize);
  const double reach = onePoint && d == 1 ? std::max(z, f0 + (startBin + 1) * b - o) : z;

  const double base = s.spurReject ? plan.firstStep : plan.firstStep + w / 2;
  const double regular = std::ceil((reach - base) / w);
  if (!(regular >= -1.0) || regular > 1e6) {
    result.status = qmAllocationLimitErr;
    return result;
  }
  int64_t steps = std::max<int64_t>(int64_t(regular) + spurCount + 1, 1);

  int64_t p1 = int64_t(Nearest((s.sweepTime / double(steps) - 0.000266) / 0.000234));
  p1 = std::max<int64_t>(p1, 1);
  const float packetsForFft = static_cast<float>(double(m) / double(kPacketSamples));
  int64_t p2 = std::max<int64_t>(int64_t(std::ceil(packetsForFft)), 1);
  if (d > 1) {
    if (p2 < 24) p2 = 32;
    // The narrow engine lets the first four packets of a step settle its filters and analyses
    // the rest, which must still hold one FFT's samples.
    p2 += 4;
    const int64_t perDecimated = kPacketSamples / d;
    const int64_t needed = (n / d + perDecimated - 1) / perDecimated + 4;
    p2 = std::max(p2, needed);
  }
  int64_t p = std::max(p1, p2);
  if (p > kMaxPacketsPerStep) {
    result.status = qmBandwidthErr;
    return result;
  }
  uint32_t packets = uint32_t(p);
  uint32_t roundedSteps = uint32_t(steps);
  if (!RoundSweepBlocks(packets, roundedSteps) || packets > kMaxPacketsPerStep) {
    result.status = qmBandwidthErr;
    return result;
  }
  p = packets;
  steps = roundedSteps;

  plan.packetsPerStep = int32_t(p);
  plan.samplesPerStep = int32_t(p * kPacketSamples);
  plan.binSize = binSize;
  if (!FitsInt32(traceLength) || !FitsInt32(startBin) || !FitsInt32(double(steps))) {
    result.status = qmAllocationLimitErr;
    return result;
  }
  // A span under half a bin rounds to a trace of no points, which would pass for a measurement.
  if (traceLength < 1) {
    result.status = qmBandwidthErr;
    return result;
  }
  plan.stepCount = int32_t(steps);
  plan.traceLength = int32_t(traceLength);
  plan.startBin = int32_t(startBin);
  plan.start = plan.startBin * plan.binSize + r * f0;

  if (d == 1) {
    const double bytes = (double(steps) * double(plan.samplesPerStep) + 4.0 * double(n)) * 8.0;
    if (bytes > kSweepAllocationLimit) {
      result.status = qmAllocationLimitErr;
      return result;
    }
    result.lowStartFlag = a < 10.5e6;
  } else {
    plan.stepCount = s.spurReject ? 2 : 1;
    // The narrow engine keeps the decimated complex samples of every step.
    const double bytes = double(plan.stepCount) * double(plan.samplesPerStep) / d * 16.0;
    if (bytes > kSweepAllocationLimit) {
      result.status = qmAllocationLimitErr;
      return result;
    }
    result.narrow = true;
    result.narrowLoKHz = {int32_t(loKHz + 20000), int32_t(loKHz + 19600)};
  }
  return result;
}

RealTimePlanResult PlanRealTime(PlanTarget& target) {
  Settings& s = target.settings;
  SweepPlan& plan = target.plan;
  const double r = target.referenceFactor;
  const ModelDescription& model = *target.model;
  RealTimePlanResult result;
  if (!SpanFitsOneStep(s)) {
    result.status = model.realTime.spanStatus;
    return result;
  }
  if (s.rbw < 2465.0 || s.rbw > 631250.0 || std::isnan(s.rbw)) {
    result.status = model.realTime.rbwStatus;
    return result;
  }
  if (s.sweepTime < 0.001) {
    s.sweepTime = 0.001;
    result.sweepTimeRaised = true;
  }

  const NativeBandwidth& row = NativeBandwidthTable[FindNativeBandwidth(s.rbw)];
  const int64_t n = row.fftSize;
  const int64_t q = n / 4;
  if (SingleStepTraceLength(s, q) < 1) {
    result.status = model.realTime.rbwStatus;
    return result;
  }
  plan.fftSize = int32_t(n);
  plan.binSize = row.binWidth * r;
  result.framesPerTrace = int64_t(std::trunc(s.sweepTime * double(int64_t(kSampleRate) / q)));

  plan.stepCount = 1;
  target.spurStepCount = 0;
  plan.stepWidth = 0;

  const GridTuning tuning = TuneToGrid(s.center, r, plan.selfCalIfOffset,
                                       [&model](double f) { return RealisedSingleTuning(model, f); });
  const double t = tuning.realised;
  const double d = tuning.residue;
  s.center = t;
  plan.firstStep = tuning.commanded;
  plan.ifOffset = d / kIfStep;
  plan.binOffset = int32_t(Nearest(plan.ifOffset * double(q)));

  s.start = t - s.span / 2 + d;
  s.stop = t + s.span / 2 + d;
  plan.traceLength = int32_t(SingleStepTraceLength(s, q));
  plan.startBin = int32_t(CentredFirstBin(q, plan.traceLength));
  plan.start = MeasuredStart(plan, t, row.binWidth, r);
  plan.decimation = 1;
  plan.packetsPerStep = int32_t(kStreamPacketsPerStep);
  plan.samplesPerStep = int32_t(kStreamPacketsPerStep * kPacketSamples);
  result.tunedFrequency = tuning.commanded;
  result.realisedFrequency = t;
  return result;
}

TimeGatePlanResult PlanTimeGate40(PlanTarget& target, const GateSettings& gate) {
  Settings& s = target.settings;
  SweepPlan& plan = target.plan;
  const double r = target.referenceFactor;
  TimeGatePlanResult result;
  if (!SpanFitsOneStep(s)) {
    result.status = qmInvalidParameterErr;
    return result;
  }
  const int64_t n = FftSizeOf(s);
  if (n < 16) {
    result.status = qmBandwidthErr;
    return result;
  }
  const int64_t q = n / 4;
  if (SingleStepTraceLength(s, q) < 1) {
    result.status = qmInvalidParameterErr;
    return result;
  }
  plan.fftSize = int32_t(n);

  // The one-step sweep command carries the plan's frequency offset (qmSetIFOffset) in its words.
  const double frequencyOffset = plan.frequencyOffset;
  const ModelDescription& model = *target.model;
  const GridTuning tuning = TuneToGrid(
      s.center, r, plan.selfCalIfOffset,
      [&model, frequencyOffset](double f) { return RealisedSweepStep(model, f, frequencyOffset); });
  const double t = tuning.realised;
  const double d = tuning.residue;
  s.center = t;
  plan.firstStep = tuning.commanded;
  plan.ifOffset = d / kIfStep;
  plan.binOffset = int32_t(Nearest(plan.ifOffset * double(n) * 0.25));
  s.start = t - s.span / 2 + d;
  s.stop = t + s.span / 2 + d;
  plan.traceLength = int32_t(SingleStepTraceLength(s, q));
  plan.startBin = int32_t(CentredFirstBin(q, plan.traceLength));
  plan.start = MeasuredStart(plan, t, kSampleRate / double(n), r);

  result.delaySamples = int64_t(std::trunc(std::clamp(gate.delay, 0.0, 1e6) * kSampleRate));
  result.lengthSamples = int64_t(std::trunc(std::clamp(gate.length, 0.0, 1e6) * kSampleRate));
  const int64_t timeoutPairs =
      int64_t(std::trunc(std::clamp(gate.timeout, 0.0, 1e6) * kSampleRate)) / kPairSamples;
  const int64_t packets = std::max<int64_t>(PowerOfTwoAtLeast(kPairPackets * (timeoutPairs + 1)), 32);
  if (packets > kMaxPacketsPerStep) {
    result.status = qmBandwidthErr;
    return result;
  }
  result.transfers = int32_t(packets / kPairPackets);

  target.spurStepCount = 0;
  plan.stepCount = 1;
  plan.stepWidth = 200;
  plan.decimation = 1;
  plan.packetsPerStep = int32_t(packets);
  plan.samplesPerStep = int32_t(packets * kPacketSamples);

  int64_t v = 1;
  VideoAveraging(s, n, v, result.samplesNeeded);
  if (result.samplesNeeded > result.lengthSamples) {
    result.status = qmInvalidParameterErr;
    return result;
  }
  plan.binSize = r * kSampleRate / double(n);
  s.spurReject = false;
  result.tunedFrequency = tuning.commanded;
  result.realisedFrequency = t;
  return result;
}

ZeroSpanPlanResult PlanZeroSpan(PlanTarget& target, int flag, const TriggerSettings& trigger) {
  Settings& s = target.settings;
  SweepPlan& plan = target.plan;
  const double r = target.referenceFactor;
  ZeroSpanPlanResult result;
  result.frequencyAxis = flag == qmZeroSpanFrequency;
  if (s.sweepTime < 1e-5) s.sweepTime = 1e-5;

  const double captureTime = trigger.type != qmNoTrigger ? trigger.timeout : s.sweepTime;
  const double settle = (std::ceil(20000.0 / s.vbw) + 1.0) * 16.0;
  const double count = settle + std::ceil(captureTime * kSampleRate / double(kPacketSamples));
  // A capture longer than the 16-bit packet field can say (a VBW below about 10 Hz) is refused.
  if (!(count <= double(kMaxPacketsPerStep))) {
    result.status = qmBandwidthErr;
    return result;
  }
  const int64_t packets = std::max<int64_t>(PowerOfTwoAtLeast(int64_t(count)), 32);
  if (packets > kMaxPacketsPerStep) {
    result.status = qmBandwidthErr;
    return result;
  }

  plan.stepCount = 1;
  const int64_t g = s.rbw < 250000.0 ? 16 : 1;
  const int64_t h = int64_t(std::floor(s.sweepTime * kSampleRate)) + 1;
  const int64_t l = (h + g * 16384 - 1) / (g * 16384);
  const int64_t m = PowerOfTwoAtLeast(l);
  const int64_t o = std::max<int64_t>(m / g, 1);
  plan.traceLength = int32_t(h / (g * o));
  plan.binSize = s.sweepTime / plan.traceLength;
  plan.packetsPerStep = int32_t(packets);
  target.spurStepCount = 0;
  plan.samplesPerStep = int32_t(packets * kPacketSamples);
  plan.decimation = int32_t(m);
  result.decimation = int32_t(g);
  result.outputDecimation = int32_t(o);

  // The command is built for the 500 kHz grid point nearest the centre; the engine's oscillator
  // takes the rest of the centre from the frequency that record's words tune to (words coarser
  // than the grid, or halved, leave up to a few hundred kHz to it).
  const double u = Nearest(s.center / r / 1000.0);
  const double w5 = Nearest(u * 0.002);
  plan.firstStep = w5 * 500000.0;
  result.realisedFrequency = RealisedSweepStep(*target.model, plan.firstStep, plan.frequencyOffset);
  result.oscillatorKHz = u - result.realisedFrequency / 1000.0 + 20000.0;
  plan.start = u * 1000.0 * r;
  // The one-step command and its descriptor read these too; the tuning needs no IF offset.
  plan.stepWidth = 200;
  plan.binOffset = 0;
  plan.startBin = 0;
  return result;
}

RawStreamingPlanResult PlanRawStreaming(PlanTarget& target, int flag, int ioByte) {
  Settings& s = target.settings;
  SweepPlan& plan = target.plan;
  const double r = target.referenceFactor;
  RawStreamingPlanResult result;
  result.sevenMHz = flag != qmRaw20MHz;
  result.ppsTimestamps = result.sevenMHz && (ioByte & 0x40) != 0;

  s.span = 20e6;
  plan.binSize = 19531.25;
  plan.decimation = 1;
  target.spurStepCount = 0;
  plan.startBin = 0;
  plan.stepCount = 1;
  plan.traceLength = 1024;
  plan.fftSize = 4096;
  plan.stepWidth = kStreamStepWidth;

  const ModelDescription& model = *target.model;
  const GridTuning tuning =
      TuneToGrid(s.center, r, 0.0, [&model](double f) { return RealisedSingleTuning(model, f); });
  const double t = tuning.realised;
  const double d = tuning.residue;
  s.center = t;
  plan.firstStep = tuning.commanded;
  plan.ifOffset = d / kIfStep;
  plan.binOffset = int32_t(Nearest(plan.ifOffset * 1024.0));
  result.binOffsetAfterTuning = plan.binOffset;
  if (result.sevenMHz) {
    result.binOffsetAfterTuning = int32_t(Nearest(d / kIfStep * 1024.0));
    plan.binOffset = 0;
    plan.ifOffset = 0.0;
  }
  plan.packetsPerStep = int32_t(kStreamPacketsPerStep);
  plan.samplesPerStep = int32_t(kStreamPacketsPerStep * kPacketSamples);
  s.start = t - 10e6 + d;
  s.stop = t + 10e6 + d;
  plan.start = s.start * r;
  result.tunedFrequency = tuning.commanded;
  result.streamingCenter = t * r;
  result.residueHz = static_cast<float>(d);
  return result;
}

RawSweepPlanResult PlanRawSweep40(PlanTarget& target, const RawSweepConfig& config, bool loop) {
  Settings& s = target.settings;
  SweepPlan& plan = target.plan;
  RawSweepPlanResult result;
  result.loop = loop;
  if (s.gain == -1) {
    result.status = qmGainCannotBeAutoErr;
    return result;
  }
  if (!config.configured) {
    result.status = qmDeviceNotConfiguredErr;
    return result;
  }
  if (config.packetsPerStep < 1 || config.packetsPerStep > kMaxPacketsPerStep || config.stepCount < 0) {
    result.status = qmBandwidthErr;
    return result;
  }
  plan.packetsPerStep = config.packetsPerStep;
  plan.stepCount = config.stepCount;
  plan.firstStep = config.centre;
  plan.samplesPerStep = int32_t(int64_t(config.packetsPerStep) * kPacketSamples);
  plan.stepWidth = kStreamStepWidth;
  plan.binOffset = 0;
  plan.start = s.start * target.referenceFactor;
  plan.decimation = 1;
  plan.startBin = 0;
  // A raw sweep delivers samples, not a trace.
  plan.traceLength = 0;
  plan.binSize = 0.0;
  target.spurStepCount = 0;
  result.capturePackets = int64_t(config.stepCount) * config.packetsPerStep;
  return result;
}

AudioPlanResult PlanAudioDemod40(PlanTarget& target, double demodCenter) {
  Settings& s = target.settings;
  SweepPlan& plan = target.plan;
  const double r = target.referenceFactor;
  AudioPlanResult result;
  s.span = 20e6;
  plan.binSize = 19531.25;
  plan.traceLength = 1024;
  plan.fftSize = 4096;
  plan.decimation = 1;
  target.spurStepCount = 0;
  plan.startBin = 0;
  plan.stepWidth = kStreamStepWidth;
  plan.binOffset = 0;
  plan.stepCount = 1;
  plan.packetsPerStep = int32_t(kStreamPacketsPerStep);
  plan.samplesPerStep = int32_t(kStreamPacketsPerStep * kPacketSamples);

  const GridTuning tuning =
      TuneToGrid(demodCenter, r, 0.0, [](double f) { return RealisedSingleTuning(kModel40, f); });
  const double t = tuning.realised;
  s.center = t;
  plan.firstStep = tuning.commanded;
  s.start = t - s.span / 2;
  s.stop = t + s.span / 2;
  plan.start = s.start * r;
  result.tunedFrequency = tuning.commanded;
  result.realisedFrequency = t;
  return result;
}

}  // namespace qm
