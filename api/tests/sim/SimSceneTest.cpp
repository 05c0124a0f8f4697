/*
 * Runs the scene parser and loader against text and files: ParseScene turns scene text into a
 * Scene of carrier components, optional front-end impairments, a trigger period and a noise
 * density, or into an error naming the scene and line. LoadSceneFromEnvironment reads the file
 * named by QM_SIM_SCENE and falls back to DefaultScene when the variable is unset. The tests that
 * set QM_SIM_SCENE unset it again, so later tests see the default.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "sim/SimScene.h"

namespace qm::sim {
namespace {

TEST(SimScene, ParsesEveryComponentWithUnits) {
  // Covers a whole-line comment, a blank line, a trailing comment ending in CRLF, unitless values
  // such as -40, 1e3 and 3.3e9, a percent depth and an upper-case keyword with a signed level.
  const char* text =
      "# a bench\n"
      "cw 1GHz -30dBm\n"
      "\n"
      "am 710kHz -40 1kHz 50%   # broadcast\r\n"
      "fm 98.1MHz -50dBm 1e3 75kHz\n"
      "pulse 3.3e9 -35 1ms 10us\n"
      "trigger 500us\n"
      "noise -150dBm/Hz\n"
      "CW 2.4e9 +3\n";
  const SceneParseResult r = ParseScene(text, "bench.scene");
  ASSERT_TRUE(r.scene.has_value()) << r.error;
  const Scene& s = *r.scene;
  // Only five entries are expected because the trigger and noise lines set scene fields rather
  // than adding components.
  ASSERT_EQ(s.components.size(), 5u);
  EXPECT_EQ(s.components[0].kind, ComponentKind::Cw);
  EXPECT_DOUBLE_EQ(s.components[0].frequency, 1e9);
  EXPECT_DOUBLE_EQ(s.components[0].level, -30.0);
  EXPECT_EQ(s.components[1].kind, ComponentKind::Am);
  EXPECT_DOUBLE_EQ(s.components[1].frequency, 710e3);
  EXPECT_DOUBLE_EQ(s.components[1].modulationFrequency, 1e3);
  EXPECT_DOUBLE_EQ(s.components[1].depth, 0.5);
  EXPECT_EQ(s.components[2].kind, ComponentKind::Fm);
  EXPECT_DOUBLE_EQ(s.components[2].deviation, 75e3);
  EXPECT_EQ(s.components[3].kind, ComponentKind::Pulse);
  EXPECT_DOUBLE_EQ(s.components[3].period, 1e-3);
  EXPECT_DOUBLE_EQ(s.components[3].width, 10e-6);
  // The upper-case CW line still becomes the fifth carrier, so keywords match whatever their case,
  // and +3 reads as 3 dBm.
  EXPECT_DOUBLE_EQ(s.components[4].level, 3.0);
  EXPECT_DOUBLE_EQ(s.triggerPeriod, 500e-6);
  EXPECT_DOUBLE_EQ(s.noiseDensity, -150.0);
}

TEST(SimScene, ErrorsNameTheLineAndTheProblem) {
  struct Case {
    const char* text;
    const char* expected;  // substring of the error
  };
  const Case cases[] = {
      {"cw 1GHz -30\nsquare 1GHz -30\n", "line 2: unknown component \"square\""},
      {"cw 1GHz\n", "line 1: \"cw\" takes 2 values, found 1"},
      {"\n\ncw 1GHz -30 7\n", "line 3: \"cw\" takes 2 values, found 3"},
      {"cw one -30\n", "line 1: frequency: \"one\" is not a number"},
      {"cw 1GHz -30dB\n", "line 1: level: unknown unit \"dB\""},
      {"cw 1ms -30\n", "line 1: frequency: unknown unit \"ms\""},
      {"cw 0 -30\n", "line 1: frequency 0 outside (0, 2e+10]"},
      {"cw -5MHz -30\n", "line 1: frequency -5e+06 outside"},
      {"cw 1GHz 80\n", "line 1: level 80 outside"},
      {"am 1GHz -30 1kHz 1.5\n", "line 1: depth 1.5 outside"},
      {"pulse 1GHz -30 1ms 2ms\n", "line 1: pulse width must be shorter than its period"},
      {"pulse 1GHz -30 1e-21s 1e-22s\n", "line 1: period 1e-21 outside [1e-09, 0.01]"},
      {"cw 1GHz -30\npulse 1GHz -30 0.5ns 0.1ns\n", "line 2: period 5e-10 outside"},
      {"fm 1GHz -30 10Hz 20.01kHz\n", "line 1: modulation index"},
      {"fm 1GHz -30 10Hz 1MHz\n", "line 1: modulation index"},
      {"trigger 0\n", "line 1: period 0 outside"},
      {"noise -30\n", "line 1: density -30 outside"},
      {"cw nan -30\n", "line 1: frequency: \"nan\" is not a number"},
  };
  for (const Case& c : cases) {
    const SceneParseResult r = ParseScene(c.text, "bad.scene");
    EXPECT_FALSE(r.scene.has_value()) << c.text;
    // Every message starts with the scene name passed to ParseScene, here "bad.scene", before the
    // line and the problem.
    EXPECT_NE(r.error.find("scene bad.scene, "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.expected), std::string::npos) << "got: " << r.error << "\nfor: " << c.text;
  }
}

// The front end's impairments are off unless a scene names them; each line is checked as the
// components are.
TEST(SimScene, ParsesTheFrontEndImpairments) {
  // A scene that names no impairments gets none, and DefaultScene has none either.
  const SceneParseResult plain = ParseScene("cw 1GHz -30\n", "plain");
  ASSERT_TRUE(plain.scene.has_value());
  EXPECT_TRUE(plain.scene->ifSpurs.empty());
  EXPECT_TRUE(plain.scene->internalSpurs.empty());
  EXPECT_FALSE(plain.scene->imageRejection.has_value());
  EXPECT_TRUE(DefaultScene().ifSpurs.empty() && DefaultScene().internalSpurs.empty() &&
              !DefaultScene().imageRejection.has_value());

  // Impairment keywords ignore case too: IFSPUR and ifspur both add IF spurs, kept in file order.
  const SceneParseResult r =
      ParseScene("IFSPUR 24.3MHz -60dBm\nifspur 1e6 -70\ninternal 2.24GHz -55\nimage 45dBc\n", "impaired");
  ASSERT_TRUE(r.scene.has_value()) << r.error;
  ASSERT_EQ(r.scene->ifSpurs.size(), 2u);
  EXPECT_DOUBLE_EQ(r.scene->ifSpurs[0].frequency, 24.3e6);
  EXPECT_DOUBLE_EQ(r.scene->ifSpurs[0].level, -60.0);
  EXPECT_DOUBLE_EQ(r.scene->ifSpurs[1].frequency, 1e6);
  ASSERT_EQ(r.scene->internalSpurs.size(), 1u);
  EXPECT_DOUBLE_EQ(r.scene->internalSpurs[0].frequency, 2.24e9);
  EXPECT_DOUBLE_EQ(r.scene->internalSpurs[0].level, -55.0);
  EXPECT_DOUBLE_EQ(r.scene->imageRejection.value_or(-1.0), 45.0);
  // A scene of impairments alone parses with no carriers at all.
  EXPECT_TRUE(r.scene->components.empty());

  struct Case {
    const char* text;
    const char* expected;
  };
  // IF spurs must lie strictly between 0 and 40 MHz, so both ends are rejected. Internal spurs
  // take dBm, not dBc, and image rejection takes dBc within [0, 200].
  const Case cases[] = {
      {"ifspur 40MHz -60\n", "line 1: IF frequency 4e+07 outside (0, 4e+07)"},
      {"ifspur 0 -60\n", "line 1: IF frequency 0 outside (0, 4e+07)"},
      {"ifspur 20MHz\n", "line 1: \"ifspur\" takes 2 values, found 1"},
      {"internal 2.24GHz -60dBc\n", "line 1: level: unknown unit \"dBc\""},
      {"image -3dBc\n", "line 1: rejection -3 outside [0, 200]"},
      {"image 40dBm\n", "line 1: rejection: unknown unit \"dBm\""},
  };
  for (const Case& c : cases) {
    const SceneParseResult bad = ParseScene(c.text, "bad.scene");
    EXPECT_FALSE(bad.scene.has_value()) << c.text;
    EXPECT_NE(bad.error.find(c.expected), std::string::npos) << "got: " << bad.error << "\nfor: " << c.text;
  }
}

TEST(SimScene, EmptyFileIsAQuietScene) {
  const SceneParseResult r = ParseScene("# nothing\n\n", "quiet");
  ASSERT_TRUE(r.scene.has_value());
  EXPECT_TRUE(r.scene->components.empty());
  // Without a trigger line the period stays 0.
  EXPECT_EQ(r.scene->triggerPeriod, 0.0);
}

TEST(SimScene, DefaultSceneHasEveryKindOfCarrier) {
  const Scene s = DefaultScene();
  bool cw = false, am = false, fm = false, pulse = false;
  for (const SceneComponent& c : s.components) {
    cw |= c.kind == ComponentKind::Cw;
    am |= c.kind == ComponentKind::Am;
    fm |= c.kind == ComponentKind::Fm;
    pulse |= c.kind == ComponentKind::Pulse;
  }
  EXPECT_TRUE(cw && am && fm && pulse);
}

TEST(SimScene, EnvironmentSelectsTheFile) {
  const std::string path = ::testing::TempDir() + "sim_scene_env.scene";
  {
    std::ofstream out(path);
    out << "cw 1GHz -30\nbogus\n";
  }
  ::setenv("QM_SIM_SCENE", path.c_str(), 1);
  // Loaded from a file, the error carries the file's path in place of a scene name, with the line
  // of the unknown keyword "bogus".
  SceneParseResult r = LoadSceneFromEnvironment();
  EXPECT_FALSE(r.scene.has_value());
  EXPECT_NE(r.error.find(path + ", line 2"), std::string::npos) << r.error;

  ::setenv("QM_SIM_SCENE", (path + ".missing").c_str(), 1);
  r = LoadSceneFromEnvironment();
  EXPECT_FALSE(r.scene.has_value());
  EXPECT_NE(r.error.find("cannot be read"), std::string::npos);

  // A directory reads as nothing at all: it must not pass for an empty scene.
  ::setenv("QM_SIM_SCENE", ::testing::TempDir().c_str(), 1);
  // A directory must fail with the read error instead of parsing as an empty, quiet scene.
  r = LoadSceneFromEnvironment();
  EXPECT_FALSE(r.scene.has_value());
  EXPECT_NE(r.error.find("cannot be read"), std::string::npos) << r.error;

  ::unsetenv("QM_SIM_SCENE");
  // With the variable unset the loader returns the default scene, compared here by its number of
  // components.
  r = LoadSceneFromEnvironment();
  ASSERT_TRUE(r.scene.has_value());
  EXPECT_EQ(r.scene->components.size(), DefaultScene().components.size());
  // The variable is already unset, so only the temporary file needs removing.
  std::remove(path.c_str());
}

TEST(SimScene, ExampleFileParses) {
  // QM_SIM_TESTS_DIR is a string macro pasted onto the file name. The checked-in example must keep
  // five carriers, a 1 ms trigger and a noise density of -165.
  const std::string path = QM_SIM_TESTS_DIR "/example.scene";
  ::setenv("QM_SIM_SCENE", path.c_str(), 1);
  const SceneParseResult r = LoadSceneFromEnvironment();
  ::unsetenv("QM_SIM_SCENE");
  ASSERT_TRUE(r.scene.has_value()) << r.error;
  EXPECT_EQ(r.scene->components.size(), 5u);
  EXPECT_DOUBLE_EQ(r.scene->triggerPeriod, 1e-3);
  EXPECT_DOUBLE_EQ(r.scene->noiseDensity, -165.0);
}

}  // namespace
}  // namespace qm::sim
