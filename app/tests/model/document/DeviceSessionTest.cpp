/*
 * Drives DeviceSession against a scripted fake library and compares the exact call strings the
 * fake records. Open reads the device's identity and health once. Configure issues a fixed chain:
 * Abort, acquisition, centre and span, level, gain, sweep coupling, window and processing units,
 * then mode-specific trigger or gate calls, IO, Initiate and QueryTraceInfo. Per-call statuses set
 * on the fake make the chain stop early. The TraceGeometry passed in is written only when
 * Configure returns true.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "FakeDeviceApi.h"
#include "model/document/DeviceSession.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Every Configure test starts from these QM40 defaults and edits only the fields it is testing.
SweepValues Qm40Defaults() {
  SweepSettings s;
  s.deviceType = qmDeviceQM40;
  s.SetDefaults();
  return s.Snapshot();
}

// The reference level of a recorded "ConfigureLevel(handle,level,attenuation)".
double LevelArgument(const std::string& call) {
  // For "ConfigureLevel(0,-20,-1)" the first comma follows the handle, and the substring running
  // to the next comma is "-20".
  const auto first = call.find(',');
  return std::stod(call.substr(first + 1, call.find(',', first + 1) - first - 1));
}

class DeviceSessionTest : public ::testing::Test {
 protected:
  // Clearing the log means tests compare only what Configure calls; an ASSERT inside this helper
  // returns only from the helper, not from the test.
  void OpenSession() {
    ASSERT_TRUE(session.Open());
    api.ClearCalls();
  }
  FakeDeviceApi api;
  // Declared after api so that, by member initialisation order, the fake exists before the session
  // is built on it.
  DeviceSession session{api};
};

TEST_F(DeviceSessionTest, OpenReadsIdentityAndHealth) {
  api.openHandle = 3;
  api.deviceType = qmDeviceQM90;
  api.usbVoltage = 4.39f;
  ASSERT_TRUE(session.Open());
  EXPECT_THAT(api.Calls(), ElementsAre("OpenDevice()", "GetDeviceType(3)", "GetSerialNumber(3)",
                                       "QueryDiagnostics(3,null,null)"));
  EXPECT_TRUE(session.isOpen);
  EXPECT_EQ(session.handle, 3);
  EXPECT_EQ(session.deviceType, qmDeviceQM90);
  EXPECT_EQ(session.serialNumber, 12345);
  EXPECT_FLOAT_EQ(session.calTemperature, 30.5f);
  EXPECT_FLOAT_EQ(session.temperature, 30.5f);
  EXPECT_FALSE(session.voltageOk);
  EXPECT_TRUE(session.Open());  // already open: no second open
  EXPECT_EQ(api.Count("OpenDevice"), 1);
}

TEST_F(DeviceSessionTest, OpenFailureKeepsTheStatusAndNoHandle) {
  api.openStatus = qmDeviceNotOpenErr;
  EXPECT_FALSE(session.Open());
  EXPECT_FALSE(session.isOpen);
  // A failed open leaves the handle at -1 and keeps the library's status for the caller to report.
  EXPECT_EQ(session.handle, -1);
  EXPECT_EQ(session.lastStatus, qmDeviceNotOpenErr);
  EXPECT_THAT(api.Calls(), ElementsAre("OpenDevice()"));
}

TEST_F(DeviceSessionTest, SweptConfigurationCallsInTheFixedOrder) {
  OpenSession();
  TraceGeometry g;
  ASSERT_TRUE(session.Configure(Qm40Defaults(), AnalysisMode::Swept, g));
  EXPECT_THAT(api.Calls(),
              ElementsAre("Abort(0)", "ConfigureAcquisition(0,1,0)",
                          "ConfigureCenterSpan(0,3005500000,5989000000)", "ConfigureLevel(0,-20,-1)",
                          "ConfigureGain(0,-1)", "ConfigureSweepCoupling(0,300000,300000,0.001,1,0)",
                          "ConfigureWindow(0,3)", "ConfigureProcUnits(0,2)", "ConfigureIO(0,0x0,0x0)",
                          "Initiate(0,0,0)", "QueryTraceInfo(0)"));
  // The geometry follows from centre and span: 5989000000 Hz over 1001 points gives bins of
  // 5989000000 / 1000 = 5989000 Hz, and the start is 3005500000 - 5989000000 / 2 = 11000000 Hz.
  EXPECT_EQ(g.length, 1001);
  EXPECT_DOUBLE_EQ(g.binSize, 5989000.0);
  EXPECT_DOUBLE_EQ(g.start, 11000000.0);
  EXPECT_EQ(session.lastStatus, 0);
}

// The calls after qmConfigureProcUnits, and the sweep-coupling call, by mode and trigger set-up.
TEST_F(DeviceSessionTest, ModeDependentCalls) {
  struct Case {
    const char* name;
    int mode;
    std::function<void(SweepValues&)> edit;
    std::string coupling;
    std::vector<std::string> tail;
  };
  // Times in the settings are milliseconds and reach the coupling call in seconds, so RTAccumTime
  // 64 becomes 0.064 and SweepTime 20 becomes 0.02; the time-gate cases pass 0 there.
  const Case cases[] = {
      {"real-time takes the accumulation time",
       AnalysisMode::RealTime,
       [](SweepValues& s) { s.RTAccumTime = 64; },
       "ConfigureSweepCoupling(0,300000,300000,0.064,1,0)",
       {"ConfigureIO(0,0x0,0x0)", "Initiate(0,1,0)", "QueryTraceInfo(0)"}},
      {"zero span, external trigger, rising",
       AnalysisMode::ZeroSpan,
       [](SweepValues& s) {
         s.TriggerType = qmExternalTrigger;
         s.TriggerEdge = qmRisingEdge;
         s.ZeroSpanTrigger = -30;
         s.ZeroSpanDemod = 1;
         s.SweepTime = 20;
       },
       "ConfigureSweepCoupling(0,300000,300000,0.02,1,0)",
       {"ConfigureTrigger(0,2,0,-30,0.128)", "ConfigureIO(0,0x0,0x40)", "Initiate(0,2,1)",
        "QueryTraceInfo(0)"}},
      {"zero span, external trigger, falling",
       AnalysisMode::ZeroSpan,
       [](SweepValues& s) {
         s.TriggerType = qmExternalTrigger;
         s.TriggerEdge = qmFallingEdge;
       },
       "ConfigureSweepCoupling(0,300000,300000,0.001,1,0)",
       {"ConfigureTrigger(0,2,1,0,0.128)", "ConfigureIO(0,0x0,0x60)", "Initiate(0,2,0)",
        "QueryTraceInfo(0)"}},
      {"zero span, video trigger leaves port 2 off",
       AnalysisMode::ZeroSpan,
       [](SweepValues& s) {
         // A video trigger still configures the trigger but leaves the second IO mask at 0x0,
         // where an external trigger gives 0x40 or 0x60 depending on the edge.
         s.TriggerType = qmVideoTrigger;
         s.TriggerEdge = qmFallingEdge;
       },
       "ConfigureSweepCoupling(0,300000,300000,0.001,1,0)",
       {"ConfigureTrigger(0,1,1,0,0.128)", "ConfigureIO(0,0x0,0x0)", "Initiate(0,2,0)", "QueryTraceInfo(0)"}},
      {"time gate, rising, no sweep time",
       AnalysisMode::TimeGate,
       [](SweepValues& s) { s.PortOneMask = qmPortOneExtRefSine; },
       "ConfigureSweepCoupling(0,300000,300000,0,1,0)",
       {"ConfigureTimeGate(0,1e-06,0.001,0.02)", "ConfigureIO(0,0x8,0x40)", "Initiate(0,3,0)",
        "QueryTraceInfo(0)"}},
      {"time gate, falling",
       AnalysisMode::TimeGate,
       [](SweepValues& s) { s.GateEdgeType = qmFallingEdge; },
       "ConfigureSweepCoupling(0,300000,300000,0,1,0)",
       {"ConfigureTimeGate(0,1e-06,0.001,0.02)", "ConfigureIO(0,0x0,0x60)", "Initiate(0,3,0)",
        "QueryTraceInfo(0)"}},
  };
  OpenSession();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.ClearCalls();
    // Fresh defaults for each case keep one case's edits out of the next; the session stays open
    // across all of them.
    SweepValues s = Qm40Defaults();
    c.edit(s);
    TraceGeometry g;
    ASSERT_TRUE(session.Configure(s, c.mode, g));
    const auto calls = api.Calls();
    // The first eight calls, Abort through ConfigureProcUnits, are the same in every mode; only
    // the tail after them varies.
    ASSERT_EQ(calls.size(), 8 + c.tail.size());
    EXPECT_EQ(calls[5], c.coupling);
    EXPECT_THAT(std::vector<std::string>(calls.begin() + 8, calls.end()), ElementsAreArray(c.tail));
  }
}

TEST_F(DeviceSessionTest, DetectorScaleAndLinearReferenceLevel) {
  OpenSession();
  SweepValues s = Qm40Defaults();
  s.VideoDisplayMode = qmMinMax;
  s.AmpUnits = AmplitudeUnit::mV;
  s.RefLevel = 100;  // 100 mV across 50 ohms is -6.99 dBm
  s.Attenuation = 20;
  s.SpurReject = true;
  TraceGeometry g;
  ASSERT_TRUE(session.Configure(s, AnalysisMode::Swept, g));
  const auto calls = api.Calls();
  // The min/max detector turns the middle acquisition argument from 1 to 0, and mV units set the
  // last argument to 1.
  EXPECT_EQ(calls[1], "ConfigureAcquisition(0,0,1)");
  // The linear reference level is converted to dBm across 50 ohms: (0.1 V)^2 / 50 = 0.2 mW, and 10
  // log10(0.2) = -6.99.
  EXPECT_NEAR(LevelArgument(calls[3]), -6.9897, 1e-3);
  EXPECT_NE(calls[3].find(",20)"), std::string::npos);
  // Spur rejection sets the last coupling argument to 1.
  EXPECT_EQ(calls[5], "ConfigureSweepCoupling(0,300000,300000,0.001,1,1)");

  api.ClearCalls();
  s.AmpUnits = AmplitudeUnit::dBmV;
  s.RefLevel = 0;  // 1 mV is -46.99 dBm
  ASSERT_TRUE(session.Configure(s, AnalysisMode::Swept, g));
  EXPECT_EQ(api.Calls()[1], "ConfigureAcquisition(0,0,0)");
  // 0 dBmV is 1 mV: (0.001 V)^2 / 50 = 2e-5 mW, and 10 log10(2e-5) = -46.99.
  EXPECT_NEAR(LevelArgument(api.Calls()[3]), -46.9897, 1e-3);
}

TEST_F(DeviceSessionTest, EmcBandwidthGoesAsNonNativeWithTheEmcRow) {
  OpenSession();
  SweepValues s = Qm40Defaults();
  s.RBWType = kEmcRbw;
  s.EMCIndex = 1;
  TraceGeometry g;
  ASSERT_TRUE(session.Configure(s, AnalysisMode::Swept, g));
  // Selecting kEmcRbw with EMCIndex 1 replaces both default 300000 bandwidth arguments with 9000
  // and 1000.
  EXPECT_EQ(api.Calls()[5], "ConfigureSweepCoupling(0,9000,1000,0.001,1,0)");
}

// The QM90 runs a real-time interval under 1 ms at 1 ms and says so: the measurement runs, so the chain
// goes on to the geometry rather than reverting the interval the user typed.
TEST_F(DeviceSessionTest, AnIntervalTheLibraryRaisedStillConfigures) {
  OpenSession();
  api.status["Initiate"] = qmAdjustedParameterWarn;
  SweepValues s = Qm40Defaults();
  s.RTAccumTime = 0.5;
  TraceGeometry g;
  g.length = 77;
  EXPECT_TRUE(session.Configure(s, AnalysisMode::RealTime, g));
  // The warning from Initiate is not kept as the session status.
  EXPECT_EQ(session.lastStatus, qmNoError);
  // Presetting 77 shows the geometry was rewritten, which means QueryTraceInfo ran after the
  // warned Initiate.
  EXPECT_NE(g.length, 77);
}

TEST_F(DeviceSessionTest, FirstNonZeroStatusEndsTheChainButAbortNever) {
  OpenSession();
  // An error from Abort is ignored and the chain goes on; the warning from ConfigureLevel is the
  // first status that stops it.
  api.status["Abort"] = qmDeviceNotIdleErr;
  api.status["ConfigureLevel"] = qmAdjustedParameterWarn;
  TraceGeometry g;
  g.length = 77;
  EXPECT_FALSE(session.Configure(Qm40Defaults(), AnalysisMode::Swept, g));
  EXPECT_EQ(session.lastStatus, qmAdjustedParameterWarn);
  EXPECT_EQ(api.Calls().size(), 4u);  // Abort, Acquisition, CenterSpan, Level
  EXPECT_EQ(g.length, 77);            // no geometry from a failed chain

  api.ClearCalls();
  api.status.erase("ConfigureLevel");
  // An error from the very last call also fails Configure and still leaves the geometry untouched.
  api.status["QueryTraceInfo"] = qmDeviceNotConfiguredErr;
  EXPECT_FALSE(session.Configure(Qm40Defaults(), AnalysisMode::Swept, g));
  EXPECT_EQ(session.lastStatus, qmDeviceNotConfiguredErr);
  EXPECT_EQ(g.length, 77);
}

TEST_F(DeviceSessionTest, ClosedSessionSkipsAbortAndFailsOnTheLibrary) {
  TraceGeometry g;
  // With no open session Abort is skipped, and the chain runs on handle -1 until the not-open
  // status stops it at the first call.
  EXPECT_FALSE(session.Configure(Qm40Defaults(), AnalysisMode::Swept, g));
  EXPECT_THAT(api.Calls(), ElementsAre("ConfigureAcquisition(-1,1,0)"));
  EXPECT_EQ(session.lastStatus, qmDeviceNotOpenErr);
}

TEST_F(DeviceSessionTest, IdleAndPlaybackInitiateNothing) {
  OpenSession();
  // Neither mode configures the device: Configure returns false without setting up acquisition or
  // initiating a measurement.
  for (int mode : {AnalysisMode::Idle, AnalysisMode::Playback}) {
    api.ClearCalls();
    TraceGeometry g;
    EXPECT_FALSE(session.Configure(Qm40Defaults(), mode, g));
    EXPECT_EQ(api.Count("Initiate"), 0);
    EXPECT_EQ(api.Count("ConfigureAcquisition"), 0);
  }
}

}  // namespace
