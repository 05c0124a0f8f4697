#pragma once

#include <cstdint>
#include <functional>

#include "base/AnalyzerConstants.h"
#include "qm_api.h"
#include "settings/DemodSettings.h"

namespace qm {

// Marks the end of a trigger list handed to a caller: the entries after the last trigger are 0, and
// a caller stops at the first 0. A trigger at sample 0 of a pair (one carried over from the previous
// pair) therefore ends the list too; inside the library the count says where a list ends, so such a
// trigger still places a gate or a capture.
inline constexpr int32_t kTriggerListEnd = 0;

// What the packet dispatch hands the engine for one TransferPair (USB thread). Everything points
// into the device and is valid only during the PushTransfer call.
struct PairContext {
  const int16_t* samples = nullptr;   // kPairSamples unpacked samples, time order A0, B0, ..., A7, B7
  int packetsPerStep = 0;             // finite reads: the plan's packets per step; streams: 0
  int cursor = 0;                     // the value PushTransfer returned for the previous pair of this read
  int firstTrigger = -1;              // first trigger position in this pair, -1 when none or not scanned
  const int32_t* triggers = nullptr;  // 17 entries: triggerCount positions, then kTriggerListEnd
  int triggerCount = 0;
  int32_t stampSeconds = 0;      // time stamp of the pair's first sample (raw streaming)
  int32_t stampNanoseconds = 0;  // 0 ... 999,999,999
  // No byte of the pair arrived: the link stands it in for the rest of a read it gave up on.
  bool missing = false;
  // Packets were lost between the previous pair and this one (the sequence check failed, or the pair
  // is not whole): the samples do not continue the previous pair's.
  bool gapBefore = false;
};

// Sends the command of the current acquisition (Device::PostCommand).
using CommandPoster = std::function<qmStatus()>;

// One trace fetch (caller thread). The arrays belong to the caller.
struct TraceRequest {
  int arraySize = 0;
  double* min = nullptr;
  double* max = nullptr;
  const double* corrections = nullptr;  // the device's correction table; may be null
  int64_t correctionLength = 0;         // entries of that table
  int startBin = 0;
  int traceLength = 0;
  bool spurReject = false;
  int spurStepCount = 0;
  const int32_t* spurStepPositions = nullptr;  // kMaxSpurSteps entries
  const int32_t* spurRows = nullptr;           // kMaxSpurSteps entries
  // Per spur step: tuned 5 MHz above its trace position (the first model's lowest spur), so its
  // spectrum serves the step only around its own centre. Null: the spur-table row 0 is that one.
  const bool* spurShifted = nullptr;  // kMaxSpurSteps entries
};

// The one interface through which every acquisition engine is attached to a Device.
//
// Lifetime: the device holds its engine by std::shared_ptr; a fetch copies that pointer before it
// waits, so the engine outlives every waiter. Device::ReleaseEngines detaches the engine (after any
// PushTransfer in progress has returned, so no pair reaches it afterwards) and calls Release, which
// must stop the engine's threads with bounded waits and wake every blocked fetch. A fetch that was
// woken by Release, or that starts after it, returns qmDeviceNotConfiguredErr and copies nothing.
//
// Modes an engine does not serve keep the defaults, which answer qmDeviceNotConfiguredErr.
class Engine {
 public:
  virtual ~Engine() = default;

  // USB thread, once per TransferPair while the device runs. Returns the new cursor of a finite
  // swept read (it is passed back with the next pair of the same read), else 0. Must not allocate.
  virtual int PushTransfer(const PairContext& pair) = 0;

  // Caller thread, before the device posts the command of one more acquisition (swept, zero-span,
  // time-gate fetches): lets the engine arm itself for the pairs that command will bring.
  virtual void PrepareAcquisition() {}

  // Waits for the next trace and fills req.min/req.max (swept, real-time, zero-span, time-gate).
  // qmInvalidDeviceErr (the device stopped delivering) reaches the caller; qmPacketFramingErr (the
  // engine itself lost packets of this acquisition) has the device take a finite acquisition again;
  // other results do not matter.
  virtual qmStatus FetchTrace(const TraceRequest& req) {
    (void)req;
    return qmDeviceNotConfiguredErr;
  }

  // Raw streaming: waits for the next block; triggers (17 or 68 ints) may be null.
  virtual qmStatus FetchRaw(float* buffer, int* triggers) {
    (void)buffer;
    (void)triggers;
    return qmDeviceNotConfiguredErr;
  }
  // Raw streaming: stamp of the block the last FetchRaw returned.
  virtual qmStatus LastTimestamp(int* seconds, int* nanoseconds) {
    *seconds = 0;
    *nanoseconds = 0;
    return qmNoError;
  }
  // Raw streaming: 20 or 7 (MHz); 0 for other engines.
  virtual int RawBandwidthMHz() const { return 0; }

  // Audio: waits for the next 4,096-sample block.
  virtual qmStatus FetchAudio(float* audio) {
    (void)audio;
    return qmDeviceNotConfiguredErr;
  }
  // Audio: takes new demodulation settings while running.
  virtual qmStatus UpdateDemod(const DemodSettings& demod) {
    (void)demod;
    return qmDeviceNotStreamingErr;
  }

  // Raw sweep: registers the caller's buffer, calls post (which sends the sweep command), waits for
  // the capture and unregisters the buffer before returning, whatever the outcome. A failing post is
  // returned as it is.
  virtual qmStatus FetchRawSweep(int16_t* buffer, const CommandPoster& post) {
    (void)buffer;
    (void)post;
    return qmDeviceNotConfiguredErr;
  }
  // Raw sweep loop: registers the caller's ring and counters (zeroing them) and calls post (the
  // looping command); qmAlreadyStreamingErr, without posting, when a loop was started already.
  virtual qmStatus StartRawSweepLoop(int16_t* ring, int ringSamples, int* position, int* passes,
                                     const CommandPoster& post) {
    (void)ring;
    (void)ringSamples;
    (void)position;
    (void)passes;
    (void)post;
    return qmDeviceNotConfiguredErr;
  }

  // Stops the engine's threads (bounded waits) and wakes every waiter. Called once, by the device,
  // after the engine was detached from the dispatch. Must be safe while fetches are blocked.
  virtual void Release() = 0;
};

}  // namespace qm
