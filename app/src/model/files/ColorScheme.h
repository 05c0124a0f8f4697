#pragma once
// The ten display colours and their file "cs.ini" (section "ColorScheme") in the user's
// application-data folder.

#include <array>
#include <cstdint>
#include <string>

#include "model/base/ColorRef.h"

enum class ColorSlot {
  Text,
  MainTrace,
  HoldTrace,
  TraceB,
  TraceC,
  Graticule,
  Background,
  Markers,
  MarkerText,
  AvgTrace,
};
constexpr int kColorSlotCount = 10;

using ColorSet = std::array<ColorRef, kColorSlotCount>;

// In ColorSlot order.
extern const ColorSet kBuiltInColors;          // construction and "Kelvory Default"
extern const ColorSet kMissingKeyColors;       // a key missing from "cs.ini"
extern const ColorSet kPrinterFriendlyColors;  // "Printer Friendly"

struct ColorScheme {
  std::string path;  // "cs.ini" in the application-data folder
  ColorSet colors = kBuiltInColors;

  ColorScheme();  // the built-in colours; path in the user's application-data folder
  explicit ColorScheme(std::string filePath);

  ColorRef& operator[](ColorSlot slot) { return colors[static_cast<int>(slot)]; }
  ColorRef operator[](ColorSlot slot) const { return colors[static_cast<int>(slot)]; }
};

// A missing or unreadable file keeps the colours as they are; a missing key takes its
// kMissingKeyColors value.
void ReadColorScheme(ColorScheme& scheme);
// "Version" (1.0) and the ten colours as decimal integers, other keys of the file kept; the file is
// replaced as a whole, never left half written. False when it could not be written, or is there but
// not readable as a colour scheme (see ReadIniText), which is then left as it is.
bool WriteColorScheme(const ColorScheme& scheme);
