/*
 * Simulates an analyzer on the USB side. Commands from the host set a job, a firmware thread fills
 * the reads queued on two endpoints, and the flash holds the first model's calibration image. One
 * mutex guards the queues, jobs, replies, faults and counters. A separate step lock guards the
 * signal synthesizer, so step building can run while the host submits and sends commands. The
 * firmware thread adopts new jobs and context changes and delivers pending flash replies first. It
 * then produces one pair of transfers at a time, paced against the pair period, and deals packets
 * alternately into the front reads of the two endpoints. Test hooks inject faults, cut the
 * connection and change the scene, temperature, IF shift and pace.
 */
#include "sim/SimDevice.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/AnalyzerConstants.h"
#include "usb/ByteOrder.h"
#include "usb/CommandBlock.h"
#include "usb/DataPacket.h"

namespace qm::sim {

namespace {

// Byte offset of flash page 8, where the calibration image for pages 8 to 15 begins.
constexpr std::size_t kCalibrationOffset = 8 * kFlashReadPageBytes;
// IF tone grid for the self-calibration: 288 points per half, 39.0625 kHz apart, from -11.25 MHz.
// Half 0 ends at -39.0625 kHz and half 1 starts at exactly 0 Hz (288 × 39062.5 = 11.25 MHz).
constexpr int kIfMeasurePoints = 288;
constexpr double kIfMeasureSpacing = 39062.5;
constexpr double kIfMeasureFirst = -11.25e6;

// Status words cycle per pair: temperature, USB voltage, USB current, the two diagnostics.
constexpr uint16_t kStatusCycle[] = {DataPacket::kStatusTemperature, DataPacket::kStatusUsbVoltage,
                                     DataPacket::kStatusUsbCurrent, DataPacket::kStatusDiagnostic1,
                                     DataPacket::kStatusDiagnostic2};

uint16_t TemperatureWord(double celsius) {
  // 13-bit two's complement in 1/16 °C.
  const long v = std::lround(celsius * 16.0);
  // Masking the 32-bit pattern keeps the sign in bit 12: 35 °C gives 560 (0x230), and -1 °C gives
  // -16, stored as 0x1FF0.
  return static_cast<uint16_t>(static_cast<uint32_t>(v) & 0x1FFFu);
}

// The raw status value of each type: 35 °C (or as set), 5.0 V (× 0.003), 455 mA, and the two
// diagnostics (× 0.001: 1.8 and 3.3).
uint16_t StatusValue(uint16_t type, double temperature) {
  switch (type) {
    case DataPacket::kStatusTemperature:
      return TemperatureWord(temperature);
    case DataPacket::kStatusUsbVoltage:
      return 1667;
    case DataPacket::kStatusUsbCurrent:
      return 455;
    case DataPacket::kStatusDiagnostic1:
      return 1800;
    default:
      return 3300;
  }
}

}  // namespace

// Reads the factor that scales the pair period. Unset or empty means 1; 0 means no pacing, so
// pairs are made as fast as the host reads them.
double PaceFromEnvironment() {
  const char* text = std::getenv("QM_SIM_PACE");
  if (text == nullptr || *text == '\0') return 1.0;
  double v = 0.0;
  const char* end = text + std::strlen(text);
  const auto [p, ec] = std::from_chars(text, end, v);
  // The whole string must parse as one number: "2.5" gives 2.5, while "2x" stops early, fails the
  // end check and falls back to 1 with a warning. Negatives, non-finite values and values over
  // 1000 fall back the same way.
  if (ec != std::errc() || p != end || !std::isfinite(v) || v < 0.0 || v > 1000.0) {
    std::fprintf(
        stderr, "qm_api: QM_SIM_PACE \"%s\" is not a pace (0 = unpaced, else a factor up to 1000); using 1\n",
        text);
    return 1.0;
  }
  return v;
}

// Members built in the initializer list cannot use the calibration yet, so the synthesizer starts
// with an empty context and gets the real one once calibration_ exists.
SimDevice::SimDevice(SimConfig config, std::shared_ptr<const Scene> scene)
    : config_(config),
      flash_(kFlashBytes, 0xFF),
      triggerPeriodSamples_(scene->triggerPeriod > 0 ? SnappedPeriodSamples(scene->triggerPeriod) : 0.0),
      synth_(std::move(scene), SynthContext{}),
      samples_(kPacketSamples),
      scratchA_(kTransferBytes),
      scratchB_(kTransferBytes),
      lastPairA_(kTransferBytes),
      lastPairB_(kTransferBytes) {
  // Only the first model carries a calibration image; the other model's flash stays erased (0xFF).
  if (config_.model == SimModel::QM40) {
    calibration_ = std::make_unique<SimCalibration>(config_.calibration);
    const std::vector<uint8_t> image = calibration_->BuildImage();
    std::copy(image.begin(), image.end(), flash_.begin() + kCalibrationOffset);
  }
  synth_.SetContext(MakeContext());
  // Plan the synthesis before the device shows up, so no first step waits for it.
  SignalSynth::Prepare();
  // Started last, so the firmware thread never sees a half-built device.
  firmware_ = std::thread([this] { FirmwareLoop(); });
}

SimDevice::~SimDevice() {
  {
    // Setting the flag under the lock and then notifying means the loop either sees it before it
    // waits or is woken from its wait.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  firmwareWake_.notify_all();
  firmware_.join();
}

SynthContext SimDevice::MakeContext() const {
  SynthContext c;
  c.model = config_.model;
  c.calibration = calibration_.get();
  // Rounded to the 1/16 °C step the temperature status word carries, so the synthesis uses the
  // temperature the host reads back: 35.03 °C becomes 35.0.
  c.temperature = std::lround(config_.temperature * 16.0) / 16.0;
  c.ifShift = config_.ifShift;
  c.referenceFactor = config_.calibration.referenceFactor;
  // The second model has no calibration image, so its reference factor is neutral.
  if (config_.model != SimModel::QM40) c.referenceFactor = 1.0;
  return c;
}

// Pace 2 doubles the hardware pair period and 0.5 halves it. Pace 0 gives zero, but the loop skips
// pacing in that case.
std::chrono::nanoseconds SimDevice::PairPeriod() const {
  return std::chrono::nanoseconds(
      static_cast<int64_t>(config_.pace * static_cast<double>(kPairPeriod.count())));
}

// ---------------------------------------------------------------- USB side

bool SimDevice::ReceiveCommand(const uint8_t* data, std::size_t length) {
  // A fixed, zeroed block: a longer command is cut at 1024 bytes and a shorter one reads as zeros
  // past its end, so HandleCommand can read fixed offsets.
  std::array<uint8_t, 1024> block{};
  std::memcpy(block.data(), data, std::min(length, block.size()));
  {
    std::lock_guard lock(mutex_);
    if (!connected_) return false;
    ++commands_;
    HandleCommand(block);
  }
  // A command may have started a job or queued flash replies that the firmware must act on.
  firmwareWake_.notify_all();
  return true;
}

bool SimDevice::Submit(SimRead& read, uint8_t* buffer, std::size_t length) {
  {
    std::lock_guard lock(mutex_);
    // Only an idle read can be queued, so the same read never sits in a queue twice.
    if (!connected_ || read.state != SimRead::State::Idle) return false;
    read.buffer = buffer;
    read.length = length;
    read.result = UsbCompletion{UsbStatus::Pending, 0};
    read.state = SimRead::State::Pending;
    pending_[static_cast<int>(read.endpoint)].push_back(&read);
  }
  firmwareWake_.notify_all();
  return true;
}

// True when the read ended within the timeout, or ended after the firmware had already begun to
// fill it. Idle counts as ended because Forget and Finish return reads to it.
bool SimDevice::WaitFor(SimRead& read, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto ended = [&] { return read.state == SimRead::State::Done || read.state == SimRead::State::Idle; };
  if (readsDone_.wait_for(lock, timeout, ended)) return true;
  // A read the firmware has begun to fill is no silent analyzer, only a slow simulation: the hardware
  // fills a pair in 3.7 ms, a starved host (more so under a sanitizer) may take seconds, and timing it
  // out would report a loss the analyzer never had. Its end comes with the pair.
  readsDone_.wait(lock, [&] { return read.state != SimRead::State::Producing; });
  // A read still Pending after the wait for production has really timed out: false.
  return ended();
}

UsbCompletion SimDevice::Finish(SimRead& read) {
  std::lock_guard lock(mutex_);
  // Collecting a result returns the read to Idle, so it can be submitted again.
  if (read.state == SimRead::State::Done) {
    read.state = SimRead::State::Idle;
    return read.result;
  }
  // Finishing a read that was never submitted, or was already finished, gives Invalid. A read
  // still queued or being filled gives Pending.
  if (read.state == SimRead::State::Idle) return UsbCompletion{UsbStatus::Invalid, 0};
  return UsbCompletion{UsbStatus::Pending, 0};
}

bool SimDevice::Submitted(const SimRead& read) const {
  std::lock_guard lock(mutex_);
  return read.state != SimRead::State::Idle;
}

// Callers hold mutex_ and notify readsDone_ themselves; this only records the outcome.
void SimDevice::Complete(SimRead& read, UsbStatus status, std::size_t bytes) {
  read.result = UsbCompletion{status, bytes};
  read.state = SimRead::State::Done;
}

void SimDevice::Abort(SimEndpoint endpoint) {
  {
    std::lock_guard lock(mutex_);
    auto& queue = pending_[static_cast<int>(endpoint)];
    // Only queued reads are cancelled, because the firmware has already taken any read it is
    // filling off the queue.
    for (SimRead* r : queue) Complete(*r, UsbStatus::Cancelled, 0);
    queue.clear();
    // A read the firmware is filling right now ends with its real outcome a moment later.
  }
  readsDone_.notify_all();
}

// Waits out any production before removing the read, so the firmware never writes into a buffer
// the host has withdrawn.
void SimDevice::Forget(SimRead& read) {
  std::unique_lock lock(mutex_);
  readsDone_.wait(lock, [&] { return read.state != SimRead::State::Producing; });
  for (auto& queue : pending_) queue.erase(std::remove(queue.begin(), queue.end(), &read), queue.end());
  read.state = SimRead::State::Idle;
}

// Clears replies and stops any job, so a new open starts from an idle device.
void SimDevice::Attach() {
  std::lock_guard lock(mutex_);
  DiscardUndelivered();
  newJob_ = Job{};
}

bool SimDevice::Claim() {
  std::lock_guard lock(mutex_);
  if (claimed_) return false;
  claimed_ = true;
  return true;
}

void SimDevice::Release() {
  {
    std::lock_guard lock(mutex_);
    claimed_ = false;
  }
  // The device outlives its opens: without a cut, every new centre a process visits stays in memory
  // up to the whole budget. The newest steps stay, so a reopen where the last session ended is fast.
  // Only the step lock is held for the cut: it may wait for a step being built, and nothing else of the
  // device need wait with it.
  std::lock_guard synthLock(synthMutex_);
  synth_.Trim(kIdleStepCacheBytes);
}

bool SimDevice::Connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

// ---------------------------------------------------------------- commands

void SimDevice::DiscardUndelivered() {
  // Callers hold mutex_. Disarming the duplicate stops a pair saved under an earlier job from
  // being repeated into the next one.
  replies_[0].clear();
  replies_[1].clear();
  duplicateArmed_ = false;
}

// Replaces any job the firmware has not yet adopted; it takes the job over on its next iteration,
// with a fresh signal and pace clock. Discarding replies first keeps an earlier flash read from
// arriving mixed with the new job's data.
void SimDevice::StartJob(Job job) {
  DiscardUndelivered();
  newJob_ = std::move(job);
}

// Runs under mutex_, called from ReceiveCommand. The opcode is byte 0, and two 16-bit arguments
// sit at bytes 4 and 6. A command the device cannot carry out returns with no reply and no change
// of state.
void SimDevice::HandleCommand(const std::array<uint8_t, 1024>& block) {
  const uint8_t opcode = block[0];
  const uint16_t argument1 = LoadU16(&block[4]);
  const uint16_t argument2 = LoadU16(&block[6]);
  const uint8_t* payload = &block[CommandBlock::kPayloadOffset];
  const bool first = config_.model == SimModel::QM40;
  // Decodes up to kMaxStepRecords 16-byte step records from the payload; a larger count is cut,
  // not rejected.
  auto records = [&](int count, bool stream) {
    std::vector<SimRecord> out;
    count = std::min(count, CommandBlock::kMaxStepRecords);
    for (int i = 0; i < count; ++i) {
      out.push_back(DecodeStepRecord(config_.model, payload + 16 * i, stream));
    }
    return out;
  };
  // Packets per step times steps, summed in 64 bits so that large sweeps cannot overflow an int.
  auto countPackets = [](const std::vector<SimRecord>& rs) {
    int64_t n = 0;
    for (const SimRecord& r : rs) n += static_cast<int64_t>(r.packetsPerStep) * r.steps;
    return n;
  };

  switch (opcode) {
    case kOpcodeAcquire: {
      // The job in progress is needed to tell a loop's stop from a new finite sweep.
      const JobKind running = newJob_ ? newJob_->kind : job_.kind;
      if (argument1 == kAcquireFinite) {
        if (running == JobKind::Loop) {
          // While a loop runs, a finite acquire only stops it and starts nothing new.
          StartJob(Job{});  // the stop of endless raw sweeps
          return;
        }
        Job job;
        job.kind = JobKind::Finite;
        job.records = records(argument2, false);
        job.packetsLeft = countPackets(job.records);
        // With no packets to send, the device goes idle instead of keeping a job that is already
        // finished.
        StartJob(job.packetsLeft > 0 ? std::move(job) : Job{});
      } else if (argument1 == kAcquireStream) {
        const uint8_t control = payload[0];
        // Either control bit means stop; otherwise the payload's single record becomes a stream
        // job.
        if (control & (kControlStopBit | kControlKindBit)) {
          StartJob(Job{});  // stop; sent while idle it starts nothing
          return;
        }
        Job job;
        job.kind = JobKind::Stream;
        job.records = records(1, true);
        StartJob(std::move(job));
      } else if (argument1 == kAcquireRawSweepLoop) {
        Job job;
        job.kind = JobKind::Loop;
        job.records = records(argument2, false);
        // A loop has no packet budget, but with no packets in any record it would have nothing to
        // produce, so it becomes idle.
        StartJob(countPackets(job.records) > 0 ? std::move(job) : Job{});
      }
      return;
    }
    case kOpcodeIfMeasure: {
      // Only the first model answers IF measurements. The low bit of argument1 picks which half of
      // the tone grid the steps walk.
      if (!first) return;
      Job job;
      job.kind = JobKind::IfMeasure;
      job.ifHalf = argument1 & 1;
      job.records = records(1, false);
      job.packetsLeft = countPackets(job.records);
      StartJob(job.packetsLeft > 0 ? std::move(job) : Job{});
      return;
    }
    case kOpcodeReadFlash: {
      // argument1 is the read-page index. The reply is that page, split into two halves, one per
      // endpoint.
      if (argument1 >= kFlashBytes / kFlashReadPageBytes) return;  // no such page: no reply
      // Stopping the job also discards earlier replies, so only this page's halves are queued.
      StartJob(Job{});
      std::vector<uint8_t> reply(flash_.begin() + argument1 * kFlashReadPageBytes,
                                 flash_.begin() + (argument1 + 1) * kFlashReadPageBytes);
      // Under the stale-reply fault, this read gets the page sent before it (an erased page if
      // none was sent yet), and the page just read is kept for the next faulty read. With two such
      // faults, reads of pages 8 and then 9 return an erased page, then page 8.
      if (faults_.staleFlashReplies > 0) {
        --faults_.staleFlashReplies;
        if (lastReply_.empty()) lastReply_.assign(kFlashReadPageBytes, 0xFF);
        std::swap(reply, lastReply_);
      } else {
        lastReply_ = reply;
      }
      replies_[0].emplace_back(reply.begin(), reply.begin() + kFlashReplyHalfBytes);
      replies_[1].emplace_back(reply.begin() + kFlashReplyHalfBytes, reply.end());
      return;
    }
    case kOpcodeWriteFlash: {
      // Writes are accepted only with the guard word in argument2 and a page index inside the
      // flash; each one writes one write page from the payload.
      if (argument2 != kFlashGuardWord || argument1 >= kFlashBytes / kFlashWritePageBytes) return;
      std::memcpy(flash_.data() + argument1 * kFlashWritePageBytes, payload, kFlashWritePageBytes);
      return;
    }
    case kOpcodeEraseFlash: {
      // An erase with both guard words wipes the whole flash, the calibration image included.
      if (argument1 != kFlashGuardWord || argument2 != kFlashGuardWord) return;
      std::fill(flash_.begin(), flash_.end(), 0xFF);
      return;
    }
    case kOpcodePreset: {
      // Only the first model's preset with argument 2 acts, and all it does is stop the job.
      if (!first || argument1 != 2) return;
      StartJob(Job{});
      return;
    }
    case kOpcodeConfigureIO: {
      if (!first) return;
      ioByte_ = LoadU32(payload);
      return;
    }
    default:
      return;  // unknown opcodes are ignored, as the firmware does
  }
}

// ---------------------------------------------------------------- firmware

bool SimDevice::DeliverReplies() {
  // Each reply completes the oldest read on its endpoint, cut to the read's length without an
  // overflow status. Replies stay queued until a read arrives.
  bool delivered = false;
  for (int e = 0; e < 2; ++e) {
    while (!replies_[e].empty() && !pending_[e].empty()) {
      SimRead& r = *pending_[e].front();
      pending_[e].pop_front();
      const std::vector<uint8_t>& reply = replies_[e].front();
      const std::size_t n = std::min(r.length, reply.size());
      std::memcpy(r.buffer, reply.data(), n);
      Complete(r, UsbStatus::Ok, n);
      replies_[e].pop_front();
      delivered = true;
    }
  }
  return delivered;
}

void SimDevice::FirmwareLoop() {
  // The device is made on the USB thread, whose time-critical priority a new thread inherits. The
  // firmware stands for the analyzer's own hardware, not for a host thread: at that priority an
  // unpaced stream would take whole processors from every ordinary thread (the engines' workers, the
  // program), and a small machine would all but stop.
  sched_param ordinary{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // A new job resets the step signal and starts the pace clock one period ahead, so its first
    // pair waits one period.
    if (newJob_) {
      job_ = std::move(*newJob_);
      newJob_.reset();
      signal_.reset();
      nextPairTime_ = std::chrono::steady_clock::now() + PairPeriod();
    }
    // Scene, temperature and IF-shift changes take effect here, between pairs and never during
    // one; a new scene also recomputes the trigger period.
    if (contextChanged_) {
      contextChanged_ = false;
      std::lock_guard synthLock(synthMutex_);
      if (newScene_) {
        triggerPeriodSamples_ =
            newScene_->triggerPeriod > 0 ? SnappedPeriodSamples(newScene_->triggerPeriod) : 0.0;
        synth_.SetScene(std::move(newScene_));
      }
      synth_.SetContext(MakeContext());
      signal_.reset();
    }
    // Nothing is produced while disconnected or under the stop-answering fault; queued reads
    // simply wait.
    if (!connected_ || faults_.stopAnswering) {
      firmwareWake_.wait(lock);
      continue;
    }
    // Flash replies go before data; after delivering, the loop starts over and rechecks every
    // condition.
    if (DeliverReplies()) {
      readsDone_.notify_all();
      continue;
    }
    const bool finished =
        (job_.kind == JobKind::Finite || job_.kind == JobKind::IfMeasure) && job_.packetsLeft <= 0;
    // A pair needs a read queued on both endpoints. With no job, or with a finished finite or IF
    // job, the loop idles until a command or a submit wakes it.
    if (job_.kind == JobKind::None || finished || pending_[0].empty() || pending_[1].empty()) {
      firmwareWake_.wait(lock);
      continue;
    }
    if (config_.pace > 0.0) {
      const auto now = std::chrono::steady_clock::now();
      // Waking early, for a command or a submit, goes back through the whole loop before any pair
      // is made.
      if (now < nextPairTime_) {
        firmwareWake_.wait_until(lock, nextPairTime_);
        continue;
      }
      // After a long stall of the host, do not burst to catch up.
      if (now - nextPairTime_ > 8 * PairPeriod()) nextPairTime_ = now;
      nextPairTime_ += PairPeriod();
    }

    SimRead& a = *pending_[0].front();
    SimRead& b = *pending_[1].front();
    pending_[0].pop_front();
    pending_[1].pop_front();
    // Marked Producing while the lock is released, so WaitFor keeps waiting for them and Forget
    // cannot take them back mid-fill.
    a.state = SimRead::State::Producing;
    b.state = SimRead::State::Producing;

    const bool drop = faults_.dropPairs > 0;
    if (drop) --faults_.dropPairs;
    // A duplicate armed by the previous pair makes this pair a copy of it. Arming happens only on
    // a pair that is not itself a duplicate, so each duplicate fault yields one original and one
    // repeat.
    const bool duplicate = duplicateArmed_;
    duplicateArmed_ = false;
    if (!duplicate && faults_.duplicatePairs > 0) {
      --faults_.duplicatePairs;
      duplicateArmed_ = true;
    }
    // The pair that arms a duplicate is the one saved for the repeat.
    const bool keepCopy = duplicateArmed_;
    int shortA = faults_.shortTransferA;
    int shortB = faults_.shortTransferB;
    // Short-transfer limits apply once, to the first pair that is not dropped.
    if (!drop) faults_.shortTransferA = faults_.shortTransferB = -1;
    // The last pair of a finite or IF job may carry fewer packets, only those left; a duplicate
    // makes none.
    const int packets = duplicate ? 0
                        : (job_.kind == JobKind::Finite || job_.kind == JobKind::IfMeasure)
                            ? static_cast<int>(std::min<int64_t>(kPairPackets, job_.packetsLeft))
                            : static_cast<int>(kPairPackets);
    // Status words advance through five types, one per new pair. A duplicate does not advance the
    // cycle, so the next new pair continues from where the copied one left off.
    const uint16_t statusType = kStatusCycle[statusCycle_ % 5];
    const uint16_t statusValue = StatusValue(statusType, config_.temperature);
    if (!duplicate) ++statusCycle_;
    lock.unlock();

    // Produce outside the lock: the host may submit, wait and send commands meanwhile.
    const bool direct = !drop && a.length >= kTransferBytes && b.length >= kTransferBytes;
    // Production writes straight into the host buffers when both can hold a full transfer, and
    // otherwise into scratch. A dropped pair also goes to scratch; its data still uses up sequence
    // numbers and samples, so the host sees a gap.
    uint8_t* dstA = direct ? a.buffer : scratchA_.data();
    uint8_t* dstB = direct ? b.buffer : scratchB_.data();
    std::size_t bytesA = 0, bytesB = 0;
    if (duplicate) {
      std::memcpy(dstA, lastPairA_.data(), lastPairBytesA_);
      std::memcpy(dstB, lastPairB_.data(), lastPairBytesB_);
      bytesA = lastPairBytesA_;
      bytesB = lastPairBytesB_;
    } else {
      ProducePackets(dstA, dstB, packets, statusType, statusValue);
      // Even packets went to A and odd ones to B: 5 packets make 3 for A and 2 for B.
      bytesA = static_cast<std::size_t>((packets + 1) / 2) * kDataPacketBytes;
      bytesB = static_cast<std::size_t>(packets / 2) * kDataPacketBytes;
      if (keepCopy) {
        std::memcpy(lastPairA_.data(), dstA, bytesA);
        std::memcpy(lastPairB_.data(), dstB, bytesB);
        lastPairBytesA_ = bytesA;
        lastPairBytesB_ = bytesB;
      }
    }
    UsbStatus statusA = UsbStatus::Ok, statusB = UsbStatus::Ok;
    if (!drop && !direct) {
      // The host's buffer is smaller than the transfer: it gets what fits and an overflow.
      if (a.length < bytesA) statusA = UsbStatus::Overflow;
      if (b.length < bytesB) statusB = UsbStatus::Overflow;
      bytesA = std::min(bytesA, a.length);
      bytesB = std::min(bytesB, b.length);
      std::memcpy(a.buffer, scratchA_.data(), bytesA);
      std::memcpy(b.buffer, scratchB_.data(), bytesB);
    }
    // Short-transfer faults cut the reported length further, even for a duplicate.
    if (shortA >= 0) bytesA = std::min(bytesA, static_cast<std::size_t>(shortA));
    if (shortB >= 0) bytesB = std::min(bytesB, static_cast<std::size_t>(shortB));

    lock.lock();
    // connected_ may have changed while the lock was released. Disconnect never saw these two
    // reads in a queue, so they end with NoDevice here.
    if (drop) {
      // Lost on the way: the host's reads wait for the next pair.
      a.state = SimRead::State::Pending;
      b.state = SimRead::State::Pending;
      if (connected_) {
        pending_[0].push_front(&a);
        pending_[1].push_front(&b);
      } else {
        Complete(a, UsbStatus::NoDevice, 0);
        Complete(b, UsbStatus::NoDevice, 0);
      }
    } else {
      Complete(a, connected_ ? statusA : UsbStatus::NoDevice, bytesA);
      Complete(b, connected_ ? statusB : UsbStatus::NoDevice, bytesB);
      ++pairsDelivered_;
    }
    readsDone_.notify_all();
  }
}

// Lays packets alternately into the two transfers: packet 0 at the start of a, packet 1 at the
// start of b, packet 2 one packet into a, and so on.
void SimDevice::ProducePackets(uint8_t* a, uint8_t* b, int packets, uint16_t statusType,
                               uint16_t statusValue) {
  for (int j = 0; j < packets; ++j) {
    uint8_t* dst = ((j & 1) ? b : a) + static_cast<std::size_t>(j >> 1) * kDataPacketBytes;
    ProducePacket(dst, statusType, statusValue);
  }
}

// The signal of the current step, built once per step and cached in signal_ until the cursor, a
// new job or a context change resets it.
const StepSignal& SimDevice::CurrentSignal() {
  if (!signal_) {
    std::lock_guard synthLock(synthMutex_);
    const SimRecord& r = job_.records[job_.record];
    if (job_.kind == JobKind::IfMeasure) {
      // Half 1, step 0 gives point 288, and a tone at -11.25 MHz + 288 × 39.0625 kHz = 0 Hz.
      const int point = kIfMeasurePoints * job_.ifHalf + job_.step;
      signal_ = synth_.ForIfTone(kIfMeasureFirst + point * kIfMeasureSpacing);
    } else {
      // A stream stays on its record's frequency; sweep steps move from it by stepWidth each.
      const double f = job_.kind == JobKind::Stream ? r.frequency : r.frequency + job_.step * r.stepWidth;
      signal_ = synth_.ForStep(r, f);
    }
  }
  return *signal_;
}

// Moves the cursor packet by packet, then step by step, then to the next record that has packets.
void SimDevice::AdvanceCursor() {
  if (job_.kind == JobKind::Stream) return;  // one tuning for ever
  if (++job_.packet < job_.records[job_.record].packetsPerStep) return;
  job_.packet = 0;
  signal_.reset();
  if (++job_.step < job_.records[job_.record].steps) return;
  job_.step = 0;
  // Next record with any packets; a loop starts over after the last.
  for (std::size_t tries = 0; tries < job_.records.size(); ++tries) {
    // The search is bounded by the record count, so a job whose records are all empty cannot spin.
    // After the last record it wraps to the first, which does not end a finite job; packetsLeft
    // stops that.
    if (++job_.record >= job_.records.size()) job_.record = 0;
    const SimRecord& r = job_.records[job_.record];
    if (r.packetsPerStep > 0 && r.steps > 0) return;
  }
}

void SimDevice::ProducePacket(uint8_t* packet, uint16_t statusType, uint16_t statusValue) {
  // Skip records without packets (their step count or packet count is 0).
  if (job_.kind != JobKind::Stream) {
    // The cursor can start on an empty record that AdvanceCursor's search never ran for, so that
    // record is skipped here before producing.
    for (std::size_t tries = 0; tries < job_.records.size(); ++tries) {
      const SimRecord& r = job_.records[job_.record];
      if (r.packetsPerStep > 0 && r.steps > 0) break;
      job_.record = (job_.record + 1) % job_.records.size();
      job_.step = job_.packet = 0;
      signal_.reset();
    }
  }
  const StepSignal& signal = CurrentSignal();
  // A xorshift step on the 64-bit noise state; its low 32 bits seed this packet's noise.
  noiseState_ ^= noiseState_ << 13;
  noiseState_ ^= noiseState_ >> 7;
  noiseState_ ^= noiseState_ << 17;
  const uint32_t clipped =
      RenderPacketSamples(signal, sampleClock_, static_cast<uint32_t>(noiseState_), samples_.data());
  // One count per packet that has any clipped sample, not one per sample, wrapping at 16 bits.
  if (clipped > 0) overflowCount_ = static_cast<uint16_t>(overflowCount_ + 1);

  // Header and tail are zeroed, so fields not set below read as 0.
  std::memset(packet, 0, DataPacket::kSampleOffset);
  DataPacket::SetStatusType(packet, statusType);
  DataPacket::SetStatusValue(packet, statusValue);
  PackPacket(samples_.data(), DataPacket::Samples(packet));
  std::memset(packet + DataPacket::kSequenceOffset, 0, kDataPacketBytes - DataPacket::kSequenceOffset);
  DataPacket::SetSequence(packet, sequence_);
  DataPacket::SetOverflowCount(packet, overflowCount_);
  DataPacket::SetFpgaId(packet, kSimFpgaId);
  // External-trigger pulses at whole multiples of the period on the global sample clock; the
  // position field keeps the latest pulse's sample index within its packet.
  if (triggerPeriodSamples_ > 0.0) {
    // Pulses fall at integer multiples k of the period, and this packet counts those with start ≤
    // k·period < end. With a period of 1000 samples and a packet over samples 2500 … 4499,
    // ceil(2.5) = 3 and ceil(4.5) − 1 = 4. Pulses 3 and 4 add 2 to the count, and the position is
    // 4000 − 2500 = 1500.
    const double start = static_cast<double>(sampleClock_);
    const double end = start + static_cast<double>(kPacketSamples);
    const double firstPulse = std::ceil(start / triggerPeriodSamples_);
    const double lastPulse = std::ceil(end / triggerPeriodSamples_) - 1.0;
    if (lastPulse >= firstPulse) {
      triggerCount_ =
          static_cast<uint16_t>(triggerCount_ + static_cast<uint16_t>(lastPulse - firstPulse + 1.0));
      const int64_t position =
          std::llround(lastPulse * triggerPeriodSamples_) - static_cast<int64_t>(sampleClock_);
      // Rounding a fractional period can land on the end sample; the clamp keeps the position
      // inside the packet.
      triggerPosition_ = static_cast<uint16_t>(std::min<int64_t>(position, kPacketSamples - 1));
    }
  }
  // A packet without a pulse repeats the previous count and position.
  DataPacket::SetTriggerCount(packet, triggerCount_);
  DataPacket::SetTriggerPosition(packet, triggerPosition_);

  ++sequence_;
  sampleClock_ += kPacketSamples;
  // Only finite and IF jobs have a packet budget; streams and loops run until stopped.
  if (job_.kind == JobKind::Finite || job_.kind == JobKind::IfMeasure) --job_.packetsLeft;
  AdvanceCursor();
}

// ---------------------------------------------------------------- test interface

void SimDevice::InjectFaults(const SimFaults& faults) {
  {
    // Replaces the whole fault set, counters included; the loop is woken in case stopAnswering was
    // cleared.
    std::lock_guard lock(mutex_);
    faults_ = faults;
  }
  firmwareWake_.notify_all();
}

SimFaults SimDevice::Faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void SimDevice::Disconnect() {
  {
    std::lock_guard lock(mutex_);
    connected_ = false;
    // Every queued read ends with NoDevice; a pair in production ends the same way when the
    // firmware takes the lock again.
    for (auto& queue : pending_) {
      for (SimRead* r : queue) Complete(*r, UsbStatus::NoDevice, 0);
      queue.clear();
    }
    DiscardUndelivered();
    // The job is stopped, so Reconnect brings back an idle device.
    newJob_ = Job{};
  }
  firmwareWake_.notify_all();
  readsDone_.notify_all();
}

void SimDevice::Reconnect() {
  {
    std::lock_guard lock(mutex_);
    connected_ = true;
  }
  firmwareWake_.notify_all();
}

// The scene, and likewise the IF shift and temperature below, are only recorded here; the firmware
// applies them before its next pair.
void SimDevice::SetScene(std::shared_ptr<const Scene> scene) {
  {
    std::lock_guard lock(mutex_);
    newScene_ = std::move(scene);
    contextChanged_ = true;
  }
  firmwareWake_.notify_all();
}

void SimDevice::SetIfShift(double hz) {
  {
    std::lock_guard lock(mutex_);
    config_.ifShift = hz;
    contextChanged_ = true;
  }
  firmwareWake_.notify_all();
}

void SimDevice::SetTemperature(double celsius) {
  {
    std::lock_guard lock(mutex_);
    config_.temperature = celsius;
    contextChanged_ = true;
  }
  firmwareWake_.notify_all();
}

// A new pace takes effect from the next pair; the pair already scheduled keeps its time.
void SimDevice::SetPace(double pace) {
  {
    std::lock_guard lock(mutex_);
    config_.pace = pace;
  }
  firmwareWake_.notify_all();
}

uint32_t SimDevice::IoByte() const {
  std::lock_guard lock(mutex_);
  return ioByte_;
}

uint16_t SimDevice::OverflowCount() const {
  return overflowCount_;
}

uint64_t SimDevice::CommandsReceived() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

uint64_t SimDevice::PairsDelivered() const {
  std::lock_guard lock(mutex_);
  return pairsDelivered_;
}

std::vector<uint8_t> SimDevice::FlashContents() const {
  std::lock_guard lock(mutex_);
  return flash_;
}

// Built from the same context the synthesizer gets, so a test can compare readings with what the
// simulation applied.
double SimDevice::CorrectionDb(const SimRecord& record, double frequency, double offset) const {
  std::lock_guard lock(mutex_);
  return FrontEndCorrectionDb(MakeContext(), record, frequency, offset);
}

SynthFootprint SimDevice::StepCache() const {
  std::lock_guard lock(synthMutex_);
  return synth_.Footprint();
}

}  // namespace qm::sim
