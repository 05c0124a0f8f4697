/*
 * Prepares the value-entry dialog's initial text, kind and unit list, applies keypad keys to the
 * edit text, and turns the confirmed text and unit selection into a result. The kind stored by
 * PrepareValue is what ReadEntry branches on. For frequencies, ReadEntry answers hertz; for
 * levels, it answers the number in the chosen unit. Text with no finite number, or a unit
 * selection that does not fit, keeps the initial value.
 */
#include "model/units/ValueEntry.h"

#include <clocale>
#include <cmath>
#include <cstdlib>

#include "model/units/AmplitudeUnit.h"
#include "model/units/NumberFormat.h"

namespace {

bool IsFrequencyKind(int kind) {
  return kind >= 0 && kind <= AmplitudeUnit::GHz;
}

// Hertz per unit, indexed by the frequency selection 0..3 (Hz, kHz, MHz, GHz).
constexpr double kFrequencyFactor[] = {1.0, 1000.0, 1000000.0, 1000000000.0};

}  // namespace

PreparedValue PrepareValue(double value, int kind) {
  PreparedValue prepared;
  prepared.initial = value;
  // Which of the four frequency kinds was passed is ignored: the value is in hertz and the unit
  // follows its magnitude, so 2.5e6 shows "2.5" with kind 2 (MHz), and negatives stay in Hz.
  if (IsFrequencyKind(kind)) {
    int unit = AmplitudeUnit::GHz;
    double shown = value * 0.000000001;
    if (value < 1000) {
      unit = AmplitudeUnit::Hz;
      shown = value;
    } else if (value < 1000000) {
      unit = AmplitudeUnit::kHz;
      shown = value * 0.001;
    } else if (value < 1000000000) {
      unit = AmplitudeUnit::MHz;
      shown = value * 0.000001;
    }
    prepared.text = FormatGeneral(10, shown);
    prepared.kind = unit;
  } else if (IsAmplitudeUnit(kind) || kind == ValueKind::Plain) {
    // -30 gives "-30.000000".
    prepared.text = FormatFixed(6, value);
    prepared.kind = kind;
  } else {
    prepared.text.assign(1, '0');  // not a literal: GCC 12 warns falsely (-Wrestrict) on one
    prepared.kind = AmplitudeUnit::Hz;
  }
  return prepared;
}

UnitList UnitListFor(int kind) {
  UnitList list;
  // Plain gets no unit names and no selection.
  if (kind < 0) return list;
  const bool frequency = IsFrequencyKind(kind);
  const int first = frequency ? AmplitudeUnit::Hz : kFirstAmplitudeUnit;
  const int last = frequency ? AmplitudeUnit::GHz : kLastAmplitudeUnit;
  for (int unit = first; unit <= last; ++unit) list.names.push_back(UnitNameTable[static_cast<size_t>(unit)]);
  // Frequency lists select the kind itself and amplitude lists kind-4; kinds 13 and 14 fall past
  // the nine names and leave selected at -1.
  const int selected = kind - first;
  if (selected >= 0 && selected < static_cast<int>(list.names.size())) list.selected = selected;
  return list;
}

std::string PressKey(std::string shown, bool& edited, char key) {
  if (key == kBackspace) {
    edited = true;
    // One character, not one byte: typed text may hold more than ASCII.
    while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80) shown.pop_back();
    // Backspace on empty text leaves it empty.
    if (!shown.empty()) shown.pop_back();
    return shown;
  }
  // Text "100.000000" with edited false and key '5' becomes "5".
  if (!edited) {
    edited = true;
    shown.clear();
  }
  shown += key;
  return shown;
}

double ReadLeadingNumber(std::string_view text) {
  // A string_view need not end in a NUL, so the copy gives strtod a terminated string; text with
  // no leading number reads 0, which ReadEntry accepts as finite.
  const std::string terminated(text);
  return ParseLeadingDouble(terminated.c_str());
}

EntryOutcome ReadEntry(const PreparedValue& prepared, int selection, std::string_view text) {
  EntryOutcome outcome;
  const int kind = prepared.kind;
  const auto keep = [&](int unit) {
    outcome.result = prepared.initial;
    outcome.unit = unit;
    outcome.kept = true;
  };

  if (IsFrequencyKind(kind)) {
    if (selection < 0 || selection > AmplitudeUnit::GHz) {
      outcome.unitRefused = true;
      keep(0);
      return outcome;
    }
    // "2.5" with selection 2 gives 2.5e6; the unit is 0 because the result is always in hertz.
    outcome.result = ReadLeadingNumber(text) * kFrequencyFactor[selection];
    outcome.unit = 0;
  } else if (IsAmplitudeUnit(kind)) {
    // Selection 0..8 maps onto dBuW..V, and -1 maps to 3 and is refused; the number is taken in
    // the chosen unit, with no conversion from the initial one.
    const int unit = selection + kFirstAmplitudeUnit;
    if (!IsAmplitudeUnit(unit)) {
      // Without a unit the number has no meaning as a level: refused like a frequency.
      outcome.unitRefused = true;
      keep(kind);
      return outcome;
    }
    outcome.result = ReadLeadingNumber(text);
    outcome.unit = unit;
  } else if (kind == ValueKind::Plain) {
    outcome.result = ReadLeadingNumber(text);
    // The selection passes through unchanged as the unit.
    outcome.unit = selection;
  } else {
    keep(kind);
    return outcome;
  }

  // "inf", "nan", overflowing exponents and hex beyond range read as numbers that no setting can hold.
  if (!std::isfinite(outcome.result))
    keep(IsFrequencyKind(kind) ? 0 : kind == ValueKind::Plain ? selection : kind);
  return outcome;
}
