// The value entry's preparation, keypad and reading of the entry, without a display.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "model/units/AmplitudeUnit.h"
#include "model/units/ValueEntry.h"

namespace {

// Frequency kinds get the prefix that suits the size and the shortest exact text, so 123456789
// becomes 123.456789 MHz. Amplitude and plain kinds print six decimals in their own unit, and
// kinds 13 and -2 fall back to 0 in Hz.
TEST(ValueEntry, PreparePicksTheUnitAndText) {
  struct Case {
    double value;
    int kind;
    const char* text;
    int shownKind;
  };
  const Case cases[] = {
      {2.4e9, ValueKind::Frequency, "2.4", AmplitudeUnit::GHz},
      {999.5, ValueKind::Frequency, "999.5", AmplitudeUnit::Hz},
      {1000, ValueKind::Frequency, "1", AmplitudeUnit::kHz},
      {1e6, 3, "1", AmplitudeUnit::MHz},  // every frequency kind alike
      {-5, ValueKind::Frequency, "-5", AmplitudeUnit::Hz},
      {123456789, ValueKind::Frequency, "123.456789", AmplitudeUnit::MHz},
      {-20, AmplitudeUnit::dBm, "-20.000000", AmplitudeUnit::dBm},
      {0.5, AmplitudeUnit::mV, "0.500000", AmplitudeUnit::mV},
      {7, ValueKind::Plain, "7.000000", ValueKind::Plain},
      {42, 13, "0", AmplitudeUnit::Hz},
      {42, -2, "0", AmplitudeUnit::Hz},
  };
  for (const Case& c : cases) {
    const PreparedValue p = PrepareValue(c.value, c.kind);
    EXPECT_EQ(p.text, c.text) << c.value << " kind " << c.kind;
    EXPECT_EQ(p.kind, c.shownKind) << c.value << " kind " << c.kind;
    // initial always holds the value passed in, even when the shown text has fallen back to 0.
    EXPECT_EQ(p.initial, c.value);
  }
}

TEST(ValueEntry, UnitListPerKind) {
  // selected is the index of the prepared unit in its list: GHz is 3 of the four frequency units
  // and mV is 7 of the nine amplitude units. A plain value has no list and gets -1.
  const UnitList frequency = UnitListFor(PrepareValue(2.4e9, ValueKind::Frequency).kind);
  ASSERT_EQ(frequency.names.size(), 4u);
  EXPECT_EQ(frequency.names[0], "Hz");
  EXPECT_EQ(frequency.names[3], "GHz");
  EXPECT_EQ(frequency.selected, 3);

  const UnitList amplitude = UnitListFor(AmplitudeUnit::mV);
  ASSERT_EQ(amplitude.names.size(), 9u);
  EXPECT_EQ(amplitude.names[0], "dBuW");
  EXPECT_EQ(amplitude.names[8], "V");
  EXPECT_EQ(amplitude.selected, 7);

  EXPECT_TRUE(UnitListFor(ValueKind::Plain).names.empty());
  EXPECT_EQ(UnitListFor(ValueKind::Plain).selected, -1);
}

TEST(ValueEntry, KeypadReplacesFirstThenAppends) {
  bool edited = false;
  std::string shown = "2.4";
  // The first key after preparation replaces the shown text and sets edited; later keys append.
  shown = PressKey(shown, edited, '1');
  EXPECT_EQ(shown, "1");
  shown = PressKey(shown, edited, '.');
  shown = PressKey(shown, edited, '5');
  EXPECT_EQ(shown, "1.5");
  shown = PressKey(shown, edited, kBackspace);
  EXPECT_EQ(shown, "1.");

  // Backspace first shortens the shown text instead of clearing it; a digit then appends.
  edited = false;
  shown = PressKey("-20.000000", edited, kBackspace);
  EXPECT_EQ(shown, "-20.00000");
  EXPECT_TRUE(edited);
  EXPECT_EQ(PressKey(shown, edited, '7'), "-20.000007");

  // Backspace on empty text leaves it empty.
  EXPECT_EQ(PressKey("", edited, kBackspace), "");
  EXPECT_EQ(PressKey("5\xC2\xB5", edited, kBackspace), "5");  // a typed two-byte character goes whole
}

TEST(ValueEntry, OkReadsTheTextInTheChosenUnit) {
  struct Case {
    double initial;
    int kind;
    int selection;
    const char* text;
    double result;
    int unit;
    bool refused;
    bool kept;
  };
  // selection indexes the unit list; for frequency, 1 is kHz and 2 is MHz, so 1.5 reads as 1.5e6.
  // The leading number is read past leading spaces, ignores trailing junk, accepts hex and gives 0
  // when there is none. A selection of -1 is refused for units but fine for plain values. An
  // amplitude takes the chosen unit, dBm at 1, without converting the number.
  const Case cases[] = {
      {2.4e9, 0, 3, "2.4", 2.4e9, 0, false, false},
      {100, 0, 2, "1.5", 1.5e6, 0, false, false},
      {100, 0, 1, "  2.5abc", 2500, 0, false, false},
      {100, 0, 0, "abc", 0, 0, false, false},
      {100, 0, 0, "0x10", 16, 0, false, false},
      {100, 0, -1, "5", 100, 0, true, true},  // text typed into the unit box
      {-20, AmplitudeUnit::mV, 1, "-30", -30, AmplitudeUnit::dBm, false, false},
      {-20, AmplitudeUnit::dBm, -1, "-30", -20, AmplitudeUnit::dBm, true, true},
      {3, ValueKind::Plain, -1, "7.9", 7.9, -1, false, false},
      // Not finite: the entry keeps the initial value (and an amplitude its initial unit).
      {100, 0, 1, "inf", 100, 0, false, true},
      {100, 0, 0, "nan", 100, 0, false, true},
      {100, 0, 0, "1e999", 100, 0, false, true},
      {100, 0, 3, "1e300", 100, 0, false, true},
      {100, 0, 0, "0x1p9999", 100, 0, false, true},
      {-20, AmplitudeUnit::dBm, 0, "-inf", -20, AmplitudeUnit::dBm, false, true},
      {10, ValueKind::Plain, -1, "NAN", 10, -1, false, true},
  };
  for (const Case& c : cases) {
    // Infinity can come from scaling as well as from parsing: 1e300 is finite, but at selection 3,
    // GHz, it becomes 1e309, beyond a double, so the entry keeps 100.
    const EntryOutcome o = ReadEntry(PrepareValue(c.initial, c.kind), c.selection, c.text);
    EXPECT_EQ(o.result, c.result) << c.text;
    EXPECT_EQ(o.unit, c.unit) << c.text;
    EXPECT_EQ(o.unitRefused, c.refused) << c.text;
    EXPECT_EQ(o.kept, c.kept) << c.text;
  }
}

// ReadLeadingNumber stops at a comma even in a comma locale, so 1,5 reads as 1 while 1.5 still
// reads as 1.5.
TEST(ValueEntry, ReadsAPointWhateverTheUserLocale) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/setup generates it)";
  }
  const double comma = ReadLeadingNumber("1,5");
  const double point = ReadLeadingNumber("1.5");
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(comma, 1);
  EXPECT_EQ(point, 1.5);
}

}  // namespace
