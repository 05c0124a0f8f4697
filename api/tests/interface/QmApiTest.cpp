// The exported interface against a device that sends nothing: handle, pointer and mode checks, the
// wiring into the pending settings and the device record, and the mends of the interface.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/Device.h"
#include "interface/DeviceTable.h"
#include "qm_api.h"
#include "settings/Settings.h"
#include "usb/UsbLink.h"

namespace qm {
namespace {

// Inputs that plain range comparisons may let through: NaN compares false against every bound. The
// tables below expect each to be refused unless a case says otherwise.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A device without USB: every model operation answers at once and records what it was asked.
class FakeDevice : public Device {
 public:
  // The base gets no USB link. Each operation the tests reach is overridden below, so nothing
  // talks to hardware.
  FakeDevice() : Device(nullptr) {}
  // Close runs while FakeDevice and its members still exist, so any virtual operation it calls
  // goes to the fake rather than the base.
  ~FakeDevice() override { Close(); }

  qmStatus Open() override { return qmNoError; }
  int LoadCalibration() override { return 0; }
  qmStatus PresetDevice() override { return qmNoError; }
  void ResetState() override {}
  qmStatus SelfCal() override { return qmNoError; }
  qmStatus MeasureIfResponse(int) override { return qmNoError; }
  // Each initiate only records the mode through Enter, so a test can read which mode qmInitiate
  // picked. A non-zero loop argument picks qmRawSweepLoop.
  qmStatus InitiateSweep() override { return Enter(qmSweeping); }
  qmStatus InitiateRealTime(int) override { return Enter(qmRealTime); }
  qmStatus InitiateZeroSpan(int) override { return Enter(qmZeroSpan); }
  qmStatus InitiateTimeGate() override { return Enter(qmTimeGate); }
  qmStatus InitiateRawStreaming(int) override { return Enter(qmRawStreaming); }
  qmStatus InitiateRawSweep(int loop) override { return Enter(loop ? qmRawSweepLoop : qmRawSweep); }
  qmStatus InitiateAudioDemod() override { return Enter(qmAudioDemod); }
  // Counts its calls and always answers not-streaming. The demod test uses this to show that
  // qmConfigureDemod stores the settings and returns qmNoError whatever this says.
  qmStatus UpdateDemod() override {
    ++demodUpdates;
    return qmDeviceNotStreamingErr;
  }
  // Stores the two port values ORed together, one entry per call that got past the interface's
  // checks. The IO tests compare these entries with the byte they expect the device to get.
  qmStatus ConfigureIO(unsigned port1, unsigned port2, bool) override {
    ioCalls.push_back(port1 | port2);
    return qmNoError;
  }
  qmStatus BuildSweepCommand() override { return qmNoError; }
  qmStatus TuneSingle(double) override { return qmNoError; }
  qmStatus BuildRawSweepCommand(int) override { return qmNoError; }
  qmStatus StopStreaming() override { return qmNoError; }
  qmStatus StopRawSweepLoop() override { return qmNoError; }

  int demodUpdates = 0;
  std::vector<unsigned> ioCalls;

 private:
  // Sets the inherited mode field that the interface's mode checks read.
  qmStatus Enter(int newMode) {
    mode = newMode;
    return qmNoError;
  }
};

// Puts fake devices into the handle tables the way qmOpenDevice does, and closes them afterwards.
class Interface : public ::testing::Test {
 protected:
  // Takes the lowest free index and fills both tables at it: the pending settings that configure
  // calls edit, and the device. The device's own settings start as a separate Settings40, so a
  // test can see what qmInitiate copies across. EXPECT_GE fails the test if the table is full
  // (FirstFree negative).
  int Install(std::shared_ptr<Settings> settings = std::make_shared<Settings40>()) {
    const int index = Devices().FirstFree();
    EXPECT_GE(index, 0);
    auto device = std::make_shared<FakeDevice>();
    device->settings = std::make_unique<Settings40>();
    fakes_[index] = device;
    PendingSettings().Put(index, std::move(settings));
    Devices().Put(index, device);
    return index;
  }
  // fakes_ keeps its own reference, so a fake stays reachable, and alive, after qmCloseDevice
  // until ForgetFake drops it.
  FakeDevice& Fake(int handle) { return *fakes_[handle]; }
  void ForgetFake(int handle) { fakes_[handle].reset(); }
  Settings& Pending(int handle) { return *PendingSettings().Get(handle); }

  // Closes every index. Indexes that are already free answer not-open, and that status is ignored.
  void TearDown() override {
    for (int i = 0; i < DeviceTable::kSize; ++i) qmCloseDevice(i);
  }

 private:
  // Indexed by handle, in step with the device table, giving typed access to members that the
  // table exposes only as Device.
  std::shared_ptr<FakeDevice> fakes_[DeviceTable::kSize];
};

// Every exported function with a handle, called with null for every pointer it takes.
struct HandleCall {
  const char* name;
  std::function<int(int)> call;
};

// Each call passes null pointers or out-of-range values. A call that checked those before the
// handle would return another status than qmDeviceNotOpenErr, so the test can see the order of the
// checks.
std::vector<HandleCall> AllHandleCalls() {
  return {
      {"qmCloseDevice", [](int h) { return qmCloseDevice(h); }},
      {"qmConfigureAcquisition", [](int h) { return qmConfigureAcquisition(h, 9, 9); }},
      {"qmConfigureCenterSpan", [](int h) { return qmConfigureCenterSpan(h, kNaN, kNaN); }},
      {"qmConfigureLevel", [](int h) { return qmConfigureLevel(h, 99, 99); }},
      {"qmConfigureGain", [](int h) { return qmConfigureGain(h, 99); }},
      {"qmConfigureSweepCoupling", [](int h) { return qmConfigureSweepCoupling(h, 0, 0, 0, 9, 9); }},
      {"qmConfigureWindow", [](int h) { return qmConfigureWindow(h, 9); }},
      {"qmConfigureProcUnits", [](int h) { return qmConfigureProcUnits(h, 9); }},
      {"qmConfigureTrigger", [](int h) { return qmConfigureTrigger(h, 9, 9, 0, 0); }},
      {"qmConfigureTimeGate", [](int h) { return qmConfigureTimeGate(h, 0, -1, -1); }},
      {"qmConfigureRawSweep", [](int h) { return qmConfigureRawSweep(h, 0, 0, 0, 1); }},
      {"qmConfigureIO", [](int h) { return qmConfigureIO(h, 999, 999); }},
      {"qmConfigureDemod", [](int h) { return qmConfigureDemod(h, 0, 0, 0, 0, 0, 0); }},
      {"qmInitiate", [](int h) { return qmInitiate(h, 99, 0); }},
      {"qmAbort", [](int h) { return qmAbort(h); }},
      {"qmPreset", [](int h) { return qmPreset(h); }},
      {"qmSelfCal", [](int h) { return qmSelfCal(h); }},
      {"qmQueryTraceInfo", [](int h) { return qmQueryTraceInfo(h, nullptr, nullptr, nullptr); }},
      {"qmFetchTrace", [](int h) { return qmFetchTrace(h, 0, nullptr, nullptr); }},
      {"qmFetchAudio", [](int h) { return qmFetchAudio(h, nullptr); }},
      {"qmQueryStreamingCenter", [](int h) { return qmQueryStreamingCenter(h, nullptr); }},
      {"qmFetchRaw", [](int h) { return qmFetchRaw(h, nullptr, nullptr); }},
      {"qmFetchRawCorrections", [](int h) { return qmFetchRawCorrections(h, nullptr, nullptr, nullptr); }},
      {"qmQueryTimestamp", [](int h) { return qmQueryTimestamp(h, nullptr, nullptr); }},
      {"qmFetchRawSweep", [](int h) { return qmFetchRawSweep(h, nullptr); }},
      {"qmStartRawSweepLoop", [](int h) { return qmStartRawSweepLoop(h, nullptr, 0, nullptr, nullptr); }},
      {"qmQueryDiagnostics",
       [](int h) { return qmQueryDiagnostics(h, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"qmGetDeviceType", [](int h) { return qmGetDeviceType(h, nullptr); }},
      {"qmGetSerialNumber", [](int h) { return qmGetSerialNumber(h, nullptr); }},
      {"qmWriteFlash", [](int h) { return qmWriteFlash(h, 0, nullptr); }},
      {"qmReadFlash", [](int h) { return qmReadFlash(h, 0, nullptr); }},
      {"qmClearFlash", [](int h) { return qmClearFlash(h); }},
      {"qmGetFPGAid", [](int h) { return qmGetFPGAid(h, nullptr); }},
      {"qmSetIFOffset",
       [](int h) {
         // qmSetIFOffset returns nothing, so the lambda supplies the expected status itself. This
         // entry only shows that the call returns for the handle given.
         qmSetIFOffset(h, 1, 1);
         return static_cast<int>(qmDeviceNotOpenErr);
       }},
  };
}

TEST_F(Interface, EveryCallRefusesEveryInvalidHandleBeforeLookingAtPointers) {
  const std::vector<HandleCall> calls = AllHandleCalls();
  // 34 with a handle, plus qmOpenDevice, qmGetErrorString and qmSyncCPUtoGPS below: all 37.
  ASSERT_EQ(calls.size(), 34u);

  // One index is installed and closed first, so the loops below also cover a handle that was once
  // valid.
  const int closed = Install();
  ASSERT_EQ(qmCloseDevice(closed), qmNoError);
  const int open = Install();  // takes the closed index again; the next one stays free
  const int neverOpened = open + 1;
  // Values at both ends of int and near the table's bounds, plus neverOpened: an index inside the
  // table that holds no device.
  for (int handle : {-1, 8, 9, INT_MIN, INT_MAX, -8, neverOpened}) {
    for (const HandleCall& c : calls)
      EXPECT_EQ(c.call(handle), qmDeviceNotOpenErr) << c.name << " " << handle;
  }
  // After a close, the same number is refused by every call, including a second qmCloseDevice.
  ASSERT_EQ(qmCloseDevice(open), qmNoError);
  for (const HandleCall& c : calls) EXPECT_EQ(c.call(open), qmDeviceNotOpenErr) << c.name << " closed";

  // These three take no open handle, so each fails in its own way: a null pointer error, the
  // fallback text, and qmGpsErr rather than a device error.
  EXPECT_EQ(qmOpenDevice(nullptr), qmNullPtrErr);
  EXPECT_STREQ(qmGetErrorString(INT_MIN), "Unknown Error");
  EXPECT_EQ(qmSyncCPUtoGPS(-1, 0), qmGpsErr);
}

// A failed open overwrites the caller's value with -1 rather than leaving the 5 that was there.
TEST_F(Interface, OpenWithoutAnalyzerWritesMinusOne) {
  int handle = 5;
  EXPECT_EQ(qmOpenDevice(&handle), qmDeviceNotOpenErr);
  EXPECT_EQ(handle, -1);

  // With every entry taken the table is full before any USB is looked at.
  for (int i = 0; i < DeviceTable::kSize; ++i) Install();
  // Reset to 5 so that the -1 below proves the full-table path writes the output too.
  handle = 5;
  EXPECT_EQ(qmOpenDevice(&handle), qmDeviceNotOpenErr);
  EXPECT_EQ(handle, -1);
}

TEST_F(Interface, ClosedIndexIsGivenOutAgainLowestFirst) {
  const int a = Install();
  const int b = Install();
  const int c = Install();
  EXPECT_EQ(qmCloseDevice(b), qmNoError);
  // A second close of the same index is refused, not treated as a no-op success.
  EXPECT_EQ(qmCloseDevice(b), qmDeviceNotOpenErr);
  // Closing b frees it for the next open. Closing a, which is lower, then makes a the first free
  // index, so reuse goes lowest first.
  EXPECT_EQ(Devices().FirstFree(), b);
  EXPECT_EQ(qmCloseDevice(a), qmNoError);
  EXPECT_EQ(Devices().FirstFree(), a);
  // The device at c is untouched by closing its neighbours.
  EXPECT_TRUE(Devices().Get(c));
}

TEST_F(Interface, ConfigureCallsGiveTheResultOfThePendingSettings) {
  // Two models side by side: the 40 and 90 settings refuse different ranges. For example, the
  // center span case reaches 6.505 GHz at its top, which only the 90 takes.
  const int h = Install(std::make_shared<Settings40>());
  const int h90 = Install(std::make_shared<Settings90>());
  struct Case {
    const char* name;
    std::function<int(int)> call;
    qmStatus want40, want90;
  } cases[] = {
      {"acquisition", [](int d) { return qmConfigureAcquisition(d, 1, 3); }, qmNoError, qmNoError},
      {"acquisition detector", [](int d) { return qmConfigureAcquisition(d, 2, 0); }, qmInvalidDetectorErr,
       qmInvalidDetectorErr},
      {"center span", [](int d) { return qmConfigureCenterSpan(d, 6.495e9, 20e6); }, qmFrequencyRangeErr,
       qmNoError},
      {"center span nan", [](int d) { return qmConfigureCenterSpan(d, 1e9, kNaN); }, qmInvalidSpanErr,
       qmInvalidSpanErr},
      {"level", [](int d) { return qmConfigureLevel(d, 25, 40); }, qmReferenceLevelErr, qmReferenceLevelErr},
      {"gain", [](int d) { return qmConfigureGain(d, 4); }, qmInvalidGainErr, qmNoError},
      {"coupling", [](int d) { return qmConfigureSweepCoupling(d, 1000, 1000, 0.001, 2, 0); },
       qmInvalidBandwidthTypeErr, qmInvalidBandwidthTypeErr},
      {"window", [](int d) { return qmConfigureWindow(d, 4); }, qmInvalidWindowErr, qmInvalidWindowErr},
      {"units", [](int d) { return qmConfigureProcUnits(d, qmBypass); }, qmNoError, qmNoError},
  };
  // Each case runs on both handles, so one table shows where the two models agree and where they
  // differ.
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(h), c.want40) << c.name;
    EXPECT_EQ(c.call(h90), c.want90) << c.name;
  }
  // The pending settings keep only what succeeded. Acquisition (1, 3) set detector 1 with a linear
  // scale, and the refused (2, 0) left it as it was. The 40's refused center span left its center
  // at 900 MHz.
  EXPECT_EQ(Pending(h).detector, 1);
  EXPECT_FALSE(Pending(h).logScale);
  EXPECT_EQ(Pending(h).procUnits, qmBypass);
  EXPECT_EQ(Pending(h).center, 900e6);
  EXPECT_EQ(Pending(h90).center, 6.495e9);
  EXPECT_EQ(Pending(h90).gain, 4);

  // The stored values are adjusted: the 10 kHz RBW is kept as 9863.28125 Hz and the 5 s sweep time
  // as 0.1 s.
  EXPECT_EQ(qmConfigureSweepCoupling(h, 10000, 10000, 5, 0, 0), qmNoError);
  EXPECT_EQ(Pending(h).rbw, 9863.28125);
  EXPECT_EQ(Pending(h).sweepTime, 0.1);
}

TEST_F(Interface, NullOutputsAreRefusedBeforeTheMode) {
  // The device is idle, so every mode-checked call below fails if it gets as far as its mode
  // check.
  const int h = Install();  // idle: every mode check would fail
  double d = 0;
  int i = 0;
  // Large enough to receive an audio fetch in case a call passes its checks.
  float f[4096] = {};
  short s[4] = {};
  unsigned u = 0;
  struct Case {
    const char* name;
    std::function<int()> call;
    qmStatus want;
  } cases[] = {
      {"trace info", [&] { return qmQueryTraceInfo(h, &i, &d, nullptr); }, qmNullPtrErr},
      {"trace info idle", [&] { return qmQueryTraceInfo(h, &i, &d, &d); }, qmDeviceNotConfiguredErr},
      {"fetch trace min", [&] { return qmFetchTrace(h, 10, nullptr, &d); }, qmNullPtrErr},
      {"fetch trace max", [&] { return qmFetchTrace(h, 10, &d, nullptr); }, qmNullPtrErr},
      {"fetch trace idle", [&] { return qmFetchTrace(h, 1, &d, &d); }, qmDeviceNotConfiguredErr},
      {"audio", [&] { return qmFetchAudio(h, nullptr); }, qmNullPtrErr},
      {"audio idle", [&] { return qmFetchAudio(h, f); }, qmDeviceNotConfiguredErr},
      {"streaming center", [&] { return qmQueryStreamingCenter(h, nullptr); }, qmNullPtrErr},
      {"streaming center idle", [&] { return qmQueryStreamingCenter(h, &d); }, qmDeviceNotConfiguredErr},
      {"raw", [&] { return qmFetchRaw(h, nullptr, &i); }, qmNullPtrErr},
      {"raw idle, no triggers", [&] { return qmFetchRaw(h, f, nullptr); }, qmDeviceNotConfiguredErr},
      {"raw corrections", [&] { return qmFetchRawCorrections(h, f, nullptr, &d); }, qmNullPtrErr},
      {"raw corrections idle", [&] { return qmFetchRawCorrections(h, f, &i, &d); }, qmDeviceNotConfiguredErr},
      {"timestamp", [&] { return qmQueryTimestamp(h, &i, nullptr); }, qmNullPtrErr},
      {"timestamp idle", [&] { return qmQueryTimestamp(h, &i, &i); }, qmDeviceNotConfiguredErr},
      {"raw sweep", [&] { return qmFetchRawSweep(h, nullptr); }, qmNullPtrErr},
      {"raw sweep idle", [&] { return qmFetchRawSweep(h, s); }, qmDeviceNotConfiguredErr},
      {"loop", [&] { return qmStartRawSweepLoop(h, s, 4, &i, nullptr); }, qmNullPtrErr},
      {"loop idle", [&] { return qmStartRawSweepLoop(h, s, 4, &i, &i); }, qmDeviceNotConfiguredErr},
      {"type", [&] { return qmGetDeviceType(h, nullptr); }, qmNullPtrErr},
      {"serial", [&] { return qmGetSerialNumber(h, nullptr); }, qmNullPtrErr},
      {"fpga", [&] { return qmGetFPGAid(h, nullptr); }, qmNullPtrErr},
      {"fpga set", [&] { return qmGetFPGAid(h, &u); }, qmNoError},
      {"write flash", [&] { return qmWriteFlash(h, 0, nullptr); }, qmNullPtrErr},
      {"read flash", [&] { return qmReadFlash(h, 0, nullptr); }, qmNullPtrErr},
      {"diagnostics, all null",
       [&] { return qmQueryDiagnostics(h, nullptr, nullptr, nullptr, nullptr, nullptr); }, qmNoError},
      {"abort idle", [&] { return qmAbort(h); }, qmDeviceNotConfiguredErr},
  };
  // Cases come in pairs. A null pointer gives qmNullPtrErr, and the same call with pointers filled
  // in reaches the mode check, so the null alone made the difference. Some outputs are optional:
  // the raw fetch's trigger pointer, every diagnostics pointer, and the FPGA id, which is served
  // even when idle.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.want) << c.name;
}

TEST_F(Interface, ModeChecksFollowTheRunningMode) {
  const int h = Install();
  struct Case {
    int mode;
    std::function<int()> call;
  } cases[] = {
      {qmRawStreaming,
       [&] {
         double c;
         return qmQueryStreamingCenter(h, &c);
       }},
      {qmAudioDemod,
       [&] {
         float a[4096];
         return qmFetchAudio(h, a);
       }},
      {qmRawSweep,
       [&] {
         short b[4];
         return qmFetchRawSweep(h, b);
       }},
  };
  for (const Case& c : cases) {
    // Every mode number from qmIdle to qmAudioDemod except the one the call serves.
    for (int mode = qmIdle; mode <= qmAudioDemod; ++mode) {
      if (mode == c.mode) continue;
      Fake(h).mode = mode;
      EXPECT_EQ(c.call(), qmDeviceNotConfiguredErr) << "serves " << c.mode << ", device in " << mode;
    }
  }
  // In the matching mode the stored streaming center comes back unchanged.
  Fake(h).mode = qmRawStreaming;
  Fake(h).streamingCenter = 123e6;
  double center = 0;
  EXPECT_EQ(qmQueryStreamingCenter(h, &center), qmNoError);
  EXPECT_EQ(center, 123e6);

  // Trace info is served in each of the four trace modes, straight from the device's plan.
  for (int mode : {qmSweeping, qmRealTime, qmZeroSpan, qmTimeGate}) {
    Fake(h).mode = mode;
    Fake(h).plan.traceLength = 640;
    Fake(h).plan.binSize = 31250;
    Fake(h).plan.start = 1e6;
    int size = 0;
    double bin = 0, start = 0;
    EXPECT_EQ(qmQueryTraceInfo(h, &size, &bin, &start), qmNoError) << mode;
    EXPECT_EQ(size, 640);
    EXPECT_EQ(bin, 31250);
    EXPECT_EQ(start, 1e6);
  }
}

TEST_F(Interface, FetchTraceRefusesAShortArrayInEveryTraceMode) {
  const int h = Install();
  for (int mode : {qmSweeping, qmRealTime, qmZeroSpan, qmTimeGate}) {
    Fake(h).mode = mode;
    Fake(h).plan.traceLength = 100;
    std::vector<double> min(100, 7), max(100, 7);
    // Any size below traceLength, including zero and negatives, is refused.
    for (int size : {99, 0, -1, INT_MIN}) {
      EXPECT_EQ(qmFetchTrace(h, size, min.data(), max.data()), qmBufferTooSmallErr) << mode << " " << size;
    }
    // The buffers still hold 7, so nothing is written before the size check.
    for (double v : min) ASSERT_EQ(v, 7);
    for (double v : max) ASSERT_EQ(v, 7);
  }
}

TEST_F(Interface, RawSweepConfiguration) {
  const int h = Install();
  const double spanBefore = Pending(h).span;
  struct Case {
    int startMHz, packets, steps, flags;
    qmStatus want;
  } cases[] = {
      {40, 8, 2, 0, qmNoError},
      {20, 16, 1, 0, qmNoError},
      {5960, 8, 2, 0, qmNoError},  // stop exactly 6,000 MHz
      {40, 32768, 1, 0, qmNoError},
      {30, 8, 2, 0, qmInvalidParameterErr},
      {40, 3, 5, 0, qmInvalidParameterErr},
      {40, 8, 2, 1, qmInvalidParameterErr},
      {5980, 8, 2, 0, qmInvalidParameterErr},
      // Refused as well: they would wrap the start, hang a fetch, or wrap the 32-bit checks.
      {0, 8, 2, 0, qmInvalidParameterErr},
      {40, 0, 16, 0, qmInvalidParameterErr},
      {40, 16, 0, 0, qmInvalidParameterErr},
      {40, 32784, 1, 0, qmInvalidParameterErr},
      {40, 16, 0x0CCCCCCD, 0, qmInvalidParameterErr},  // 20 x steps wraps to 4 in 32 bits
      {40, 0x10000000, 16, 0, qmInvalidParameterErr},  // product wraps to 0 in 32 bits
      {-20, 16, 1, 0, qmInvalidParameterErr},
      {40, -16, 1, 0, qmInvalidParameterErr},
      {40, 16, -1, 0, qmInvalidParameterErr},
  };
  for (const Case& c : cases) {
    // Sentinels are reset before each case, so a refused call can be shown to have written
    // nothing.
    Pending(h).start = Pending(h).stop = Pending(h).center = -1;
    Fake(h).SetRawSweep({});
    Fake(h).plan.packetsPerStep = Fake(h).plan.stepCount = -1;
    EXPECT_EQ(qmConfigureRawSweep(h, c.startMHz, c.packets, c.steps, c.flags), c.want)
        << c.startMHz << " " << c.packets << " " << c.steps << " " << c.flags;
    if (c.want != qmNoError) {
      EXPECT_EQ(Pending(h).start, -1);
      EXPECT_FALSE(Fake(h).RawSweep().configured);
      continue;
    }
    // Worked case: startMHz 40 with 2 steps gives start (40 − 10) MHz = 30 MHz, stop 30 + 2 × 20 =
    // 70 MHz and center 50 MHz.
    const double start = (c.startMHz - 10) * 1e6;
    const double stop = start + c.steps * 20e6;
    EXPECT_EQ(Pending(h).start, start);
    EXPECT_EQ(Pending(h).stop, stop);
    EXPECT_EQ(Pending(h).center, (start + stop) / 2);
    // The span is not recomputed from start and stop.
    EXPECT_EQ(Pending(h).span, spanBefore);
    // Into the raw-sweep configuration; the live plan of whatever runs is left alone.
    EXPECT_TRUE(Fake(h).RawSweep().configured);
    EXPECT_EQ(Fake(h).RawSweep().packetsPerStep, c.packets);
    EXPECT_EQ(Fake(h).RawSweep().stepCount, c.steps);
    EXPECT_EQ(Fake(h).RawSweep().centre, (start + stop) / 2);
    // The plan fields keep their −1 sentinels; only the raw-sweep configuration changes.
    EXPECT_EQ(Fake(h).plan.packetsPerStep, -1);
    EXPECT_EQ(Fake(h).plan.stepCount, -1);
  }
}

TEST_F(Interface, TriggerAndTimeGateIntoTheDevice) {
  const int h = Install();
  FakeDevice& d = Fake(h);
  struct TriggerCase {
    int type, edge;
    double level, timeout;
    qmStatus want;
    // Accepted time-outs are stored clamped. In these cases 0 becomes 0.001 and 1 becomes 0.256,
    // while 0.1 is kept as given.
    double storedTimeout = 0;
  } triggers[] = {
      {qmVideoTrigger, qmFallingEdge, -20, 0, qmNoError, 0.001},
      {qmExternalTrigger, qmRisingEdge, -30, 1, qmNoError, 0.256},
      {qmNoTrigger, qmRisingEdge, 0, 0.1, qmNoError, 0.1},
      {3, 0, 0, 0.1, qmInvalidParameterErr},
      {-1, 0, 0, 0.1, qmInvalidParameterErr},
      {0, 2, 0, 0.1, qmInvalidParameterErr},
      {0, 0, kNaN, 0.1, qmInvalidParameterErr},
      {0, 0, -kInf, 0.1, qmInvalidParameterErr},
      {0, 0, 0, kNaN, qmInvalidParameterErr},
      {0, 0, 0, kInf, qmNoError, 0.256},  // an infinite time-out is clamped like a long one
  };
  for (const TriggerCase& c : triggers) {
    // Type 9 and time-out −1 mark an untouched trigger, so a refused case can be shown to change
    // nothing.
    d.SetTrigger(TriggerSettings{9, -1});
    EXPECT_EQ(qmConfigureTrigger(h, c.type, c.edge, c.level, c.timeout), c.want)
        << c.type << " " << c.timeout;
    if (c.want != qmNoError) {
      EXPECT_EQ(d.TriggerType(), 9);
      EXPECT_EQ(d.Trigger().timeout, -1);
      continue;
    }
    EXPECT_EQ(d.TriggerType(), c.type);
    EXPECT_EQ(d.Trigger().edge, c.edge);
    EXPECT_EQ(d.Trigger().level, c.level);
    EXPECT_EQ(d.Trigger().timeout, c.storedTimeout);
  }

  struct GateCase {
    double delay, length, timeout;
    qmStatus want;
  } gates[] = {
      {0, 0.001, 3.0, qmNoError},
      {-1e-3, 0.001, 0.5, qmNoError},
      {0, 0, 0, qmNoError},
      {0, 0.001, 3.001, qmInvalidParameterErr},
      {0, 0.2, 0.1, qmInvalidParameterErr},
      {0, -0.001, 0.1, qmInvalidParameterErr},
      {kNaN, 0.001, 0.1, qmInvalidParameterErr},
      {0, kNaN, 0.1, qmInvalidParameterErr},
      {0, 0.001, kNaN, qmInvalidParameterErr},
      {kInf, 0.001, 0.1, qmInvalidParameterErr},
      {-kInf, 0.001, 0.1, qmInvalidParameterErr},
      {0, kInf, kInf, qmInvalidParameterErr},
      {0, 0.001, kInf, qmInvalidParameterErr},
  };
  for (const GateCase& c : gates) {
    // 7 in every field marks a gate that a refused call left alone.
    d.SetGate(GateSettings{7, 7, 7});
    EXPECT_EQ(qmConfigureTimeGate(h, c.delay, c.length, c.timeout), c.want)
        << c.delay << " " << c.length << " " << c.timeout;
    const bool stored = c.want == qmNoError;
    EXPECT_EQ(d.Gate().delay, stored ? c.delay : 7);
    EXPECT_EQ(d.Gate().length, stored ? c.length : 7);
    EXPECT_EQ(d.Gate().timeout, stored ? c.timeout : 7);
  }
}

TEST_F(Interface, ConfigureIOOnlyWhileIdle) {
  const int h = Install();
  FakeDevice& d = Fake(h);
  d.mode = qmSweeping;
  // While the device runs, the mode is checked before the values: even the out-of-range 256 gets
  // not-idle.
  EXPECT_EQ(qmConfigureIO(h, qmPortOneExtRefSine, qmPortTwoTrigInRising), qmDeviceNotIdleErr);
  EXPECT_EQ(qmConfigureIO(h, 256, 0), qmDeviceNotIdleErr);
  d.mode = qmIdle;
  EXPECT_EQ(qmConfigureIO(h, 256, 0), qmInvalidParameterErr);
  EXPECT_EQ(qmConfigureIO(h, 0, 256), qmInvalidParameterErr);
  // None of the refused calls reached the device.
  EXPECT_TRUE(d.ioCalls.empty());
  EXPECT_EQ(qmConfigureIO(h, qmPortOneExtRefCmosTtl, qmPortTwoTrigInFalling), qmNoError);
  ASSERT_EQ(d.ioCalls.size(), 1u);
  // The one call that got through recorded the two port constants ORed together.
  EXPECT_EQ(d.ioCalls[0], 0x6Cu);
}

// Every IO byte below 256 reaches the device, in either argument (callers pass the trigger mask with
// port one), except one with bit 0 or 1: those share the step record's control byte with its
// command kind and would turn every stream start into a finite read.
TEST_F(Interface, ConfigureIOTakesEveryByteButTheCommandKindBits) {
  const int h = Install();
  FakeDevice& d = Fake(h);
  d.mode = qmIdle;
  int accepted = 0;
  for (unsigned v = 0; v < 256; ++v) {
    d.ioCalls.clear();
    // 64 of the 256 bytes have both low bits clear.
    const bool valid = (v & 0x03u) == 0;
    const qmStatus want = valid ? qmNoError : qmInvalidParameterErr;
    EXPECT_EQ(qmConfigureIO(h, v, qmPortTwoOff), want) << v;
    EXPECT_EQ(qmConfigureIO(h, qmPortOneIntRef, v), want) << v;
    EXPECT_EQ(qmConfigureIO(h, qmPortOneExtRefSine, v), want) << v;
    // A byte that passes reaches the device unchanged through either argument. Pairing it with
    // qmPortOneExtRefSine adds 0x08 to what is recorded.
    EXPECT_EQ(d.ioCalls, valid ? (std::vector<unsigned>{v, v, v | 0x08u}) : std::vector<unsigned>{}) << v;
    accepted += valid;
  }
  EXPECT_EQ(accepted, 64);
}

TEST_F(Interface, DemodIsStoredAndHandedOnWhateverTheEngineSays) {
  const int h = Install();
  EXPECT_EQ(qmConfigureDemod(h, qmDemodFM, 100.1e6, 200e3f, 15e3f, 30.0f, 75.0f), qmNoError);
  const DemodSettings& demod = Fake(h).Demod();
  EXPECT_EQ(demod.modulation, qmDemodFM);
  EXPECT_EQ(demod.centerFreq, 100.1e6);
  EXPECT_EQ(demod.ifBandwidth, 200e3f);
  EXPECT_EQ(demod.lowPassFreq, 15e3f);
  EXPECT_EQ(demod.highPassFreq, 30.0f);
  EXPECT_EQ(demod.fmDeemphasis, 75.0f);
  EXPECT_EQ(Fake(h).demodUpdates, 1);
}

// An invalid device is refused before any initiate runs, so the mode stays idle.
TEST_F(Interface, InitiateRefusesAnInvalidDeviceAndCopiesThePendingSettings) {
  const int h = Install();
  Fake(h).valid = false;
  EXPECT_EQ(qmInitiate(h, qmSweeping, 0), qmInvalidDeviceErr);
  EXPECT_EQ(Fake(h).mode, qmIdle);
  Fake(h).valid = true;
  // qmInitiate copies the pending center into the device's own settings as it starts zero span.
  ASSERT_EQ(qmConfigureCenterSpan(h, 2e9, 40e6), qmNoError);
  EXPECT_EQ(qmInitiate(h, qmZeroSpan, 0), qmNoError);
  EXPECT_EQ(Fake(h).mode, qmZeroSpan);
  EXPECT_EQ(Fake(h).settings->center, 2e9);
  // Mode numbers 8 and −1 are refused. Afterwards the device is idle, so the zero-span run did not
  // survive the refused call.
  EXPECT_EQ(qmInitiate(h, 8, 0), qmInvalidModeErr);
  EXPECT_EQ(qmInitiate(h, -1, 0), qmInvalidModeErr);
  EXPECT_EQ(Fake(h).mode, qmIdle);
}

TEST_F(Interface, RawSweepLoopRingMustHoldWholePairs) {
  const int h = Install();
  Fake(h).mode = qmRawSweepLoop;
  short ring[8] = {};
  int position = 5, passes = 5;
  // Too few samples for one pair, or a negative count, is too small. One sample past a whole pair
  // is an invalid parameter. Neither case writes position or passes.
  EXPECT_EQ(qmStartRawSweepLoop(h, ring, kPairSamples - 1, &position, &passes), qmBufferTooSmallErr);
  EXPECT_EQ(qmStartRawSweepLoop(h, ring, -kPairSamples, &position, &passes), qmBufferTooSmallErr);
  EXPECT_EQ(qmStartRawSweepLoop(h, ring, kPairSamples + 1, &position, &passes), qmInvalidParameterErr);
  EXPECT_EQ(position, 5);
  EXPECT_EQ(passes, 5);
}

TEST_F(Interface, IdentityDiagnosticsAndOffsets) {
  const int h = Install();
  FakeDevice& d = Fake(h);
  d.serialNumber = 4711;
  d.fpgaId = 0xABCD1234u;
  d.temperature = 41.5f;
  d.usbVoltage = 5.05f;
  d.usbCurrent = 0.42f;
  int serial = 0;
  unsigned fpga = 0;
  float temperature = 0, voltage = 0, current = 0;
  EXPECT_EQ(qmGetSerialNumber(h, &serial), qmNoError);
  EXPECT_EQ(serial, 4711);
  EXPECT_EQ(qmGetFPGAid(h, &fpga), qmNoError);
  EXPECT_EQ(fpga, 0xABCD1234u);
  EXPECT_EQ(qmQueryDiagnostics(h, &temperature, nullptr, nullptr, &voltage, &current), qmNoError);
  EXPECT_EQ(temperature, 41.5f);
  EXPECT_EQ(voltage, 5.05f);
  EXPECT_EQ(current, 0.42f);

  // Both values go straight into the device's plan.
  qmSetIFOffset(h, 0.25, 1e3);
  EXPECT_EQ(d.plan.ifOffset, 0.25);
  EXPECT_EQ(d.plan.frequencyOffset, 1e3);
}

// An audio engine whose fetch waits until the engine is released, as a real one does without data.
class WaitingAudioEngine : public Engine {
 public:
  int PushTransfer(const PairContext&) override { return 0; }
  // Marks itself waiting and wakes WaitUntilFetchWaits, then blocks until Release. Only then does
  // it answer not-configured.
  qmStatus FetchAudio(float*) override {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return qmDeviceNotConfiguredErr;
  }
  void Release() override {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Bounded at 30 s, so a fetch that never arrives fails the test instead of hanging it.
  bool WaitUntilFetchWaits() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return waiting_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool released_ = false;
};

TEST_F(Interface, CloseFromAnotherThreadEndsAWaitingFetch) {
  const int h = Install();
  auto engine = std::make_shared<WaitingAudioEngine>();
  // A weak reference shows when the last owner of the device has let go.
  std::weak_ptr<Device> device = Devices().Get(h);
  Fake(h).AttachEngine(engine);
  Fake(h).mode = qmAudioDemod;
  Fake(h).running = true;

  // The fetch runs on its own thread and blocks inside the engine.
  std::future<int> fetch = std::async(std::launch::async, [h] {
    std::vector<float> audio(4096);
    return static_cast<int>(qmFetchAudio(h, audio.data()));
  });
  // Closing only after the fetch is known to be waiting makes the close meet a blocked fetch, not
  // one that has yet to start.
  ASSERT_TRUE(engine->WaitUntilFetchWaits());
  EXPECT_EQ(qmCloseDevice(h), qmNoError);
  // The fetch returns within the bound, so the close released the engine.
  ASSERT_EQ(fetch.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(fetch.get(), qmDeviceNotConfiguredErr);
  // The handle is free at once; the fetch's own copy kept the device alive until it had left.
  int type = 0;
  EXPECT_EQ(qmGetDeviceType(h, &type), qmDeviceNotOpenErr);
  // Dropping the fixture's copy, the last reference, ends the device's life.
  ForgetFake(h);
  EXPECT_TRUE(device.expired());
}

}  // namespace
}  // namespace qm
