// qmSyncCPUtoGPS with a receiver played through a pseudo-terminal: the measured offset reaches the
// pulse-per-second time stamps of a raw stream on the simulated analyzer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "qm_api.h"
#include "support/FakeGpsReceiver.h"
#include "support/SimToneHarness.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

class GpsSyncEndToEnd : public test::SceneSimulatorTest {
 protected:
  void TearDown() override {
    ::unsetenv("QM_GPS_PORT");
    SceneSimulatorTest::TearDown();
  }
};

TEST_F(GpsSyncEndToEnd, StampsOfARawStreamFollowTheReceiver) {
  test::FakeReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  ::setenv("QM_GPS_PORT", receiver.Path().c_str(), 1);
  receiver.Start([] { return test::Rmc(test::UtcTime(100)); });

  // No device open: the port is read, and nothing can take the offset.
  EXPECT_EQ(qmSyncCPUtoGPS(1, 115200), qmDeviceNotOpenErr);

  // A pulse every second on the trigger input, at the pace of a fetching test.
  ASSERT_NO_FATAL_FAILURE(Open("cw 1000MHz -30dBm\ntrigger 1s\n", test::kStreamPaceText));
  ASSERT_EQ(qmSyncCPUtoGPS(1, 115200), qmNoError);
  receiver.Stop();
  ASSERT_EQ(qmConfigureIO(handle_, qmPortOneIntRef, qmPortTwoTrigInRising), qmNoError);
  ASSERT_EQ(qmConfigureCenterSpan(handle_, 1000e6, 7e6), qmNoError);
  // The stamped pulse comes from the stream, so it lies between the initiate and the last fetch;
  // how far behind the fetch it lies depends on the machine's speed, not on the offset.
  const double streamStart = static_cast<double>(std::time(nullptr));
  ASSERT_EQ(qmInitiate(handle_, qmRawStreaming, qmRaw7MHz), qmNoError);

  // Blocks until one is stamped after a pulse (a stamp before the first pulse counts from 0).
  std::vector<float> block(299'008);
  std::vector<int> triggers(68);
  int seconds = 0;
  int nanoseconds = 0;
  // Only a guard against a hang: the first pulse comes a simulated second into the stream, which under
  // ThreadSanitizer (an eighth of the hardware's pace) on a loaded machine is well over 20 s.
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  while (seconds < 1'000'000'000 && std::chrono::steady_clock::now() < deadline) {
    const qmStatus status = qmFetchRaw(handle_, block.data(), triggers.data());
    ASSERT_TRUE(status == qmNoError || status == qmPacketFramingErr) << status;
    ASSERT_EQ(qmQueryTimestamp(handle_, &seconds, &nanoseconds), qmNoError);
  }
  const double now = static_cast<double>(std::time(nullptr));
  ASSERT_GE(seconds, 1'000'000'000) << "no pulse was stamped";
  EXPECT_GE(static_cast<double>(seconds), streamStart - 100 - 1);
  EXPECT_LE(static_cast<double>(seconds), now - 100 + 1);
  qmAbort(handle_);
}

}  // namespace
}  // namespace qm
