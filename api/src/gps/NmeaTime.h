#pragma once
// The arithmetic of aligning the system clock to GPS time, apart from any port: the "$GPRMC" time
// field found in a receiver's bytes, and the offset of the two clocks within the hour.

#include <cstddef>
#include <optional>

namespace qm {

// The UTC time field (hhmmss or hhmmss.f to hhmmss.fff) of the first "$GPRMC" sentence in the
// `size` bytes at `text`, as the number it reads (hhmmss.fff, C locale). Only those bytes are looked
// at, NUL bytes included. A sentence whose time field is missing, empty (a receiver without a fix),
// malformed or out of range, or whose checksum is present and wrong, is passed over for the next.
std::optional<double> FindRmcTime(const char* text, std::size_t size);

// Seconds within the hour of an hhmmss.fff time: minutes and seconds, milliseconds truncated.
double GpsSecondsInHour(double hhmmss);

// How long `bytes` took on the line at `baudRate` (10 bits per byte) plus the 50 ms the receiver
// takes to start sending after its second, s. baudRate must be positive.
double LineDelay(std::size_t bytes, int baudRate);

// System clock minus GPS time, folded into -1,800 ... 1,800 s (the hours are not compared).
double FoldedOffset(double systemSecondsInHour, double gpsSecondsInHour);

// The whole measurement on what the receiver sent: the `size` bytes at `text` were read at
// `baudRate` (positive) and ended when the system clock read minute:second.millisecond. None when
// the bytes hold no usable "$GPRMC" time.
std::optional<double> OffsetFromReceiverText(const char* text, std::size_t size, int baudRate, int minute,
                                             int second, int millisecond);

}  // namespace qm
