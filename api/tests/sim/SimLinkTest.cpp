// The simulated analyzer behind the library's real UsbLink: found through the system transport,
// flash replies, finite reads and streams as the link expects them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "interface/TransportFactory.h"
#include "sim/SimTransport.h"
#include "support/SimTestHost.h"
#include "usb/UsbLink.h"

namespace qm::sim {
namespace {

class Collector : public LinkOwner {
 public:
  int OnTransferComplete(const TransferPair& pair, int packetsPerStep, int cursor) override {
    std::lock_guard lock(mutex_);
    ++pairs_;
    intact_ += pair.intact;
    sequences_.push_back(DataPacket::Sequence(pair.PacketA(0)));
    sequences_.push_back(DataPacket::Sequence(pair.PacketB(0)));
    return cursor + packetsPerStep;
  }
  int PacketsPerStep() override { return 4; }

  int Pairs() const {
    std::lock_guard lock(mutex_);
    return pairs_;
  }
  int Intact() const {
    std::lock_guard lock(mutex_);
    return intact_;
  }
  std::vector<uint16_t> Sequences() const {
    std::lock_guard lock(mutex_);
    return sequences_;
  }

 private:
  mutable std::mutex mutex_;
  int pairs_ = 0;
  int intact_ = 0;
  std::vector<uint16_t> sequences_;
};

class SimLinkTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ::unsetenv("QM_SIMULATOR");
    ::unsetenv("QM_SIM_PACE");
    SimRegistry::Instance().UseEnvironment();
  }
};

TEST_F(SimLinkTest, SystemTransportFindsTheSimulatedModels) {
  ::setenv("QM_SIMULATOR", "qm90,qm40", 1);
  ::setenv("QM_SIM_PACE", "0", 1);
  SimRegistry::Instance().UseEnvironment();
  UsbLink first(CreateSystemTransport());
  ASSERT_TRUE(first.IsOpen());
  EXPECT_EQ(first.Model(), 2);
  UsbLink second(CreateSystemTransport());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_EQ(second.Model(), 1);
  UsbLink third(CreateSystemTransport());
  EXPECT_FALSE(third.IsOpen());  // both held

  // The first model's flash holds the calibration image from page 8 on.
  CommandBlock read;
  read.SetOpcode(kOpcodeReadFlash);
  read.SetArgument1(8);
  std::vector<uint8_t> page(kFlashReplyBytes);
  ASSERT_EQ(second.ReadFlashReply(read, page.data()), LinkResult::Ok);
  EXPECT_EQ(static_cast<int32_t>(LoadU32(page.data())), 40000001);
  ASSERT_EQ(first.ReadFlashReply(read, page.data()), LinkResult::Ok);
  EXPECT_EQ(page[0], 0xFF);  // the second model keeps no calibration
}

TEST_F(SimLinkTest, FiniteReadAndStreamThroughTheLink) {
  SimConfig config;
  config.pace = 0.0;
  SimRegistry::Instance().UseDevices({config});
  Collector owner;
  // Generous against sanitizer builds, where producing a pair takes far longer than on hardware.
  UsbLinkOptions options;
  options.transferWait = std::chrono::milliseconds(2000);
  UsbLink link(MakeSimTransport(), options);
  ASSERT_TRUE(link.IsOpen());
  link.SetOwner(&owner);

  // Two records of 4 packets × 10 steps: 80 packets, five pairs.
  CommandBlock sweep = test::FiniteSweep(2);
  test::PutBand0Record(sweep, 0, 100e6, 1, 10, 4, 10);
  test::PutBand0Record(sweep, 1, 300e6, 1, 10, 4, 10);
  ASSERT_EQ(link.PostCommand(sweep, std::chrono::seconds(30)), LinkResult::Ok);
  ASSERT_EQ(link.WaitIdle(std::chrono::seconds(30)), LinkResult::Ok);
  EXPECT_EQ(owner.Pairs(), 5);
  EXPECT_EQ(owner.Intact(), 5);
  const auto seq = owner.Sequences();
  for (std::size_t i = 0; i + 1 < seq.size(); i += 2)
    EXPECT_EQ(static_cast<uint16_t>(seq[i + 1] - seq[i]), 1);

  // A stream until its stop.
  CommandBlock stream;
  stream.SetOpcode(kOpcodeAcquire);
  stream.SetArgument1(kAcquireStream);
  stream.SetArgument2(1);
  test::PutBand0Record(stream, 0, 1e9, 1, 0, 16, 4096, 0x00);
  ASSERT_EQ(link.PostCommand(stream, std::chrono::seconds(30)), LinkResult::Ok);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (owner.Pairs() < 5 + 40 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_GE(owner.Pairs(), 5 + 40);
  stream.Record(0)[0] |= kControlStopBit;
  ASSERT_EQ(link.PostCommand(stream, std::chrono::seconds(30)), LinkResult::Ok);
  ASSERT_EQ(link.WaitIdle(std::chrono::seconds(30)), LinkResult::Ok);
  const int afterStop = owner.Pairs();
  EXPECT_EQ(owner.Intact(), afterStop);
  EXPECT_GE(link.Counters().streamsStopped, 1);

  // The device is quiet again: a finite read right after gets exactly its own pairs.
  ASSERT_EQ(link.PostCommand(sweep, std::chrono::seconds(30)), LinkResult::Ok);
  ASSERT_EQ(link.WaitIdle(std::chrono::seconds(30)), LinkResult::Ok);
  EXPECT_EQ(owner.Pairs(), afterStop + 5);
  link.SetOwner(nullptr);
}

}  // namespace
}  // namespace qm::sim
