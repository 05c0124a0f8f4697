#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The RF scene in front of a simulated analyzer: what its antenna input sees.
namespace qm::sim {

enum class ComponentKind { Cw, Am, Fm, Pulse };

// One signal source. Frequencies in Hz, level in dBm (the carrier's level for AM, FM and pulses:
// a pulse has this level while it is on).
struct SceneComponent {
  ComponentKind kind = ComponentKind::Cw;
  double frequency = 0.0;
  double level = 0.0;
  double modulationFrequency = 0.0;  // AM, FM
  double depth = 0.0;                // AM: 0 … 1
  double deviation = 0.0;            // FM: peak deviation in Hz
  double period = 0.0;               // pulse repetition period in seconds
  double width = 0.0;                // pulse width in seconds
};

struct Scene {
  std::vector<SceneComponent> components;
  // Input-referred thermal noise density in dBm/Hz (room temperature plus the front end's noise
  // figure).
  double noiseDensity = -160.0;
  // External-trigger pulses on the trigger input; 0 = none.
  double triggerPeriod = 0.0;
};

// A few CW tones, an AM and an FM carrier and a pulsed carrier, so a program shows something at once.
Scene DefaultScene();

struct SceneParseResult {
  std::optional<Scene> scene;
  std::string error;  // set when scene is empty: names the line
};

// Parses the text of a scene file. One component a line; blank lines and text after '#' are
// ignored. Numbers take an optional unit suffix (Hz kHz MHz GHz, s ms us ns, dBm, dBm/Hz, %):
//   cw      <frequency> <level>
//   am      <frequency> <level> <modulating frequency> <depth 0…1 or %>
//   fm      <frequency> <level> <modulating frequency> <deviation>
//   pulse   <frequency> <level> <period> <width>
//   trigger <period>
//   noise   <density dBm/Hz>
// `origin` names the source (a file path) in error messages.
SceneParseResult ParseScene(std::string_view text, std::string_view origin);

// The scene of QM_SIM_SCENE when it is set (an unreadable or bad file gives an error), else the
// default scene.
SceneParseResult LoadSceneFromEnvironment();

}  // namespace qm::sim
