#pragma once
// The custom-colours dialog's data: its ten entries in the dialog's own order (which is not the
// ColorSlot order), the control id and caption of each entry's button, and the copy between a
// colour set and the dialog's entries. Buttons and entries are found through this one table by entry,
// so a button always shows and changes the colour of its own slot.

#include <array>
#include <cstddef>

#include "model/base/DialogRecords.h"
#include "model/files/ColorScheme.h"

struct PaletteEntry {
  ColorSlot slot;
  int buttonId;
  const char* caption;
};

static_assert(kPaletteEntryCount == kColorSlotCount);

inline constexpr std::array<PaletteEntry, kPaletteEntryCount> kPaletteEntries{{
    {ColorSlot::Background, 1001, "Background"},
    {ColorSlot::Text, 1002, "Text"},
    {ColorSlot::Graticule, 1003, "Graticule"},
    {ColorSlot::MainTrace, 1007, "Main Signal"},
    {ColorSlot::TraceB, 1005, "Trace B"},
    {ColorSlot::TraceC, 1006, "Trace C"},
    {ColorSlot::Markers, 1004, "Markers"},
    {ColorSlot::MarkerText, 1008, "Marker Text"},
    {ColorSlot::HoldTrace, 1009, "Hold Trace"},
    {ColorSlot::AvgTrace, 1010, "Average Trace"},
}};

inline ColorPaletteRecord PaletteFromColors(const ColorSet& colors) {
  ColorPaletteRecord record;
  for (std::size_t e = 0; e < kPaletteEntries.size(); ++e) {
    record.buttonColors[e] = colors[static_cast<std::size_t>(kPaletteEntries[e].slot)];
  }
  return record;
}

inline void PaletteToColors(const ColorPaletteRecord& record, ColorSet& colors) {
  for (std::size_t e = 0; e < kPaletteEntries.size(); ++e) {
    colors[static_cast<std::size_t>(kPaletteEntries[e].slot)] = record.buttonColors[e];
  }
}
