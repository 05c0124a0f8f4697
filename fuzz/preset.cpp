// Preset files over any INI text: the record read holds a live mode, enumerations within their values,
// table rows within their tables and finite numbers, and what is written back reads back the same. The
// same text as a preset file reads the same record, as long as it is within the size an INI file may have.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "FuzzFile.h"
#include "model/files/IniFile.h"
#include "model/files/PresetFile.h"
#include "model/settings/BandwidthTables.h"
#include "model/units/AmplitudeUnit.h"

namespace {

// Finite and SameChoices go over the file's keys, so a key added to the preset table is checked too.
bool Finite(const PresetRecord& p) {
  for (const PresetKey& key : PresetKeys()) {
    const auto* number = std::get_if<PresetDoubleKey>(&key);
    if (number && !std::isfinite(number->field.In(p))) return false;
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

// Every "%d" and boolean key: what survives a write exactly.
bool SameChoices(const PresetRecord& a, const PresetRecord& b) {
  for (const PresetKey& key : PresetKeys()) {
    const auto* choice = std::get_if<PresetIntKey>(&key);
    const auto* flag = std::get_if<PresetBoolKey>(&key);
    if (choice && choice->field.In(a) != choice->field.In(b)) return false;
    if (flag && flag->field.In(a) != flag->field.In(b)) return false;
  }
  return true;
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
