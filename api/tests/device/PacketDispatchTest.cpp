/*
 * Tests PacketDispatch, which reads one pair of packet blocks, A and B, at a time. Each pair is
 * built with PairBuilder and passed as raw bytes. Dispatch decodes the status word into the
 * device's atomic readings. It checks sequence numbers, setting framingOk and adcOverflow and
 * recording the FPGA id. It turns trigger markers into sample positions, carrying some into the
 * next pair, and it stamps pairs from pulse-per-second edges. Between calls it keeps the last A0
 * sequence, the overflow and trigger counters, the carried triggers, the stamp and the measured
 * rate. Each case builds a fresh TestDevice, so none of that state leaks between cases.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/DeviceTestSupport.h"

namespace qm {
namespace {

using test::PairBuilder;
using test::TestDevice;

// A reading is stored only when A and B agree on both type and value; otherwise every field stays
// 0, as does type 5. Type 4 is a signed 13-bit value in sixteenths: 0x0190 = 400 gives 25.0, and
// 0x1FF0 = 8176 − 8192 = −16 gives −1.0.
TEST(ParseStatusWordTest, DecodesEachTypeAndIgnoresDisagreementAndUnknownTypes) {
  struct Case {
    uint16_t typeA, valueA, typeB, valueB;
    float temperature, diagnostic1, usbVoltage, diagnostic2, usbCurrent;
  };
  const Case cases[] = {
      {4, 0x0190, 4, 0x0190, 25.0f, 0, 0, 0, 0},
      {4, 0x1FF0, 4, 0x1FF0, -1.0f, 0, 0, 0, 0},  // negative 13-bit value
      {0, 1234, 0, 1234, 0, 1234 * 0.001f, 0, 0, 0},
      {1, 1700, 1, 1700, 0, 0, 1700 * 0.003f, 0, 0},
      {2, 77, 2, 77, 0, 0, 0, 77 * 0.001f, 0},
      {3, 420, 3, 420, 0, 0, 0, 0, 420.0f},
      {5, 99, 5, 99, 0, 0, 0, 0, 0},
      {7, 0x0190, 7, 0x0190, 0, 0, 0, 0, 0},  // unknown type
      {4, 0x0190, 4, 0x0191, 0, 0, 0, 0, 0},  // the endpoints disagree
      {4, 0x0190, 3, 0x0190, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TestDevice device;
    PairBuilder pair;
    DataPacket::SetStatusType(pair.PacketA(0), c.typeA);
    DataPacket::SetStatusValue(pair.PacketA(0), c.valueA);
    DataPacket::SetStatusType(pair.PacketB(0), c.typeB);
    DataPacket::SetStatusValue(pair.PacketB(0), c.valueB);
    device.Dispatch().ParseStatusWord(pair.a.data(), pair.b.data());
    SCOPED_TRACE(testing::Message() << "type " << c.typeA << " value " << c.valueA);
    EXPECT_EQ(device.temperature.load(), c.temperature);
    EXPECT_EQ(device.diagnostic1.load(), c.diagnostic1);
    EXPECT_EQ(device.usbVoltage.load(), c.usbVoltage);
    EXPECT_EQ(device.diagnostic2.load(), c.diagnostic2);
    EXPECT_EQ(device.usbCurrent.load(), c.usbCurrent);
  }
}

// Sequences compare modulo 2^16. B0 must be A0 + 1, and across pairs A0 must advance by 16: 65530
// + 16 wraps to 10. A jump of 32 means a pair was dropped, and a jump of 0 means a pair came
// twice.
TEST(CheckBlockSequenceTest, ComparesModulo16BitsAndFollowsA0FromPairToPair) {
  struct Case {
    const char* what;
    int previousA;  // -1: first pair of a read
    uint16_t a, b;
    bool ok;
  };
  const Case cases[] = {
      {"consecutive", -1, 100, 101, true},          {"wrap inside the pair", -1, 65535, 0, true},
      {"gap inside the pair", -1, 100, 102, false}, {"B before A", -1, 101, 100, false},
      {"next pair", 100, 116, 117, true},           {"next pair across the wrap", 65530, 10, 11, true},
      {"a pair was dropped", 100, 132, 133, false}, {"a pair came twice", 100, 100, 101, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDevice device;
    if (c.previousA >= 0) {
      PairBuilder previous;
      previous.Sequence(static_cast<uint16_t>(c.previousA));
      // Setting up the previous pair must itself pass, so a failure below comes from the pair
      // under test.
      device.Dispatch().CheckBlockSequence(previous.a.data(), previous.b.data(), true);
      ASSERT_TRUE(device.framingOk.load());
    }
    PairBuilder pair;
    DataPacket::SetSequence(pair.PacketA(0), c.a);
    DataPacket::SetSequence(pair.PacketB(0), c.b);
    device.Dispatch().CheckBlockSequence(pair.a.data(), pair.b.data(), c.previousA < 0);
    EXPECT_EQ(device.framingOk.load(), c.ok);
  }
}

// A0 of 10 with B0 of 50 breaks framing. The id is read from B's first packet even from this bad
// pair.
TEST(CheckBlockSequenceTest, FramingErrorStaysUntilReportedAndFpgaIdIsTakenFromB) {
  TestDevice device;
  PairBuilder bad;
  bad.Sequence(10);
  DataPacket::SetSequence(bad.PacketB(0), 50);
  DataPacket::SetFpgaId(bad.PacketB(0), 0xA1B2C3D4);
  device.Dispatch().CheckBlockSequence(bad.a.data(), bad.b.data(), true);
  EXPECT_FALSE(device.framingOk.load());
  EXPECT_EQ(device.fpgaId.load(), 0xA1B2C3D4u);

  PairBuilder good;
  good.Sequence(26);
  // 26 follows 10 by 16 and would pass on its own, yet framingOk stays false: the check does not
  // set the flag back.
  device.Dispatch().CheckBlockSequence(good.a.data(), good.b.data(), false);
  EXPECT_FALSE(device.framingOk.load()) << "a later good pair must not hide the fault";
}

// The first pair of a read only sets the baseline of 7. The builder keeps 7 across Sequence(16),
// so nothing rises; the step to 8 reports and becomes the new baseline.
TEST(CheckBlockSequenceTest, FirstPairOnlyRecordsTheOverflowCount) {
  TestDevice device;
  PairBuilder pair;
  pair.Sequence(0).Overflow(7);
  device.Dispatch().CheckBlockSequence(pair.a.data(), pair.b.data(), true);
  EXPECT_FALSE(device.adcOverflow.load());
  EXPECT_EQ(device.Dispatch().LastOverflowCount(), 7);
  pair.Sequence(16);
  device.Dispatch().CheckBlockSequence(pair.a.data(), pair.b.data(), false);
  EXPECT_FALSE(device.adcOverflow.load());
  pair.Sequence(32).Overflow(8);
  device.Dispatch().CheckBlockSequence(pair.a.data(), pair.b.data(), false);
  EXPECT_TRUE(device.adcOverflow.load());
  EXPECT_EQ(device.Dispatch().LastOverflowCount(), 8);
}

// Each pair answers for the overflows inside it: one after A0 is reported with its own pair, not with
// the next (for the last pair of a sweep, the next sweep's). Packets that did not arrive, which may
// hold an older pair's counts, are not read.
TEST(CheckBlockSequenceTest, AnOverflowIsReportedWithThePairItHappenedIn) {
  struct Case {
    const char* name;
    uint16_t count;  // the pair's count from slot `from` on; 5 before
    int from;
    int wholePackets;
    bool reported;
  };
  const Case cases[] = {
      {"none", 5, 0, 16, false},
      {"from A0", 6, 0, 16, true},
      {"from B7", 6, 15, 16, true},
      {"in the packets that arrived", 6, 2, 3, true},
      {"only in packets that did not arrive", 6, 3, 3, false},
      {"a pair that did not arrive", 6, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDevice device;
    PairBuilder previous;
    previous.Sequence(0).Overflow(5);
    device.Dispatch().CheckBlockSequence(previous.a.data(), previous.b.data(), true);
    PairBuilder pair;
    // Every slot holds 5, then the case's count from slot `from` on. wholePackets limits how many
    // slots arrived: with 3, only slots 0 to 2 are read.
    pair.Sequence(16).Overflow(5).Overflow(c.count, c.from);
    device.Dispatch().CheckBlockSequence(pair.a.data(), pair.b.data(), false, c.wholePackets);
    EXPECT_EQ(device.adcOverflow.exchange(false), c.reported);
    // The next pair, at the count the analyzer has reached, reports nothing more.
    PairBuilder next;
    // The count the analyzer has reached is the new one only if a packet holding it arrived;
    // otherwise it is still 5.
    next.Sequence(32).Overflow(c.wholePackets > c.from ? c.count : 5);
    device.Dispatch().CheckBlockSequence(next.a.data(), next.b.data(), false);
    EXPECT_FALSE(device.adcOverflow.load());
  }
}

class TriggerScanTest : public testing::Test {
 protected:
  // Arms the rising-edge trigger input. The first scan has no earlier counter to compare with, so
  // it returns −1 and stores 5 as the baseline.
  void SetUp() override {
    device.ioByte.store(qmPortTwoTrigInRising);
    PairBuilder first;  // the first scan only learns the counter
    first.TriggerCount(5);
    EXPECT_EQ(dispatch.ScanTriggerMarkers(first.a.data(), first.b.data()), -1);
    EXPECT_EQ(dispatch.LastTriggerCount(), 5);
  }
  std::vector<int32_t> Triggers() const {
    return std::vector<int32_t>(dispatch.Triggers().begin(),
                                dispatch.Triggers().begin() + dispatch.TriggerCount());
  }
  // Entries past TriggerCount must be 0, so a reader that stops at the first 0 sees the same list.
  void ExpectEndMarks() const {
    for (int i = dispatch.TriggerCount(); i < kMaxTriggers; ++i) EXPECT_EQ(dispatch.Triggers()[i], 0);
  }
  TestDevice device;
  PacketDispatch& dispatch = device.Dispatch();
};

TEST_F(TriggerScanTest, TriggerInputOffReportsNothing) {
  // With the trigger input off, even a counter step with a marker yields nothing.
  device.ioByte.store(0);
  PairBuilder pair;
  pair.TriggerCount(5).Marker(3, 6, 1000);
  EXPECT_EQ(dispatch.ScanTriggerMarkers(pair.a.data(), pair.b.data()), -1);
  EXPECT_EQ(dispatch.TriggerCount(), 0);
  ExpectEndMarks();
}

TEST_F(TriggerScanTest, PositionsAreInTimeOrderWithLatencyAndEarlyMarkersMoveToTheNextPacket) {
  dispatch.SetTriggerLatency(10);
  PairBuilder pair;
  // Position = slot × 18,688 + offset + latency: slot 0 gives 500 + 10 = 510. The early marker in
  // slot 3 gains one more packet: 2 + 18,688 + 10 + 3 × 18,688 = 74,764. Slot 10 gives 186,890.
  // The list comes out ascending.
  pair.TriggerCount(5).Marker(0, 6, 500).Marker(3, 7, 2).Marker(10, 8, 18000);
  const int first = dispatch.ScanTriggerMarkers(pair.a.data(), pair.b.data());
  EXPECT_EQ(first, 510);
  EXPECT_EQ(Triggers(), (std::vector<int32_t>{510, 2 + 18688 + 10 + 3 * 18688, 18000 + 10 + 10 * 18688}));
  ExpectEndMarks();
  // The counter did not move again: nothing new in the next pair.
  PairBuilder quiet;
  // The counter rose from 5 to 8 with three markers; staying at 8 means no new markers.
  quiet.TriggerCount(8);
  EXPECT_EQ(dispatch.ScanTriggerMarkers(quiet.a.data(), quiet.b.data()), -1);
  EXPECT_EQ(dispatch.TriggerCount(), 0);
}

TEST_F(TriggerScanTest, TriggersBeyondThePairAreAllCarriedIntoTheNext) {
  dispatch.SetTriggerLatency(40000);
  PairBuilder pair;
  // With a 40,000-sample latency, only slot 2 lands inside the pair, at 77,476. Slot 14 reaches
  // 301,732 and slot 15, early, reaches 339,011; both are past 299,008 samples.
  pair.TriggerCount(5).Marker(2, 6, 100).Marker(14, 7, 100).Marker(15, 8, 3);
  const int first = dispatch.ScanTriggerMarkers(pair.a.data(), pair.b.data());
  EXPECT_EQ(first, 100 + 40000 + 2 * 18688);
  EXPECT_EQ(Triggers(), (std::vector<int32_t>{100 + 40000 + 2 * 18688}));

  PairBuilder next;
  next.TriggerCount(8).Marker(1, 9, 50);
  // The carried triggers come first in the next pair, at 301,732 − 299,008 = 2,724 and 40,003,
  // followed by the new marker at 58,738.
  EXPECT_EQ(dispatch.ScanTriggerMarkers(next.a.data(), next.b.data()),
            100 + 40000 + 14 * 18688 - kPairSamples);
  EXPECT_EQ(Triggers(),
            (std::vector<int32_t>{100 + 40000 + 14 * 18688 - kPairSamples,
                                  3 + 18688 + 40000 + 15 * 18688 - kPairSamples, 50 + 40000 + 18688}));
  ExpectEndMarks();
}

TEST_F(TriggerScanTest, TheDesignedCarryOfAMarkerInB7) {
  PairBuilder pair;
  // Even with no latency, an early B7 marker lands at 299,011, three samples past the pair.
  pair.TriggerCount(5).Marker(15, 6, 3);  // 3 + 18,688 + 280,320 lies beyond the pair
  EXPECT_LT(dispatch.ScanTriggerMarkers(pair.a.data(), pair.b.data()), 0);
  EXPECT_EQ(dispatch.TriggerCount(), 0);
  PairBuilder next;
  // The counter rose by only one, yet the carried trigger is still reported at sample 3.
  next.TriggerCount(6);
  EXPECT_EQ(dispatch.ScanTriggerMarkers(next.a.data(), next.b.data()), 3);
  EXPECT_EQ(Triggers(), (std::vector<int32_t>{3}));
}

// Carried to sample 0 of the next pair: the first trigger there for the time gate, and for a caller
// reading the list up to its first 0, the end of the list.
TEST_F(TriggerScanTest, ATriggerCarriedToSampleZeroIsTheFirstTriggerAndEndsTheList) {
  dispatch.SetTriggerLatency(18681);  // 7 + 18,681 + 280,320 = 299,008: sample 0 of the next pair
  PairBuilder pair;
  pair.TriggerCount(5).Marker(15, 6, 7);
  dispatch.ScanTriggerMarkers(pair.a.data(), pair.b.data());
  PairBuilder next;
  next.TriggerCount(6);
  // The carried trigger is returned as 0 and counted once. Because entry 0 is itself 0, a reader
  // stopping at the first 0 sees an empty list.
  EXPECT_EQ(dispatch.ScanTriggerMarkers(next.a.data(), next.b.data()), 0);
  EXPECT_EQ(dispatch.TriggerCount(), 1);
  EXPECT_EQ(dispatch.Triggers()[0], 0);
  EXPECT_EQ(dispatch.Triggers()[1], 0);
}

class TimestampTest : public testing::Test {
 protected:
  void SetUp() override {
    // Timestamping runs with pulse-per-second on and an injected clock read from `now`, in seconds
    // and milliseconds. Pulse passes the edge's sample in the pair; Plain passes −1 for a pair
    // without an edge.
    dispatch.SetPpsTimestamps(true);
    dispatch.SetClock([this] { return now; });
  }
  void Pulse(int p) { dispatch.UpdateTimestamp(p); }
  void Plain() { dispatch.UpdateTimestamp(-1); }
  TestDevice device;
  PacketDispatch& dispatch = device.Dispatch();
  ClockReading now{1000, 200};
};

TEST_F(TimestampTest, StampsStayAtZeroWithoutPulsePerSecond) {
  // With PPS off, neither kind of call moves the stamp or the transfer index.
  dispatch.SetPpsTimestamps(false);
  Pulse(100);
  Plain();
  EXPECT_EQ(dispatch.StampSeconds(), 0);
  EXPECT_EQ(dispatch.StampNanoseconds(), 0);
  EXPECT_EQ(dispatch.TransferIndex(), 0);
}

TEST_F(TimestampTest, FirstPulseUsesTheNominalRate) {
  Pulse(8000);  // 100 us before the second the pulse marks
  // The edge marks the clock's second rounded to nearest, 1000.2 → 1000. The stamp is that second
  // less 8,000 samples at the nominal rate: 999 s 999,900,000 ns.
  EXPECT_EQ(dispatch.StampSeconds(), 999);
  EXPECT_EQ(dispatch.StampNanoseconds(), 999900000);
  EXPECT_EQ(dispatch.SampleRate(), kSampleRate);
  EXPECT_EQ(dispatch.TransferIndex(), 1);
  EXPECT_NEAR(device.gpsOffset.load(), 0.001, 1e-12);  // clock fraction 0.2 <= 0.5
}

TEST_F(TimestampTest, APulseAtSampleZeroIsTheWholeSecond) {
  now = {1000, 900};
  Pulse(0);
  EXPECT_EQ(dispatch.StampSeconds(), 1001);
  EXPECT_EQ(dispatch.StampNanoseconds(), 0);
  // A clock reading of 1000.9 rounds up to 1001 and flips the sign of gpsOffset.
  EXPECT_NEAR(device.gpsOffset.load(), -0.001, 1e-12);
}

TEST_F(TimestampTest, MeasuredRateIsUsedWhenPlausibleAndStampsAdvanceBetweenPulses) {
  Pulse(1000);
  // 267 pairs later the next pulse: 267 x 299,008 - 1,000 + p = 80,000,100 samples.
  const int pairsBetween = 267;
  // Solves for p so that exactly 80,000,100 samples separate the two edges.
  const int p = 80000100 - pairsBetween * kPairSamples + 1000;
  ASSERT_GE(p, 0);
  ASSERT_LT(p, kPairSamples);
  for (int i = 1; i < pairsBetween; ++i) {
    Plain();
    ASSERT_LT(dispatch.StampNanoseconds(), 1000000000);
  }
  now = {1001, 250};
  Pulse(p);
  // A plausible measured count replaces the nominal rate, and the stamp is recomputed from it.
  EXPECT_EQ(dispatch.SampleRate(), 80000100.0);
  EXPECT_EQ(dispatch.StampSeconds(), 1000);
  EXPECT_EQ(dispatch.StampNanoseconds(), static_cast<int32_t>(std::trunc((1.0 - p / 80000100.0) * 1e9)));
  // A missed pulse doubles the count: the rate keeps its last good value.
  for (int i = 1; i < 2 * pairsBetween; ++i) Plain();
  now = {1003, 100};
  Pulse(5000);
  EXPECT_EQ(dispatch.SampleRate(), 80000100.0);
  // Between pulses each pair adds its duration.
  const double before = dispatch.StampSeconds() + dispatch.StampFraction();
  Plain();
  EXPECT_NEAR(dispatch.StampSeconds() + dispatch.StampFraction() - before, kPairSamples / 80000100.0, 1e-9);
}

TEST_F(TimestampTest, NanosecondsStayBelowOneSecond) {
  // The fraction is truncated, so 0.99999999999 s gives 999,999,999 ns instead of rolling over to
  // a full second.
  dispatch.SetStamp(0, 0.99999999999);
  EXPECT_EQ(dispatch.StampNanoseconds(), 999999999);
  // Exactly one pair's duration short of a second: a single Plain must carry into second 6 with
  // nanoseconds kept in range.
  dispatch.SetStamp(5, 1.0 - kPairSamples / kSampleRate);
  Plain();
  EXPECT_EQ(dispatch.StampSeconds(), 6);
  EXPECT_GE(dispatch.StampNanoseconds(), 0);
  EXPECT_LT(dispatch.StampNanoseconds(), 1000000000);
}

}  // namespace
}  // namespace qm
