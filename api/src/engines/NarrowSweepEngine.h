#pragma once
// The engine of swept analysis for narrow spans (decimation 16 or 256): the whole span lies inside
// one 20 MHz step. Every packet is mixed down with a digital LO of a whole number of kHz, low-pass
// filtered by a fixed third-order IIR per product and decimated; the complex result of each step
// goes through an IqSpectrumProcessor. With spur rejection a sweep has two steps whose LOs lie
// 400 kHz apart, and the fetch keeps the element-wise minimum of their spectra.
//
// The USB thread stores packets in a ring of 256 slots; each slot carries the sweep it belongs to
// and its index in that sweep, so the worker stays in step with the writer by sequence numbers: it
// processes a slot only when the writer has published it (never on a time-out), starts afresh at
// every sweep's first packet, and notices lost packets as gaps in the index (a fetch of such a sweep
// answers qmPacketFramingErr: a damaged sweep never passes as whole; the device then takes the sweep
// again). The ring holds 60 ms of the device's stream, which the worker (three times the device's
// rate) normally never lets fill.
// When it is full all the same (the worker was descheduled), the writer waits for the worker to free
// a slot rather than throw away a packet that would leave a silent gap in the sweep; only when that
// bounded wait runs out does it drop the packet and count it. Every fetch arms exactly one sweep
// (PrepareAcquisition) and returns the spectra of a sweep that began after that arm, never an older
// one.
//
// Threads: the USB thread (PushTransfer), the worker, and one caller thread at a time for the fetch;
// Release may come from any thread and wakes a waiting fetch.

#include <array>
#include <atomic>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dsp/AlignedBuffer.h"
#include "dsp/IirFilter.h"
#include "engines/Engine.h"
#include "plan/SweepPlan.h"
#include "qm_api.h"
#include "thread/WorkerThreads.h"

namespace qm {

class Settings;
class IqSpectrumProcessor;

// Mixes one packet of real samples (full scale 1.0 after `inputScale`) with the LO tables c, s
// (already offset to the packet's phase) and filters the products with the fixed low-pass pair.
// Exposed for the engine's tests and benchmarks.
class NarrowMixer {
 public:
  static constexpr int kOrder = 3;
  // b = 1, 3, 3, 1; a = 1, -2.9742242332, 2.9489610998, -0.9747324599 (-3 dB near 257 kHz at
  // 80 MS/s). The numerator is not normalised: DcGain() is about 1.8154e6.
  static const std::array<double, 8> kTaps;
  static double DcGain();
  // The gain of one filter stage at `hz` from the LO, sampled at `rate`, relative to its DC gain, in
  // dB: the passband ripple and the roll-off towards the edges of the widest narrow spans.
  static double ResponseDb(double hz, double rate);

  explicit NarrowMixer(int decimation);

  // x: kPacketSamples samples; out: kPacketSamples / decimation complex samples. The filter states
  // run on across calls. The output is (Q + jI) / gain so that a signal above the LO lies at a
  // positive frequency and a tone reads the same power as in the full-rate engine.
  void Process(const std::int16_t* x, const double* c, const double* s, std::complex<double>* out);
  void Reset();
  int OutputsPerPacket() const;

 private:
  int decimation_;
  double scale_;
  std::array<double, 3> stateI_{}, stateQ_{};  // first stage, run inline with the mixing
  IirFilter<double> i2_, q2_;                  // second stage (D = 256)
  AlignedBuffer<double> mixI_, mixQ_, stage2I_, stage2Q_;
};

class NarrowSweepEngine : public Engine {
 public:
  static constexpr int kRingSlots = 256;
  static constexpr int kLoPeriod = 80000;                            // samples: 1 ms at 80 MS/s
  static constexpr int kLoTableLength = kLoPeriod + kPacketSamples;  // a packet never wraps inside
  static constexpr int kSettlePackets = 4;                           // feed the filters, not the spectrum
  static constexpr std::chrono::milliseconds kWorkerPoll{250};
  // The longest the writer waits for a free slot in one pair; after that the rest of the pair is
  // dropped without waiting again, so a stalled worker holds the USB thread once per pair.
  static constexpr std::chrono::milliseconds kWriterWait{100};

  // Throws std::invalid_argument for a plan the engine cannot run (decimation, FFT size, counts),
  // std::bad_alloc or std::runtime_error when buffers or the FFT cannot be had.
  NarrowSweepEngine(const Settings& settings, const SweepPlan& plan);
  ~NarrowSweepEngine() override;
  NarrowSweepEngine(const NarrowSweepEngine&) = delete;
  NarrowSweepEngine& operator=(const NarrowSweepEngine&) = delete;

  // The initiate: the LO of each step in kHz (step 1 unused without rejection), then builds the
  // tables of the steps whose LO changed. Only before the first PrepareAcquisition of a sweep.
  void SetLoKHz(int step, int kHz);
  void BuildLoTables();
  // Counts table builds (tests: an unchanged LO builds nothing).
  int TableBuilds() const { return tableBuilds_; }
  const double* LoCos(int step) const { return loCos_[static_cast<std::size_t>(step)].data(); }

  int PushTransfer(const PairContext& pair) override;
  int PushSamples(const std::int16_t* samples);  // one pair of kPairSamples samples
  void PrepareAcquisition() override;
  qmStatus FetchTrace(const TraceRequest& req) override;
  void Release() override;

  void SetStallLimit(std::chrono::milliseconds limit) { stallLimit_ = limit; }
  // Tests: while set, the worker takes no packet out of the ring (a stalled worker).
  void HoldWorkerForTest(bool hold) { holdWorker_.store(hold); }

  int FftSize() const { return fftSize_; }
  int BinsKept() const { return binsKept_; }
  int Decimation() const { return decimation_; }
  int ProcessorSamples() const { return processorSamples_; }
  std::int64_t LostPackets() const { return lostPackets_.load(); }
  std::int64_t DamagedSweeps() const { return damagedSweeps_.load(); }
  std::int64_t SweepsDone() const;

 private:
  struct SlotTag {
    std::int64_t sweep = 0;
    int index = 0;
  };

  enum class Wake { Slot, TailLost, Released };
  void Worker();
  // Waits for slot `seq`, or for the writer to end `openSweep` (0: none) without its last packets.
  Wake WaitSlot(std::int64_t seq, std::int64_t openSweep);
  void FinishSweep(std::int64_t sweep, bool damaged);
  // USB thread: publishes the slots up to `written` and waits until the worker has freed one; false
  // on release or when the bounded wait ran out.
  bool WaitForFreeSlot(std::int64_t written);
  // Worker: a slot was freed.
  void SlotFreed(std::int64_t read);
  // Adds `table` to both spectra of `step` (log scale) or multiplies them by it (linear).
  void ApplyPerBin(int step, const double* table);
  void Correct(const TraceRequest& req);
  void FlattenPassband();
  double* MaxSpectrum(int step) { return maxSpectra_.data() + std::int64_t{step} * binsKept_; }
  double* MinSpectrum(int step) { return minSpectra_.data() + std::int64_t{step} * binsKept_; }

  int procUnits_;
  int detector_;
  bool logScale_;
  int fftSize_;
  int binsKept_;
  int decimation_;
  int packetsPerStep_;
  int stepCount_;
  int perPacket_;
  int processorSamples_;

  std::array<int, 2> loKHz_{};
  std::array<int, 2> loKHzBuilt_{};
  std::array<AlignedBuffer<double>, 2> loCos_, loSin_;
  int tableBuilds_ = 0;

  AlignedBuffer<std::int16_t> ring_;  // raw samples: the worker converts while it mixes
  std::array<SlotTag, kRingSlots> tags_{};
  AlignedBuffer<std::complex<double>> iq_;
  AlignedBuffer<double> maxSpectra_, minSpectra_;
  // Per kept bin, the inverse of the low-pass stages' response there (dB, or a voltage factor in
  // linear scale): a tone near the span edge reads what it reads at the centre.
  AlignedBuffer<double> passband_;
  std::unique_ptr<NarrowMixer> mixer_;
  std::unique_ptr<IqSpectrumProcessor> processor_;

  // USB thread.
  std::int64_t writerSweep_ = 0;
  int writerIndex_ = 0;
  bool writerActive_ = false;
  std::atomic<bool> armed_{false};
  std::atomic<std::int64_t> written_{0};  // slots published
  std::atomic<std::int64_t> read_{0};     // slots the worker has finished with
  std::atomic<std::int64_t> sweepsStarted_{0};
  std::atomic<std::int64_t> sweepsEnded_{0};  // the writer's last sweep whose packets all went by
  std::atomic<std::int64_t> pairsPushed_{0};
  std::atomic<std::int64_t> lostPackets_{0};
  std::atomic<std::int64_t> damagedSweeps_{0};

  // Fetch side.
  std::int64_t wantedSweep_ = 1;
  std::chrono::milliseconds stallLimit_{10000};

  std::atomic<bool> holdWorker_{false};
  mutable std::mutex lock_;
  std::condition_variable dataChanged_;   // worker waits: slots published, release
  std::condition_variable sweepChanged_;  // fetch waits: sweep done, release
  std::condition_variable slotFreed_;     // writer waits: the ring is full
  std::atomic<bool> writerWaiting_{false};
  std::int64_t sweepDone_ = 0;     // id of the last sweep whose spectra are ready
  bool sweepDoneDamaged_ = false;  // that sweep lost packets: its gaps read as silence
  WorkerThreads workers_;
};

}  // namespace qm
