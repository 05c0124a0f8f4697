/*
 * Decides the USB vendor id the library searches for. It takes QM_USB_VENDOR_ID when the whole
 * text is a decimal or 0x-prefixed hex number from 1 to 0xFFFF, and kDefaultVendorId otherwise.
 */
#include "base/AnalyzerConstants.h"

#include <cerrno>
#include <cstdlib>

namespace qm {

uint16_t ParseVendorId(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  // Reject leading signs and blanks that strtoul would accept silently.
  if (*text < '0' || *text > '9') return 0;
  int base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text += 2;
    base = 16;
    // strtoul would skip blanks and take a sign after the prefix, so "0x-5" is refused here rather
    // than parsed.
    if (*text == '\0' || *text == '+' || *text == '-' || *text == ' ') return 0;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, base);
  // The end check refuses trailing text: "12ab" gives 0.
  if (errno != 0 || end == text || *end != '\0') return 0;
  if (value == 0 || value > 0xFFFF) return 0;
  return static_cast<uint16_t>(value);
}

uint16_t UsbVendorId() {
  const uint16_t fromEnvironment = ParseVendorId(std::getenv("QM_USB_VENDOR_ID"));
  return fromEnvironment != 0 ? fromEnvironment : kDefaultVendorId;
}

}  // namespace qm
