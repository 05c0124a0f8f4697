#include "model/files/ColorScheme.h"

#include <filesystem>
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
  std::error_code ec;
  if (!std::filesystem::exists(scheme.path, ec)) return;
  (void)IniReadDouble(0.0, kSection, "Version", scheme.path);
  for (const auto& [key, slot] : kFileKeys) {
    const auto fallback = static_cast<int>(kMissingKeyColors[static_cast<int>(slot)]);
    scheme[slot] = static_cast<ColorRef>(IniGetInt(kSection, key, fallback, scheme.path));
  }
}

void WriteColorScheme(const ColorScheme& scheme) {
  IniWriteDouble(kSection, "Version", 1.0, scheme.path);
  for (const auto& [key, slot] : kFileKeys) {
    IniWriteInt(kSection, key, static_cast<int>(scheme[slot]), scheme.path);
  }
}
