/*
 * Checks that qmGetErrorString gives fixed texts for known statuses, and that qmInvalidModeErr and
 * unlisted positive or negative numbers all give "Unknown Error".
 */
#include <gtest/gtest.h>

#include <string>

#include "qm_api.h"

TEST(StatusText, KnownAndUnknownValues) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {qmInvalidSweepTimeErr, "Invalid Sweep Time"},
      {qmReferenceLevelErr, "Reference level cannot be above 20dBm"},
      {qmNoError, "No Error"},
      {qmAdcOverflowWarn, "ADC Overflow"},
      {qmInvalidModeErr, "Unknown Error"},
      {5, "Unknown Error"},
      {-14, "Unknown Error"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(qmGetErrorString(c.status)), c.text) << c.status;
}
