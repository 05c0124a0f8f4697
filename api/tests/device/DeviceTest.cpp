/*
 * Unit tests of the device core, run on a TestDevice with a FakeEngine and built pairs instead of
 * a live analyzer. The tests cover what ResetState restores, the order in which Abort and Initiate
 * release engines and copy settings, and the refusal of mailbox commands while a mode runs. They
 * also cover flash page range checks and the order in which fetches report overflow and framing
 * errors. Dispatch through OnTransferComplete gets its own group: when it feeds the engine and
 * scans triggers, how it flags gaps, and how it keeps pairs from reaching a released or later
 * engine. A table-backed Corrections stub checks how raw-stream corrections are placed or
 * resampled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "corrections/Corrections.h"
#include "support/DeviceTestSupport.h"

namespace qm {
namespace {

using test::FakeEngine;
using test::PairBuilder;
using test::TestDevice;

// Each line before ResetState dirties one piece of state, so that the checks after it show which
// pieces the reset restores and which it keeps.
TEST(DeviceStateTest, ResetValues) {
  TestDevice device;
  DemodSettings demod;
  demod.centerFreq = 7e6;
  device.SetDemod(demod);
  device.plan.fftSize = 1;
  device.SetGate(GateSettings{1, 96e-6, 1.1});
  PairBuilder overflowed;
  overflowed.Sequence(0).Overflow(4);
  // A pair built with an overflow sets the dispatch's overflow count, which the reset must return
  // to -1.
  device.Dispatch().CheckBlockSequence(overflowed.a.data(), overflowed.b.data(), true);
  device.Dispatch().SetSampleRate(1);
  device.framingOk.store(false);
  device.ResetState();
  EXPECT_TRUE(device.valid.load());
  EXPECT_EQ(device.mode.load(), qmIdle);
  // 16384 is the FFT size after a reset, replacing the 1 set above.
  EXPECT_EQ(device.plan.fftSize, 16384);
  // Only the gate delay returns to its default of 2e-6. The length and timeout keep the 96e-6 and
  // 1.1 set above.
  EXPECT_EQ(device.Gate().delay, 2e-6);
  EXPECT_EQ(device.Gate().length, 96e-6);
  EXPECT_EQ(device.Gate().timeout, 1.1);
  EXPECT_EQ(device.Dispatch().LastOverflowCount(), -1);
  EXPECT_EQ(device.Dispatch().PendingTrigger(), -1);
  EXPECT_EQ(device.Dispatch().LastPpsPosition(), -1);
  // The sample rate of 1 set above goes back to 80 MHz.
  EXPECT_EQ(device.Dispatch().SampleRate(), 80000000.0);
  EXPECT_EQ(device.referenceFactor, 1.0);
  EXPECT_TRUE(device.framingOk.load());
  EXPECT_FALSE(device.running.load());
  EXPECT_EQ(device.CurrentEngine(), nullptr);
  EXPECT_EQ(device.Demod().centerFreq, 7e6) << "the reset keeps the last demodulation settings";
  // The dispatch's sample buffer is sized to hold exactly one pair.
  EXPECT_EQ(device.Dispatch().Samples().size(), static_cast<size_t>(kPairSamples));
}

TEST(DeviceAbortTest, SecondAbortIsNotConfigured) {
  TestDevice device;
  Settings40 pending;
  ASSERT_EQ(device.Initiate(pending, qmSweeping, 0), qmNoError);
  EXPECT_TRUE(device.running.load());
  EXPECT_EQ(device.Abort(), qmNoError);
  // Once the first abort has stopped the run, nothing is configured, so a second abort reports
  // qmDeviceNotConfiguredErr instead of succeeding again.
  EXPECT_EQ(device.Abort(), qmDeviceNotConfiguredErr);
  EXPECT_EQ(device.mode.load(), qmIdle);
  EXPECT_FALSE(device.running.load());
}

// A raw-sweep loop that was never started has nothing to stop (the e2e tests stop a started one).
TEST(DeviceAbortTest, StopsAreSentWhileTheModeStillNamesTheStream) {
  struct Case {
    int mode;
    bool stop;
  };
  // A stop is sent only for the streaming modes (real time, raw streaming and audio demodulation).
  // Finite modes, and a raw-sweep loop that was never started, send none.
  const Case cases[] = {{qmSweeping, false},     {qmRealTime, true},     {qmZeroSpan, false},
                        {qmTimeGate, false},     {qmRawStreaming, true}, {qmRawSweep, false},
                        {qmRawSweepLoop, false}, {qmAudioDemod, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TestDevice device;
    Settings40 pending;
    ASSERT_EQ(device.Initiate(pending, c.mode, 0), qmNoError);
    // A queued step descriptor is there to show that the abort empties the step queue as well.
    device.PushStepDescriptor(StepDescriptor{});
    const std::shared_ptr<FakeEngine> engine = device.engine;
    EXPECT_EQ(device.Abort(), qmNoError);
    EXPECT_EQ(device.stopModes, c.stop ? std::vector<int>{c.mode} : std::vector<int>{});
    // Whatever the mode, the abort releases the engine exactly once.
    EXPECT_EQ(engine->releases, 1);
    EXPECT_TRUE(device.steps.empty());
  }
}

TEST(DeviceInitiateTest, AbortsTheRunningModeBeforeTheNewSettingsAreCopied) {
  TestDevice device;
  Settings40 first;
  ASSERT_EQ(first.SetCenterSpan(1e9, 1e6), qmNoError);
  ASSERT_EQ(device.Initiate(first, qmSweeping, 0), qmNoError);
  double centerSeenByRelease = 0;
  // onRelease records the centre frequency seen at the moment of release. Reading 1e9 there, not
  // 2e9, shows the running mode was aborted before the second settings were copied.
  device.engine->onRelease = [&] { centerSeenByRelease = device.settings->center; };

  Settings40 second;
  ASSERT_EQ(second.SetCenterSpan(2e9, 1e6), qmNoError);
  ASSERT_EQ(device.Initiate(second, qmZeroSpan, 0), qmNoError);
  EXPECT_EQ(centerSeenByRelease, 1e9);
  // centerAtInitiate shows that the model's own initiate then ran with the new settings.
  EXPECT_EQ(device.centerAtInitiate, 2e9);
  EXPECT_EQ(device.mode.load(), qmZeroSpan);
}

TEST(DeviceInitiateTest, UnknownModeAbortsAndStaysIdle) {
  // 9, 8 and -1 are all refused as modes. Each still aborts the sweep already running, so its
  // engine is released once and the device is left idle.
  for (int badMode : {9, 8, -1}) {
    TestDevice device;
    Settings40 pending;
    ASSERT_EQ(device.Initiate(pending, qmSweeping, 0), qmNoError);
    const std::shared_ptr<FakeEngine> engine = device.engine;
    EXPECT_EQ(device.Initiate(pending, badMode, 0), qmInvalidModeErr);
    EXPECT_FALSE(device.running.load());
    EXPECT_EQ(device.mode.load(), qmIdle);
    EXPECT_EQ(engine->releases, 1);
  }
}

TEST(DeviceInitiateTest, AFailedModelInitiateLeavesRunningClear) {
  TestDevice device;
  // initiateResult forces what the model's initiate returns. An error leaves running clear, while
  // a warning counts as a successful start.
  device.initiateResult = qmAllocationLimitErr;
  Settings40 pending;
  EXPECT_EQ(device.Initiate(pending, qmSweeping, 0), qmAllocationLimitErr);
  EXPECT_FALSE(device.running.load());
  device.initiateResult = qmAdjustedParameterWarn;
  EXPECT_EQ(device.Initiate(pending, qmSweeping, 0), qmAdjustedParameterWarn);
  EXPECT_TRUE(device.running.load());
}

TEST(DeviceCommandTest, CommandsThatWouldBlockAStopAreRefusedWhileAModeRuns) {
  TestDevice device;
  Settings40 pending;
  ASSERT_EQ(device.Initiate(pending, qmRealTime, 0), qmNoError);
  // The page is filled with 0xA5 so that any write into it by a refused read would show.
  std::vector<uint8_t> page(kFlashReplyBytes, 0xA5);
  EXPECT_EQ(device.Preset(), qmDeviceNotIdleErr);
  // The presets count stays at 0, which shows the refused preset sent nothing.
  EXPECT_EQ(device.presets, 0);
  EXPECT_EQ(device.ReadFlashPage(3, page.data()), qmDeviceNotIdleErr);
  EXPECT_EQ(device.WriteFlashPage(3, page.data()), qmDeviceNotIdleErr);
  EXPECT_EQ(device.ClearFlash(), qmDeviceNotIdleErr);
  EXPECT_EQ(page[0], 0xA5);
  ASSERT_EQ(device.Abort(), qmNoError);
  EXPECT_EQ(device.Preset(), qmNoError);
  EXPECT_EQ(device.presets, 1);
}

TEST(DeviceCommandTest, FlashPagesOutOfRangeSendNothingAndLeaveTheBufferAlone) {
  TestDevice device;  // no link: anything sent would fail
  std::vector<uint8_t> page(kFlashReplyBytes, 0x5A);
  // Reads of pages 16 and above, and writes at sub-page 4096 and above (16 × 256), are out of
  // range. They return qmNoError, send nothing and leave the buffer as it was.
  EXPECT_EQ(device.ReadFlashPage(16, page.data()), qmNoError);
  EXPECT_EQ(device.ReadFlashPage(0xFFFFFFFFu, page.data()), qmNoError);
  EXPECT_EQ(device.WriteFlashPage(4096, page.data()), qmNoError);
  EXPECT_EQ(page[0], 0x5A);
  EXPECT_EQ(page[kFlashReplyBytes - 1], 0x5A);
  // Page 15 is in range, so it goes on to the link. With no link open it fails with
  // qmDeviceNotOpenErr, which proves the range check let it through.
  EXPECT_EQ(device.ReadFlashPage(15, page.data()), qmDeviceNotOpenErr);
  EXPECT_EQ(device.PostCommand(), qmDeviceNotOpenErr);
}

// Lost packets are told by the dispatch's flag or by the engine itself (a sweep that lost some of its
// own); either way a pending overflow goes first and the loss waits for the next fetch.
TEST(DeviceFetchTest, OverflowIsReportedBeforeFramingAndEachOnce) {
  struct Case {
    const char* what;
    bool overflow, dispatchLost, engineLost;
    std::vector<qmStatus> expected;
  };
  // Each list is the status of successive fetches. A pending overflow is reported first, a loss
  // from either source is reported once on the next fetch, and the fetch after that is clean.
  const Case cases[] = {
      {"overflow and dispatch", true, true, false, {qmAdcOverflowWarn, qmPacketFramingErr, qmNoError}},
      {"overflow and engine", true, false, true, {qmAdcOverflowWarn, qmPacketFramingErr, qmNoError}},
      {"dispatch and engine", false, true, true, {qmPacketFramingErr, qmNoError}},
      {"engine", false, false, true, {qmPacketFramingErr, qmNoError}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDevice device;
    Settings40 pending;
    ASSERT_EQ(device.Initiate(pending, qmRealTime, 0), qmNoError);
    device.plan.traceLength = 4;
    std::vector<double> min(4), max(4);
    device.adcOverflow.store(c.overflow);
    device.framingOk.store(!c.dispatchLost);
    // fetchResult makes the fake engine itself report lost packets, apart from the dispatch's
    // framing flag.
    device.engine->fetchResult = c.engineLost ? qmPacketFramingErr : qmNoError;
    for (qmStatus status : c.expected) {
      // The trace is made ready before each fetch, so that every fetch returns a status instead of
      // waiting.
      device.engine->MakeTraceReady();
      EXPECT_EQ(device.FetchTrace(4, min.data(), max.data()), status);
    }
    EXPECT_EQ(max[3], 3.0);
  }
}

TEST(DeviceFetchTest, AFetchWokenByAnAbortReportsNotConfigured) {
  // Mode 0 ends the waiting fetch with Abort. Mode 1 uses an Initiate with the invalid mode 9,
  // which aborts as well.
  for (int abortMode : {0, 1}) {
    TestDevice device;
    Settings40 pending;
    ASSERT_EQ(device.Initiate(pending, qmRealTime, 0), qmNoError);
    device.plan.traceLength = 4;
    device.adcOverflow.store(true);  // even a pending warning must not turn it into success
    std::weak_ptr<FakeEngine> engine = device.engine;
    std::vector<double> min(4, -7), max(4, -7);
    std::atomic<int> result{1000};
    std::thread fetcher([&] { result = device.FetchTrace(4, min.data(), max.data()); });
    // The release happens only once the fetcher is blocked inside the engine, so the test covers a
    // fetch woken by the release.
    ASSERT_TRUE(engine.lock()->WaitForWaitingFetch());
    // The test drops its own reference, so that the weak pointer expiring shows the fetch gave up
    // its copy of the engine on leaving.
    device.engine.reset();
    if (abortMode == 0) {
      EXPECT_EQ(device.Abort(), qmNoError);
    } else {
      EXPECT_EQ(device.Initiate(pending, 9, 0), qmInvalidModeErr);
    }
    fetcher.join();
    EXPECT_EQ(result.load(), qmDeviceNotConfiguredErr);
    EXPECT_EQ(min[0], -7) << "nothing may be copied after the release";
    EXPECT_TRUE(engine.expired()) << "the waiter let go of the engine when it left";
  }
}

TEST(DeviceFetchTest, FetchesWithoutTheirEngineAreNotConfigured) {
  TestDevice device;
  std::vector<double> min(4), max(4);
  std::vector<float> buffer(kPairSamples);
  std::vector<int16_t> raw(kPairSamples);
  int position = 0, passes = 0;
  // With no engine attached, every fetch reports qmDeviceNotConfiguredErr.
  EXPECT_EQ(device.FetchTrace(4, min.data(), max.data()), qmDeviceNotConfiguredErr);
  EXPECT_EQ(device.FetchRaw(buffer.data(), nullptr), qmDeviceNotConfiguredErr);
  EXPECT_EQ(device.FetchAudio(buffer.data()), qmDeviceNotConfiguredErr);
  EXPECT_EQ(device.FetchRawSweep(raw.data()), qmDeviceNotConfiguredErr);
  EXPECT_EQ(device.StartRawSweepLoop(raw.data(), kPairSamples, &position, &passes), qmDeviceNotConfiguredErr);
  // UpdateDemod instead reports that nothing is streaming.
  EXPECT_EQ(device.UpdateDemod(), qmDeviceNotStreamingErr);
  int seconds = 5, nanoseconds = 5;
  // QueryTimestamp succeeds and writes zeros over the 5s put in place to show it.
  EXPECT_EQ(device.QueryTimestamp(&seconds, &nanoseconds), qmNoError);
  EXPECT_EQ(seconds, 0);
  EXPECT_EQ(nanoseconds, 0);
}

// ---- Dispatch through OnTransferComplete ----

TEST(DeviceDispatchTest, APairWhileNotRunningChangesNothing) {
  TestDevice device;
  PairBuilder pair;
  pair.Sequence(0).Status(4, 0x0190).Overflow(3);
  DataPacket::SetFpgaId(pair.PacketB(0), 77);
  // When not running, the dispatch returns cursor 0 and parses nothing from the pair. Temperature,
  // FPGA id and overflow count keep their reset values.
  EXPECT_EQ(device.OnTransferComplete(pair.Pair(), 0, 0), 0);
  EXPECT_EQ(device.temperature.load(), 0.0f);
  EXPECT_EQ(device.fpgaId.load(), 0u);
  EXPECT_EQ(device.Dispatch().LastOverflowCount(), -1);
}

TEST(DeviceDispatchTest, FeedsTheEngineAndReturnsTheCursorOnlyWhenSweeping) {
  TestDevice device;
  Settings40 pending;
  ASSERT_EQ(device.Initiate(pending, qmSweeping, 0), qmNoError);
  PairBuilder pair;
  pair.Sequence(0).Status(4, 0x0190);
  int16_t sample[8] = {-4, 0, 0, 0, 0, 0, 0, 0};
  std::vector<int16_t> packetSamples(kPacketSamples, 0);
  std::copy(sample, sample + 8, packetSamples.begin());
  PackPacket(packetSamples.data(), DataPacket::Samples(pair.PacketA(0)));
  // Calling PacketsPerStep begins a read of the sweep. The abort test further down does the same
  // before its pairs are delivered.
  device.PacketsPerStep();
  // A delivered pair passes cursor 6 to the engine and returns it advanced by one, as 7.
  EXPECT_EQ(device.OnTransferComplete(pair.Pair(), 4, 6), 7);
  EXPECT_EQ(device.engine->pushes, 1);
  EXPECT_EQ(device.engine->lastCursor, 6);
  // -4 is the first sample packed into packet A, which shows the engine receives unpacked samples.
  EXPECT_EQ(device.engine->firstSample, -4);
  EXPECT_EQ(device.temperature.load(), 25.0f);

  // Re-initiating attaches a fresh engine. In real time the pair still reaches it, so it counts
  // one push, but the returned cursor is 0.
  ASSERT_EQ(device.Initiate(pending, qmRealTime, 0), qmNoError);
  // Sequence numbers advance by 16 per pair, so 16 after 0 is not a gap.
  pair.Sequence(16);
  EXPECT_EQ(device.OnTransferComplete(pair.Pair(), 0, 0), 0);
  EXPECT_EQ(device.engine->pushes, 1);
}

TEST(DeviceDispatchTest, TriggersAreScannedForTimeGateAndExternalZeroSpanOnly) {
  struct Case {
    int mode;
    int triggerType;
    bool scanned;
  };
  // Trigger markers are scanned for time gate, for zero span with an external trigger and for raw
  // streaming. They are not scanned for zero span with a video trigger or for real time.
  const Case cases[] = {{qmTimeGate, 0, true},
                        {qmZeroSpan, qmExternalTrigger, true},
                        {qmZeroSpan, qmVideoTrigger, false},
                        {qmRawStreaming, 0, true},
                        {qmRealTime, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TestDevice device;
    device.ioByte.store(qmPortTwoTrigInRising);
    TriggerSettings trigger;
    trigger.type = c.triggerType;
    device.SetTrigger(trigger);
    Settings40 pending;
    ASSERT_EQ(device.Initiate(pending, c.mode, 0), qmNoError);
    PairBuilder first;
    first.Sequence(0).TriggerCount(1);
    device.OnTransferComplete(first.Pair(), 0, 0);  // the first scan learns the counter
    PairBuilder pair;
    pair.Sequence(16).TriggerCount(1).Marker(4, 2, 100);
    device.OnTransferComplete(pair.Pair(), 0, 0);
    // In modes that do not scan, the engine sees no first trigger (-1) and a trigger count of 0.
    EXPECT_EQ(device.engine->lastFirstTrigger, c.scanned ? 100 + 4 * 18688 : -1);
    EXPECT_EQ(device.engine->lastTriggerCount, c.scanned ? 1 : 0);
  }
}

TEST(DeviceDispatchTest, PairsOfAFiniteReadPostedBeforeTheAbortNeverReachTheNextEngine) {
  TestDevice device;
  Settings40 pending;
  ASSERT_EQ(device.Initiate(pending, qmSweeping, 0), qmNoError);
  PairBuilder pair;
  pair.Sequence(0);
  const int packets = device.PacketsPerStep();  // a read of the first sweep begins
  // A pair within the current sweep's read is pushed, and cursor 0 comes back as 1.
  EXPECT_EQ(device.OnTransferComplete(pair.Pair(), packets, 0), 1);
  const std::shared_ptr<FakeEngine> first = device.engine;

  // Aborted, then a new sweep initiated while the old read still delivers pairs.
  ASSERT_EQ(device.Abort(), qmNoError);
  // The new sweep is initiated while the old read's transfers are still arriving.
  ASSERT_EQ(device.Initiate(pending, qmSweeping, 0), qmNoError);
  for (int i = 1; i <= 3; ++i) {
    pair.Sequence(static_cast<uint16_t>(16 * i));
    // The old read's pairs return 0 and reach neither the released engine nor the new one.
    EXPECT_EQ(device.OnTransferComplete(pair.Pair(), packets, i), 0);
  }
  EXPECT_EQ(device.engine->pushes, 0);
  EXPECT_EQ(first->pushes, 1);

  // The new sweep's own read is delivered, and starts a framing chain of its own.
  device.PacketsPerStep();
  // The sequence 9000 does not follow 48, yet the framing flag stays set, because a new read
  // starts its sequence chain afresh.
  pair.Sequence(9000);
  EXPECT_EQ(device.OnTransferComplete(pair.Pair(), packets, 0), 1);
  EXPECT_EQ(device.engine->pushes, 1);
  EXPECT_TRUE(device.framingOk.load());
}

// Packets lost on the way (a gap in the sequence, or a pair not whole) are a framing error, and the
// engine hears of them with the pair after them, so that a stream's engine can mark what it builds
// from that pair.
TEST(DeviceDispatchTest, LostPacketsAreAFramingErrorAndTheEngineIsToldWithThePairAfterThem) {
  struct Step {
    uint16_t sequence;
    bool whole;
    bool gap;
  };
  // Pairs 0 and 16 are in order. Pair 48 skips pair 32, so its push carries the gap. Pair 64
  // follows cleanly. Pair 80 follows in sequence but arrives not whole, and is flagged as well.
  const Step steps[] = {
      {0, true, false}, {16, true, false}, {48, true, true}, {64, true, false}, {80, false, true}};
  TestDevice device;
  Settings40 pending;
  ASSERT_EQ(device.Initiate(pending, qmAudioDemod, 0), qmNoError);
  PairBuilder pair;
  for (const Step& s : steps) {
    pair.Sequence(s.sequence);
    device.OnTransferComplete(pair.Pair(s.whole), 0, 0);
    EXPECT_EQ(device.engine->lastGapBefore, s.gap) << s.sequence;
    // exchange(true) reads the framing flag and re-arms it, so each step is judged on its own.
    EXPECT_EQ(device.framingOk.exchange(true), !s.gap) << s.sequence;
  }
}

// A counter at namespace scope, because a local class such as GuardEngine cannot use the test
// function's local variables.
std::atomic<int> releasedEnginePushes{0};

// No pair may reach an engine after its release, however the abort and the dispatch interleave.
TEST(DeviceDispatchTest, ReleaseWaitsForADispatchInProgress) {
  class GuardEngine : public Engine {
   public:
    int PushTransfer(const PairContext&) override {
      // Checking released both before and after the yield widens the window in which a push
      // overlapping a release would be caught.
      if (released.load()) releasedEnginePushes.fetch_add(1);
      std::this_thread::yield();
      if (released.load()) releasedEnginePushes.fetch_add(1);
      return 0;
    }
    void Release() override { released.store(true); }
    std::atomic<bool> released{false};
  };
  TestDevice device;
  device.mode.store(qmRealTime);
  std::atomic<bool> stop{false};
  PairBuilder pair;
  pair.Sequence(0);
  // This thread keeps dispatching while the main thread attaches and releases 2000 engines, so the
  // two interleave in many ways.
  std::thread usbThread([&] {
    while (!stop.load()) device.OnTransferComplete(pair.Pair(), 0, 0);
  });
  for (int i = 0; i < 2000; ++i) {
    device.AttachEngine(std::make_shared<GuardEngine>());
    device.running.store(true);
    // ReleaseEngines has to wait for a dispatch in progress. Otherwise a push would see released
    // set and raise the counter.
    device.ReleaseEngines();
  }
  stop.store(true);
  usbThread.join();
  EXPECT_EQ(releasedEnginePushes.load(), 0);
}

// ---- Raw-stream corrections ----

class TableCorrections : public Corrections {
 public:
  // This stub gives neutral answers everywhere except the correction table, which is the only
  // thing the raw-correction fetch reads.
  bool LoadCalibrationImage(std::span<const uint8_t>, uint32_t) override { return true; }
  bool SetOperatingPoint(double, const Settings&, const SweepPlan&) override { return true; }
  int GetGainIndex(int) const override { return 0; }
  int GetAttenuationDb(int) const override { return 0; }
  void BuildCorrectionTable(const CorrectionTableInputs&) override {}
  void Reset() override {}
  double GetReferenceFactor() const override { return 1.0; }
  // An empty table is reported as a null pointer with a length of 0.
  const double* GetCorrectionTable() const override { return table.empty() ? nullptr : table.data(); }
  int64_t GetCorrectionLength() const override { return static_cast<int64_t>(table.size()); }
  int GetTriggerLatency(double) const override { return 0; }
  int FindBand(double) const override { return 0; }
  void ClearIfFlatness() override {}
  void SetIfFlatness(const double*) override {}
  const RFCorr* GetRFCorr(int, double) const override { return nullptr; }
  bool IsCalibrated() const override { return true; }
  std::vector<double> table;
};

class RawCorrectionsTest : public testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<TableCorrections>();
    corrections = owned.get();
    // Entry i holds 0.5 × i, so each output value shows which table bin it came from.
    for (int i = 0; i < 1024; ++i) corrections->table.push_back(0.5 * i);
    device.corrections = std::move(owned);
    // The plan's start frequency is what FetchRawCorrections returns through start.
    device.plan.start = 123e6;
    Settings40 pending;
    ASSERT_EQ(device.Initiate(pending, qmRawStreaming, 0), qmNoError);
  }
  TestDevice device;
  TableCorrections* corrections = nullptr;
  // The output is prefilled with -1 and index starts at -5, so entries or outputs the fetch leaves
  // untouched are easy to see.
  std::vector<float> out = std::vector<float>(2048, -1.0f);
  int index = -5;
  double start = 0;
};

TEST_F(RawCorrectionsTest, TwentyMegahertzCopiesTheTableAtTheBinOffset) {
  device.engine->rawBandwidth = 20;
  for (int binOffset : {0, 37, -512}) {
    SCOPED_TRACE(binOffset);
    device.plan.binOffset = binOffset;
    EXPECT_EQ(device.FetchRawCorrections(out.data(), &index, &start), qmNoError);
    // At 20 MHz the 1024-entry table is copied unchanged into the 2048 outputs, starting at 512 +
    // binOffset. For example, an offset of 37 starts it at 549 and -512 starts it at 0. Every
    // other output is 0.
    EXPECT_EQ(index, 512 + binOffset);
    EXPECT_EQ(start, 123e6);
    for (int i = 0; i < 2048; ++i) {
      const int t = i - index;
      ASSERT_EQ(out[i], t >= 0 && t < 1024 ? static_cast<float>(0.5 * t) : 0.0f) << i;
    }
  }
}

TEST_F(RawCorrectionsTest, TwentyMegahertzNeverWritesOutsideTheArray) {
  device.engine->rawBandwidth = 20;
  // An offset of 5000 would start the copy at 5512, past the 2048 outputs. The 16 guard entries
  // after them must keep their -1.
  device.plan.binOffset = 5000;
  std::vector<float> guarded(2048 + 16, -1.0f);
  EXPECT_EQ(device.FetchRawCorrections(guarded.data(), &index, &start), qmNoError);
  for (int i = 2048; i < 2048 + 16; ++i) EXPECT_EQ(guarded[i], -1.0f);
}

TEST_F(RawCorrectionsTest, SevenMegahertzResamplesAroundTheCentre) {
  device.engine->rawBandwidth = 7;
  device.plan.binOffset = 3;
  EXPECT_EQ(device.FetchRawCorrections(out.data(), &index, &start), qmNoError);
  // At 7 MHz, output 1024 takes table bin 512 + 3 = 515. Each neighbouring output steps a quarter
  // bin, with the value interpolated. The filled span runs from 308 to 1740, 716 entries on each
  // side of the centre, and the outputs outside it are 0.
  EXPECT_EQ(index, 308);
  EXPECT_EQ(out[1024], static_cast<float>(0.5 * (512 + 3)));
  // One 4,882.8125 Hz entry is a quarter of a table bin.
  EXPECT_FLOAT_EQ(out[1025], static_cast<float>(0.5 * (515 + 0.25)));
  EXPECT_FLOAT_EQ(out[1023], static_cast<float>(0.5 * (515 - 0.25)));
  EXPECT_NE(out[308], 0.0f);
  EXPECT_NE(out[1740], 0.0f);
  EXPECT_EQ(out[307], 0.0f);
  EXPECT_EQ(out[1741], 0.0f);
}

}  // namespace
}  // namespace qm
