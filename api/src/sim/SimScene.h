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

// A tone the front end makes itself rather than receives (a spur). Frequency in Hz, level in dBm as a
// trace reads it, like a component's.
struct SceneSpur {
  double frequency = 0.0;
  double level = 0.0;
};

struct Scene {
  std::vector<SceneComponent> components;
  // Front-end impairments, none unless a scene asks for them (a scene without them costs nothing).
  // They are placed through the same step decoding as the components, so each reads at its level
  // where the host expects it:
  // - tones fixed in the digitised IF (after the IF filter), at their IF frequency (0 … 40 MHz of
  //   the 80 MS/s stream; a step's tuned frequency sits at 20 MHz) in every RF step whatever its
  //   tuning, so a step tuned to F shows one at F + (IF − 20 MHz);
  std::vector<SceneSpur> ifSpurs;
  // - internal spurs at an RF frequency, present in every step whose second LO is its band's regular
  //   one and absent from a step tuned with both LOs moved (the spur steps' alternative tuning, also
  //   any frequency offset that moves them);
  std::vector<SceneSpur> internalSpurs;
  // - when set, every component also seen through the image of the second conversion (140 MHz IF),
  //   this many dB below its level and with its spectrum turned over: a component at f shows in a
  //   step tuned to F at F + 280 MHz − (f − F). A later "image" line replaces an earlier one.
  std::optional<double> imageRejection;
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
// ignored. Numbers take an optional unit suffix (Hz kHz MHz GHz, s ms us ns, dBm, dBm/Hz, dBc, %):
//   cw      <frequency> <level>
//   am      <frequency> <level> <modulating frequency> <depth 0…1 or %>
//   fm      <frequency> <level> <modulating frequency> <deviation>
//   pulse   <frequency> <level> <period> <width>
//   trigger <period>
//   noise   <density dBm/Hz>
// and the front end's impairments (see Scene):
//   ifspur   <IF frequency, 0 … 40 MHz> <level>
//   internal <frequency> <level>
//   image    <rejection dBc>
// `origin` names the source (a file path) in error messages.
SceneParseResult ParseScene(std::string_view text, std::string_view origin);

// The scene of QM_SIM_SCENE when it is set (an unreadable or bad file gives an error), else the
// default scene.
SceneParseResult LoadSceneFromEnvironment();

}  // namespace qm::sim
