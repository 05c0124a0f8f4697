// The exported interface against the simulated analyzer: opening and closing real handles, and one
// swept trace of a known scene read through the face.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "qm_api.h"
#include "support/SimToneHarness.h"
#include "support/TraceReport.h"

namespace {

class OnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    scenePath_ = ::testing::TempDir() + "face_scene.txt";
    // The temporary ofstream is flushed and closed at the end of this statement, so the scene file
    // is complete before any open reads it.
    std::ofstream(scenePath_) << "cw 1GHz -30dBm\nnoise -165dBm/Hz\n";
    ::setenv("QM_SIM_SCENE", scenePath_.c_str(), 1);
    ::setenv("QM_SIM_PACE", qm::test::kTestPaceText, 1);
  }
  void TearDown() override {
    // Closes indices 0 to 7 whatever their state and ignores the results, so a test that stopped
    // at a failed assertion with a handle still open does not carry it into the next test.
    for (int i = 0; i < 8; ++i) qmCloseDevice(i);
    ::unsetenv("QM_SIMULATOR");
    ::unsetenv("QM_SIM_SCENE");
    ::unsetenv("QM_SIM_PACE");
    std::remove(scenePath_.c_str());
  }

 private:
  std::string scenePath_;
};

TEST_F(OnSimulator, OpenTakesEachAnalyzerOnceAndCloseGivesItBack) {
  ::setenv("QM_SIMULATOR", "qm40,qm40", 1);
  // third starts at 7 rather than -1, so the check after the refused open shows that the call
  // itself writes -1.
  int first = -1, second = -1, third = 7;
  ASSERT_EQ(qmOpenDevice(&first), qmNoError);
  ASSERT_EQ(qmOpenDevice(&second), qmNoError);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(qmOpenDevice(&third), qmDeviceNotOpenErr);  // both analyzers are held
  EXPECT_EQ(third, -1);

  int type = 0, serial = 0;
  EXPECT_EQ(qmGetDeviceType(first, &type), qmNoError);
  EXPECT_EQ(type, qmDeviceQM40);
  EXPECT_EQ(qmGetSerialNumber(first, &serial), qmNoError);
  // type and serial start at 0, so these checks fail if the calls leave them unwritten.
  EXPECT_NE(serial, 0);                                 // read from the calibration image
  EXPECT_EQ(qmAbort(first), qmDeviceNotConfiguredErr);  // idle after open

  ASSERT_EQ(qmCloseDevice(first), qmNoError);
  EXPECT_EQ(qmGetDeviceType(first, &type), qmDeviceNotOpenErr);
  // Closing index 0 frees both the simulated analyzer and the index, so the next open succeeds and
  // is given index 0 again.
  ASSERT_EQ(qmOpenDevice(&third), qmNoError);  // the analyzer and the index are free again
  EXPECT_EQ(third, 0);
}

TEST_F(OnSimulator, SweptTraceThroughTheFace) {
  ::setenv("QM_SIMULATOR", "qm40", 1);
  int h = -1;
  ASSERT_EQ(qmOpenDevice(&h), qmNoError);
  ASSERT_EQ(qmConfigureCenterSpan(h, 1e9, 10e6), qmNoError);
  ASSERT_EQ(qmConfigureLevel(h, 0, -1), qmNoError);
  ASSERT_EQ(qmConfigureSweepCoupling(h, 30e3, 30e3, 0.001, qmNativeRbw, qmNoSpurReject), qmNoError);
  ASSERT_EQ(qmConfigureProcUnits(h, qmLogUnits), qmNoError);
  ASSERT_GE(qmInitiate(h, qmSweeping, 0), qmNoError);

  int length = 0;
  double binSize = 0, start = 0;
  ASSERT_EQ(qmQueryTraceInfo(h, &length, &binSize, &start), qmNoError);
  ASSERT_GT(length, 0);
  std::vector<double> min(length), max(length);
  // A count one short of the trace length is refused before any data is copied; the full-length
  // fetch follows.
  EXPECT_EQ(qmFetchTrace(h, length - 1, min.data(), max.data()), qmBufferTooSmallErr);
  ASSERT_GE(qmFetchTrace(h, length, min.data(), max.data()), qmNoError);

  int peak = 0;
  for (int i = 1; i < length; ++i) {
    // Strict comparison keeps the first bin when several share the highest value.
    if (max[i] > max[peak]) peak = i;
  }
  // The peak bin's frequency is start + peak * binSize and must lie within two bins of the scene's
  // 1 GHz tone.
  EXPECT_NEAR(start + peak * binSize, 1e9, 2 * binSize) << qm::test::TraceNearPeak(max, peak, start, binSize);
  EXPECT_NEAR(max[peak], -30, 2.0) << qm::test::TraceNearPeak(max, peak, start, binSize);

  EXPECT_EQ(qmAbort(h), qmNoError);
  // After the abort the trace is gone, so a fetch reports not configured rather than returning the
  // earlier data.
  EXPECT_EQ(qmFetchTrace(h, length, min.data(), max.data()), qmDeviceNotConfiguredErr);
}

}  // namespace
