// What a GPS receiver sends: the "$GPRMC" time is taken from within the bytes only and is a time of
// day, and the clock offset measured on a read of the receiver's length stays within half an hour.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "gps/NmeaTime.h"

namespace {
constexpr std::size_t kReadBytes = 2000;  // one read of the receiver's port
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const std::optional<double> time = qm::FindRmcTime(text, size);
  if (time && !(*time >= 0 && *time < 240000)) std::abort();

  const std::size_t read = std::min(size, kReadBytes);
  const bool found = qm::FindRmcTime(text, read).has_value();
  for (const int baud : {4800, 115200}) {
    const std::optional<double> offset = qm::OffsetFromReceiverText(text, read, baud, 59, 59, 999);
    if (offset.has_value() != found) std::abort();
    if (offset && !(*offset >= -1800 && *offset <= 1800)) std::abort();
  }
  return 0;
}
