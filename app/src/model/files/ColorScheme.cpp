/*
 * Reads and writes the ten display colours as decimal integers in the "ColorScheme" section of an
 * INI file through IniText. Both directions walk kFileKeys, so the file keeps its own key order
 * whatever the ColorSlot order is. A read parses the text once and sets every slot; a write edits
 * the file's existing text, so keys it does not know survive, and then replaces the file as a
 * whole.
 */
#include "model/files/ColorScheme.h"

#include <utility>

#include "model/files/IniFile.h"
#include "model/files/UserFolders.h"

const ColorSet kBuiltInColors = {0xFFFFFF, 0x00FFFF, 0xDF7126, 0xFF00FF, 0xFFFFFF,
                                 0xFFFFFF, 0x2A2822, 0xFFFFFF, 0x000000, 0xFF0000};
const ColorSet kMissingKeyColors = {0xFFFFFF, 0xFFFFFF, 0xFFFF00, 0x00FFFF, 0xFF00FF,
                                    0xFFFFFF, 0x2A2822, 0xFFFFFF, 0x000000, 0xFF0000};
const ColorSet kPrinterFriendlyColors = {0x000000, 0x000000, 0x0000FF, 0xFF0000, 0x00FF00,
                                         0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0xFF00FF};

namespace {

constexpr const char* kSection = "ColorScheme";

// The file's key order, which is not the slot order.
constexpr std::pair<const char*, ColorSlot> kFileKeys[] = {
    {"Text", ColorSlot::Text},           {"MainTrace", ColorSlot::MainTrace},
    {"TraceB", ColorSlot::TraceB},       {"TraceC", ColorSlot::TraceC},
    {"Graticule", ColorSlot::Graticule}, {"Background", ColorSlot::Background},
    {"Markers", ColorSlot::Markers},     {"MarkerText", ColorSlot::MarkerText},
    {"HoldTrace", ColorSlot::HoldTrace}, {"AvgTrace", ColorSlot::AvgTrace},
};

}  // namespace

ColorScheme::ColorScheme() : ColorScheme(GetLocalAppDataFolder() + "/cs.ini") {}

ColorScheme::ColorScheme(std::string filePath) : path(std::move(filePath)) {}

void ReadColorScheme(ColorScheme& scheme) {
  // A name that is no readable file (a folder, a FIFO, a file far too large) counts as no file.
  const auto text = ReadIniText(scheme.path);
  if (!text) return;
  const IniText ini(*text);
  (void)ini.GetDouble(kSection, "Version", 0.0);
  for (const auto& [key, slot] : kFileKeys) {
    // Each slot has its own fallback, used for a missing or empty key: a file without "TraceB"
    // gives that slot kMissingKeyColors[3], 0x00FFFF.
    const auto fallback = static_cast<int>(kMissingKeyColors[static_cast<int>(slot)]);
    scheme[slot] = static_cast<ColorRef>(ini.GetInt(kSection, key, fallback));
  }
}

bool WriteColorScheme(const ColorScheme& scheme) {
  const auto text = IniTextToEdit(scheme.path);
  if (!text) return false;
  IniText ini(*text);
  ini.Set(kSection, "Version", IniFormatDouble(1.0));
  for (const auto& [key, slot] : kFileKeys)
    ini.Set(kSection, key, IniFormatInt(static_cast<int>(scheme[slot])));
  return ReplaceIniText(scheme.path, ini.Text());
}
