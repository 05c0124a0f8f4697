#pragma once
// What the tests against the simulated analyzer share: one simulated analyzer (see kTestPace, at a
// fixed temperature) whose scene is known, chosen either directly or as a user would choose it
// (through QM_SIMULATOR, QM_SIM_PACE and a scene file), and the calibration it holds in flash, loaded
// as the library would read it. The model is a parameter so that the same cases can run on both models;
// it defaults to the first.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corrections/Corrections40.h"
#include "qm_api.h"
#include "sim/SimStepDecoder.h"
#include "thread/ThreadChecker.h"

namespace qm::test {

constexpr double kSimTemperature = 35.0;

// The pace the simulated analyzer of these tests streams at: unpaced (as fast as the host reads),
// except under ThreadSanitizer. There the instrumented engines run many times slower than the
// hardware delivers, and an unpaced analyzer on a busy machine overruns them; the engines then
// rightly report the packets they lost, which says nothing about the code under test. At an eighth
// of the hardware's rate the checked build sees the same threads and hand-overs, only slower.
#if defined(QM_THREAD_CHECKED)
inline constexpr double kTestPace = 8.0;
inline constexpr const char* kTestPaceText = "8";
#else
inline constexpr double kTestPace = 0.0;
inline constexpr const char* kTestPaceText = "0";
#endif

// The pace of a test that fetches every block of a stream as it comes: the hardware's (an unpaced
// analyzer runs a ring ahead of any fetching loop), or kTestPace under ThreadSanitizer. There the
// checked engine converts a block in about the time the test needs to copy it, so on two cores shared
// with the simulated analyzer the fetching loop drifts a ring behind and rightly loses blocks.
#if defined(QM_THREAD_CHECKED)
inline constexpr const char* kStreamPaceText = kTestPaceText;
#else
inline constexpr const char* kStreamPaceText = "1";
#endif

// The pace at which the audio engine keeps up with the simulated analyzer on a busy two-core
// machine: the hardware's, or a 64th of it in the sanitizer builds, where the engine needs many times
// the processor time. Faster, the engine rightly drops the input it has no room for and reports the
// block after it.
#if defined(QM_THREAD_CHECKED) || defined(__SANITIZE_ADDRESS__)
inline constexpr double kAudioPace = 64.0;
#else
inline constexpr double kAudioPace = 1.0;
#endif

// Fetches `blocks` audio blocks from `handle` (while the filters settle, at the pace the test chose),
// then has simulated analyzer 0 stream at kAudioPace and fetches on until a block is whole (qmNoError:
// its input continues the previous block's), and returns that one with the pace back at kTestPace. A
// block after lost input (qmPacketFramingErr) is never the one measured. Any other status, or no
// whole block within a bound, fails the test.
std::vector<float> FetchWholeAudio(int handle, int blocks);

// Selects one simulated analyzer of `model` whose scene is `level` dBm at `tone` Hz.
void UseOneToneSimulator(double tone, double level, sim::SimModel model = sim::SimModel::QM40);

// Loads the calibration image of simulated device 0 (a first-model analyzer) into `corrections`.
::testing::AssertionResult LoadSimCalibration(Corrections40& corrections);

struct Tone {
  double frequency;  // Hz
  double level;      // dBm
};

// The scene-file lines of CW tones, written the same in any locale.
std::string SceneText(const std::vector<Tone>& tones);

// Selects one simulated analyzer of `model` that sees `sceneText` (lines of the scene-file format),
// chosen as a user would choose it: through QM_SIMULATOR, QM_SIM_PACE and a scene file. Each call
// writes a file of its own, and the registry builds a fresh analyzer whenever the file name changes.
void SelectSceneSimulator(const std::string& sceneText, const char* pace = kTestPaceText,
                          sim::SimModel model = sim::SimModel::QM40);

// Drops whatever simulator selection the test made.
void ClearSimulatorSelection();

// A test that opens one simulated analyzer through the exported interface; whatever it left open is
// closed and the simulator selection dropped after it.
class SceneSimulatorTest : public ::testing::Test {
 protected:
  void Open(const std::string& sceneText, const char* pace = kTestPaceText,
            sim::SimModel model = sim::SimModel::QM40) {
    ASSERT_NO_FATAL_FAILURE(SelectSceneSimulator(sceneText, pace, model));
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
