/*
 * Builds the bandwidth dialog's lists from the three RBW tables, turns the dialog's two selections
 * into a BandwidthRecord, and reads number fields into values or prompts.
 */
#include "model/settings/SettingsDialogs.h"

#include <cmath>

#include "model/settings/BandwidthTables.h"
#include "model/units/NumberFormat.h"

namespace {

// `row` is held to the table and written back to the caller: row 20 on the 13-row non-native table
// becomes 12.
template <class Table>
BandwidthList ListOf(const Table& table, int& row) {
  BandwidthList list;
  const int last = static_cast<int>(table.size()) - 1;
  if (row < 0) row = 0;
  if (row > last) row = last;
  for (const auto& entry : table) list.entries.push_back(FormatFrequencyPrecise(entry.rbw));
  list.selected = row;
  return list;
}

}  // namespace

BandwidthList FillBandwidthList(int type, int& row) {
  switch (type) {
    // The type numbers follow kBandwidthTypeNames: 0 native, 1 non-native, 2 EMC.
    case 0:
      return ListOf(NativeRBWTable, row);
    case 1:
      return ListOf(NonNativeRBWTable, row);
    case 2:
      return ListOf(EMCRBWTable, row);
    default:
      return {};
  }
}

std::optional<BandwidthRecord> ChosenBandwidth(int typeSelection, int rowSelection) {
  // A list with no selection reports -1.
  if (typeSelection < 0 || rowSelection < 0) return std::nullopt;
  return BandwidthRecord{typeSelection, rowSelection};
}

std::string FieldText(double value) {
  return FormatGeneral(15, value);
}

FieldReading ReadField(std::string_view text, std::optional<NumberRange> range) {
  FieldReading reading;
  const std::optional<double> value = ParseDouble(text);
  // Text that parses to infinity or NaN gets the same prompt as text that is not a number.
  if (!value || !std::isfinite(*value)) {
    reading.prompt = "Please enter a number.";
    return reading;
  }
  // Both bounds are allowed: with kMaxTriggerTimeRange, 256 is taken and 257 prompts "between 1
  // and 256".
  if (range && (*value < range->min || *value > range->max)) {
    reading.prompt =
        "Please enter a number between " + FieldText(range->min) + " and " + FieldText(range->max) + ".";
    return reading;
  }
  reading.value = value;
  return reading;
}
