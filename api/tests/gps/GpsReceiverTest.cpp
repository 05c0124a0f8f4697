// The GPS receiver through a pseudo-terminal: a writer thread plays the receiver on the master side,
// the library opens the slave side by the path QM_GPS_PORT names.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gps/GpsReceiver.h"
#include "support/FakeGpsReceiver.h"

namespace qm {
namespace {

using test::FakeReceiver;
using test::Rmc;
using test::UtcTime;

using namespace std::chrono_literals;

// The count includes the listing's own descriptor and the "." and ".." entries. Only differences
// between two counts taken the same way are compared, so the absolute value never matters.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir) != nullptr) ++count;
    ::closedir(dir);
  }
  return count;
}

class GpsReceiverTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("QM_GPS_PORT"); }
  // Short read timings keep every case, including the silent and failing ones, well inside the
  // ten-second bound checked below.
  static constexpr GpsReadTiming kQuick{600ms, 50ms, 250ms};
};

// Port n maps to /dev/ttyS(n-1), so 1 gives ttyS0 and 10 gives ttyS9, and 0 gives an empty path.
// Once QM_GPS_PORT is set it wins for any port number.
TEST_F(GpsReceiverTest, PortPaths) {
  ::unsetenv("QM_GPS_PORT");
  EXPECT_EQ(GpsPortPath(1), "/dev/ttyS0");
  EXPECT_EQ(GpsPortPath(10), "/dev/ttyS9");
  EXPECT_EQ(GpsPortPath(0), "");
  ::setenv("QM_GPS_PORT", "/dev/pts/77", 1);
  EXPECT_EQ(GpsPortPath(3), "/dev/pts/77");
}

TEST_F(GpsReceiverTest, MeasuresTheOffsetOfAReceiverBehindTheClock) {
  FakeReceiver receiver;
  ASSERT_TRUE(receiver.Ok());
  ::setenv("QM_GPS_PORT", receiver.Path().c_str(), 1);
  // The generator is called for every write, so each sentence the library reads carries the same
  // time.
  receiver.Start([] { return Rmc(UtcTime(100)); });
  double offset = 0;
  ASSERT_EQ(MeasureGpsOffset(1, 115200, offset, ReadHourClock, kQuick), qmNoError);
  // The sentence read is up to a settle time old; the line-time correction is small at this rate.
  EXPECT_NEAR(offset, 100.0, 1.0);
}

TEST_F(GpsReceiverTest, HostileInputGivesGpsErrAndLeavesNoDescriptorOpen) {
  std::string noise(2000, 'x');
  const std::string cut = "$GPRMC,12";
  // The tail of 2000 'x' bytes is overwritten with a cut-off RMC start, so the tag appears only
  // where no complete sentence can follow.
  noise.replace(noise.size() - cut.size(), cut.size(), cut);
  // Thirty NUL bytes precede a valid sentence; this is the one case expected to succeed.
  std::string withNul(30, '\0');
  withNul += Rmc("010203.00");
  // A valid sentence in a regular file must still be refused with qmGpsErr.
  const std::string regular = ::testing::TempDir() + "gps-regular-file";
  if (FILE* f = std::fopen(regular.c_str(), "w")) {
    std::fputs(Rmc("010203.00").c_str(), f);
    std::fclose(f);
  }

  struct Case {
    const char* name;
    std::string sends;  // written every 100 ms; "" sends nothing
    int baud = 9600;
    const char* path = nullptr;  // instead of the pseudo-terminal
    bool held = false;           // another holder has the port
    bool hangUp = false;         // the writer closes after half a sentence
    qmStatus want = qmGpsErr;
  } cases[] = {
      {"silent port", ""},
      {"missing path", Rmc("010203.00"), 9600, "/nonexistent/ttyGPS"},
      {"regular file", Rmc("010203.00"), 9600, regular.c_str()},
      {"port already held", Rmc("010203.00"), 9600, nullptr, true},
      {"baud 0", Rmc("010203.00"), 0},
      {"baud -9600", Rmc("010203.00"), -9600},
      {"unsupported baud", Rmc("010203.00"), 12345},
      {"only GGA", "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"},
      {"empty time field", "$GPRMC,,V,,,,,,,,,,N*53\r\n"},
      {"letters in the time", "$GPRMC,12a456.00,A,\r\n"},
      {"bad checksum", "$GPRMC,123456.00,A,4807.038,N*00\r\n"},
      {"tag at the end of noise", noise},
      {"writer hangs up mid-read", "$GPRMC,1234", 9600, nullptr, false, true},
      {"NUL bytes before a valid sentence", withNul, 9600, nullptr, false, false, qmNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the fake receiver exists, so its descriptors, closed when the inner scope ends,
    // cancel out in the comparison.
    const int before = OpenDescriptors();
    {
      FakeReceiver receiver;
      ASSERT_TRUE(receiver.Ok());
      ::setenv("QM_GPS_PORT", c.path ? c.path : receiver.Path().c_str(), 1);
      int holder = -1;
      // An exclusive non-blocking flock from another descriptor is held first, and the library
      // must then report qmGpsErr instead of reading the port.
      if (c.held) {
        holder = ::open(receiver.Path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
      }
      if (!c.sends.empty()) {
        bool sent = false;
        // The flag is captured by value into a mutable lambda. With hangUp set, the first call
        // sends the half sentence and every later call returns an empty string.
        receiver.Start([&c, sent]() mutable {
          if (c.hangUp && sent) return std::string();
          sent = true;
          return c.sends;
        });
      }
      // A nonzero start value lets the check below prove that a failure resets offset to 0.
      double offset = 12345;
      const auto begin = std::chrono::steady_clock::now();
      EXPECT_EQ(MeasureGpsOffset(1, c.baud, offset, ReadHourClock, kQuick), c.want);
      EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);  // bounded; not a speed measure
      if (c.want != qmNoError) {
        EXPECT_EQ(offset, 0);
      }
      if (holder >= 0) ::close(holder);
    }
    // Every descriptor opened by the library or the fake must be closed once the scope ends,
    // whichever way the case went.
    EXPECT_EQ(OpenDescriptors(), before);
  }
  std::remove(regular.c_str());
}

}  // namespace
}  // namespace qm
