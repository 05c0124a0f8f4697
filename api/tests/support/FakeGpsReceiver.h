#pragma once
// A GPS receiver played through a pseudo-terminal: a thread writes NMEA bytes to the master side and
// the library opens the slave side by its path.

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

namespace qm::test {

using namespace std::chrono_literals;

// "$GPRMC,<time>,A,...*hh\r\n" with a correct checksum.
inline std::string Rmc(const std::string& time) {
  const std::string body = "GPRMC," + time + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}

// hhmmss.sss of the system clock `behind` seconds ago.
inline std::string UtcTime(double behind) {
  using namespace std::chrono;
  const auto now = system_clock::now() - duration_cast<system_clock::duration>(duration<double>(behind));
  const auto secs = time_point_cast<seconds>(now);
  const std::time_t t = system_clock::to_time_t(secs);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d.%03d", utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(duration_cast<milliseconds>(now - secs).count()));
  return text;
}

// A pseudo-terminal whose master side a thread writes to every `period` until stopped.
class FakeReceiver {
 public:
  FakeReceiver() {
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master_, &slave_, nullptr, &raw, nullptr) == 0) {
      path_ = ::ttyname(slave_);
      ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
  }
  ~FakeReceiver() {
    Stop();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  bool Ok() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }
  int Slave() const { return slave_; }

  // `next` gives the bytes of each write; an empty result closes the master (the line hangs up).
  template <typename Next>
  void Start(Next next, std::chrono::milliseconds period = 100ms) {
    writer_ = std::thread([this, next, period]() mutable {
      while (!stop_.load()) {
        const std::string bytes = next();
        if (bytes.empty()) {
          ::close(master_);
          master_ = -1;
          return;
        }
        [[maybe_unused]] const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        std::this_thread::sleep_for(period);
      }
    });
  }
  void Stop() {
    stop_.store(true);
    if (writer_.joinable()) writer_.join();
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::thread writer_;
  std::atomic<bool> stop_{false};
};

}  // namespace qm::test
