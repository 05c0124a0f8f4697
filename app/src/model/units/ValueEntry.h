#pragma once
// What the value-entry dialog is asked for and what it answers. Its preparation and the reading of the
// entered text belong here too, beside the kinds, so that they are tested without a display.

#include <string>
#include <string_view>
#include <vector>

#include "model/base/DialogRecords.h"

// The kind of a value to enter. 0 to 3 are frequency kinds (all alike: the entry offers Hz, kHz, MHz
// and GHz and answers hertz); 4 to 12 are amplitude kinds, the AmplitudeUnit of the initial value (the
// entry offers the amplitude units and answers the chosen one); Plain is a bare number without units.
struct ValueKind {
  enum : int { Plain = -1, Frequency = 0 };
};

// The shown state of a prepared entry: the value, its text, and the kind. For the frequency kinds the
// kind is the unit (0 to 3) the text is in; a kind the entry does not know becomes 0 with the text "0".
struct PreparedValue {
  double initial = 0;
  std::string text;
  int kind = ValueKind::Plain;
};

PreparedValue PrepareValue(double value, int kind);

// The unit list of a prepared entry: its names and the entry selected at first (-1 for none).
struct UnitList {
  std::vector<std::string_view> names;
  int selected = -1;
};

UnitList UnitListFor(int kind);

// The keypad's keys: digits, '.', '-', and kBackspace.
inline constexpr char kBackspace = '\b';

// One keypad key on the text the edit field shows. The first key of a run (edited still false)
// replaces the text; Backspace marks the run as started without clearing and removes the last
// character. Returns the text to show.
std::string PressKey(std::string shown, bool& edited, char key);

// The number a text starts with, read as the C library's atof reads it in the C locale: leading white
// space skipped, the longest prefix that is a number, 0 when none is.
double ReadLeadingNumber(std::string_view text);

inline constexpr const char* kUnitRefusedText = "Innapropriate Unit Selection, Value Didn't Change";

// What OK makes of the entry.
struct EntryOutcome {
  double result = 0;
  int unit = 0;
  // The unit list had no fitting selection: the user is told kUnitRefusedText.
  bool unitRefused = false;
  // The entry kept the initial value (refused unit, or a text that is not a finite number): `result`
  // is the initial value and `unit` the initial unit.
  bool kept = false;
};

// `selection` is the unit list's selected entry (-1 for none, as after typing into the list).
EntryOutcome ReadEntry(const PreparedValue& prepared, int selection, std::string_view text);
