// Narrow spans through the exported interface against the simulated first-model analyzer: a span
// below 499 kHz sweeps through the decimating engine, and one tone reads the same level there as in
// a 1 MHz span through the full-rate engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "qm_api.h"
#include "sim/SimTransport.h"

namespace qm {
namespace {

using sim::SimRegistry;

// Writes a one-line scene with a single CW tone to a per-process temporary file, points the
// simulator variables at it and reloads the registry; the test stops if no device 0 comes up.
void SelectSimulator(double toneHz, double toneDbm) {
  const std::string path = ::testing::TempDir() + "qm40_narrow_" + std::to_string(::getpid()) + ".scene";
  std::ostringstream text;
  // The classic locale and 17 digits print the tone without digit grouping or rounding, so
  // 1000.0123e6 is written as 1000012300.
  text.imbue(std::locale::classic());
  text.precision(17);
  text << "cw " << toneHz << "Hz " << toneDbm << "dBm\n";
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(text.str().data(), 1, text.str().size(), file);
  std::fclose(file);
  ::setenv("QM_SIMULATOR", "qm40", 1);
  ::setenv("QM_SIM_PACE", "0", 1);
  ::setenv("QM_SIM_SCENE", path.c_str(), 1);
  // Comes after the setenv calls so that the registry sees the new values.
  SimRegistry::Instance().UseEnvironment();
  ASSERT_NE(SimRegistry::Instance().Device(0), nullptr) << SimRegistry::Instance().LastError();
}

struct Peak {
  qmStatus status = qmNoError;
  double frequency = 0;
  // Starts far below any real reading, so a measurement that never fetched fails the level checks.
  double level = -1e9;
  double binSize = 0;
};

// Each configure step runs only while the status is not negative, so warnings pass and the first
// error stops the chain.
Peak Measure(int handle, double center, double span, double rbw) {
  Peak p;
  p.status = qmConfigureAcquisition(handle, qmMinMax, qmLogScale);
  if (p.status >= 0) p.status = qmConfigureCenterSpan(handle, center, span);
  if (p.status >= 0) p.status = qmConfigureLevel(handle, -10, -1);
  if (p.status >= 0)
    p.status = qmConfigureSweepCoupling(handle, rbw, rbw, 0.001, qmNativeRbw, qmNoSpurReject);
  if (p.status >= 0) p.status = qmConfigureWindow(handle, qmFlatTop);
  if (p.status >= 0) p.status = qmConfigureProcUnits(handle, qmPowerUnits);
  if (p.status >= 0) p.status = qmInitiate(handle, qmSweeping, 0);
  int length = 0;
  double start = 0;
  if (p.status >= 0) p.status = qmQueryTraceInfo(handle, &length, &p.binSize, &start);
  if (p.status < 0 || length <= 0) return p;
  std::vector<double> min(static_cast<std::size_t>(length)), max(static_cast<std::size_t>(length));
  // Fetches twice and keeps the second trace; an error on either fetch stops the loop.
  for (int i = 0; i < 2 && p.status >= 0; ++i)
    p.status = qmFetchTrace(handle, length, min.data(), max.data());
  const auto at = std::max_element(max.begin(), max.end());
  p.level = *at;
  // The peak bin's frequency is the trace start plus its index times the bin size.
  p.frequency = start + double(at - max.begin()) * p.binSize;
  return p;
}

TEST(NarrowEndToEnd, ToneReadsTheSameLevelInA1MHzAndA400kHzSpan) {
  const double tone = 1000.0123e6;
  SelectSimulator(tone, -30);
  int handle = -1;
  ASSERT_EQ(qmOpenDevice(&handle), qmNoError);
  const Peak wide = Measure(handle, tone, 1e6, 10e3);
  const Peak narrow = Measure(handle, tone, 400e3, 10e3);
  qmCloseDevice(handle);
  ASSERT_GE(wide.status, 0);
  ASSERT_GE(narrow.status, 0);
  // The 1.5-bin tolerance allows for the tone falling between two bins.
  EXPECT_NEAR(wide.frequency, tone, 1.5 * wide.binSize);
  EXPECT_NEAR(narrow.frequency, tone, 1.5 * narrow.binSize);
  EXPECT_NEAR(narrow.level, wide.level, 0.3);
  EXPECT_NEAR(narrow.level, -30.0, 0.5);
}

}  // namespace
}  // namespace qm
