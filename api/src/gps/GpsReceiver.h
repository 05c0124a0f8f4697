#pragma once
// The GPS receiver on a serial port: opening the port, reading what the receiver sends, and
// measuring the system clock's offset to GPS time from it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "qm_api.h"

namespace qm {

// The system clock as UTC calendar time within the hour.
struct HourClockReading {
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};
using HourClock = std::function<HourClockReading()>;
HourClockReading ReadHourClock();

// Bounds of the port reads; tests shorten them.
struct GpsReadTiming {
  std::chrono::milliseconds readLimit{2000};  // one read, at most
  std::chrono::milliseconds byteGap{50};      // silence that ends a read once bytes came
  std::chrono::milliseconds settle{500};  // between the read that empties the queue and the measuring read
};

// The device path of port `comPort` ("COM n" is /dev/ttyS(n-1)); QM_GPS_PORT, when set, names the
// path instead. Empty when there is no such port.
std::string GpsPortPath(int comPort);

// An open serial port, closed with the object. Opening never waits on carrier detect; reads are
// bounded by deadlines and end at a hang-up.
class SerialPort {
 public:
  // Raw 8N1 at `baudRate`, held exclusively, queues discarded. None when the path is not a terminal,
  // is held already, or the rate is not one the line supports.
  static std::optional<SerialPort> Open(const std::string& path, int baudRate);
  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // Up to `capacity` bytes: ends when full, after `byteGap` without a byte once some came, at
  // `limit`, or at a hang-up or error of the line.
  std::size_t Read(char* data, std::size_t capacity, std::chrono::milliseconds limit,
                   std::chrono::milliseconds byteGap);

 private:
  explicit SerialPort(int fd) : fd_(fd) {}
  void Close();
  int fd_ = -1;
  bool exclusive_ = false;
};

// Reads the receiver on `comPort` and measures system clock minus GPS time within the hour, s:
// qmNoError with `offset`, or qmGpsErr (no port, no usable "$GPRMC" time, bad baud rate).
qmStatus MeasureGpsOffset(int comPort, int baudRate, double& offset, const HourClock& clock = ReadHourClock,
                          const GpsReadTiming& timing = {});

}  // namespace qm
