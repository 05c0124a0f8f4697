/*
 * Exercises UsbLink over a ScriptedTransport, where each Script describes one simulated device and
 * the faults it should show. Each test builds scripts, opens a link with short waits, installs a
 * RecordingOwner to capture every dispatched pair, and posts command blocks built by the helpers
 * below. It then checks what the owner saw, the link's counters, the commands the script received
 * and the process-wide OpenDeviceRegistry. The owner records under a mutex and signals a condition
 * variable, so a test can block until enough pairs have arrived.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "support/ScriptedTransport.h"
#include "usb/OpenDeviceRegistry.h"
#include "usb/UsbLink.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using test::Script;
using test::ScriptedTransport;

// The 30 ms transfer wait makes a stalled or silent pair time out quickly, so fault tests finish
// fast. The open, close and send waits stay long, so normal steps do not fail on a slow machine.
UsbLinkOptions FastOptions() {
  UsbLinkOptions o;
  o.transferWait = 30ms;
  o.abortWait = 500ms;
  o.sendWait = 2000ms;
  o.openWait = 10s;
  o.closeWait = 10s;
  o.timeCriticalPriority = false;
  return o;
}

std::shared_ptr<Script> MakeScript(const std::string& path, uint16_t product = kProductIdQM40) {
  auto s = std::make_shared<Script>();
  s->path = path;
  s->productId = product;
  return s;
}

// Every call builds a fresh transport over the given scripts, so several links see the same Script
// objects as one shared bus; which device a link takes depends only on the registry.
std::unique_ptr<UsbLink> OpenLink(std::vector<std::shared_ptr<Script>> devices,
                                  UsbLinkOptions options = FastOptions()) {
  return std::make_unique<UsbLink>(std::make_unique<ScriptedTransport>(std::move(devices)), options);
}

// Argument 2 holds the record count, and each record stores its packets per step and its step
// count. The finite-read cases expect 16×100 → 100 pairs and 16×3 + 32×5 = 208 → 13 pairs, and 8×5
// = 40 → 2 pairs.
CommandBlock FiniteRead(std::vector<std::pair<uint16_t, uint16_t>> records) {
  CommandBlock c;
  c.SetOpcode(kOpcodeAcquire);
  c.SetArgument1(kAcquireFinite);
  c.SetArgument2(static_cast<uint16_t>(records.size()));
  for (std::size_t i = 0; i < records.size(); ++i) {
    StoreU16(c.Record(static_cast<int>(i)) + CommandBlock::kRecordPacketsPerStep, records[i].first);
    StoreU16(c.Record(static_cast<int>(i)) + CommandBlock::kRecordSteps, records[i].second);
  }
  return c;
}

CommandBlock Stream() {
  CommandBlock c;
  c.SetOpcode(kOpcodeAcquire);
  c.SetArgument1(kAcquireStream);
  c.SetArgument2(1);
  c.Record(0)[0] = 0x40;  // an IO byte in the control byte; bits 0 and 1 clear
  StoreU16(c.Record(0) + CommandBlock::kRecordPacketsPerStep, 16);
  StoreU16(c.Record(0) + CommandBlock::kRecordSteps, 4096);
  return c;
}

// The stream block is taken by value, so the caller's copy keeps its stop bit clear and can still
// be compared with what the device received.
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

// Captures every dispatch the link makes, with the framing check applied to the pair's two
// sequence numbers.
class RecordingOwner : public LinkOwner {
 public:
  struct Seen {
    uint32_t indexA = 0, indexB = 0;
    bool intact = false;
    bool framingOk = false;  // the dispatch's check: sequence B0 − A0 = 1
    std::size_t bytesA = 0;
    int packetsPerStep = 0;
    int cursor = 0;
  };

  int OnTransferComplete(const TransferPair& pair, int packetsPerStep, int cursor) override {
    Seen s;
    s.indexA = test::PairIndexOf(pair.a);
    s.indexB = test::PairIndexOf(pair.b);
    s.intact = pair.intact;
    // Converting both sequences to int makes the difference signed, so a B sequence below A fails
    // the check instead of wrapping.
    s.framingOk = int{DataPacket::Sequence(pair.b)} - int{DataPacket::Sequence(pair.a)} == 1;
    s.bytesA = pair.bytesA;
    s.packetsPerStep = packetsPerStep;
    s.cursor = cursor;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(s);
    }
    changed_.notify_all();
    // The returned value is meant to come back as the next call's cursor; finite reads expect call
    // i to get i, while streams expect 0 on every call.
    return cursor + 1;
  }

  int PacketsPerStep() override { return 16; }

  // The predicate form also counts pairs that arrived before the wait and survives spurious
  // wakeups; it returns false when the limit passes.
  bool WaitForPairs(std::size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return seen_.size() >= n; });
  }
  // Returns a copy, so callers can inspect it without holding the lock while dispatches go on.
  std::vector<Seen> Seen_() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
};

// Bus order puts a foreign vendor and an unknown product 3 first, so the first open must skip both
// and take t:2. The second open must take t:3 because t:2 is registered. The third finds every
// analyzer held and fails with model 0.
TEST(UsbLinkOpen, TakesFirstFreeAnalyzerOfEitherModel) {
  auto otherVendor = MakeScript("t:0");
  otherVendor->vendorId = kDefaultVendorId + 1;
  auto product3 = MakeScript("t:1", 3);
  auto first = MakeScript("t:2", kProductIdQM90);
  auto second = MakeScript("t:3", kProductIdQM40);
  const std::vector<std::shared_ptr<Script>> bus{otherVendor, product3, first, second};

  auto a = OpenLink(bus);
  ASSERT_TRUE(a->IsOpen());
  EXPECT_EQ(a->Model(), kProductIdQM90);
  EXPECT_EQ(a->DevicePath(), "t:2");
  EXPECT_TRUE(OpenDeviceRegistry::IsDeviceIndexOpen("t:2"));

  auto b = OpenLink(bus);
  ASSERT_TRUE(b->IsOpen());
  EXPECT_EQ(b->Model(), kProductIdQM40);
  EXPECT_EQ(b->DevicePath(), "t:3");

  auto none = OpenLink(bus);  // every analyzer is held
  EXPECT_EQ(none->State(), UsbLink::kStateFailed);
  EXPECT_EQ(none->Model(), 0);

  a.reset();  // closing the first frees the lower one for the next open
  EXPECT_FALSE(OpenDeviceRegistry::IsDeviceIndexOpen("t:2"));
  auto c = OpenLink(bus);
  ASSERT_TRUE(c->IsOpen());
  // Freeing t:2 lets the next open take it again, which shows that opens scan in bus order.
  EXPECT_EQ(c->DevicePath(), "t:2");
}

// Each case gets its own path, so a registry entry leaked by one case cannot hide a failure in
// another.
TEST(UsbLinkOpen, EveryFailedOpenReleasesItsDevice) {
  struct Case {
    const char* name;
    void (*setUp)(Script&);
  };
  const Case cases[] = {
      {"wrong endpoint count", [](Script& s) { s.endpointCount = 3; }},
      {"open refused", [](Script& s) { s.openFails = true; }},
  };
  for (const Case& c : cases) {
    auto s = MakeScript(std::string("fail:") + c.name);
    c.setUp(*s);
    auto link = OpenLink({s});
    EXPECT_EQ(link->State(), UsbLink::kStateFailed) << c.name;
    EXPECT_FALSE(OpenDeviceRegistry::IsDeviceIndexOpen(s->path)) << c.name;
    // A link whose open failed refuses commands with Closed rather than queuing them.
    EXPECT_EQ(link->PostCommand(FlashRead(0)), LinkResult::Closed) << c.name;
  }
  // No transport at all, or nothing on the bus.
  UsbLink noTransport(nullptr, FastOptions());
  EXPECT_EQ(noTransport.State(), UsbLink::kStateFailed);
  auto empty = OpenLink({});
  EXPECT_EQ(empty->State(), UsbLink::kStateFailed);
}

// The script's open blocks until Release, so the 100 ms open wait runs out and the link reports
// failure. The destructor must not wait for the USB thread beyond closeWait.
TEST(UsbLinkOpen, AThreadThatNeverReportsGivesAFailedOpenAndNoHang) {
  auto s = MakeScript("hang:0");
  s->openHangs = true;
  UsbLinkOptions o = FastOptions();
  o.openWait = 100ms;
  o.closeWait = 100ms;
  auto link = OpenLink({s}, o);
  EXPECT_EQ(link->State(), UsbLink::kStateFailed);
  link.reset();  // returns although the USB thread is still inside Open
  s->Release();  // the thread then opens, sees it is too late, closes and releases the device
  // This polls for up to 200 × 10 ms = 2 s for the late thread to give the device back.
  for (int i = 0; i < 200 && OpenDeviceRegistry::IsDeviceIndexOpen(s->path); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(OpenDeviceRegistry::IsDeviceIndexOpen(s->path));
}

TEST(UsbLinkFiniteRead, RequestsWholePairsAndHandsEachOnInOrder) {
  struct Case {
    std::vector<std::pair<uint16_t, uint16_t>> records;
    std::size_t pairs;
  };
  // Each case pairs the records of one read with the exact number of pairs the owner must receive.
  const Case cases[] = {{{{8, 5}}, 2}, {{{16, 100}}, 100}, {{{16, 3}, {32, 5}}, 13}};
  for (const Case& c : cases) {
    auto s = MakeScript("finite:0");
    auto link = OpenLink({s});
    ASSERT_TRUE(link->IsOpen());
    RecordingOwner owner;
    link->SetOwner(&owner);
    ASSERT_EQ(link->PostCommand(FiniteRead(c.records)), LinkResult::Ok);
    ASSERT_EQ(link->WaitIdle(), LinkResult::Ok);
    const auto seen = owner.Seen_();
    ASSERT_EQ(seen.size(), c.pairs);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].indexA, i);
      EXPECT_EQ(seen[i].indexB, i);
      EXPECT_TRUE(seen[i].intact);
      EXPECT_TRUE(seen[i].framingOk);
      EXPECT_EQ(seen[i].packetsPerStep, 16);
      EXPECT_EQ(seen[i].cursor, static_cast<int>(i));  // each call gets the cursor the last returned
    }
    // The scripted device tracks the most reads it had outstanding; the link must never exceed two
    // per transfer slot.
    EXPECT_LE(s->maxInFlight, 2 * kTransferSlots);
    const UsbLinkCounters counters = link->Counters();
    EXPECT_EQ(counters.pairsIssued, static_cast<int32_t>(c.pairs));
    EXPECT_EQ(counters.pairsCompleted, static_cast<int32_t>(c.pairs));
    // One read command is one send, however many pairs it produces.
    EXPECT_EQ(counters.sendsCompleted, 1);
    link->SetOwner(nullptr);
  }
}

// Pair 34 stalls past the 30 ms wait. It must reach the owner marked broken and failing framing,
// so an old buffer never passes for it.
TEST(UsbLinkFiniteRead, ATimedOutPairIsMarkedBrokenNotStale) {
  auto s = MakeScript("stale:0");
  s->stallAt = {34};  // slot 2 then still holds pair 2, with a valid sequence
  auto link = OpenLink({s});
  RecordingOwner owner;
  link->SetOwner(&owner);
  ASSERT_EQ(link->PostCommand(FiniteRead({{16, 40}})), LinkResult::Ok);
  ASSERT_EQ(link->WaitIdle(), LinkResult::Ok);
  const auto seen = owner.Seen_();
  ASSERT_EQ(seen.size(), 40u);  // the read still ends after its known number of pairs
  for (std::size_t i = 0; i < 34; ++i) EXPECT_TRUE(seen[i].intact && seen[i].framingOk) << i;
  EXPECT_FALSE(seen[34].intact);
  EXPECT_FALSE(seen[34].framingOk);
  // Cancelling the endpoint cancelled the reads queued behind it too: none passes as good data.
  for (std::size_t i = 34; i < seen.size(); ++i) {
    // Any later pair that claims to be intact must also pass framing, and any that does not must
    // fail it.
    EXPECT_TRUE(seen[i].intact ? seen[i].framingOk : !seen[i].framingOk) << i;
  }
  EXPECT_GT(link->Counters().pairsBad, 0);
}

// With the device's 20 s minimum, the 300 ms stall is ten times the link's own wait, yet all six
// pairs must still arrive intact.
TEST(UsbLinkFiniteRead, ADeviceMayAskForALongerTransferWait) {
  auto s = MakeScript("slow:0");
  s->stallAt = {3};
  s->minimumTransferWait = 20s;  // the link's own 30 ms would give up on pair 3
  auto link = OpenLink({s});
  RecordingOwner owner;
  link->SetOwner(&owner);
  ASSERT_EQ(link->PostCommand(FiniteRead({{16, 6}})), LinkResult::Ok);
  std::this_thread::sleep_for(300ms);  // the device is slow, not gone
  s->Release();
  ASSERT_EQ(link->WaitIdle(), LinkResult::Ok);
  const auto seen = owner.Seen_();
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& p : seen) EXPECT_TRUE(p.intact && p.framingOk);
}

// The device answers only pairs 0–9. The owner must still receive all 2000 pairs, with only the
// first ten passing framing. Fewer than 200 requests may be made, and the link must stay open.
TEST(UsbLinkFiniteRead, ASilentDeviceEndsTheReadWithoutWaitingOutEveryPair) {
  auto s = MakeScript("silent:0");
  s->silentFrom = 10;
  auto link = OpenLink({s});
  RecordingOwner owner;
  link->SetOwner(&owner);
  ASSERT_EQ(link->PostCommand(FiniteRead({{16, 2000}})), LinkResult::Ok);
  ASSERT_EQ(link->WaitIdle(), LinkResult::Ok);
  const auto seen = owner.Seen_();
  ASSERT_EQ(seen.size(), 2000u);  // every pair of the read reaches the owner …
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].framingOk, i < 10) << i;
  EXPECT_LT(link->Counters().pairsIssued, 200);  // … but the link stopped asking a silent device
  EXPECT_TRUE(link->IsOpen());
}

// Pairs from 5 on come back broken, and the lost device then puts the link in the failed state, so
// later posts return Closed.
TEST(UsbLinkFiniteRead, ALostDeviceEndsTheReadWithBrokenPairsAndClosesTheLink) {
  auto s = MakeScript("lost:0");
  s->disconnectAtPair = 5;
  auto link = OpenLink({s});
  RecordingOwner owner;
  link->SetOwner(&owner);
  ASSERT_EQ(link->PostCommand(FiniteRead({{16, 20}})), LinkResult::Ok);
  ASSERT_TRUE(owner.WaitForPairs(20));
  const auto seen = owner.Seen_();
  for (std::size_t i = 5; i < seen.size(); ++i) EXPECT_FALSE(seen[i].framingOk) << i;
  EXPECT_NE(link->WaitIdle(), LinkResult::Ok);
  EXPECT_EQ(link->State(), UsbLink::kStateFailed);
  EXPECT_EQ(link->PostCommand(FlashRead(0)), LinkResult::Closed);
}

// While a stream runs, WaitIdle returns Busy at once instead of blocking until the stream ends.
TEST(UsbLinkStream, RunsUntilItsStopThenDrains) {
  auto s = MakeScript("stream:0");
  auto link = OpenLink({s});
  RecordingOwner owner;
  link->SetOwner(&owner);
  const CommandBlock stream = Stream();
  ASSERT_EQ(link->PostCommand(stream), LinkResult::Ok);
  ASSERT_TRUE(owner.WaitForPairs(100));
  EXPECT_TRUE(link->Streaming());
  EXPECT_EQ(link->WaitIdle(), LinkResult::Busy);

  // Any other command is refused at once while the stream runs; the stop still gets through.
  EXPECT_EQ(link->PostCommand(FlashRead(3)), LinkResult::Busy);
  EXPECT_EQ(link->PostCommand(FiniteRead({{16, 1}})), LinkResult::Busy);
  ASSERT_EQ(link->PostCommand(StopOf(stream)), LinkResult::Ok);
  // The count is taken once the stop has been taken, so the later comparison shows that no pair
  // was dispatched after it.
  ASSERT_EQ(link->WaitCommandTaken(), LinkResult::Ok);
  const std::size_t atStop = owner.Seen_().size();
  ASSERT_EQ(link->WaitIdle(), LinkResult::Ok);
  EXPECT_FALSE(link->Streaming());
  EXPECT_EQ(owner.Seen_().size(), atStop);  // once the stop is taken, nothing more is handed on

  const auto seen = owner.Seen_();
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].intact);
    // Stream pairs carry packets per step 0 and cursor 0, unlike finite reads, which pass 16 and
    // the returned cursor.
    EXPECT_EQ(seen[i].packetsPerStep, 0);
    EXPECT_EQ(seen[i].cursor, 0);
  }
  const UsbLinkCounters counters = link->Counters();
  EXPECT_EQ(counters.streamsStopped, 1);
  EXPECT_EQ(counters.pairsIssued, counters.pairsCompleted);
  // After draining, nothing is left to request, and every issued pair has completed.
  EXPECT_EQ(counters.transfersToRequest, 0);
  const auto commands = s->Commands();
  // The device received exactly the stream block and then its stop, with no other command in
  // between.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1], StopOf(stream));

  // The link is ready for the next command.
  std::vector<uint8_t> page(kFlashReplyBytes);
  EXPECT_EQ(link->ReadFlashReply(FlashRead(1), page.data()), LinkResult::Ok);
}

// A stop with no stream running is still sent to the device, but it starts no stream and yields no
// pairs.
TEST(UsbLinkStream, StopWhileIdleIsSentAndStartsNothing) {
  auto s = MakeScript("idlestop:0");
  auto link = OpenLink({s});
  RecordingOwner owner;
  link->SetOwner(&owner);
  ASSERT_EQ(link->PostCommand(StopOf(Stream())), LinkResult::Ok);
  ASSERT_EQ(link->WaitIdle(), LinkResult::Ok);
  EXPECT_FALSE(link->Streaming());
  EXPECT_EQ(s->Commands().size(), 1u);
  EXPECT_EQ(link->Counters().streamsStarted, 0);
  EXPECT_TRUE(owner.Seen_().empty());
}

// A finite-read block with the raw-sweep-loop argument runs like a stream. Reposting the same
// block with the finite argument ends it and counts as one stopped stream.
TEST(UsbLinkStream, RawSweepLoopStopsOnFiniteOpcode) {
  auto s = MakeScript("loop:0");
  auto link = OpenLink({s});
  RecordingOwner owner;
  link->SetOwner(&owner);
  CommandBlock loop = FiniteRead({{16, 4}});
  loop.SetArgument1(kAcquireRawSweepLoop);
  ASSERT_EQ(link->PostCommand(loop), LinkResult::Ok);
  ASSERT_TRUE(owner.WaitForPairs(20));
  EXPECT_EQ(link->PostCommand(StopOf(Stream())), LinkResult::Busy);  // another stream's stop
  loop.SetArgument1(kAcquireFinite);
  ASSERT_EQ(link->PostCommand(loop), LinkResult::Ok);
  ASSERT_EQ(link->WaitIdle(), LinkResult::Ok);
  EXPECT_EQ(link->Counters().streamsStopped, 1);
}

// Pair 3 comes back short and is dropped without a dispatch, so the owner sees pair 2 followed by
// pair 4, all intact.
TEST(UsbLinkStream, ShortTransferIsDroppedAndTheStreamGoesOn) {
  auto s = MakeScript("short:0");
  s->shortAt = {3};
  auto link = OpenLink({s});
  RecordingOwner owner;
  link->SetOwner(&owner);
  const CommandBlock stream = Stream();
  ASSERT_EQ(link->PostCommand(stream), LinkResult::Ok);
  ASSERT_TRUE(owner.WaitForPairs(10));
  ASSERT_EQ(link->PostCommand(StopOf(stream)), LinkResult::Ok);
  ASSERT_EQ(link->WaitIdle(), LinkResult::Ok);
  const auto seen = owner.Seen_();
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[2].indexA, 2u);
  EXPECT_EQ(seen[3].indexA, 4u);  // pair 3 never reached the owner
  for (const auto& p : seen) EXPECT_TRUE(p.intact);
  EXPECT_EQ(link->Counters().pairsDropped, 1);
}

TEST(UsbLinkStream, InFlightMemoryCapIsReportedNotAHang) {
  auto s = MakeScript("cap:0");
  s->inFlightCap = 10;  // fewer than the 64 reads the stream wants out
  auto link = OpenLink({s});
  RecordingOwner owner;
  link->SetOwner(&owner);
  const CommandBlock stream = Stream();
  ASSERT_EQ(link->PostCommand(stream), LinkResult::Ok);
  ASSERT_TRUE(owner.WaitForPairs(50));
  // Refused submissions are counted and the last error is kept, but the stream still delivers good
  // pairs with the reads it could start.
  EXPECT_GT(link->Counters().submitFailures, 0);
  EXPECT_EQ(link->Counters().lastError, UsbStatus::NoMemory);
  ASSERT_EQ(link->PostCommand(StopOf(stream)), LinkResult::Ok);
  ASSERT_EQ(link->WaitIdle(), LinkResult::Ok);
  for (const auto& p : owner.Seen_()) EXPECT_TRUE(p.intact && p.framingOk);

  // No read at all can be started: the stream fails at once and says so; its stop still goes out.
  auto none = MakeScript("cap:1");
  none->inFlightCap = 0;
  auto refused = OpenLink({none});
  ASSERT_EQ(refused->PostCommand(stream), LinkResult::Ok);
  // The stream may be seen running for a moment before it gives up.
  LinkResult idle = LinkResult::Busy;
  // This polls WaitIdle for up to 1000 × 5 ms, because it returns Busy while the stream still
  // looks active.
  for (int i = 0; i < 1000 && idle == LinkResult::Busy; ++i) {
    idle = refused->WaitIdle();
    if (idle == LinkResult::Busy) std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(idle, LinkResult::Ok);
  EXPECT_EQ(refused->Counters().streamsFailed, 1);
  EXPECT_FALSE(refused->Streaming());
  EXPECT_EQ(refused->PostCommand(StopOf(stream)), LinkResult::Ok);
  EXPECT_EQ(refused->WaitIdle(), LinkResult::Ok);
}

// The scripted reply fills IN A with 2 × page and IN B with 2 × page + 1, so page 9 gives 18 and
// 19 and page 11 gives 22.
TEST(UsbLinkFlash, ReplyIsCopiedOnlyWhenComplete) {
  auto s = MakeScript("flash:0");
  auto link = OpenLink({s});
  std::vector<uint8_t> page(kFlashReplyBytes, 0);
  ASSERT_EQ(link->ReadFlashReply(FlashRead(9), page.data()), LinkResult::Ok);
  EXPECT_EQ(page[0], 18);                     // from IN A
  EXPECT_EQ(page[kFlashReplyHalfBytes], 19);  // from IN B
  EXPECT_EQ(page.back(), 19);

  {
    // The script's fields are shared with the transport's thread, so they are changed under its
    // mutex.
    std::lock_guard lock(s->mutex);
    s->flashSilent = true;
  }
  std::vector<uint8_t> untouched(kFlashReplyBytes, 0xAB);
  EXPECT_EQ(link->ReadFlashReply(FlashRead(10), untouched.data()), LinkResult::Failed);
  EXPECT_EQ(untouched, std::vector<uint8_t>(kFlashReplyBytes, 0xAB));  // no stale page 9 bytes

  {
    std::lock_guard lock(s->mutex);
    s->flashSilent = false;
  }
  ASSERT_EQ(link->ReadFlashReply(FlashRead(11), page.data()), LinkResult::Ok);
  EXPECT_EQ(page[0], 22);
  // A block whose opcode is not a flash read is refused without being sent as a flash request.
  EXPECT_EQ(link->ReadFlashReply(FiniteRead({{16, 1}}), page.data()),
            LinkResult::Failed);  // not a flash read
}

// The first command is taken and then blocks in the hung write, and the second fills the mailbox.
// A third post, WaitCommandTaken and WaitIdle must each return Timeout within their 100 ms limit
// instead of blocking.
TEST(UsbLinkMailbox, NoPostWaitsForEver) {
  auto s = MakeScript("mailbox:0");
  s->writesHang = true;  // the USB thread sticks in sending the first command
  UsbLinkOptions o = FastOptions();
  o.sendWait = 20s;
  auto link = OpenLink({s}, o);
  ASSERT_EQ(link->PostCommand(FlashRead(0)), LinkResult::Ok);
  ASSERT_EQ(link->WaitCommandTaken(), LinkResult::Ok);
  ASSERT_EQ(link->PostCommand(FlashRead(1)), LinkResult::Ok);  // fills the mailbox
  EXPECT_EQ(link->PostCommand(FlashRead(2), 100ms), LinkResult::Timeout);
  EXPECT_EQ(link->WaitCommandTaken(100ms), LinkResult::Timeout);
  EXPECT_EQ(link->WaitIdle(100ms), LinkResult::Timeout);
  s->Release();
  EXPECT_EQ(link->WaitIdle(), LinkResult::Ok);
}

// Every write fails. The read's three pairs must still reach the owner, all broken, so a waiter is
// released, and the send failure is counted once.
TEST(UsbLinkMailbox, FailedSendIsReportedAndAFiniteReadStillEnds) {
  auto s = MakeScript("sendfail:0");
  s->writesFail = true;
  auto link = OpenLink({s});
  RecordingOwner owner;
  link->SetOwner(&owner);
  ASSERT_EQ(link->PostCommand(FiniteRead({{16, 3}})), LinkResult::Ok);
  ASSERT_EQ(link->WaitIdle(), LinkResult::Ok);
  const auto seen = owner.Seen_();
  ASSERT_EQ(seen.size(), 3u);  // whoever waits for the sweep's pairs is not left waiting
  for (const auto& p : seen) EXPECT_FALSE(p.intact || p.framingOk);
  EXPECT_EQ(link->Counters().sendFailures, 1);
  std::vector<uint8_t> page(kFlashReplyBytes);
  // After the failed send, a flash read fails too rather than returning a page.
  EXPECT_EQ(link->ReadFlashReply(FlashRead(0), page.data()), LinkResult::Failed);
}

// Destroying the link while it streams must not drain the stream. It must cancel the reads, give
// the device back to the registry and leave no read outstanding.
TEST(UsbLinkClose, DestroyingAStreamingLinkCancelsAndReleases) {
  auto s = MakeScript("close:0");
  auto link = OpenLink({s});
  RecordingOwner owner;
  link->SetOwner(&owner);
  ASSERT_EQ(link->PostCommand(Stream()), LinkResult::Ok);
  ASSERT_TRUE(owner.WaitForPairs(10));
  const auto start = std::chrono::steady_clock::now();
  link.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // no drain on the way out
  EXPECT_FALSE(OpenDeviceRegistry::IsDeviceIndexOpen("close:0"));
  std::lock_guard lock(s->mutex);
  EXPECT_EQ(s->inFlight, 0);  // every read was reaped before the buffers went
}

// Clearing the owner must wait for a dispatch already in progress, so the owner's count cannot
// grow after SetOwner returns.
TEST(UsbLinkClose, OwnerChangeWaitsForARunningDispatch) {
  auto s = MakeScript("owner:0");
  auto link = OpenLink({s});
  RecordingOwner owner;
  link->SetOwner(&owner);
  ASSERT_EQ(link->PostCommand(Stream()), LinkResult::Ok);
  ASSERT_TRUE(owner.WaitForPairs(5));
  link->SetOwner(nullptr);
  const std::size_t after = owner.Seen_().size();
  ASSERT_EQ(link->PostCommand(StopOf(Stream())), LinkResult::Ok);
  ASSERT_EQ(link->WaitIdle(), LinkResult::Ok);
  EXPECT_EQ(owner.Seen_().size(), after);
}

}  // namespace
}  // namespace qm
