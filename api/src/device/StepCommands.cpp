/*
 * Builds the acquire command blocks: the regular sweep, the single-tuning stream, the raw sweep of
 * the 40 MHz tables and the two stop commands. Each step builder sets the opcode and argument 1 on
 * c.command, collects StepRecords in a RecordList, encodes each record's control word through the
 * model's encoder (or EncodeStepControl for raw sweeps), then writes the records and their count
 * into the payload. For every acquired step it also appends a descriptor to c.steps with its bins,
 * band row, bin offset, tuned frequency and spur offset. In a regular sweep the spur steps come
 * first, then the band records in frequency order.
 */
#include "device/StepCommands.h"

#include <algorithm>
#include <cmath>

#include "corrections/Corrections.h"
#include "plan/BandPlan40.h"
#include "plan/SpurTable40.h"
#include "plan/StepRecord.h"
#include "plan/SweepPlanner.h"
#include "settings/Settings.h"

namespace qm {

namespace {

constexpr double kPlanStepUnit = 100e3;     // Hz per unit of the plan's stepWidth
constexpr double kRawStep = 20e6;           // raw-sweep step
constexpr double kRawSpurTolerance = 20.0;  // Hz
constexpr int kStreamSteps = 4096;

// A spur record's tuning word: rounded to the nearest unit (a halved band's frequency is halved
// before rounding) and kept to the 16 bits of the field.
uint16_t Word(const TuningWordRule& rule, double hz) {
  // Adding 0.5 before floor rounds halves upward, so 2.5 units becomes 3. The mask keeps the low
  // 16 bits, so a value too large for the field wraps instead of saturating.
  return uint16_t(int64_t(std::floor(hz / rule.unitHz + 0.5)) & 0xFFFF);
}

// Records collected before they go to the payload, which holds at most 63.
class RecordList {
 public:
  void Add(const StepRecord& r) {
    // Records past the capacity are not stored, so the count written into argument 2 never exceeds
    // what the payload holds.
    if (count_ < CommandBlock::kMaxStepRecords) records_[count_++] = r;
  }
  StepRecord* Last() { return count_ > 0 ? &records_[count_ - 1] : nullptr; }
  int Count() const { return count_; }
  void WriteTo(CommandBlock& command) const {
    for (int i = 0; i < count_; ++i) records_[i].EncodeTo(command.Record(i));
    command.SetArgument2(uint16_t(count_));
  }

 private:
  std::array<StepRecord, CommandBlock::kMaxStepRecords> records_{};
  int count_ = 0;
};

StepControlParams ParamsFor(int code, int gain, int attenuationDb, uint32_t packetsPerStep, bool stream) {
  const PacketsExponent exponent = PacketsExponentOf(packetsPerStep);
  return {code, attenuationDb, gain, exponent.k, stream, exponent.nonPowerOfTwo};
}

StepRecord SpurRecord(const TuningWordRule& rule, const SpurRow& spur, uint16_t packetsPerStep) {
  StepRecord r;
  const bool half = HalvesFirstWord(rule, RecordKind::Sweep, spur.code);
  r.loWord1 = Word(rule, half ? spur.firstTuning / 2 : spur.firstTuning);
  r.loWord2 = Word(rule, spur.secondTuning);
  r.stepWidthWord = 1;
  r.packetsPerStep = packetsPerStep;
  r.stepsInRecord = 1;
  return r;
}

// A record of regular steps from frequency f in a band row. The step width (100 kHz units) goes into
// the record in word units, halved where the first word is (integer division: the second model's
// 20 MHz is 50 words, its 10 MHz 25).
StepRecord BandRecord(const TuningWordRule& rule, const BandRow& row, double f, int stepWidth,
                      double frequencyOffset, uint16_t packetsPerStep, RecordKind kind = RecordKind::Sweep) {
  StepRecord r;
  // Rounded, and at least 1 so a unitHz under 50 kHz cannot divide by zero. For example, a unitHz
  // of 200 kHz gives 2 units per word, and a halved band divides by 4, so a stepWidth of 200 (20
  // MHz) becomes 50.
  const int unitsPerWord = std::max(int(std::lround(rule.unitHz / kPlanStepUnit)), 1);
  const int divisor = HalvesFirstWord(rule, RecordKind::Sweep, row.code) ? 2 * unitsPerWord : unitsPerWord;
  r.stepWidthWord = uint16_t(stepWidth / divisor);
  const TuningWords words = EncodeTuningWords(rule, kind, row, f, frequencyOffset);
  r.loWord1 = words.first;
  r.loWord2 = words.second;
  r.packetsPerStep = packetsPerStep;
  r.stepsInRecord = 1;
  return r;
}

}  // namespace

void BuildSweepStepCommand(StepCommandContext& c) {
  SweepPlan& plan = c.plan;
  const ModelDescription& model = *c.model;
  const TuningWordRule& rule = model.words;
  const int lastRow = int(model.bands.size()) - 1;
  // Every trailer word is 1 except the last, which is 255. Each is followed by a zero byte.
  if (model.sweepTrailer) {
    uint8_t* trailer = c.command.Data() + kSweepTrailerOffset;
    for (int i = 0; i < kSweepTrailerWords; ++i) {
      trailer[2 * i] = i + 1 < kSweepTrailerWords ? 1 : 255;
      trailer[2 * i + 1] = 0;
    }
  }
  c.command.SetOpcode(kOpcodeAcquire);
  c.command.SetArgument1(kAcquireFinite);
  plan.recordCount = 0;
  // Clamped to the 16-bit field; a negative packetsPerStep becomes 0.
  const uint16_t packets = uint16_t(std::clamp(plan.packetsPerStep, 0, 0xFFFF));
  // A decimation below 1 counts as 1. For example, an fftSize of 1024 with decimation 2 gives 128
  // bins per step.
  const int32_t binsPerStep = plan.fftSize / (4 * std::max(plan.decimation, 1));
  const double stepHz = plan.stepWidth * kPlanStepUnit;
  plan.bandRow = FindBandRow(model, plan.firstStep);

  RecordList records;
  // The spur count and each spur row index are clamped so that neither the position array nor the
  // spur table is read out of range.
  const int spurCount = std::clamp(c.spurStepCount, 0, kMaxSpurSteps);
  for (int i = 0; i < spurCount; ++i) {
    const SpurRow& spur = model.spurs[std::clamp(c.spurRows[i], 0, int(model.spurs.size()) - 1)];
    // A spur step takes the gain and attenuation of the correction band that holds its step
    // frequency, not those of a plan row.
    const int group = c.corrections.FindBand(spur.stepFrequency);
    StepRecord r = SpurRecord(rule, spur, packets);
    model.encodeControl(r,
                        ParamsFor(spur.code, c.corrections.GetGainIndex(group),
                                  c.corrections.GetAttenuationDb(group), packets, false),
                        c.ioByte);
    records.Add(r);
    c.steps.push_back({binsPerStep, group, plan.binOffset, spur.stepFrequency, kSpurOffset});
    // The regular step whose spectrum holds the spur's trace position, in acquisition order.
    const double position =
        stepHz > 0 ? std::floor((spur.tracePosition - plan.firstStep) / stepHz + 0.5) : 0.0;
    // Adding spurCount shifts the index past the spur steps, which are acquired first. For
    // example, firstStep 100 MHz, stepHz 20 MHz and a trace position of 160 MHz give 3; with two
    // spurs that becomes 5. The clamp before the cast keeps a huge quotient from overflowing
    // int32.
    c.spurStepPositions[i] = int32_t(std::clamp(position, -1e9, 1e9)) + spurCount;
  }

  // Spur steps count toward stepCount. If they use it all up, remaining is at most 0 and no band
  // record is built.
  const int64_t remaining = int64_t(plan.stepCount) - spurCount;
  int64_t placed = 0;
  int row = plan.bandRow;
  double f = plan.firstStep;
  while (placed < remaining) {
    const BandRow& band = model.bands[row];
    plan.recordCount += 1;
    StepRecord r = BandRecord(rule, band, f, plan.stepWidth, plan.frequencyOffset, packets);
    int64_t stepsHere = 1;
    if (row == lastRow) {
      // Padding of the step count may run past the last band edge; the last band takes them.
      stepsHere = remaining - placed;
    } else if (plan.stepWidth != 0) {
      // Counts the steps from f to the band's upper edge, inclusive. For example, f 100 MHz, high
      // 160 MHz and a 20 MHz step give trunc(3 + 1) = 4. With a zero stepWidth, each record of a
      // non-last row keeps one step.
      stepsHere = int64_t(std::trunc((band.high - f) / stepHz + 1)) & 0xFFFF;
    }
    // At least one step, so the loop always advances even when f already lies above the band edge.
    // At most what remains and what the 16-bit field holds.
    stepsHere = std::clamp<int64_t>(std::min(stepsHere, remaining - placed), 1, 0xFFFF);
    r.stepsInRecord = uint16_t(stepsHere);
    model.encodeControl(r,
                        ParamsFor(band.code, c.corrections.GetGainIndex(row),
                                  c.corrections.GetAttenuationDb(row), packets, false),
                        c.ioByte);
    records.Add(r);
    // The descriptors carry the frequency the encoded words actually tune, while f stays on the
    // nominal grid. Both advance by stepHz for each step.
    double tuned = RealisedFrequency(rule, RecordKind::Sweep, band, f, plan.frequencyOffset);
    for (int64_t s = 0; s < stepsHere; ++s) {
      c.steps.push_back({binsPerStep, row, plan.binOffset, tuned, 0.0});
      f += stepHz;
      tuned += stepHz;
    }
    // Steps per record are kept only while the record index fits stepsPerRecord.
    if (plan.recordCount <= int(plan.stepsPerRecord.size()))
      plan.stepsPerRecord[plan.recordCount - 1] = int32_t(stepsHere);
    placed += stepsHere;
    // The row stops at the last one, which then takes every remaining step.
    row = std::min(row + 1, lastRow);
  }
  records.WriteTo(c.command);
}

void BuildSingleTuningCommand(StepCommandContext& c, double frequency) {
  SweepPlan& plan = c.plan;
  const ModelDescription& model = *c.model;
  c.command.SetOpcode(kOpcodeAcquire);
  c.command.SetArgument1(kAcquireStream);
  plan.recordCount = 1;
  // A stream is one record of kStreamSteps steps.
  plan.stepsPerRecord[0] = kStreamSteps;
  const int row = FindBandRow(model, frequency);
  const BandRow& band = model.bands[row];

  const double spurOffset = SingleTuningSpurOffset(model, frequency);
  // The spur offset is stored in the plan as well as in the step descriptor appended below.
  plan.frequencyOffset = spurOffset;
  plan.bandRow = row;

  // Both tuning frequencies carry the spur offset, so the device really moves off the spur and
  // the IF correction that the descriptor's offset selects matches what was measured.
  StepRecord r = BandRecord(model.words, band, frequency, kStreamStepWidth, spurOffset, kStreamPacketsPerStep,
                            RecordKind::Stream);
  r.stepWidthWord = kStreamStepWidth;
  r.stepsInRecord = kStreamSteps;
  StepControlParams params = ParamsFor(band.code, c.corrections.GetGainIndex(row),
                                       c.corrections.GetAttenuationDb(row), kStreamPacketsPerStep, true);
  // Overrides the exponent that ParamsFor derived from kStreamPacketsPerStep.
  params.packetsExponent = 4;
  model.encodeControl(r, params, c.ioByte);

  RecordList records;
  records.Add(r);
  records.WriteTo(c.command);
  const double tuned = RealisedFrequency(model.words, RecordKind::Stream, band, frequency, spurOffset);
  c.steps.push_back(
      {plan.fftSize / (4 * std::max(plan.decimation, 1)), row, plan.binOffset, tuned, spurOffset});
}

void BuildRawSweepCommand40(StepCommandContext& c, const Settings& settings, bool loop) {
  SweepPlan& plan = c.plan;
  // The first raw step is 10 MHz above the start; each following step is kRawStep further on.
  double f = settings.start + 10e6;
  plan.stepsPerRecord.fill(0);
  c.command.SetOpcode(kOpcodeAcquire);
  c.command.SetArgument1(loop ? kAcquireRawSweepLoop : kAcquireFinite);
  plan.recordCount = 1;

  const uint16_t packets = uint16_t(std::clamp(plan.packetsPerStep, 0, 0xFFFF));
  // Truncated into -1 ... 30 dB; a NaN or infinite attenuation becomes -1.
  const int attenuation = std::isfinite(settings.attenuation)
                              ? int(std::trunc(std::clamp(settings.attenuation, -1.0, 30.0)))
                              : -1;
  auto params = [&](int code) { return ParamsFor(code, settings.gain, attenuation, packets, false); };

  int row = FindBandRow40(f);
  plan.bandRow = row;
  // The first spur the steps can still meet; the 40 MHz position never applies to raw sweeps
  // (its spur step is tuned 5 MHz away from the position).
  std::size_t cursor = 1;
  // Skips spurs whose trace position is not above f minus the tolerance, since the steps only move
  // upward.
  while (cursor < kSpurTable40.size() && !(kSpurTable40[cursor].tracePosition > f - kRawSpurTolerance))
    ++cursor;

  RecordList records;
  bool open = false;
  // Encodes the open record's control word with the current row's code. It must run before a spur
  // record is added or the row changes, because Last() would then point at another record or the
  // row would be wrong.
  auto finish = [&] {
    if (!open) return;
    StepRecord* r = records.Last();
    EncodeStepControl(*r, params(kBandPlan40[row].code), c.ioByte);
    open = false;
  };
  auto openRecord = [&] {
    records.Add(
        BandRecord(kTuningWords40, kBandPlan40[row], f, plan.stepWidth, plan.frequencyOffset, packets));
    open = true;
  };

  // A step within the tolerance of a spur becomes that spur's own record in place of a regular
  // step. A step past the band edge opens a record in the next row. Otherwise the step extends the
  // open record or opens one. Only the band changes add to recordCount.
  for (int64_t step = 0; step < plan.stepCount; ++step) {
    if (cursor < kSpurTable40.size() &&
        std::fabs(f - kSpurTable40[cursor].tracePosition) < kRawSpurTolerance) {
      finish();
      const SpurRow& spur = kSpurTable40[cursor];
      StepRecord r = SpurRecord(kTuningWords40, spur, packets);
      EncodeStepControl(r, params(spur.code), c.ioByte);
      records.Add(r);
      ++cursor;
    } else if (f > kBandPlan40[row].high && row < kLastBandRow40) {
      finish();
      ++row;
      plan.recordCount += 1;
      openRecord();
    } else if (open) {
      StepRecord* r = records.Last();
      r->stepsInRecord = uint16_t(r->stepsInRecord + 1);
    } else {
      openRecord();
    }
    f += kRawStep;
  }
  // Closes the record still open after the last step.
  finish();
  records.WriteTo(c.command);
}

void MakeStopStreamingCommand(CommandBlock& command) {
  command.SetArgument1(kAcquireStream);
  command.SetOpcode(kOpcodeAcquire);
  // Sets the stop bit in the first byte of record 0 and leaves the rest of the block as it is.
  command.Record(0)[0] |= kControlStopBit;
}

void MakeStopRawSweepLoopCommand(CommandBlock& command) {
  // A finite acquire that leaves the records untouched.
  command.SetOpcode(kOpcodeAcquire);
  command.SetArgument1(kAcquireFinite);
}

}  // namespace qm
