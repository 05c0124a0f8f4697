/*
 * Saves and loads analyser presets as INI files, driven by kKeys, a single table of every key.
 * Each entry's variant type (version, double, integer or boolean) picks the Text overload that
 * formats it and the Read overload that parses it. Its field says where the value lives in a
 * PresetRecord. WriteKeys and ReadKeys walk the table once for the audio keys and once for the
 * rest, so the audio settings can also be read or written on their own. The whole-file functions
 * edit the existing text, so that unrelated keys stay, and then replace the file.
 */
#include "model/files/PresetFile.h"

#include <algorithm>

#include "model/settings/BandwidthTables.h"
#include "model/units/AmplitudeUnit.h"

namespace {

// Indexed by device type 0 to 2; PresetPrefix sends any other type to the empty prefix.
constexpr const char* kPrefixes[] = {"", "qm40_", "qm90_"};

// The rules of PresetIntKey. A preset switches only to a live analysis mode; any other keeps the record's.
int LiveMode(int read, int, int current) {
  // The middle argument, the missing value, is ignored here: a read mode that is not live keeps
  // the record's current mode.
  return IsLiveAnalysisMode(read) ? read : current;
}
// A table row or other ordered number, held to [Low, High].
template <int Low, int High>
int Clamped(int read, int, int) {
  // For example, Gain read as 7 becomes 3, and read as -5 becomes -1.
  return std::clamp(read, Low, High);
}
// An enumeration: a value it does not have reads as the missing key's value.
template <int Low, int High>
int InRange(int read, int missing, int) {
  // For example, an out-of-range RBWType reads qmNativeRbw, its missing value, not the record's
  // current one.
  return read >= Low && read <= High ? read : missing;
}
template <int... Values>
int OneOf(int read, int missing, int) {
  // A fold over the listed values: a value outside the list reads the missing value.
  return ((read == Values) || ...) ? read : missing;
}

using Lf = PresetDoubleKey;
using D = PresetIntKey;
using Bool = PresetBoolKey;

// Every key in the file's order: its format, where its value lives and what the key reads when missing
// (for each boolean, true).
constexpr PresetKey kKeys[] = {
    PresetVersionKey{"Version", 1.0},
    D{"Mode", &PresetRecord::mode, AnalysisMode::Idle, LiveMode},
    Bool{"AutoRBW", &PresetRecord::autoRBW, true},
    Bool{"AutoVBW", &PresetRecord::autoVBW, true},
    Lf{"Span", &SweepValues::Span, 0},
    Lf{"Center", &SweepValues::Center, 0},
    Lf{"Step", &SweepValues::Step, 0},
    Lf{"Start", &SweepValues::Start, 0},
    Lf{"Stop", &SweepValues::Stop, 0},
    Lf{"RBW", &SweepValues::RBW, 0},
    Lf{"VBW", &SweepValues::VBW, 0},
    D{"RBWType", &SweepValues::RBWType, qmNativeRbw, InRange<qmNativeRbw, kEmcRbw>},
    D{"RBWNativeIndex", &SweepValues::RBWNativeIndex, 0, Clamped<0, kLastNativeRow>},
    D{"RBWNonNativeIndex", &SweepValues::RBWNonNativeIndex, 0, Clamped<0, kLastNonNativeRow>},
    D{"VBWNativeIndex", &SweepValues::VBWNativeIndex, 0, Clamped<0, kLastNativeRow>},
    D{"VBWNonNativeIndex", &SweepValues::VBWNonNativeIndex, 0, Clamped<0, kLastNonNativeRow>},
    D{"EMCIndex", &SweepValues::EMCIndex, 0, Clamped<0, kLastEMCRow>},
    Lf{"RefLevel", &SweepValues::RefLevel, 0},
    Lf{"dBPerDiv", &SweepValues::dBPerDiv, 10},
    Lf{"Attenuation", &SweepValues::Attenuation, 30},
    D{"Gain", &SweepValues::Gain, -1, Clamped<-1, 3>},
    D{"TriggerType", &SweepValues::TriggerType, qmNoTrigger, InRange<qmNoTrigger, qmExternalTrigger>},
    D{"ZeroSpanDemod", &SweepValues::ZeroSpanDemod, qmZeroSpanAmplitude,
      InRange<qmZeroSpanAmplitude, qmZeroSpanFrequency>},
    Lf{"ZeroSpanFreqOffset", &SweepValues::ZeroSpanFreqOffset, 0},
    Lf{"ZeroSpanTrigger", &SweepValues::ZeroSpanTrigger, 0},
    D{"TriggerEdge", &SweepValues::TriggerEdge, qmRisingEdge, InRange<qmRisingEdge, qmFallingEdge>},
    Lf{"MaxTriggerSweepTime", &SweepValues::MaxTriggerSweepTime, 0},
    Lf{"GateLength", &SweepValues::GateLength, 0},
    Lf{"GateDelay", &SweepValues::GateDelay, 0},
    Lf{"GateTimeout", &SweepValues::GateTimeout, 0},
    D{"GateEdgeType", &SweepValues::GateEdgeType, qmRisingEdge, InRange<qmRisingEdge, qmFallingEdge>},
    D{"VideoDisplayMode", &SweepValues::VideoDisplayMode, qmAverage, InRange<qmMinMax, qmAverage>},
    D{"VideoProcUnits", &SweepValues::VideoProcUnits, qmPowerUnits, InRange<qmLogUnits, qmBypass>},
    D{"WindowType", &SweepValues::WindowType, qmNuttall, InRange<qmNuttall, qmFlatTop>},
    D{"AmpUnits", &SweepValues::AmpUnits, AmplitudeUnit::dBm,
      InRange<kFirstAmplitudeUnit, kLastAmplitudeUnit>},
    Lf{"SweepTime", &SweepValues::SweepTime, 1},
    Lf{"RTAccumTime", &SweepValues::RTAccumTime, 32},
    D{"PortOneMask", &SweepValues::PortOneMask, qmPortOneIntRef,
      OneOf<qmPortOneIntRef, qmPortOneExtRefSine, qmPortOneExtRefCmosTtl>},
    Bool{"SpurReject", &SweepValues::SpurReject, true},
    D{"AudioMode", &AudioSettings::mode, qmDemodFM, InRange<qmDemodAM, qmDemodCW>},
    Lf{"AudioBandwidth", &AudioSettings::ifBandwidth, 120000},
    Lf{"AudioLowPassFreq", &AudioSettings::lowPass, 8000},
    Lf{"AudioHighPassFreq", &AudioSettings::highPass, 20},
    Lf{"AudioDeemphasis", &AudioSettings::deemphasis, 75},
};

bool IsAudioKey(const PresetKey& key) {
  return std::visit(
      [](const auto& k) {
        // A key type without a field counts as non-audio, so it is written and read with the main
        // settings.
        if constexpr (requires { k.field; }) return k.field.InAudio();
        return false;
      },
      key);
}

std::string Text(const PresetVersionKey& key, const PresetRecord&) {
  return IniFormatDouble(key.written);
}
std::string Text(const PresetDoubleKey& key, const PresetRecord& preset) {
  return IniFormatDouble(key.field.In(preset));
}
std::string Text(const PresetIntKey& key, const PresetRecord& preset) {
  return IniFormatInt(key.field.In(preset));
}
std::string Text(const PresetBoolKey& key, const PresetRecord& preset) {
  return key.field.In(preset) ? "True" : "False";
}

// Nothing in the record takes the version, so reading leaves no trace of it.
void Read(const PresetVersionKey&, const IniText&, PresetRecord&) {}
void Read(const PresetDoubleKey& key, const IniText& ini, PresetRecord& preset) {
  // A missing key goes through formatting and parsing: dBPerDiv missing gives "10.000000", which
  // parses to 10.
  key.field.In(preset) = ini.GetDouble(kPresetSection, key.name, key.missing);
}
void Read(const PresetIntKey& key, const IniText& ini, PresetRecord& preset) {
  int& value = key.field.In(preset);
  // The rule sees the parsed value (or the missing value), the missing value and the record's
  // current value, and picks what is stored.
  value = key.rule(ini.GetInt(kPresetSection, key.name, key.missing), key.missing, value);
}
void Read(const PresetBoolKey& key, const IniText& ini, PresetRecord& preset) {
  // Only the exact text "True" reads true; a missing key takes the table's value.
  key.field.In(preset) = ini.GetBool(kPresetSection, key.name, key.missing);
}

// The audio keys or the others, in the table's order.
void WriteKeys(const PresetRecord& preset, bool audio, IniText& ini) {
  for (const PresetKey& key : kKeys) {
    if (IsAudioKey(key) != audio) continue;
    // Set replaces an existing line in place; a key the file lacks is added at the end of the
    // section, in table order.
    std::visit([&](const auto& k) { ini.Set(kPresetSection, k.name, Text(k, preset)); }, key);
  }
}

void ReadKeys(const IniText& ini, bool audio, PresetRecord& preset) {
  for (const PresetKey& key : kKeys) {
    if (IsAudioKey(key) != audio) continue;
    std::visit([&](const auto& k) { Read(k, ini, preset); }, key);
  }
}

}  // namespace

std::span<const PresetKey> PresetKeys() {
  return kKeys;
}

const char* PresetPrefix(int deviceType) {
  // For example, type 1 gives "qm40_" and type 7 gives "".
  return deviceType >= 0 && deviceType <= 2 ? kPrefixes[deviceType] : kPrefixes[0];
}

std::string PresetFileName(const std::string& folder, int deviceType, int n) {
  // For example, folder "/p", type 2 and n 5 give "/p/qm90_preset5.ini".
  return folder + "/" + PresetPrefix(deviceType) + "preset" + std::to_string(n) + ".ini";
}

std::string UnprefixedPresetFileName(const std::string& folder, int n) {
  return folder + "/preset" + std::to_string(n) + ".ini";
}

void WritePresetSettings(const PresetRecord& preset, IniText& ini) {
  WriteKeys(preset, false, ini);
}

// The audio keys address a record's audio settings.
void WriteAudioSettings(const AudioSettings& audio, IniText& ini) {
  // A default record carries the audio settings because the keys address a whole record; WriteKeys
  // skips the non-audio fields, so their defaults never reach the file.
  PresetRecord preset;
  preset.audio = audio;
  WriteKeys(preset, true, ini);
}

void ReadPresetSettings(const IniText& ini, PresetRecord& preset) {
  ReadKeys(ini, false, preset);
}

void ReadAudioSettings(const IniText& ini, AudioSettings& audio) {
  PresetRecord preset;
  // The caller's settings are copied in first, so any audio field that the table does not cover
  // comes back unchanged.
  preset.audio = audio;
  ReadKeys(ini, true, preset);
  audio = preset.audio;
}

bool WritePresetFile(const std::string& file, const PresetRecord& preset) {
  const auto text = IniTextToEdit(file);
  if (!text) return false;
  IniText ini(*text);
  WritePresetSettings(preset, ini);
  // Both groups go into the same text before the single replace; in a new file the audio keys
  // follow the others.
  WriteAudioSettings(preset.audio, ini);
  return ReplaceIniText(file, ini.Text());
}

bool ReadPresetFile(const std::string& file, PresetRecord& preset) {
  const auto text = ReadIniText(file);
  // A missing or unreadable file leaves the record untouched.
  if (!text) return false;
  const IniText ini(*text);
  ReadPresetSettings(ini, preset);
  ReadAudioSettings(ini, preset.audio);
  return true;
}
