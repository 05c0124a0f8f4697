// The device core against the simulated analyzer through the real USB link.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "plan/StepRecord.h"
#include "sim/SimScene.h"
#include "sim/SimTransport.h"
#include "support/DeviceTestSupport.h"

namespace qm {
namespace {

using test::FakeEngine;
using test::TestDevice;

constexpr int kPacketsPerStep = 64;

// A device whose sweep is one finite record of `steps` steps of kPacketsPerStep packets at 1 GHz.
class SimSweepDevice : public TestDevice {
 public:
  using TestDevice::TestDevice;

  qmStatus InitiateSweep() override {
    plan.packetsPerStep = kPacketsPerStep;
    plan.samplesPerStep = kPacketsPerStep * kPacketSamples;
    plan.stepCount = steps;
    plan.traceLength = 8;
    const qmStatus built = BuildSweepCommand();
    if (built != qmNoError) return built;
    return Start(qmSweeping);
  }
  qmStatus BuildSweepCommand() override {
    StepRecord record;
    StepControlParams params;
    params.packetsExponent = PacketsExponentOf(kPacketsPerStep).k;
    EncodeStepControl(record, params, ioByte.load());
    record.loWord1 = 10000;  // 1 GHz in 100 kHz units
    record.packetsPerStep = kPacketsPerStep;
    record.stepsInRecord = static_cast<uint16_t>(steps);
    command.SetOpcode(kOpcodeAcquire);
    command.SetArgument1(kAcquireFinite);
    command.SetArgument2(1);
    record.EncodeTo(command.Record(0));
    return qmNoError;
  }
  // A stream at one tuning, posted at once; its stop sets bit 0 of the record's control byte.
  qmStatus InitiateRealTime(int) override {
    StepRecord record;
    StepControlParams params;
    params.packetsExponent = PacketsExponentOf(16).k;
    params.stream = true;
    EncodeStepControl(record, params, ioByte.load());
    record.loWord1 = 10000;
    record.packetsPerStep = 16;
    record.stepsInRecord = 1;
    command.SetOpcode(kOpcodeAcquire);
    command.SetArgument1(kAcquireStream);
    command.SetArgument2(1);
    record.EncodeTo(command.Record(0));
    const qmStatus started = Start(qmRealTime);
    const qmStatus posted = PostCommand();
    return posted != qmNoError ? posted : started;
  }
  qmStatus StopStreaming() override {
    TestDevice::StopStreaming();
    command.SetOpcode(kOpcodeAcquire);
    command.SetArgument1(kAcquireStream);
    command.Record(0)[0] |= kControlStopBit;
    const qmStatus posted = PostCommand();
    return posted != qmNoError ? posted : WaitCommandTaken();
  }
  int PairsPerSweep() const { return kPacketsPerStep * steps / kPairPackets; }

  int steps = 4;
};

class DeviceSimTest : public testing::Test {
 protected:
  void SetUp() override {
    sim::SimConfig config;
    config.model = sim::SimModel::QM40;
    config.pace = 0;  // as fast as the host reads
    sim::SimRegistry::Instance().UseDevices({config});
    simDevice = sim::SimRegistry::Instance().Device(0);
    ASSERT_NE(simDevice, nullptr);
    auto link = std::make_unique<UsbLink>(sim::MakeSimTransport());
    ASSERT_TRUE(link->IsOpen());
    device = std::make_unique<SimSweepDevice>(std::move(link));
    device->stallLimit = std::chrono::milliseconds(1500);
    ASSERT_EQ(device->Open(), qmNoError);
  }
  void TearDown() override {
    device.reset();
    sim::SimRegistry::Instance().UseEnvironment();
  }

  std::shared_ptr<sim::SimDevice> simDevice;
  std::unique_ptr<SimSweepDevice> device;
};

TEST_F(DeviceSimTest, ReadsAndWritesFlashPages) {
  std::vector<uint8_t> page(kFlashReplyBytes, 0);
  ASSERT_EQ(device->ReadFlashPage(8, page.data()), qmNoError);
  std::vector<uint8_t> flash = simDevice->FlashContents();
  EXPECT_TRUE(std::equal(page.begin(), page.end(), flash.begin() + 8 * kFlashReplyBytes));

  std::vector<uint8_t> data(kFlashWritePageBytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  const unsigned writePage = 3 * 256 + 5;  // inside 64 KiB page 3
  ASSERT_EQ(device->WriteFlashPage(writePage, data.data()), qmNoError);
  ASSERT_EQ(device->ReadFlashPage(3, page.data()), qmNoError);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), page.begin() + 5 * 256));
}

TEST_F(DeviceSimTest, AFlashReadWithoutAnswerFailsInTimeAndLeavesTheBuffer) {
  sim::SimFaults faults;
  faults.stopAnswering = true;
  simDevice->InjectFaults(faults);
  std::vector<uint8_t> page(kFlashReplyBytes, 0x3C);
  EXPECT_EQ(device->ReadFlashPage(9, page.data()), qmInvalidDeviceErr);
  EXPECT_EQ(page[0], 0x3C);
  EXPECT_EQ(page[kFlashReplyBytes - 1], 0x3C);
}

TEST_F(DeviceSimTest, SweepFetchDeliversThePairsOfOneSweepWithStatus) {
  Settings40 pending;
  ASSERT_EQ(device->Initiate(pending, qmSweeping, 0), qmNoError);
  std::shared_ptr<FakeEngine> engine = device->engine;
  engine->traceAfterPushes = device->PairsPerSweep();
  std::vector<double> min(8), max(8);
  EXPECT_EQ(device->FetchTrace(8, min.data(), max.data()), qmNoError);
  EXPECT_EQ(engine->Pushes(), device->PairsPerSweep());
  EXPECT_EQ(device->fpgaId.load(), sim::kSimFpgaId);
  EXPECT_TRUE(device->framingOk.load());
  EXPECT_NEAR(device->temperature.load(), 35.0f, 1.0f / 16);  // the simulator's configured 35 °C
  EXPECT_GT(device->usbVoltage.load(), 0.0f);

  // The next fetch acquires the next sweep.
  engine->traceAfterPushes = 2 * device->PairsPerSweep();
  EXPECT_EQ(device->FetchTrace(8, min.data(), max.data()), qmNoError);
  EXPECT_EQ(engine->Pushes(), 2 * device->PairsPerSweep());
  EXPECT_EQ(device->Abort(), qmNoError);
}

// A pair delivered twice breaks the A0 chain; a pair lost leaves the read one short, and the link
// hands on the missing pair marked broken. Either is reported once, by the next fetch.
TEST_F(DeviceSimTest, DuplicatedOrLostPairsAreReportedOnceAsFraming) {
  for (const bool lose : {false, true}) {
    SCOPED_TRACE(lose ? "lost" : "duplicated");
    Settings40 pending;
    ASSERT_EQ(device->Initiate(pending, qmSweeping, 0), qmNoError);
    std::shared_ptr<FakeEngine> engine = device->engine;
    std::vector<double> min(8), max(8);
    engine->traceAfterPushes = device->PairsPerSweep();
    ASSERT_EQ(device->FetchTrace(8, min.data(), max.data()), qmNoError);

    sim::SimFaults faults;
    (lose ? faults.dropPairs : faults.duplicatePairs) = 1;
    simDevice->InjectFaults(faults);
    engine->traceAfterPushes = 2 * device->PairsPerSweep();
    EXPECT_EQ(device->FetchTrace(8, min.data(), max.data()), qmPacketFramingErr);
    engine->traceAfterPushes = 3 * device->PairsPerSweep();
    EXPECT_EQ(device->FetchTrace(8, min.data(), max.data()), qmNoError);
  }
}

// An engine that waits for one sweep's pairs per acquisition and says it lost packets of the first
// `lostTakes` sweeps itself, as the narrow engine does when its worker falls a ring behind.
class LosingEngine : public Engine {
 public:
  LosingEngine(int pairsPerSweep, int lostTakes) : pairsPerSweep_(pairsPerSweep), lostTakes_(lostTakes) {}
  int PushTransfer(const PairContext&) override {
    {
      std::lock_guard lock(mutex_);
      ++pushes_;
    }
    changed_.notify_all();
    return 0;
  }
  void PrepareAcquisition() override {
    int take = 0;
    {
      std::lock_guard lock(mutex_);
      take = ++takes_;
      wanted_ = pushes_ + pairsPerSweep_;
    }
    if (beforeTake) beforeTake(take);
  }
  qmStatus FetchTrace(const TraceRequest& request) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pushes_ >= wanted_ || released_; });
    if (released_) return qmDeviceNotConfiguredErr;
    std::fill_n(request.max, request.traceLength, double(takes_));
    return takes_ <= lostTakes_ ? qmPacketFramingErr : qmNoError;
  }
  void Release() override {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  int Takes() {
    std::lock_guard lock(mutex_);
    return takes_;
  }
  // Called before the command of take 1, 2, ... is posted, with the take's number.
  std::function<void(int)> beforeTake;
  int Pushes() {
    std::lock_guard lock(mutex_);
    return pushes_;
  }

 private:
  const int pairsPerSweep_;
  const int lostTakes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int pushes_ = 0, wanted_ = 0, takes_ = 0;
  bool released_ = false;
};

// Packets an engine lost itself (its worker fell behind on this host while the analyzer's stream came
// in whole) cost a sweep, not the trace: the fetch posts the sweep again and delivers the first whole
// one. A host that stays too slow still gets its trace reported as damaged after a bounded number of
// takes.
TEST_F(DeviceSimTest, ASweepTheEngineLostIsTakenAgain) {
  struct Case {
    int lostTakes;
    int takes;
    qmStatus status;
  };
  const Case cases[] = {{0, 1, qmNoError}, {1, 2, qmNoError}, {2, 3, qmNoError}, {3, 3, qmPacketFramingErr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lostTakes);
    Settings40 pending;
    ASSERT_EQ(device->Initiate(pending, qmSweeping, 0), qmNoError);
    auto engine = std::make_shared<LosingEngine>(device->PairsPerSweep(), c.lostTakes);
    device->AttachEngine(engine);
    const uint64_t commands = simDevice->CommandsReceived();
    std::vector<double> min(8), max(8);
    EXPECT_EQ(device->FetchTrace(8, min.data(), max.data()), c.status);
    EXPECT_EQ(engine->Takes(), c.takes);
    EXPECT_EQ(max[0], double(c.takes)) << "the trace is the last take's";
    // Every take is a sweep of its own, acquired by the analyzer anew.
    EXPECT_EQ(simDevice->CommandsReceived() - commands, uint64_t(c.takes));
    EXPECT_EQ(engine->Pushes(), c.takes * device->PairsPerSweep());
    EXPECT_EQ(device->Abort(), qmNoError);
  }
}

// A take that is acquired again is discarded with what it raised: a retake that arrives whole and
// unclipped answers qmNoError, whatever the analyzer reported during the take before it. The retake's
// own overflow or lost pair is still reported.
TEST_F(DeviceSimTest, ARetakenSweepReportsItsOwnStatusOnly) {
  const auto quiet = std::make_shared<sim::Scene>();
  quiet->components.push_back({sim::ComponentKind::Cw, 1e9, -40.0});
  const auto loud = std::make_shared<sim::Scene>();
  loud->noiseDensity = -40.0;  // noise far above full scale, wherever the step is tuned
  struct Case {
    const char* name;
    bool overflow;  // else a pair is lost
    int faultyTake;
    qmStatus status;
  };
  const Case cases[] = {
      {"overflow in the discarded take", true, 1, qmNoError},
      {"pair lost in the discarded take", false, 1, qmNoError},
      {"overflow in the retake", true, 2, qmAdcOverflowWarn},
      {"pair lost in the retake", false, 2, qmPacketFramingErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    simDevice->SetScene(quiet);
    Settings40 pending;
    ASSERT_EQ(device->Initiate(pending, qmSweeping, 0), qmNoError);
    // The first take is lost in the engine (as a worker that fell a ring behind loses it).
    auto engine = std::make_shared<LosingEngine>(device->PairsPerSweep(), 1);
    device->AttachEngine(engine);
    // Each fault is set up before its take's command reaches the analyzer, which is idle by then.
    engine->beforeTake = [&](int take) {
      if (c.overflow) {
        simDevice->SetScene(take == c.faultyTake ? loud : quiet);
      } else if (take == c.faultyTake) {
        sim::SimFaults faults;
        faults.dropPairs = 1;
        simDevice->InjectFaults(faults);
      }
    };
    std::vector<double> min(8), max(8);
    EXPECT_EQ(device->FetchTrace(8, min.data(), max.data()), c.status);
    EXPECT_EQ(engine->Takes(), 2);
    engine->beforeTake = nullptr;
    EXPECT_EQ(device->Abort(), qmNoError);
  }

  // Lost packets that an earlier fetch left to be reported (it answered an overflow) are not the
  // discarded take's: they are still reported.
  simDevice->SetScene(quiet);
  Settings40 pending;
  ASSERT_EQ(device->Initiate(pending, qmSweeping, 0), qmNoError);
  device->AttachEngine(std::make_shared<LosingEngine>(device->PairsPerSweep(), 1));
  device->framingOk.store(false);
  std::vector<double> min(8), max(8);
  EXPECT_EQ(device->FetchTrace(8, min.data(), max.data()), qmPacketFramingErr);
  EXPECT_EQ(device->FetchTrace(8, min.data(), max.data()), qmNoError);
  EXPECT_EQ(device->Abort(), qmNoError);
}

TEST_F(DeviceSimTest, AbortAndReinitiateLeaveNoStalePairsForTheNewEngine) {
  device->steps = 200;  // a long read: 800 pairs
  Settings40 pending;
  ASSERT_EQ(device->Initiate(pending, qmSweeping, 0), qmNoError);
  std::shared_ptr<FakeEngine> first = device->engine;
  std::vector<double> min(8), max(8);
  std::atomic<int> result{1000};
  std::thread fetcher([&] { result = device->FetchTrace(8, min.data(), max.data()); });
  ASSERT_TRUE(first->WaitForPushes(5));
  ASSERT_EQ(device->Abort(), qmNoError);
  fetcher.join();
  EXPECT_EQ(result.load(), qmDeviceNotConfiguredErr);

  device->steps = 4;
  ASSERT_EQ(device->Initiate(pending, qmSweeping, 0), qmNoError);
  std::shared_ptr<FakeEngine> second = device->engine;
  EXPECT_EQ(second->Pushes(), 0) << "the aborted read's pairs reached the new engine";
  second->traceAfterPushes = device->PairsPerSweep();
  EXPECT_EQ(device->FetchTrace(8, min.data(), max.data()), qmNoError);
  EXPECT_EQ(second->Pushes(), device->PairsPerSweep());
  EXPECT_LT(first->Pushes(), 800);
}

// A command other than the stop, posted while a stream runs, would sit in the mailbox in front of
// the stop: it is refused at once, and the abort's stop still gets through.
TEST_F(DeviceSimTest, WhileAStreamRunsOtherCommandsAreRefusedAndTheStopGetsThrough) {
  Settings40 pending;
  ASSERT_EQ(device->Initiate(pending, qmRealTime, 0), qmNoError);
  ASSERT_TRUE(device->engine->WaitForPushes(3));
  std::vector<uint8_t> page(kFlashReplyBytes);
  EXPECT_EQ(device->Preset(), qmDeviceNotIdleErr);
  EXPECT_EQ(device->ReadFlashPage(8, page.data()), qmDeviceNotIdleErr);
  device->command.SetOpcode(kOpcodePreset);
  device->command.SetArgument1(2);
  EXPECT_EQ(device->PostCommand(), qmDeviceNotIdleErr);

  device->command.SetOpcode(kOpcodeAcquire);
  EXPECT_EQ(device->Abort(), qmNoError);
  EXPECT_EQ(device->stopModes, std::vector<int>{qmRealTime});
  EXPECT_EQ(device->ReadFlashPage(8, page.data()), qmNoError);
  EXPECT_EQ(device->Link()->Counters().streamsStopped, 1);
}

TEST_F(DeviceSimTest, CloseFromAnotherThreadEndsAWaitingFetch) {
  device->steps = 200;
  Settings40 pending;
  ASSERT_EQ(device->Initiate(pending, qmSweeping, 0), qmNoError);
  std::shared_ptr<FakeEngine> engine = device->engine;
  std::vector<double> min(8), max(8);
  std::atomic<int> result{1000};
  std::thread fetcher([&] { result = device->FetchTrace(8, min.data(), max.data()); });
  ASSERT_TRUE(engine->WaitForPushes(3));
  EXPECT_EQ(device->Close(), qmNoError);
  fetcher.join();
  EXPECT_EQ(result.load(), qmDeviceNotConfiguredErr);
  EXPECT_EQ(device->Link(), nullptr);
  EXPECT_EQ(device->PostCommand(), qmDeviceNotOpenErr);
  // The analyzer is free again for the next open.
  auto link = std::make_unique<UsbLink>(sim::MakeSimTransport());
  EXPECT_TRUE(link->IsOpen());
}

}  // namespace
}  // namespace qm
