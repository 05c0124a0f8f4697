#pragma once
// The audio demodulation engine. The device streams a 20 MHz band around a tuned centre; the engine
// brings the wanted frequency to complex baseband in two steps (a 1 kHz-step oscillator at 80 MHz,
// then a 20 Hz-step oscillator at 640 kHz), filters and decimates 80 MHz -> 3.2 MHz -> 640 kHz,
// applies the IF filter and demodulates AM, FM or a sideband: one block of 4,096 audio samples at
// 32 kHz for every 10,240,000 input samples (128 ms).
//
// Threads and hand-overs (one mutex, one condition variable; every wait also ends on release):
// - USB thread (PushTransfer): fills one of two 128 ms halves. It never waits: a half that the
//   channel threads still read is not refilled, and the pairs arriving meanwhile are dropped and
//   counted (LostPairs). A filled half is issued with a snapshot of the settings in force, and
//   marked when input was lost before or inside it (pairs dropped here, or lost on the way from the
//   device): its block answers qmPacketFramingErr, and the next whole block qmNoError again.
// - Two channel threads (I and Q): mix with the coarse oscillator of the half's snapshot, low-pass
//   (third-order Chebyshev, double precision) and decimate by 25, then the 1023-tap channel FIR,
//   computed only at the outputs the decimation by 5 keeps.
// - Demodulator thread: fine oscillator, IF filters, demodulator and audio filters. It applies the
//   half's settings to its own filters at the start of the block, so no filter changes under a
//   running computation, and publishes the block into a double buffer.
// - Settings thread: prepares new oscillator tables and IF taps for an update in the slot that no
//   half in flight uses; the next half issued takes it. Overlapping updates: the latest wins.
//
// The chain keeps its own spectral convention (see AudioDemodulators.h): I is the cosine product,
// Q the sine product, and the baseband is I + jQ.

#include <array>
#include <atomic>
#include <chrono>
#include <complex>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dsp/AlignedBuffer.h"
#include "dsp/ChannelLowPass.h"
#include "dsp/DecimatingFir.h"
#include "dsp/DspFilter.h"
#include "dsp/OscillatorTable.h"
#include "engines/AudioDemodulators.h"
#include "engines/Engine.h"
#include "settings/DemodSettings.h"
#include "thread/WorkerThreads.h"

namespace qm {

// One channel (I or Q) of one 128 ms half: mixing with the coarse oscillator table (cosine for I,
// sine for Q), the channel low-pass with the decimation by 25, and the channel FIR with the
// decimation by 5. The filters run on from half to half.
class AudioChannel {
 public:
  static constexpr int kHalfSamples = 10'240'000;  // 128 ms at 80 MHz
  static constexpr int kCoarsePeriod = 80'000;     // 1 ms at 80 MHz: the oscillator table's length
  static constexpr int kDecimatedSamples = kHalfSamples / ChannelLowPass::kDecimation;  // 409,600 at 3.2 MHz
  static constexpr int kSecondDecimation = 5;
  static constexpr int kBasebandSamples = kDecimatedSamples / kSecondDecimation;  // 81,920 at 640 kHz
  static constexpr int kTaps = 1023;

  AudioChannel();
  // half: kHalfSamples device samples; table: kCoarsePeriod oscillator values; baseband:
  // kBasebandSamples outputs. Returns false, leaving the filters mid-half, when `running` was seen
  // clear (checked every millisecond of signal).
  bool Process(const std::int16_t* half, const float* table, float* baseband,
               const std::atomic<bool>& running);

 private:
  ChannelLowPass lowPass_;
  DecimatingFir fir_;
  AlignedBuffer<float> mixed_;
};

// The demodulator thread's work on one block: the fine oscillator, the two IF filters and the
// demodulator with its audio filters.
class AudioBlockDemodulator {
 public:
  static constexpr int kBlock = AudioChannel::kBasebandSamples;
  static constexpr int kIfTaps = DspFilter::kRebuildTaps;

  // The kIfTaps taps of the IF low-pass for a bandwidth in Hz (cut off at half of it).
  static void DesignIfTaps(float ifBandwidth, float* taps);

  // settings: clamped; ifTaps: DesignIfTaps of its bandwidth.
  AudioBlockDemodulator(const DemodSettings& settings, const float* ifTaps);
  // Brings the filters to `settings` (clamped); each one changes only when its value does, with its
  // delay line cleared. ifTaps belong to settings.ifBandwidth.
  void Apply(const DemodSettings& settings, const float* ifTaps);
  // fineCos/fineSin: the fine oscillator from the block's offset on (kBlock values each); i, q: the
  // channels' baseband. Writes 4,096 samples into audio, or leaves it alone for a modulation it does
  // not know.
  void Process(const float* fineCos, const float* fineSin, const float* i, const float* q, float* audio);
  const DemodSettings& Applied() const { return applied_; }

 private:
  DemodSettings applied_;
  std::array<DspFilter, 2> ifFir_;
  AudioDemodulators demodulators_;
  AlignedBuffer<float> re_;
  AlignedBuffer<float> im_;
  AlignedBuffer<std::complex<float>> ifOutput_;
};

class AudioDemodEngine : public Engine {
 public:
  static constexpr int kHalfSamples = AudioChannel::kHalfSamples;
  static constexpr int kCoarsePeriod = AudioChannel::kCoarsePeriod;
  static constexpr int kBasebandSamples = AudioChannel::kBasebandSamples;
  static constexpr int kIfTaps = AudioBlockDemodulator::kIfTaps;
  static constexpr int kFinePeriod = 32'000;  // a multiple of 20 Hz repeats every 32,000 samples at 640 kHz
  static constexpr int kAudioSamples = AudioDemodulators::kBlockAudio;
  // A fetch gives up when the device has delivered nothing for this long.
  static constexpr std::chrono::milliseconds kDefaultStallLimit{5000};

  // Oscillator offsets of a centre from the tuned centre: k in kHz (coarse), s in steps of 20 Hz
  // (fine). A centre that is not finite counts as the tuned centre; offsets beyond the sample rate
  // are limited (they demodulate nothing either way).
  struct Offsets {
    std::int64_t kHz = 0;
    int steps = 0;
  };
  static Offsets OffsetsFor(double centre, double tunedCentre);

  // settings: the device's demodulation settings (the engine clamps its own copy); tunedCentre: the
  // true frequency the device streams around, Hz. Starts the four threads. Throws std::bad_alloc or
  // std::system_error when memory or a thread cannot be had.
  AudioDemodEngine(const DemodSettings& settings, double tunedCentre);
  ~AudioDemodEngine() override;
  AudioDemodEngine(const AudioDemodEngine&) = delete;
  AudioDemodEngine& operator=(const AudioDemodEngine&) = delete;

  int PushTransfer(const PairContext& pair) override;
  // Waits for a block newer than the last one fetched and copies its 4,096 samples; a caller that
  // fetches less often than every 128 ms gets the newest block at once. qmNoError, or
  // qmPacketFramingErr for a block whose input does not continue the previous block's (input was
  // lost before or inside it; the block is copied all the same). qmDeviceNotConfiguredErr, copying
  // nothing, once released, or when no pair has arrived for the stall limit and no half is being
  // worked on.
  qmStatus FetchAudio(float* audio) override;
  // Takes new settings while running; they apply from the next half issued once prepared.
  qmStatus UpdateDemod(const DemodSettings& demod) override;
  void Release() override;

  void SetStallLimit(std::chrono::milliseconds limit) { stallLimit_.store(limit.count()); }
  // Stand-in for channel threads that fall behind, in tests: while held they start no half.
  void HoldChannelsForTest(bool hold);

  struct Status {
    std::int64_t halvesIssued = 0;
    std::int64_t blocksDone = 0;
    std::int64_t lostPairs = 0;  // pairs (or their tails) dropped because both halves were busy
    DemodSettings inForce;       // the clamped settings of the last block demodulated
  };
  Status GetStatus() const;
  // Waits until `blocks` blocks have been demodulated; false on time-out or release.
  bool WaitForBlocks(std::int64_t blocks, std::chrono::milliseconds timeout);
  // Waits until every update so far is prepared (the next half issued takes the latest); false on
  // time-out or release.
  bool WaitForSettingsPrepared(std::chrono::milliseconds timeout);

 private:
  struct Slot {
    DemodSettings settings;
    OscillatorTable coarse{kCoarsePeriod, kCoarsePeriod};
    OscillatorTable fine{kFinePeriod + kBasebandSamples, kFinePeriod};
    AlignedBuffer<float> ifTaps{kIfTaps};
    float ifTapsBandwidth = 0.0f;  // the bandwidth ifTaps were designed for
  };
  // What travels with one half through the threads.
  struct Job {
    int slot = 0;
    bool lost = false;  // input was lost before or inside the half
  };

  const DemodSettings& PrepareFirstSlot(const DemodSettings& settings);
  // Builds the slot for `settings`, clamped on the way in.
  void PrepareSlot(Slot& slot, DemodSettings settings);
  void ChannelThread(int c);
  void DemodThread();
  void SettingsThread();

  const double tunedCentre_;
  std::array<Slot, 2> slots_;
  std::array<AlignedBuffer<std::int16_t>, 2> halves_;
  std::array<AudioChannel, 2> channels_;
  std::array<std::array<AlignedBuffer<float>, 2>, 2> baseband_;  // [channel][half parity], 640 kHz

  // Demodulator thread only.
  AudioBlockDemodulator demodulator_;
  std::int64_t fineIndex_ = 0;

  // USB thread only.
  std::int64_t filling_ = 0;  // index of the half being filled (it lives in halves_[filling_ % 2])
  std::int64_t writePosition_ = 0;
  bool writable_ = false;
  bool lostInput_ = false;  // input was lost since the last half was issued

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t issued_ = 0;  // halves handed to the channel threads
  std::array<std::int64_t, 2> channelDone_{};
  std::int64_t demodDone_ = 0;
  // By half index modulo 4: when half n is issued the demodulator may not yet have begun half
  // n - 3 (the channels wait for it before they start n - 1, and n needs the channels past n - 2),
  // so the jobs of n - 3 ... n - 1 must still be there.
  static constexpr int kJobRing = 4;
  std::array<Job, kJobRing> jobs_;
  int currentSlot_ = 0;             // the slot the next half issued takes
  bool pending_ = false;            // a prepared slot waits for the next half
  bool preparing_ = false;          // the settings thread is building the spare slot
  std::array<int, 2> slotUsers_{};  // halves in flight per slot
  DemodSettings requested_;
  std::int64_t requestSeq_ = 0;
  std::int64_t takenSeq_ = 0;
  DemodSettings inForce_;
  std::array<AlignedBuffer<float>, 2> audio_;
  std::array<bool, 2> audioLost_{};  // the block in audio_[i] was made from a half with lost input
  int front_ = 0;                    // audio_[front_] is the newest complete block
  std::int64_t audioSeq_ = 0;
  std::int64_t fetchedSeq_ = 0;

  std::atomic<std::int64_t> pairs_{0};
  std::atomic<std::int64_t> lostPairs_{0};
  std::atomic<std::int64_t> stallLimit_{kDefaultStallLimit.count()};
  bool channelsHeld_ = false;

  WorkerThreads workers_;
};

}  // namespace qm
