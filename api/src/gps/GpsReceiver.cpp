/*
 * Measures the system clock's offset to GPS time by reading a receiver on a serial line.
 * MeasureGpsOffset resolves the port path, opens it through SerialPort::Open (raw 8N1, locked,
 * queues flushed), reads twice, reads the hour clock just after the second read, closes the port,
 * and hands the bytes to OffsetFromReceiverText. SerialPort owns one descriptor; a move hands it
 * over and leaves the source at -1, so exactly one Close acts on it.
 */
#include "gps/GpsReceiver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "gps/NmeaTime.h"

namespace qm {

namespace {

// Both reads fill the same buffer from its start, so the second overwrites what the first drained.
constexpr std::size_t kReadBytes = 2000;

// Only these rates map to a termios constant; any other, such as 14400, gives none and Open
// refuses the port.
std::optional<speed_t> LineSpeed(int baudRate) {
  switch (baudRate) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Whole seconds since the epoch go to gmtime_r for minute and second, and the remainder gives the
// milliseconds: 1234.567 s reads as minute 20, second 34, millisecond 567.
HourClockReading ReadHourClock() {
  using namespace std::chrono;
  const auto now = system_clock::now().time_since_epoch();
  const auto secs = duration_cast<seconds>(now);
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  return {utc.tm_min, utc.tm_sec, static_cast<int>(duration_cast<milliseconds>(now - secs).count())};
}

// The variable wins even for a comPort below 1; without it, port 1 is /dev/ttyS0, and 0 or less
// gives an empty path that Open rejects.
std::string GpsPortPath(int comPort) {
  if (const char* path = std::getenv("QM_GPS_PORT"); path != nullptr && *path != '\0') return path;
  if (comPort < 1) return {};
  return "/dev/ttyS" + std::to_string(comPort - 1);
}

std::optional<SerialPort> SerialPort::Open(const std::string& path, int baudRate) {
  const std::optional<speed_t> speed = LineSpeed(baudRate);
  if (!speed || path.empty()) return std::nullopt;
  // Without O_NONBLOCK the open would wait for carrier detect on a modem line.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Wrapped before the checks, so every early return below closes the descriptor through the
  // destructor.
  SerialPort port(fd);
  // LOCK_NB makes a lock held elsewhere fail at once instead of blocking.
  if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  // No further opens while we read (not binding on a privileged opener).
  port.exclusive_ = ::ioctl(fd, TIOCEXCL) == 0;
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return std::nullopt;
  ::cfmakeraw(&mode);
  // cfmakeraw leaves the character size and these bits alone, so one stop bit, no parity and no
  // hardware flow control are set here; CLOCAL ignores the modem lines.
  mode.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  mode.c_cflag |= CLOCAL | CREAD | CS8;
  // With both zero a read returns at once with whatever is queued; all waiting is done by poll in
  // Read.
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  if (::cfsetispeed(&mode, *speed) != 0 || ::cfsetospeed(&mode, *speed) != 0) return std::nullopt;
  if (::tcsetattr(fd, TCSANOW, &mode) != 0) return std::nullopt;
  ::tcflush(fd, TCIOFLUSH);
  return port;
}

SerialPort::SerialPort(SerialPort&& other) noexcept : fd_(other.fd_), exclusive_(other.exclusive_) {
  other.fd_ = -1;
  other.exclusive_ = false;
}

// Without the self check, Close would shut the descriptor about to be kept.
SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    exclusive_ = other.exclusive_;
    other.fd_ = -1;
    other.exclusive_ = false;
  }
  return *this;
}

SerialPort::~SerialPort() {
  Close();
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  // Only an exclusive hold of our own is given up; another holder's stays.
  if (exclusive_) ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
  exclusive_ = false;
}

// The deadline is fixed on entry; once a byte has come, each wait is also capped by byteGap. With
// limit 2000 ms and byteGap 50 ms, bytes arriving at 300 ms followed by silence end the read near
// 350 ms.
std::size_t SerialPort::Read(char* data, std::size_t capacity, std::chrono::milliseconds limit,
                             std::chrono::milliseconds byteGap) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit;
  std::size_t got = 0;
  while (got < capacity) {
    const Clock::time_point now = Clock::now();
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (got > 0) wait = std::min(wait, byteGap);
    if (wait.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready < 0) {
      // An interrupted poll loops back and waits again only for what is left of the deadline.
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) break;
    if ((p.revents & POLLIN) != 0) {
      const ssize_t n = ::read(fd_, data + got, capacity - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        continue;
      }
      // EAGAIN can occur because the descriptor was opened non-blocking.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;  // end of file, EIO of a hung-up line, or another error
    }
    // A hung-up line reports itself without end: stop instead of spinning.
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) break;
  }
  return got;
}

qmStatus MeasureGpsOffset(int comPort, int baudRate, double& offset, const HourClock& clock,
                          const GpsReadTiming& timing) {
  // Cleared first so that every failure leaves the offset at 0.
  offset = 0;
  // A rate of 0 or below would divide the line time by zero or turn it negative.
  if (baudRate <= 0) return qmGpsErr;
  std::optional<SerialPort> port = SerialPort::Open(GpsPortPath(comPort), baudRate);
  if (!port) return qmGpsErr;
  std::array<char, kReadBytes> text{};
  // The first read only empties what queued up before; the second brings the bytes just sent.
  port->Read(text.data(), text.size(), timing.readLimit, timing.byteGap);
  std::this_thread::sleep_for(timing.settle);
  const std::size_t n = port->Read(text.data(), text.size(), timing.readLimit, timing.byteGap);
  // Read right after the last byte arrived; the line time of those n bytes is subtracted from this
  // reading later.
  const HourClockReading now = clock();
  port.reset();

  const std::optional<double> measured =
      OffsetFromReceiverText(text.data(), n, baudRate, now.minute, now.second, now.millisecond);
  if (!measured) return qmGpsErr;
  offset = *measured;
  return qmNoError;
}

}  // namespace qm
