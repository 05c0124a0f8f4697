// Preset files over any INI text: the record read holds a live mode, enumerations within their values,
// table rows within their tables and finite numbers, and what is written back reads back the same. The
// same text as a preset file reads the same record, as long as it is within the size an INI file may have.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "FuzzFile.h"
#include "model/files/IniFile.h"
#include "model/files/PresetFile.h"
#include "model/settings/BandwidthTables.h"
#include "model/units/AmplitudeUnit.h"

namespace {

bool Finite(const PresetRecord& p) {
  const SweepValues& s = p.values;
  for (double v : {s.Span,
                   s.Center,
                   s.Step,
                   s.Start,
                   s.Stop,
                   s.RBW,
                   s.VBW,
                   s.RefLevel,
                   s.dBPerDiv,
                   s.Attenuation,
                   s.ZeroSpanFreqOffset,
                   s.ZeroSpanTrigger,
                   s.MaxTriggerSweepTime,
                   s.GateLength,
                   s.GateDelay,
                   s.GateTimeout,
                   s.SweepTime,
                   s.RTAccumTime,
                   p.audio.ifBandwidth,
                   p.audio.lowPass,
                   p.audio.highPass,
                   p.audio.deemphasis}) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool WithinTables(const PresetRecord& p) {
  const SweepValues& s = p.values;
  return IsLiveAnalysisMode(p.mode) && s.RBWNativeIndex >= 0 && s.RBWNativeIndex <= kLastNativeRow &&
         s.VBWNativeIndex >= 0 && s.VBWNativeIndex <= kLastNativeRow && s.RBWNonNativeIndex >= 0 &&
         s.RBWNonNativeIndex <= kLastNonNativeRow && s.VBWNonNativeIndex >= 0 &&
         s.VBWNonNativeIndex <= kLastNonNativeRow && s.EMCIndex >= 0 && s.EMCIndex <= kLastEMCRow &&
         s.Gain >= -1 && s.Gain <= 3 && IsAmplitudeUnit(s.AmpUnits);
}

bool SameChoices(const PresetRecord& a, const PresetRecord& b) {
  const SweepValues& x = a.values;
  const SweepValues& y = b.values;
  return a.mode == b.mode && a.autoRBW == b.autoRBW && a.autoVBW == b.autoVBW && x.RBWType == y.RBWType &&
         x.RBWNativeIndex == y.RBWNativeIndex && x.RBWNonNativeIndex == y.RBWNonNativeIndex &&
         x.VBWNativeIndex == y.VBWNativeIndex && x.VBWNonNativeIndex == y.VBWNonNativeIndex &&
         x.EMCIndex == y.EMCIndex && x.Gain == y.Gain && x.TriggerType == y.TriggerType &&
         x.ZeroSpanDemod == y.ZeroSpanDemod && x.TriggerEdge == y.TriggerEdge &&
         x.GateEdgeType == y.GateEdgeType && x.VideoDisplayMode == y.VideoDisplayMode &&
         x.VideoProcUnits == y.VideoProcUnits && x.WindowType == y.WindowType && x.AmpUnits == y.AmpUnits &&
         x.PortOneMask == y.PortOneMask && x.SpurReject == y.SpurReject && a.audio.mode == b.audio.mode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  IniText ini(std::string_view(reinterpret_cast<const char*>(data), size));
  PresetRecord read;
  ReadPresetSettings(ini, read);
  ReadAudioSettings(ini, read.audio);
  if (!Finite(read) || !WithinTables(read)) std::abort();

  WritePresetSettings(read, ini);
  WriteAudioSettings(read.audio, ini);
  const IniText written(ini.Text());
  PresetRecord again;
  ReadPresetSettings(written, again);
  ReadAudioSettings(written, again.audio);
  if (!Finite(again) || !SameChoices(read, again)) std::abort();

  const std::string path = FuzzFile("preset.ini", data, size);
  PresetRecord fromFile;
  const bool readFile = ReadPresetFile(path, fromFile);
  std::remove(path.c_str());
  if (readFile != (size <= kMaxIniFileSize)) std::abort();
  if (readFile && (!Finite(fromFile) || !SameChoices(read, fromFile))) std::abort();
  return 0;
}
