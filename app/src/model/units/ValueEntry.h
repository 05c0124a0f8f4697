#pragma once
// What the value-entry dialog is asked for and what it answers. Its preparation and the reading of the
// entered text belong here too, beside the kinds, so that they are tested without a display.

// The kind of a value to enter. 0 to 3 are frequency kinds (all alike: the entry offers Hz, kHz, MHz
// and GHz and answers hertz); 4 to 12 are amplitude kinds, the AmplitudeUnit of the initial value (the
// entry offers the amplitude units and answers the chosen one); Plain is a bare number without units.
struct ValueKind {
  enum : int { Plain = -1, Frequency = 0 };
};

// An entry confirmed with OK: the number, and for an amplitude kind the chosen AmplitudeUnit (0 for the
// frequency kinds, whose `result` is in hertz).
struct EnteredValue {
  double result = 0;
  int unit = 0;
};
