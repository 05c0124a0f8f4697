/*
 * Checks that ParseVendorId accepts hexadecimal with either prefix case and plain decimal, and
 * returns 0 for anything else. Also checks that UsbVendorId reads QM_USB_VENDOR_ID and falls back
 * to kDefaultVendorId when the variable is unset or cannot be parsed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "base/AnalyzerConstants.h"

namespace qm {
namespace {

TEST(AnalyzerConstants, VendorIdOverride) {
  struct Case {
    const char* text;
    uint16_t id;
  };
  // "010" gives 10, so a leading zero means decimal, not octal. 65536 is one past the 16-bit range
  // and gives 0, and leading spaces, signs or trailing text also give 0.
  const Case cases[] = {{"0x1234", 0x1234}, {"0X04b4", 0x04B4}, {"4660", 4660},    {"010", 10}, {"", 0},
                        {"0", 0},           {"65536", 0},       {"0x", 0},         {"-1", 0},   {" 12", 0},
                        {"12abc", 0},       {"0x+12", 0},       {"0xFFFF", 0xFFFF}};
  for (const Case& c : cases) EXPECT_EQ(ParseVendorId(c.text), c.id) << c.text;

  unsetenv("QM_USB_VENDOR_ID");
  EXPECT_EQ(UsbVendorId(), kDefaultVendorId);
  setenv("QM_USB_VENDOR_ID", "0x1d50", 1);
  EXPECT_EQ(UsbVendorId(), 0x1D50);
  setenv("QM_USB_VENDOR_ID", "not a number", 1);
  EXPECT_EQ(UsbVendorId(), kDefaultVendorId);
  // Cleared again so that later tests in the same process see the default.
  unsetenv("QM_USB_VENDOR_ID");
}

}  // namespace
}  // namespace qm
