// The settings dialogs' lists and number fields, without a display.

#include <gtest/gtest.h>

#include "model/settings/BandwidthTables.h"
#include "model/settings/SettingsDialogs.h"

namespace {

// Each case asks for a row outside the type's list and expects it held to the list's ends, both in
// the result and in the caller's row, which is passed by reference: type 0 with row 30 gives 26
// entries and row 25; row -3 gives row 0.
TEST(SettingsDialogs, BandwidthListPerTypeLimitsTheRow) {
  struct Case {
    int type;
    int row;
    size_t entries;
    int selected;
    const char* first;
  };
  const Case cases[] = {
      {0, 30, 26, 25, "0.3010035 Hz"},  {0, -3, 26, 0, "0.3010035 Hz"},  {1, 12, 13, 12, "10.0000000 Hz"},
      {1, 20, 13, 12, "10.0000000 Hz"}, {2, 25, 3, 2, "200.0000000 Hz"},
  };
  for (const Case& c : cases) {
    int row = c.row;
    const BandwidthList list = FillBandwidthList(c.type, row);
    ASSERT_EQ(list.entries.size(), c.entries) << c.type;
    EXPECT_EQ(list.selected, c.selected) << c.type;
    EXPECT_EQ(row, c.selected) << c.type;
    EXPECT_EQ(list.entries.front(), c.first) << c.type;
  }
  // The first call holds row 4 to 2 and writes it back, so the second call starts from row 2; only
  // the last entries are checked.
  int row = 4;
  EXPECT_EQ(FillBandwidthList(2, row).entries.back(), "120.0000000 kHz");
  EXPECT_EQ(FillBandwidthList(0, row).entries.back(), "10.1000000 MHz");

  // A type without a table: an empty list, nothing selected, the row as it was.
  row = 30;
  // Type 3 has no table here.
  const BandwidthList none = FillBandwidthList(3, row);
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(none.selected, -1);
  EXPECT_EQ(row, 30);
}

// A selection of -1 means the list has nothing chosen, so these helpers fall back: no bandwidth,
// the caller's zero-span value (2), or gate edge 1.
TEST(SettingsDialogs, SelectionsWithoutAChoiceKeepTheCallersValues) {
  EXPECT_FALSE(ChosenBandwidth(-1, -1).has_value());
  EXPECT_FALSE(ChosenBandwidth(0, -1).has_value());
  const auto chosen = ChosenBandwidth(2, 1);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->type, 2);
  EXPECT_EQ(chosen->row, 1);

  EXPECT_EQ(ZeroSpanChoice(-1, 2), 2);
  EXPECT_EQ(ZeroSpanChoice(0, 2), 0);
  EXPECT_EQ(GateEdgeFromSelection(-1), 1);
  EXPECT_EQ(GateEdgeFromSelection(0), 0);
  EXPECT_EQ(GateEdgeEntry(5), 1);
  EXPECT_STREQ(TriggerHeightUnit(1), "Hz");
  EXPECT_STREQ(TriggerHeightUnit(0), "dBm");
}

// The range ends are accepted (3000, -2000, 1 and 256 pass), and a value outside gets the range
// prompt instead of a value.
TEST(SettingsDialogs, NumberFieldsAndTheirRanges) {
  struct Case {
    const char* text;
    std::optional<NumberRange> range;
    std::optional<double> value;
    const char* prompt;
  };
  // Text that is not a whole finite number, such as trailing letters, nothing, inf, nan or an
  // overflowing 1e999, gets this prompt, with or without a range.
  const char* number = "Please enter a number.";
  const Case cases[] = {
      {"3000", kGateLengthRange, 3000, ""},
      {"3500", kGateLengthRange, std::nullopt, "Please enter a number between 0 and 3000."},
      {"-0.5", kCaptureLengthRange, std::nullopt, "Please enter a number between 0 and 3000."},
      {"-2000", kGateDelayRange, -2000, ""},
      {"-2500", kGateDelayRange, std::nullopt, "Please enter a number between -2000 and 2000."},
      {"1", kMaxTriggerTimeRange, 1, ""},
      {" 256 ", kMaxTriggerTimeRange, 256, ""},
      {"0.5", kMaxTriggerTimeRange, std::nullopt, "Please enter a number between 1 and 256."},
      {"300", kMaxTriggerTimeRange, std::nullopt, "Please enter a number between 1 and 256."},
      {"-35.5", std::nullopt, -35.5, ""},
      {"12abc", std::nullopt, std::nullopt, number},
      {"", kGateLengthRange, std::nullopt, number},
      {"inf", std::nullopt, std::nullopt, number},
      {"nan", kGateDelayRange, std::nullopt, number},
      {"1e999", std::nullopt, std::nullopt, number},
  };
  for (const Case& c : cases) {
    const FieldReading r = ReadField(c.text, c.range);
    EXPECT_EQ(r.value, c.value) << c.text;
    EXPECT_EQ(r.prompt, c.prompt) << c.text;
  }
  // Whole values print without a decimal point, and -35.25 keeps only its own digits.
  EXPECT_EQ(FieldText(1), "1");
  EXPECT_EQ(FieldText(0.001 * 1000), "1");
  EXPECT_EQ(FieldText(-35.25), "-35.25");
}

}  // namespace
