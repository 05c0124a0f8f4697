// The document's presets and its custom colours.

#include "model/base/DocumentUi.h"
#include "model/base/UserMessage.h"
#include "model/document/CQM40AppDoc.h"
#include "model/files/PresetFile.h"
#include "model/files/UserFile.h"
#include "model/files/UserFolders.h"
#include "model/view/ColorPalette.h"
#include "model/view/ViewState.h"

bool CQM40AppDoc::SavePreset(int n) {
  if (n < 1 || n > kPresetCount) return false;
  if (analysisMode.load() == AnalysisMode::Playback) return false;
  PresetRecord preset;
  {
    // One consistent picture: the acquisition thread may re-centre the settings meanwhile.
    auto lock = settings->Lock();
    preset.values = static_cast<const SweepValues&>(*settings);
    preset.autoRBW = settings->autoRBW.load();
    preset.autoVBW = settings->autoVBW.load();
  }
  preset.mode = analysisMode.load();
  preset.audio = audio;
  const std::string file = PresetFileName(GetLocalAppDataFolder(), preset.values.deviceType, n);
  // A name that is no regular file is passed over without a word, as a file that cannot be made; a
  // write that fails (a full disk) keeps the old preset, and the user is told that the new one is not in.
  if (!IsWritableUserFilePath(file)) return false;
  if (!WritePresetFile(file, preset)) {
    ShowWarning("The preset could not be written to the file");
    return false;
  }
  return true;
}

bool CQM40AppDoc::LoadPreset(int n) {
  if (n < 1 || n > kPresetCount) return false;
  PresetRecord preset;
  preset.mode = analysisMode.load();
  preset.values = settings->Snapshot();
  preset.audio = audio;
  const std::string& folder = GetLocalAppDataFolder();
  const int deviceType = preset.values.deviceType;
  bool read = ReadPresetFile(PresetFileName(folder, deviceType, n), preset);
  if (!read && deviceType == qmDeviceQM40) read = ReadPresetFile(UnprefixedPresetFileName(folder, n), preset);
  if (!read) return false;
  // The preset's settings were made for its mode: taken without it, they would sit unseen in the record
  // until the next change of any setting applied them all at once. Such a preset is refused whole.
  if (RefuseLackedMode(preset.mode)) return false;

  {
    // The acquisition thread reads the record at any time: it sees the old preset or the new one,
    // never a mixture. The device type is the device's, not the file's.
    auto lock = settings->Lock();
    preset.values.deviceType = settings->deviceType;
    static_cast<SweepValues&>(*settings) = preset.values;
    settings->autoRBW = preset.autoRBW;
    settings->autoVBW = preset.autoVBW;
  }
  audio = preset.audio;
  ui_.RefreshControlPanel();
  if (preset.mode == analysisMode.load()) {
    // A preset file can hold an RBW too wide for its span (an older program's, or one edited by hand).
    settings->HoldRBWToSpan();
    settings->changed = true;
  } else {
    SetAnalysisMode(preset.mode);
  }
  return true;
}

bool CQM40AppDoc::OnColorsCustom() {
  const auto chosen = ui_.AskColorPalette(PaletteFromColors(colors.colors));
  if (!chosen) return false;
  PaletteToColors(*chosen, colors.colors);
  // The view's own repaint asks the render thread for the frame that takes the new colours.
  if (ViewState* view = GetView()) view->colorHandoff.Publish(colors.colors);
  ui_.InvalidateView();
  return true;
}
