// The link against the simulated analyzer, opened the way the library opens it: through the system
// transport, with the designed time limits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "interface/TransportFactory.h"
#include "sim/SimDevice.h"
#include "sim/SimTransport.h"
#include "usb/OpenDeviceRegistry.h"
#include "usb/UsbLink.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using sim::SimConfig;
using sim::SimModel;
using sim::SimRegistry;

// Pace 0 streams as fast as the host reads, so the tests wait only on the link's own work.
SimConfig Unpaced(SimModel model) {
  SimConfig c;
  c.model = model;
  c.pace = 0;
  return c;
}

// Records with packets per step and steps only: the band bytes name no band, so the simulator
// digitises noise, which is all a link test needs.
CommandBlock Command(uint16_t argument1, uint16_t packetsPerStep, uint16_t steps) {
  CommandBlock c;
  c.SetOpcode(kOpcodeAcquire);
  c.SetArgument1(argument1);
  // With argument2 set to 1, only record 0 counts toward the finite pair count.
  c.SetArgument2(1);
  StoreU16(c.Record(0) + CommandBlock::kRecordPacketsPerStep, packetsPerStep);
  StoreU16(c.Record(0) + CommandBlock::kRecordSteps, steps);
  return c;
}

// The block is taken by value: the result is the stream command with the stop bit set in record
// 0's control byte, which is how these tests end a stream.
CommandBlock StopOf(CommandBlock stream) {
  stream.Record(0)[0] |= kControlStopBit;
  return stream;
}

CommandBlock FlashRead(uint16_t page) {
  CommandBlock c;
  c.SetOpcode(kOpcodeReadFlash);
  c.SetArgument1(page);
  return c;
}

// Records the first sequence number of each half of every pair the link delivers. A mutex guards
// the list because delivery and the test's waits run on different threads.
class SequenceOwner : public LinkOwner {
 public:
  struct Seen {
    uint16_t a0 = 0, b0 = 0;
    bool intact = false;
  };
  int OnTransferComplete(const TransferPair& pair, int, int cursor) override {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({DataPacket::Sequence(pair.a), DataPacket::Sequence(pair.b), pair.intact});
    }
    changed_.notify_all();
    // The cursor is handed back advanced by one for each pair.
    return cursor + 1;
  }
  int PacketsPerStep() override { return 1; }
  bool WaitForPairs(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The 30 s limit makes a stalled link fail the test instead of hanging it.
    return changed_.wait_for(lock, 30s, [&] { return seen_.size() >= n; });
  }
  std::vector<Seen> Take() {
    std::lock_guard lock(mutex_);
    // Exchanging the list with an empty one means each Take returns only the pairs seen since the
    // previous Take.
    return std::exchange(seen_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
};

// Every pair is framed (B0 follows A0) and follows the one before it by its 16 packets.
void ExpectContinuous(const std::vector<SequenceOwner::Seen>& seen) {
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].intact) << i;
    // The difference is taken in 16 bits so the check holds across the counter's wrap: 0x0000 -
    // 0xFFFF becomes 1.
    EXPECT_EQ(static_cast<uint16_t>(seen[i].b0 - seen[i].a0), 1) << i;
    if (i > 0) {
      // Each pair spans 16 packets, 8 on each endpoint, so consecutive A halves are 16 apart.
      EXPECT_EQ(static_cast<uint16_t>(seen[i].a0 - seen[i - 1].a0), 16) << i;
    }
  }
}

class SimLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two devices, the first model and then the second; links opening through the system transport
    // take them in that order, as the first test shows.
    SimRegistry::Instance().UseDevices({Unpaced(SimModel::QM40), Unpaced(SimModel::QM90)});
  }
  // Going back to the environment's selection drops these two devices.
  void TearDown() override { SimRegistry::Instance().UseEnvironment(); }
  std::shared_ptr<sim::SimDevice> Sim(std::size_t i) { return SimRegistry::Instance().Device(i); }
};

TEST_F(SimLink, OpensEitherModelOnceThroughTheSystemTransport) {
  // The first link lives on the heap so the test can destroy it partway through.
  auto first = std::make_unique<UsbLink>(CreateSystemTransport());
  ASSERT_TRUE(first->IsOpen());
  EXPECT_EQ(first->Model(), kProductIdQM40);
  EXPECT_EQ(first->DevicePath(), "sim:0");
  UsbLink second(CreateSystemTransport());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_EQ(second.Model(), kProductIdQM90);
  UsbLink third(CreateSystemTransport());
  // A third link finds both devices already held and fails.
  EXPECT_EQ(third.State(), UsbLink::kStateFailed);
  first.reset();
  // Destroying the first link frees its path in the registry, so the next link opens sim:0 again.
  EXPECT_FALSE(OpenDeviceRegistry::IsDeviceIndexOpen("sim:0"));
  UsbLink again(CreateSystemTransport());
  EXPECT_EQ(again.DevicePath(), "sim:0");
}

TEST_F(SimLink, FlashReplyIsThePageAndASilentDeviceGivesAFailure) {
  UsbLink link(CreateSystemTransport());
  ASSERT_TRUE(link.IsOpen());
  const std::vector<uint8_t> flash = Sim(0)->FlashContents();
  std::vector<uint8_t> page(kFlashReplyBytes);
  // The pages are read out of order, page 0 included, and each is compared with the flash at page
  // × kFlashReplyBytes.
  for (uint16_t p : {uint16_t{8}, uint16_t{15}, uint16_t{0}}) {
    ASSERT_EQ(link.ReadFlashReply(FlashRead(p), page.data()), LinkResult::Ok);
    EXPECT_TRUE(std::equal(page.begin(), page.end(), flash.begin() + p * kFlashReplyBytes)) << p;
  }

  sim::SimFaults silent;
  silent.stopAnswering = true;
  Sim(0)->InjectFaults(silent);
  std::vector<uint8_t> untouched(kFlashReplyBytes, 0x5A);
  // When the device stops answering, the read fails and leaves the caller's buffer as it was.
  EXPECT_EQ(link.ReadFlashReply(FlashRead(9), untouched.data()), LinkResult::Failed);
  EXPECT_EQ(untouched, std::vector<uint8_t>(kFlashReplyBytes, 0x5A));
  // Clearing the faults lets the same link read again without reopening.
  Sim(0)->InjectFaults({});
  ASSERT_EQ(link.ReadFlashReply(FlashRead(9), page.data()), LinkResult::Ok);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), flash.begin() + 9 * kFlashReplyBytes));
}

TEST_F(SimLink, FiniteReadStreamStopDrainAndFiniteReadAgain) {
  UsbLink link(CreateSystemTransport());
  ASSERT_TRUE(link.IsOpen());
  SequenceOwner owner;
  link.SetOwner(&owner);

  // A sweep of 40 steps of 16 packets: exactly 40 pairs, more than the 32 slots hold at once.
  ASSERT_EQ(link.PostCommand(Command(kAcquireFinite, 16, 40)), LinkResult::Ok);
  ASSERT_EQ(link.WaitIdle(), LinkResult::Ok);
  auto seen = owner.Take();
  ASSERT_EQ(seen.size(), 40u);
  ExpectContinuous(seen);

  const CommandBlock stream = Command(kAcquireStream, 16, 4096);
  ASSERT_EQ(link.PostCommand(stream), LinkResult::Ok);
  // Waiting for 200 pairs runs the stream well past the 32 slots before it is stopped.
  ASSERT_TRUE(owner.WaitForPairs(200));
  EXPECT_TRUE(link.Streaming());
  // While a stream runs, the link answers a flash read with Busy.
  EXPECT_EQ(link.PostCommand(FlashRead(0)), LinkResult::Busy);
  const auto stopAt = std::chrono::steady_clock::now();
  ASSERT_EQ(link.PostCommand(StopOf(stream)), LinkResult::Ok);
  ASSERT_EQ(link.WaitIdle(), LinkResult::Ok);
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 3s);  // one 250 ms quiet read ends the drain
  EXPECT_FALSE(link.Streaming());
  seen = owner.Take();
  // At least 200, because pairs keep arriving between the wait and the stop.
  ASSERT_GE(seen.size(), 200u);
  ExpectContinuous(seen);

  // Nothing of the stream is left behind for the next command.
  ASSERT_EQ(link.PostCommand(Command(kAcquireFinite, 32, 5)), LinkResult::Ok);
  ASSERT_EQ(link.WaitIdle(), LinkResult::Ok);
  seen = owner.Take();
  // 32 packets × 5 steps = 160 packets, which is 10 pairs.
  ASSERT_EQ(seen.size(), 10u);
  ExpectContinuous(seen);
  const UsbLinkCounters counters = link.Counters();
  // Across all three commands there is one stop and no dropped or bad pairs and no failed sends.
  EXPECT_EQ(counters.streamsStopped, 1);
  EXPECT_EQ(counters.pairsDropped, 0);
  EXPECT_EQ(counters.pairsBad, 0);
  EXPECT_EQ(counters.sendFailures, 0);
}

TEST_F(SimLink, SecondModelStreamsAndRawSweepLoopStops) {
  UsbLink qm40(CreateSystemTransport());
  UsbLink qm90(CreateSystemTransport());
  ASSERT_EQ(qm90.Model(), kProductIdQM90);
  SequenceOwner owner90;
  qm90.SetOwner(&owner90);
  const CommandBlock stream = Command(kAcquireStream, 16, 4096);
  ASSERT_EQ(qm90.PostCommand(stream), LinkResult::Ok);
  ASSERT_TRUE(owner90.WaitForPairs(50));
  ASSERT_EQ(qm90.PostCommand(StopOf(stream)), LinkResult::Ok);
  ASSERT_EQ(qm90.WaitIdle(), LinkResult::Ok);
  ExpectContinuous(owner90.Take());

  SequenceOwner owner40;
  qm40.SetOwner(&owner40);
  // One pass of the loop is 3 steps of 16 packets, that is 3 pairs, so 30 pairs means about ten
  // passes.
  CommandBlock loop = Command(kAcquireRawSweepLoop, 16, 3);
  ASSERT_EQ(qm40.PostCommand(loop), LinkResult::Ok);
  ASSERT_TRUE(owner40.WaitForPairs(30));
  loop.SetArgument1(kAcquireFinite);  // the loop's stop
  ASSERT_EQ(qm40.PostCommand(loop), LinkResult::Ok);
  ASSERT_EQ(qm40.WaitIdle(), LinkResult::Ok);
  // Ending the loop this way counts as a stopped stream, just as the stop bit does.
  EXPECT_EQ(qm40.Counters().streamsStopped, 1);
  ExpectContinuous(owner40.Take());
}

TEST_F(SimLink, ShortTransferDroppedSilentDeviceStillStops) {
  UsbLink link(CreateSystemTransport());
  SequenceOwner owner;
  link.SetOwner(&owner);
  const CommandBlock stream = Command(kAcquireStream, 16, 4096);
  ASSERT_EQ(link.PostCommand(stream), LinkResult::Ok);
  ASSERT_TRUE(owner.WaitForPairs(20));
  sim::SimFaults faults;
  faults.shortTransferB = 1000;
  Sim(0)->InjectFaults(faults);
  // Polls for up to about 3 s until the link has counted the dropped pair.
  for (int i = 0; i < 3000 && link.Counters().pairsDropped == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(link.Counters().pairsDropped, 1);
  const std::size_t before = owner.Take().size();
  // Twenty more pairs after the drop show that the stream carried on.
  ASSERT_TRUE(owner.WaitForPairs(20));  // the stream goes on
  EXPECT_GT(before, 0u);

  faults = {};
  faults.stopAnswering = true;
  Sim(0)->InjectFaults(faults);
  // Even with the device silent, the stop completes: the link goes idle, stops streaming and stays
  // open.
  ASSERT_EQ(link.PostCommand(StopOf(stream)), LinkResult::Ok);
  EXPECT_EQ(link.WaitIdle(), LinkResult::Ok);
  EXPECT_FALSE(link.Streaming());
  EXPECT_TRUE(link.IsOpen());
}

TEST_F(SimLink, DisconnectClosesTheLink) {
  UsbLink link(CreateSystemTransport());
  SequenceOwner owner;
  link.SetOwner(&owner);
  ASSERT_EQ(link.PostCommand(Command(kAcquireStream, 16, 4096)), LinkResult::Ok);
  ASSERT_TRUE(owner.WaitForPairs(10));
  Sim(0)->Disconnect();
  // The stream runs (Busy) until the link notices the device is gone.
  LinkResult result = LinkResult::Busy;
  // Polls for up to 2000 × 5 ms, about 10 s.
  for (int i = 0; i < 2000 && result == LinkResult::Busy; ++i) {
    result = link.WaitIdle();
    if (result == LinkResult::Busy) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(result, LinkResult::Closed);
  EXPECT_EQ(link.State(), UsbLink::kStateFailed);
  // Once the link has failed, it answers every command with Closed.
  EXPECT_EQ(link.PostCommand(FlashRead(0)), LinkResult::Closed);
  // Reconnects so that the simulated device is attached again after this test.
  Sim(0)->Reconnect();
}

}  // namespace
}  // namespace qm
