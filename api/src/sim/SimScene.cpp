/*
 * Turns scene text into a Scene, or builds a default one. ParseScene splits the text into lines,
 * drops everything after '#', and tokenizes on whitespace. It passes each non-empty line to
 * ParseLine. ParseLine looks up the first token in the keyword table and checks how many values
 * follow. It then reads each value with ParseQuantity, which applies a unit suffix, and checks the
 * value against that field's range before storing it. The first bad line stops parsing and returns
 * an error that names its origin and line number. LoadSceneFromEnvironment feeds ParseScene from
 * the file named by QM_SIM_SCENE, or returns DefaultScene when the variable is unset or empty.
 */
#include "sim/SimScene.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qm::sim {

namespace {

// Picks which unit table a value's suffix is checked against; Frequency and Deviation share the
// frequency units.
enum class Quantity { Frequency, Level, Time, Fraction, Density, Deviation, Rejection };

// A value written with this suffix is multiplied by factor to reach the base unit, e.g. "2.5khz"
// gives 2500.
struct Unit {
  const char* name;
  double factor;
};

// Units accepted per quantity, compared without regard to case. The empty unit is always allowed.
constexpr std::array<Unit, 4> kFrequencyUnits{{{"hz", 1.0}, {"khz", 1e3}, {"mhz", 1e6}, {"ghz", 1e9}}};
constexpr std::array<Unit, 4> kTimeUnits{{{"s", 1.0}, {"ms", 1e-3}, {"us", 1e-6}, {"ns", 1e-9}}};
constexpr std::array<Unit, 1> kLevelUnits{{{"dbm", 1.0}}};
// Suffixes are lowercased before comparison, so table names must be lowercase; a plain "dbm" is
// accepted as a density with factor 1, so "-150dBm" reads as -150 dBm/Hz.
constexpr std::array<Unit, 2> kDensityUnits{{{"dbm/hz", 1.0}, {"dbm", 1.0}}};
constexpr std::array<Unit, 1> kFractionUnits{{{"%", 0.01}}};
constexpr std::array<Unit, 2> kRejectionUnits{{{"dbc", 1.0}, {"db", 1.0}}};

// Limits that keep a scene physical and its synthesis bounded.
constexpr double kMaxFrequency = 20e9;
// Lower bound for a modulating frequency; it also keeps the FM modulation-index division away from
// zero.
constexpr double kMinModulation = 10.0;
constexpr double kMaxModulationIndex = 2000.0;
constexpr double kMaxPulsePeriod = 0.01;
// A 1 GHz repetition rate: its lines already lie far beyond the sample rate, and shorter periods
// would overflow the line arithmetic.
constexpr double kMinPulsePeriod = 1e-9;
constexpr double kMinTriggerPeriod = 1e-6;
// Counts components, IF spurs and internal spurs together; trigger, noise and image lines set
// single values and are not counted.
constexpr std::size_t kMaxComponents = 256;
// The digitised IF: the first Nyquist zone of the 80 MS/s stream.
constexpr double kMaxIfFrequency = 40e6;

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Takes the first exact match; on no match, value is left unchanged and false is returned.
template <std::size_t N>
bool ApplyUnit(const std::array<Unit, N>& units, const std::string& suffix, double& value) {
  for (const Unit& u : units) {
    if (suffix == u.name) {
      value *= u.factor;
      return true;
    }
  }
  return false;
}

// Parses one number with an optional unit suffix; false with a message when it is not one.
bool ParseQuantity(std::string_view token, Quantity quantity, double& value, std::string& message) {
  const char* first = token.data();
  const char* last = token.data() + token.size();
  if (first != last && *first == '+') ++first;  // from_chars refuses a leading plus
  // from_chars parses independently of the locale; it also accepts "inf" and "nan", which the
  // isfinite test rejects. For example, "1.5GHz" yields 1.5 and leaves end at 'G'.
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || !std::isfinite(value)) {
    message = "\"" + std::string(token) + "\" is not a number";
    return false;
  }
  // Everything after the number is the suffix, so a unit must be attached to its number: "1 GHz"
  // is two tokens and fails the count check.
  const std::string suffix = Lower(std::string_view(end, static_cast<std::size_t>(last - end)));
  // A bare number is taken in the base unit; for a depth, "0.5" and "50%" give the same value.
  if (suffix.empty()) return true;
  bool ok = false;
  switch (quantity) {
    case Quantity::Frequency:
    case Quantity::Deviation:
      ok = ApplyUnit(kFrequencyUnits, suffix, value);
      break;
    case Quantity::Time:
      ok = ApplyUnit(kTimeUnits, suffix, value);
      break;
    case Quantity::Level:
      ok = ApplyUnit(kLevelUnits, suffix, value);
      break;
    case Quantity::Density:
      ok = ApplyUnit(kDensityUnits, suffix, value);
      break;
    case Quantity::Fraction:
      ok = ApplyUnit(kFractionUnits, suffix, value);
      break;
    case Quantity::Rejection:
      ok = ApplyUnit(kRejectionUnits, suffix, value);
      break;
  }
  // The message quotes the suffix in its original case.
  if (!ok) message = "unknown unit \"" + std::string(end, last) + "\" in \"" + std::string(token) + "\"";
  return ok;
}

// Bounds are inclusive unless the matching flag is set; maxExclusive defaults to false, so most
// entries list only minExclusive.
struct Field {
  const char* name;
  Quantity quantity;
  double min;
  double max;
  bool minExclusive;
  bool maxExclusive = false;
};

struct Keyword {
  const char* name;
  std::vector<Field> fields;
};

// Built once on first call. Each field's position in a keyword's list is the token position after
// the keyword.
const std::vector<Keyword>& Keywords() {
  static const std::vector<Keyword> keywords = {
      {"cw",
       {{"frequency", Quantity::Frequency, 0.0, kMaxFrequency, true},
        {"level", Quantity::Level, -200.0, 50.0, false}}},
      {"am",
       {{"frequency", Quantity::Frequency, 0.0, kMaxFrequency, true},
        {"level", Quantity::Level, -200.0, 50.0, false},
        {"modulating frequency", Quantity::Frequency, kMinModulation, 5e6, false},
        {"depth", Quantity::Fraction, 0.0, 1.0, false}}},
      {"fm",
       {{"frequency", Quantity::Frequency, 0.0, kMaxFrequency, true},
        {"level", Quantity::Level, -200.0, 50.0, false},
        {"modulating frequency", Quantity::Frequency, kMinModulation, 5e6, false},
        {"deviation", Quantity::Deviation, 0.0, 10e6, false}}},
      {"pulse",
       {{"frequency", Quantity::Frequency, 0.0, kMaxFrequency, true},
        {"level", Quantity::Level, -200.0, 50.0, false},
        {"period", Quantity::Time, kMinPulsePeriod, kMaxPulsePeriod, false},
        {"width", Quantity::Time, 0.0, kMaxPulsePeriod, true}}},
      {"trigger", {{"period", Quantity::Time, kMinTriggerPeriod, 3600.0, false}}},
      {"noise", {{"density", Quantity::Density, -200.0, -100.0, false}}},
      {"ifspur",
       // The stream's Nyquist frequency is no IF a tone can sit at.
       {{"IF frequency", Quantity::Frequency, 0.0, kMaxIfFrequency, true, true},
        {"level", Quantity::Level, -200.0, 50.0, false}}},
      {"internal",
       {{"frequency", Quantity::Frequency, 0.0, kMaxFrequency, true},
        {"level", Quantity::Level, -200.0, 50.0, false}}},
      {"image", {{"rejection", Quantity::Rejection, 0.0, 200.0, false}}},
  };
  return keywords;
}

// The classic locale keeps '.' as the decimal point; default formatting gives six significant
// digits, e.g. 20e9 prints as "2e+10".
std::string FormatLimit(double v) {
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << v;
  return s.str();
}

// Splits on runs of whitespace, so a trailing '\r' from CRLF text is dropped. The views point into
// line, whose text must outlive them.
std::vector<std::string_view> Tokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// Parses one non-empty line into the scene; false with a message when it is not valid.
bool ParseLine(const std::vector<std::string_view>& tokens, Scene& scene, std::string& message) {
  // Keywords match without regard to case; error messages quote the original token.
  const std::string word = Lower(tokens[0]);
  const auto& keywords = Keywords();
  const auto it =
      std::find_if(keywords.begin(), keywords.end(), [&](const Keyword& k) { return word == k.name; });
  if (it == keywords.end()) {
    message = "unknown component \"" + std::string(tokens[0]) +
              "\" (expected cw, am, fm, pulse, trigger, noise, ifspur, internal or image)";
    return false;
  }
  // Exactly one token per field after the keyword: "cw 1GHz" has one value where two are required.
  if (tokens.size() != it->fields.size() + 1) {
    message = "\"" + word + "\" takes " + std::to_string(it->fields.size()) + " value" +
              (it->fields.size() == 1 ? "" : "s") + ", found " + std::to_string(tokens.size() - 1);
    return false;
  }
  std::vector<double> values(it->fields.size());
  for (std::size_t i = 0; i < it->fields.size(); ++i) {
    const Field& f = it->fields[i];
    if (!ParseQuantity(tokens[i + 1], f.quantity, values[i], message)) {
      message = std::string(f.name) + ": " + message;
      return false;
    }
    // Example: a cw frequency of 0 fails because its minimum is exclusive, and an ifspur at 40MHz
    // fails because its maximum is exclusive.
    const bool low = f.minExclusive ? values[i] <= f.min : values[i] < f.min;
    const bool high = f.maxExclusive ? values[i] >= f.max : values[i] > f.max;
    if (low || high) {
      message = std::string(f.name) + " " + FormatLimit(values[i]) + " outside " +
                (f.minExclusive ? "(" : "[") + FormatLimit(f.min) + ", " + FormatLimit(f.max) +
                (f.maxExclusive ? ")" : "]");
      return false;
    }
  }
  SceneComponent c;
  // These three set a single scene value, so a later line overwrites an earlier one.
  if (word == "trigger") {
    scene.triggerPeriod = values[0];
    return true;
  }
  if (word == "noise") {
    scene.noiseDensity = values[0];
    return true;
  }
  if (word == "image") {
    scene.imageRejection = values[0];
    return true;
  }
  // The limit is checked before adding, so the 256th entry is accepted and the 257th fails.
  if (scene.components.size() + scene.ifSpurs.size() + scene.internalSpurs.size() >= kMaxComponents) {
    message = "more than " + std::to_string(kMaxComponents) + " components";
    return false;
  }
  if (word == "ifspur") {
    scene.ifSpurs.push_back({values[0], values[1]});
    return true;
  }
  if (word == "internal") {
    scene.internalSpurs.push_back({values[0], values[1]});
    return true;
  }
  c.frequency = values[0];
  c.level = values[1];
  if (word == "cw") {
    c.kind = ComponentKind::Cw;
  } else if (word == "am") {
    c.kind = ComponentKind::Am;
    c.modulationFrequency = values[2];
    c.depth = values[3];
  } else if (word == "fm") {
    c.kind = ComponentKind::Fm;
    c.modulationFrequency = values[2];
    c.deviation = values[3];
    // Example: a 10 MHz deviation at 1 kHz modulation gives an index of 10000, which is above 2000
    // and rejected. The modulating frequency is at least 10 Hz here, so the division is defined.
    if (c.deviation / c.modulationFrequency > kMaxModulationIndex) {
      message =
          "modulation index (deviation / modulating frequency) above " + FormatLimit(kMaxModulationIndex);
      return false;
    }
  } else {
    // Only "pulse" reaches this branch, since every other keyword has returned or been handled
    // above.
    c.kind = ComponentKind::Pulse;
    c.period = values[2];
    c.width = values[3];
    // A width equal to the period is also rejected, because the range check alone would allow it.
    if (c.width >= c.period) {
      message = "pulse width must be shorter than its period";
      return false;
    }
  }
  scene.components.push_back(c);
  return true;
}

}  // namespace

// Seven components and no impairments: no spurs, image unset, noise at its default, and no
// trigger.
Scene DefaultScene() {
  Scene s;
  auto cw = [&](double f, double l) {
    SceneComponent c;
    c.kind = ComponentKind::Cw;
    c.frequency = f;
    c.level = l;
    s.components.push_back(c);
  };
  cw(100e6, -30.0);
  cw(1e9, -30.0);
  cw(2.4e9, -45.0);
  cw(5.8e9, -55.0);
  SceneComponent am;
  am.kind = ComponentKind::Am;
  am.frequency = 710e3;
  am.level = -40.0;
  am.modulationFrequency = 1e3;
  am.depth = 0.5;
  s.components.push_back(am);
  SceneComponent fm;
  fm.kind = ComponentKind::Fm;
  fm.frequency = 98.1e6;
  fm.level = -50.0;
  fm.modulationFrequency = 1e3;
  fm.deviation = 75e3;
  s.components.push_back(fm);
  SceneComponent pulse;
  pulse.kind = ComponentKind::Pulse;
  pulse.frequency = 3.3e9;
  pulse.level = -35.0;
  pulse.period = 1e-3;
  pulse.width = 10e-6;
  s.components.push_back(pulse);
  return s;
}

SceneParseResult ParseScene(std::string_view text, std::string_view origin) {
  Scene scene;
  scene.components.clear();
  int lineNumber = 0;
  std::size_t pos = 0;
  // The `<=` condition lets empty text and a last line without '\n' still be read as a line; the
  // break below ends the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    ++lineNumber;
    // A '#' cuts the line even inside a token, so "cw 1GHz#x" reads as "cw 1GHz".
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const auto tokens = Tokens(line);
    if (!tokens.empty()) {
      std::string message;
      // Parsing stops at the first invalid line; the reported line number is 1-based.
      if (!ParseLine(tokens, scene, message)) {
        SceneParseResult r;
        r.error = "scene " + std::string(origin) + ", line " + std::to_string(lineNumber) + ": " + message;
        return r;
      }
    }
    // Text ending in '\n' never reaches this with an extra empty line, because end equals
    // text.size() only at the final line.
    if (end == text.size()) break;
    pos = end + 1;
  }
  SceneParseResult r;
  r.scene = std::move(scene);
  return r;
}

// An unset or empty QM_SIM_SCENE gives the default scene, never an error.
SceneParseResult LoadSceneFromEnvironment() {
  const char* path = std::getenv("QM_SIM_SCENE");
  if (path == nullptr || *path == '\0') {
    SceneParseResult r;
    r.scene = DefaultScene();
    return r;
  }
  // A directory opens as a stream that reads nothing, which would pass for an empty scene.
  std::error_code ec;
  // The error_code overload does not throw; when the check fails it returns false and the open
  // below decides.
  const bool directory = std::filesystem::is_directory(path, ec);
  std::ifstream in(path, std::ios::binary);
  if (directory || !in) {
    SceneParseResult r;
    r.error = "scene " + std::string(path) + ": cannot be read";
    return r;
  }
  std::ostringstream content;
  content << in.rdbuf();
  // The path becomes the origin in error messages.
  return ParseScene(content.str(), path);
}

}  // namespace qm::sim
