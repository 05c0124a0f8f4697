#include "model/files/PresetFile.h"

#include <algorithm>
#include <initializer_list>

#include "model/settings/BandwidthTables.h"
#include "model/units/AmplitudeUnit.h"

namespace {

constexpr const char* kPrefixes[] = {"", "qm40_", "qm90_"};

void SetDouble(IniText& ini, const char* key, double value) {
  ini.Set(kPresetSection, key, IniFormatDouble(value));
}
void SetInt(IniText& ini, const char* key, int value) {
  ini.Set(kPresetSection, key, IniFormatInt(value));
}
void SetBool(IniText& ini, const char* key, bool value) {
  ini.Set(kPresetSection, key, value ? "True" : "False");
}

double Double(const IniText& ini, const char* key, double missing) {
  return ini.GetDouble(missing, kPresetSection, key);
}
int Int(const IniText& ini, const char* key, int missing) {
  return ini.GetInt(kPresetSection, key, missing);
}
// A table row or other ordered number, held to [low, high].
int Clamped(const IniText& ini, const char* key, int missing, int low, int high) {
  return std::clamp(Int(ini, key, missing), low, high);
}
// An enumeration: a value it does not have reads as the missing key's value.
int OneOf(const IniText& ini, const char* key, int missing, std::initializer_list<int> values) {
  const int v = Int(ini, key, missing);
  return std::find(values.begin(), values.end(), v) != values.end() ? v : missing;
}
int InRange(const IniText& ini, const char* key, int missing, int low, int high) {
  const int v = Int(ini, key, missing);
  return v >= low && v <= high ? v : missing;
}

}  // namespace

const char* PresetPrefix(int deviceType) {
  return deviceType >= 0 && deviceType <= 2 ? kPrefixes[deviceType] : kPrefixes[0];
}

std::string PresetFileName(const std::string& folder, int deviceType, int n) {
  return folder + "/" + PresetPrefix(deviceType) + "preset" + std::to_string(n) + ".ini";
}

std::string UnprefixedPresetFileName(const std::string& folder, int n) {
  return folder + "/preset" + std::to_string(n) + ".ini";
}

void WritePresetSettings(const PresetRecord& preset, IniText& ini) {
  const SweepValues& s = preset.values;
  SetDouble(ini, "Version", 1.0);
  SetInt(ini, "Mode", preset.mode);
  SetBool(ini, "AutoRBW", preset.autoRBW);
  SetBool(ini, "AutoVBW", preset.autoVBW);
  SetDouble(ini, "Span", s.Span);
  SetDouble(ini, "Center", s.Center);
  SetDouble(ini, "Step", s.Step);
  SetDouble(ini, "Start", s.Start);
  SetDouble(ini, "Stop", s.Stop);
  SetDouble(ini, "RBW", s.RBW);
  SetDouble(ini, "VBW", s.VBW);
  SetInt(ini, "RBWType", s.RBWType);
  SetInt(ini, "RBWNativeIndex", s.RBWNativeIndex);
  SetInt(ini, "RBWNonNativeIndex", s.RBWNonNativeIndex);
  SetInt(ini, "VBWNativeIndex", s.VBWNativeIndex);
  SetInt(ini, "VBWNonNativeIndex", s.VBWNonNativeIndex);
  SetInt(ini, "EMCIndex", s.EMCIndex);
  SetDouble(ini, "RefLevel", s.RefLevel);
  SetDouble(ini, "dBPerDiv", s.dBPerDiv);
  SetDouble(ini, "Attenuation", s.Attenuation);
  SetInt(ini, "Gain", s.Gain);
  SetInt(ini, "TriggerType", s.TriggerType);
  SetInt(ini, "ZeroSpanDemod", s.ZeroSpanDemod);
  SetDouble(ini, "ZeroSpanFreqOffset", s.ZeroSpanFreqOffset);
  SetDouble(ini, "ZeroSpanTrigger", s.ZeroSpanTrigger);
  SetInt(ini, "TriggerEdge", s.TriggerEdge);
  SetDouble(ini, "MaxTriggerSweepTime", s.MaxTriggerSweepTime);
  SetDouble(ini, "GateLength", s.GateLength);
  SetDouble(ini, "GateDelay", s.GateDelay);
  SetDouble(ini, "GateTimeout", s.GateTimeout);
  SetInt(ini, "GateEdgeType", s.GateEdgeType);
  SetInt(ini, "VideoDisplayMode", s.VideoDisplayMode);
  SetInt(ini, "VideoProcUnits", s.VideoProcUnits);
  SetInt(ini, "WindowType", s.WindowType);
  SetInt(ini, "AmpUnits", s.AmpUnits);
  SetDouble(ini, "SweepTime", s.SweepTime);
  SetDouble(ini, "RTAccumTime", s.RTAccumTime);
  SetInt(ini, "PortOneMask", s.PortOneMask);
  SetBool(ini, "SpurReject", s.SpurReject);
}

void WriteAudioSettings(const AudioSettings& audio, IniText& ini) {
  SetInt(ini, "AudioMode", audio.mode);
  SetDouble(ini, "AudioBandwidth", audio.ifBandwidth);
  SetDouble(ini, "AudioLowPassFreq", audio.lowPass);
  SetDouble(ini, "AudioHighPassFreq", audio.highPass);
  SetDouble(ini, "AudioDeemphasis", audio.deemphasis);
}

void ReadPresetSettings(const IniText& ini, PresetRecord& preset) {
  SweepValues& s = preset.values;
  (void)Double(ini, "Version", 0);
  if (const int mode = Int(ini, "Mode", AnalysisMode::Idle); IsLiveAnalysisMode(mode)) preset.mode = mode;
  preset.autoRBW = ini.GetBool("AutoRBW", kPresetSection);
  preset.autoVBW = ini.GetBool("AutoVBW", kPresetSection);
  s.Span = Double(ini, "Span", 0);
  s.Center = Double(ini, "Center", 0);
  s.Step = Double(ini, "Step", 0);
  s.Start = Double(ini, "Start", 0);
  s.Stop = Double(ini, "Stop", 0);
  s.RBW = Double(ini, "RBW", 0);
  s.VBW = Double(ini, "VBW", 0);
  s.RBWType = InRange(ini, "RBWType", qmNativeRbw, qmNativeRbw, kEmcRbw);
  s.RBWNativeIndex = Clamped(ini, "RBWNativeIndex", 0, 0, kLastNativeRow);
  s.RBWNonNativeIndex = Clamped(ini, "RBWNonNativeIndex", 0, 0, kLastNonNativeRow);
  s.VBWNativeIndex = Clamped(ini, "VBWNativeIndex", 0, 0, kLastNativeRow);
  s.VBWNonNativeIndex = Clamped(ini, "VBWNonNativeIndex", 0, 0, kLastNonNativeRow);
  s.EMCIndex = Clamped(ini, "EMCIndex", 0, 0, kLastEMCRow);
  s.RefLevel = Double(ini, "RefLevel", 0);
  s.dBPerDiv = Double(ini, "dBPerDiv", 10);
  s.Attenuation = Double(ini, "Attenuation", 30);
  s.Gain = Clamped(ini, "Gain", -1, -1, 3);
  s.TriggerType = InRange(ini, "TriggerType", qmNoTrigger, qmNoTrigger, qmExternalTrigger);
  s.ZeroSpanDemod =
      InRange(ini, "ZeroSpanDemod", qmZeroSpanAmplitude, qmZeroSpanAmplitude, qmZeroSpanFrequency);
  s.ZeroSpanFreqOffset = Double(ini, "ZeroSpanFreqOffset", 0);
  s.ZeroSpanTrigger = Double(ini, "ZeroSpanTrigger", 0);
  s.TriggerEdge = InRange(ini, "TriggerEdge", qmRisingEdge, qmRisingEdge, qmFallingEdge);
  s.MaxTriggerSweepTime = Double(ini, "MaxTriggerSweepTime", 0);
  s.GateLength = Double(ini, "GateLength", 0);
  s.GateDelay = Double(ini, "GateDelay", 0);
  s.GateTimeout = Double(ini, "GateTimeout", 0);
  s.GateEdgeType = InRange(ini, "GateEdgeType", qmRisingEdge, qmRisingEdge, qmFallingEdge);
  s.VideoDisplayMode = InRange(ini, "VideoDisplayMode", qmAverage, qmMinMax, qmAverage);
  s.VideoProcUnits = InRange(ini, "VideoProcUnits", qmPowerUnits, qmLogUnits, qmBypass);
  s.WindowType = InRange(ini, "WindowType", qmNuttall, qmNuttall, qmFlatTop);
  s.AmpUnits = InRange(ini, "AmpUnits", AmplitudeUnit::dBm, kFirstAmplitudeUnit, kLastAmplitudeUnit);
  s.SweepTime = Double(ini, "SweepTime", 1);
  s.RTAccumTime = Double(ini, "RTAccumTime", 32);
  s.PortOneMask = OneOf(ini, "PortOneMask", qmPortOneIntRef,
                        {qmPortOneIntRef, qmPortOneExtRefSine, qmPortOneExtRefCmosTtl});
  s.SpurReject = ini.GetBool("SpurReject", kPresetSection);
}

void ReadAudioSettings(const IniText& ini, AudioSettings& audio) {
  audio.mode = InRange(ini, "AudioMode", qmDemodFM, qmDemodAM, qmDemodCW);
  audio.ifBandwidth = Double(ini, "AudioBandwidth", 120000);
  audio.lowPass = Double(ini, "AudioLowPassFreq", 8000);
  audio.highPass = Double(ini, "AudioHighPassFreq", 20);
  audio.deemphasis = Double(ini, "AudioDeemphasis", 75);
}

bool WritePresetFile(const std::string& file, const PresetRecord& preset) {
  const auto text = IniTextToEdit(file);
  if (!text) return false;
  IniText ini(*text);
  WritePresetSettings(preset, ini);
  WriteAudioSettings(preset.audio, ini);
  return ReplaceIniText(file, ini.Text());
}

bool ReadPresetFile(const std::string& file, PresetRecord& preset) {
  const auto text = ReadIniText(file);
  if (!text) return false;
  const IniText ini(*text);
  ReadPresetSettings(ini, preset);
  ReadAudioSettings(ini, preset.audio);
  return true;
}
