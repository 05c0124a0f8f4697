#pragma once
// What the engine-level tests against the simulated analyzer share: one simulated QM40 (unpaced, at
// a fixed temperature) whose scene is a single CW tone, and the calibration it holds in flash, loaded
// as the library would read it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "corrections/CalibrationImage.h"
#include "corrections/Corrections40.h"
#include "qm_api.h"
#include "sim/SimScene.h"
#include "sim/SimTransport.h"

namespace qm::test {

constexpr double kSimTemperature = 35.0;

// Selects one simulated QM40 whose scene is `level` dBm at `tone` Hz.
inline void UseOneToneSimulator(double tone, double level) {
  sim::SimConfig config;
  config.pace = 0.0;
  config.temperature = kSimTemperature;
  auto scene = std::make_shared<sim::Scene>();
  scene->components.push_back({sim::ComponentKind::Cw, tone, level});
  sim::SimRegistry::Instance().UseDevices({config}, scene);
}

// Loads the calibration image of simulated device 0 into `corrections`.
inline ::testing::AssertionResult LoadSimCalibration(Corrections40& corrections) {
  const std::vector<uint8_t> flash = sim::SimRegistry::Instance().Device(0)->FlashContents();
  const std::size_t imageStart = std::size_t{kCalibrationFirstPage} * 65536;
  if (!corrections.LoadCalibrationImage(
          std::span<const uint8_t>(flash.data() + imageStart, std::size_t{kCalibrationPages} * 65536), 0)) {
    return ::testing::AssertionFailure() << "the simulator's calibration image does not load";
  }
  return ::testing::AssertionSuccess();
}

struct Tone {
  double frequency;  // Hz
  double level;      // dBm
};

// The scene-file lines of CW tones, written the same in any locale.
inline std::string SceneText(const std::vector<Tone>& tones) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text.precision(17);
  text << "# written by the end-to-end test\n";
  for (const Tone& tone : tones) text << "cw " << tone.frequency << "Hz " << tone.level << "dBm\n";
  return text.str();
}

// Selects one simulated QM40 that sees `sceneText` (lines of the scene-file format), chosen as a user
// would choose it: through QM_SIMULATOR, QM_SIM_PACE and a scene file. Each call writes a file of its
// own, and the registry builds a fresh analyzer whenever the file name changes.
inline void SelectSceneSimulator(const std::string& sceneText, const char* pace = "0") {
  static int sceneCount = 0;
  const std::string path = ::testing::TempDir() + "qm40_" + std::to_string(::getpid()) + "_" +
                           std::to_string(++sceneCount) + ".scene";
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(sceneText.data(), 1, sceneText.size(), file);
  std::fclose(file);
  ::setenv("QM_SIMULATOR", "qm40", 1);
  ::setenv("QM_SIM_PACE", pace, 1);
  ::setenv("QM_SIM_SCENE", path.c_str(), 1);
  sim::SimRegistry::Instance().UseEnvironment();
  ASSERT_NE(sim::SimRegistry::Instance().Device(0), nullptr) << sim::SimRegistry::Instance().LastError();
}

// Drops whatever simulator selection the test made.
inline void ClearSimulatorSelection() {
  ::unsetenv("QM_SIMULATOR");
  ::unsetenv("QM_SIM_PACE");
  ::unsetenv("QM_SIM_SCENE");
  sim::SimRegistry::Instance().UseEnvironment();
}

// A test that opens one simulated QM40 through the exported interface; whatever it left open is
// closed and the simulator selection dropped after it.
class SceneSimulatorTest : public ::testing::Test {
 protected:
  void Open(const std::string& sceneText, const char* pace = "0") {
    ASSERT_NO_FATAL_FAILURE(SelectSceneSimulator(sceneText, pace));
    ASSERT_EQ(qmOpenDevice(&handle_), qmNoError);
  }
  void TearDown() override {
    if (handle_ >= 0) qmCloseDevice(handle_);
    handle_ = -1;
    ClearSimulatorSelection();
  }
  int handle_ = -1;
};

}  // namespace qm::test
