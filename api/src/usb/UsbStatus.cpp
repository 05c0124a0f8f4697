/*
 * Maps each UsbStatus value to a short English message for reports. Every result is a string
 * literal, so a caller may keep the pointer for as long as it likes.
 */
#include "usb/UsbTransport.h"

namespace qm {

const char* UsbStatusText(UsbStatus status) {
  // Every enumerator has its own case and there is no default, so a value that is a real
  // enumerator never reaches the line after the switch.
  switch (status) {
    case UsbStatus::Ok:
      return "ok";
    case UsbStatus::Pending:
      return "pending";
    case UsbStatus::Timeout:
      return "timed out";
    case UsbStatus::Cancelled:
      return "cancelled";
    case UsbStatus::Stall:
      return "endpoint stalled";
    case UsbStatus::Overflow:
      return "device sent more than requested";
    case UsbStatus::NoDevice:
      return "device disconnected";
    case UsbStatus::NoMemory:
      return "out of USB transfer memory";
    case UsbStatus::Busy:
      return "device in use";
    case UsbStatus::Access:
      return "no permission to open the device";
    case UsbStatus::Invalid:
      return "invalid request";
    case UsbStatus::Error:
      return "USB error";
  }
  // Reached only for an integer cast to UsbStatus that matches no enumerator; it falls back to the
  // same text as Error.
  return "USB error";
}

}  // namespace qm
