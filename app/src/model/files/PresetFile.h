#pragma once
// Preset files: eight per device model in the user's application-data folder, "qm40_preset3.ini" and
// the like, section "Settings", holding the analysis mode, the two automatic-bandwidth switches, every
// saved settings field and the audio settings, one key each in a fixed order.
//
// Reading is done over the file's text (IniText), so hostile files are handled in one place: a mode
// that is not a live analysis mode is ignored, table rows and the gain are held to their tables, an
// enumeration outside its values takes the key's default, and no non-finite number is read.

#include <span>
#include <string>
#include <variant>

#include "model/base/AnalysisMode.h"
#include "model/base/AudioSettings.h"
#include "model/files/IniFile.h"
#include "model/settings/SweepSettings.h"

inline constexpr int kPresetCount = 8;
inline constexpr const char* kPresetSection = "Settings";

// Everything a preset holds. `values.deviceType` is not stored: a read keeps the record's own.
struct PresetRecord {
  int mode = AnalysisMode::Swept;
  bool autoRBW = true;
  bool autoVBW = true;
  SweepValues values;
  AudioSettings audio;
};

// The live analysis modes, the only ones a preset can switch to: Playback needs a recording and
// Idle stops the device, so neither is taken from a file.
constexpr bool IsLiveAnalysisMode(int mode) {
  return mode == AnalysisMode::Swept || mode == AnalysisMode::RealTime || mode == AnalysisMode::ZeroSpan ||
         mode == AnalysisMode::TimeGate;
}

// Where a key's value lives in a PresetRecord: a member of the record itself, of its sweep values or of
// its audio settings.
template <class T>
class PresetField {
 public:
  constexpr PresetField(T PresetRecord::*member) : record_(member) {}
  constexpr PresetField(T SweepValues::*member) : values_(member) {}
  constexpr PresetField(T AudioSettings::*member) : audio_(member) {}

  // The value in `preset`, a PresetRecord or a const one.
  template <class Record>
  constexpr auto& In(Record& preset) const {
    if (record_) return preset.*record_;
    if (values_) return preset.values.*values_;
    return preset.audio.*audio_;
  }
  constexpr bool InAudio() const { return audio_ != nullptr; }

 private:
  T PresetRecord::*record_ = nullptr;
  T SweepValues::*values_ = nullptr;
  T AudioSettings::*audio_ = nullptr;
};

// The kinds of key, one per format; `missing` is the value read when the file lacks the key.
// "%lf", or "True" and "False" of which exactly "True" reads true.
template <class T>
struct PresetValueKey {
  const char* name;
  PresetField<T> field;
  T missing;
};
using PresetDoubleKey = PresetValueKey<double>;
using PresetBoolKey = PresetValueKey<bool>;
// "%d". A file may hold any number: `rule` answers what the record takes, from the number read, the
// missing key's value and the value the record has.
struct PresetIntKey {
  const char* name;
  PresetField<int> field;
  int missing;
  int (*rule)(int read, int missing, int current);
};
// The file's own version: always written as `written`, read and ignored.
struct PresetVersionKey {
  const char* name;
  double written;
};
using PresetKey = std::variant<PresetVersionKey, PresetDoubleKey, PresetIntKey, PresetBoolKey>;

// Every key of a preset file, in the order written; the audio keys are those whose field is InAudio.
std::span<const PresetKey> PresetKeys();

// "qm40_", "qm90_", or "" without a device; an unknown type takes the first.
const char* PresetPrefix(int deviceType);
// The preset file of a model: "<folder>/<prefix>preset<n>.ini".
std::string PresetFileName(const std::string& folder, int deviceType, int n);
// The first model's older name without prefix: "<folder>/preset<n>.ini".
std::string UnprefixedPresetFileName(const std::string& folder, int n);

// Version, Mode, AutoRBW, AutoVBW and the settings keys, in this order.
void WritePresetSettings(const PresetRecord& preset, IniText& ini);
// The Audio keys.
void WriteAudioSettings(const AudioSettings& audio, IniText& ini);
// The keys as WritePresetSettings writes them, a missing key taking its default. `preset.mode` is
// changed only by a live mode; `values.deviceType` stays.
void ReadPresetSettings(const IniText& ini, PresetRecord& preset);
void ReadAudioSettings(const IniText& ini, AudioSettings& audio);

// Writes the preset and its audio settings into `file`, keeping keys it does not know, and replaces
// the file in one step. False when the file could not be written, or is there but not readable as a
// preset (see ReadIniText), which is then left as it is.
bool WritePresetFile(const std::string& file, const PresetRecord& preset);
// Reads preset and audio settings; false, and `preset` unchanged, when there is no readable file.
bool ReadPresetFile(const std::string& file, PresetRecord& preset);
