/*
 * Sets up the simulated analyzer for the tests in one of two ways. Directly, through the registry,
 * with a fixed config and a one-tone scene; or as a user would, through three environment
 * variables and a scene file written to the test's temporary directory. The other helpers work on
 * device 0 of whatever the registry last selected. LoadSimCalibration reads that device's flash
 * and hands its calibration pages to the corrections. FetchWholeAudio changes that device's pace
 * while it fetches and always sets it back to kTestPace.
 */
#include "support/SimToneHarness.h"

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <memory>
#include <span>
#include <sstream>

#include "corrections/CalibrationImage.h"
#include "sim/SimScene.h"
#include "sim/SimTransport.h"

namespace qm::test {

std::vector<float> FetchWholeAudio(int handle, int blocks) {
  // At kAudioPace the engine keeps up: the half being filled when the pace changed may still follow
  // lost input, the one after it not. The bound leaves room for a stall of the machine.
  constexpr int kMaxLostBlocks = 6;
  const std::shared_ptr<sim::SimDevice> analyzer = sim::SimRegistry::Instance().Device(0);
  // Every sample starts as NaN, so a buffer that no fetch filled cannot pass a level check as
  // silence.
  std::vector<float> audio(4096, NAN);
  qmStatus status = qmNoError;
  // The loop runs at least `blocks` times and then goes on while the last status was not
  // qmNoError. For blocks = 3 the pace switches before the fourth fetch (i == 3), and the bound
  // fails the test at i == 9. With blocks = 0 the condition is false before any fetch, so the
  // NaN-filled buffer comes back unfetched.
  for (int i = 0; i < blocks || status != qmNoError; ++i) {
    if (i == blocks) analyzer->SetPace(kAudioPace);
    if (i >= blocks + kMaxLostBlocks) {
      ADD_FAILURE() << "no whole audio block in " << kMaxLostBlocks << " after " << blocks;
      break;
    }
    status = qmFetchAudio(handle, audio.data());
    if (status != qmNoError && status != qmPacketFramingErr) {
      ADD_FAILURE() << "qmFetchAudio answered " << status;
      break;
    }
  }
  // Reached on every way out of the loop, the failure breaks included, so later code streams at
  // kTestPace again.
  analyzer->SetPace(kTestPace);
  return audio;
}

void UseOneToneSimulator(double tone, double level, sim::SimModel model) {
  sim::SimConfig config;
  config.model = model;
  config.pace = kTestPace;
  config.temperature = kSimTemperature;
  auto scene = std::make_shared<sim::Scene>();
  scene->components.push_back({sim::ComponentKind::Cw, tone, level});
  sim::SimRegistry::Instance().UseDevices({config}, scene);
}

::testing::AssertionResult LoadSimCalibration(Corrections40& corrections) {
  const std::vector<uint8_t> flash = sim::SimRegistry::Instance().Device(0)->FlashContents();
  // Flash is addressed in 64 KiB pages: the image starts kCalibrationFirstPage pages in and spans
  // kCalibrationPages pages.
  const std::size_t imageStart = std::size_t{kCalibrationFirstPage} * 65536;
  if (!corrections.LoadCalibrationImage(
          std::span<const uint8_t>(flash.data() + imageStart, std::size_t{kCalibrationPages} * 65536), 0)) {
    return ::testing::AssertionFailure() << "the simulator's calibration image does not load";
  }
  return ::testing::AssertionSuccess();
}

std::string SceneText(const std::vector<Tone>& tones) {
  std::ostringstream text;
  // The classic locale keeps the decimal point a '.' whatever the process locale is, and 17
  // significant digits write each double so that it reads back as the same value.
  text.imbue(std::locale::classic());
  text.precision(17);
  text << "# written by the end-to-end test\n";
  for (const Tone& tone : tones) text << "cw " << tone.frequency << "Hz " << tone.level << "dBm\n";
  return text.str();
}

void SelectSceneSimulator(const std::string& sceneText, const char* pace, sim::SimModel model) {
  // The counter, together with the process id, gives each call and each test binary running at the
  // same time a file name of its own; the registry needs a new name to build a fresh analyzer.
  static int sceneCount = 0;
  const std::string path = ::testing::TempDir() + "qm40_" + std::to_string(::getpid()) + "_" +
                           std::to_string(++sceneCount) + ".scene";
  std::FILE* file = std::fopen(path.c_str(), "w");
  // An ASSERT in a void helper returns from this helper only; callers such as
  // SceneSimulatorTest::Open must check for the fatal failure themselves.
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(sceneText.data(), 1, sceneText.size(), file);
  std::fclose(file);
  ::setenv("QM_SIMULATOR", model == sim::SimModel::QM90 ? "qm90" : "qm40", 1);
  ::setenv("QM_SIM_PACE", pace, 1);
  ::setenv("QM_SIM_SCENE", path.c_str(), 1);
  // The registry reads the three variables here, so the selection takes effect only at this call.
  sim::SimRegistry::Instance().UseEnvironment();
  ASSERT_NE(sim::SimRegistry::Instance().Device(0), nullptr) << sim::SimRegistry::Instance().LastError();
}

void ClearSimulatorSelection() {
  ::unsetenv("QM_SIMULATOR");
  ::unsetenv("QM_SIM_PACE");
  ::unsetenv("QM_SIM_SCENE");
  // Rereading the environment after the variables are gone drops the selection.
  sim::SimRegistry::Instance().UseEnvironment();
}

}  // namespace qm::test
