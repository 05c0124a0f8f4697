#pragma once
// A scratch folder per test, removed afterwards, with helpers to write and read whole files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() / (std::string("qm40-") + info->test_suite_name() + "-" +
                                                     info->name() + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  static void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // A FIFO, a folder and a link to /dev/zero: names a user may give where a file is expected.
  std::vector<std::string> MakeSpecialFiles(const std::string& stem) const {
    const std::string fifo = PathOf(stem + "-fifo"), folder = PathOf(stem + "-folder"),
                      zero = PathOf(stem + "-zero");
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(folder);
    std::filesystem::create_symlink("/dev/zero", zero);
    return {fifo, folder, zero};
  }
  // A regular file of `size` bytes that takes no room on the disk.
  static void MakeSparseFile(const std::string& path, std::uintmax_t size) {
    WriteFile(path, "");
    std::filesystem::resize_file(path, size);
  }
  // The special file is still what MakeSpecialFiles made.
  static bool Unchanged(const std::string& path) {
    namespace fs = std::filesystem;
    return fs::is_fifo(fs::symlink_status(path)) || fs::is_directory(fs::symlink_status(path)) ||
           (fs::is_symlink(fs::symlink_status(path)) && fs::read_symlink(path) == "/dev/zero");
  }
  // Runs `call` with a hang guard (not a speed test): false when it has not returned within 10 s. A
  // call stuck in the open of `path`, a FIFO, is then let go by opening its other end here; one stuck
  // anywhere else is left behind (its thread is detached) so that the test fails instead of hanging.
  template <class Call>
  static bool ReturnsInTime(Call call, const std::string& path) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    std::thread([call, finished]() mutable {
      call();
      finished->set_value();
    }).detach();
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd >= 0 && done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) ::close(fd);
    return false;
  }

  std::filesystem::path dir_;
};

// A full disk as far as this process's writes go, while it lasts: no regular file grows past `bytes`; a
// write beyond fails (EFBIG) instead of ending the process with SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    if (::getrlimit(RLIMIT_FSIZE, &previous_) != 0) return;
    rlimit limit = previous_;
    limit.rlim_cur = std::min(bytes, previous_.rlim_max);
    ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    if (ok_) ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit previous_{};
  void (*previousSignal_)(int) = SIG_DFL;
  bool ok_ = false;
};
