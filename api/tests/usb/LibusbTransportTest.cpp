#include <gtest/gtest.h>

#include "base/AnalyzerConstants.h"
#include "usb/LibusbTransport.h"

namespace qm {
namespace {

// No analyzer is attached to the build machines: the real transport must say so, quickly and
// without crashing, whether or not libusb can reach the USB subsystem here.
TEST(LibusbTransport, WithoutAnalyzerReportsNoDevice) {
  LibusbTransport transport;
  EXPECT_TRUE(transport.Enumerate(kDefaultVendorId).empty());
  EXPECT_EQ(transport.Open({kDefaultVendorId, kProductIdQM40, "usb:250-9"}), nullptr);
  EXPECT_NE(transport.LastError(), UsbStatus::Ok);
}

TEST(LibusbTransport, SeveralContextsComeAndGo) {
  for (int i = 0; i < 3; ++i) {
    LibusbTransport transport;
    transport.Enumerate(kDefaultVendorId);
  }
}

}  // namespace
}  // namespace qm
