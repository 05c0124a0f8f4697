#pragma once
// The records the settings dialogs show and give back, and the rules of those dialogs that need no
// widget: their lists, what their selections mean, and how their number fields are read.
//
// A caller fills a record with the current values, the dialog shows it, and on OK the caller gets the
// record as the user left it (DocumentUi). Cancel gives nothing back, so the caller's data stay.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/base/DialogRecords.h"

inline constexpr std::array<std::string_view, 3> kBandwidthTypeNames{"Native RBW", "Non-Native RBW",
                                                                     "EMC 6dB RBW"};
inline constexpr std::array<std::string_view, 2> kGateEdgeNames{"Rising Edge", "Falling Edge"};
inline constexpr std::array<std::string_view, 3> kTriggerTypeNames{"No Trigger", "Video Trigger",
                                                                   "External Trigger"};
inline constexpr std::array<std::string_view, 2> kYAxisNames{"Amplitude", "Frequency"};
inline constexpr std::array<std::string_view, 2> kTriggerEdgeNames{"Rising", "Falling"};

// The bandwidth list of a type: one entry per table row, the RBW as FormatFrequencyPrecise writes it,
// and the selected entry. `row` is limited to the table; a type without a table gives an empty list,
// no selection and leaves `row` alone.
struct BandwidthList {
  std::vector<std::string> entries;
  int selected = -1;
};
BandwidthList FillBandwidthList(int type, int& row);

// OK in the bandwidth dialog with these selections; nothing (as Cancel) when either list has none.
std::optional<BandwidthRecord> ChosenBandwidth(int typeSelection, int rowSelection);

// The time-gate edge list: falling is entry 1, and so is a list left without a selection.
inline int GateEdgeEntry(int edge) {
  return edge != 0 ? 1 : 0;
}
inline int GateEdgeFromSelection(int selection) {
  return selection != 0 ? 1 : 0;
}

// A zero-span list's answer: its selection, or the value it opened with when it has none (typed text).
inline int ZeroSpanChoice(int selection, int opening) {
  return selection >= 0 ? selection : opening;
}

// The unit beside the zero-span trigger height: the unit the level is in for that axis.
inline const char* TriggerHeightUnit(int yAxis) {
  return yAxis != 0 ? "Hz" : "dBm";
}

// A number field of a settings dialog: the text it shows for a value, and the reading of its text on
// OK. The whole text must be one finite number, inside the range when there is one; otherwise the
// reading gives the prompt that keeps the dialog open.
struct NumberRange {
  double min;
  double max;
};
inline constexpr NumberRange kGateLengthRange{0, 3000};
inline constexpr NumberRange kCaptureLengthRange{0, 3000};
inline constexpr NumberRange kGateDelayRange{-2000, 2000};
inline constexpr NumberRange kMaxTriggerTimeRange{1, 256};

struct FieldReading {
  std::optional<double> value;
  std::string prompt;  // when value is empty
};
std::string FieldText(double value);
FieldReading ReadField(std::string_view text, std::optional<NumberRange> range = std::nullopt);
