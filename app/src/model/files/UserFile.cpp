#include "model/files/UserFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// The descriptor when `fd` is a regular file, with blocking restored for the reads and writes that
// follow; else the descriptor is closed and -1 answered.
int KeepIfRegular(int fd) {
  if (fd < 0) return -1;
  struct stat info {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int OpenRegularForReading(const std::string& path) {
  return KeepIfRegular(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

std::FILE* StreamOf(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, mode);
  if (!file) ::close(fd);
  return file;
}

}  // namespace

std::FILE* OpenUserFileForReading(const std::string& path) {
  return StreamOf(OpenRegularForReading(path), "rb");
}

bool IsWritableUserFilePath(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return S_ISREG(info.st_mode);
  return errno == ENOENT;
}

std::FILE* OpenUserFileForWriting(const std::string& path) {
  // A device may act on the open alone, so a name that is no regular file is not opened at all; the
  // check after the open catches a name replaced in between.
  if (!IsWritableUserFilePath(path)) return nullptr;
  const int fd =
      KeepIfRegular(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  // Emptied only once it is known to be a regular file.
  if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  return StreamOf(fd, "wb");
}

bool FinishUserFile(std::FILE* file, const std::string& path, bool written) {
  if (!file) return false;
  struct stat info {};
  const bool known = ::fstat(::fileno(file), &info) == 0;
  if (std::fclose(file) == 0 && written) return true;
  // Through a link the file written is the one the link names.
  char target[PATH_MAX];
  struct stat named {};
  if (known && ::realpath(path.c_str(), target) && ::lstat(target, &named) == 0 &&
      named.st_dev == info.st_dev && named.st_ino == info.st_ino)
    ::unlink(target);
  return false;
}

UserFileRead ReadUserFile(const std::string& path, std::size_t maxBytes, std::string& bytes) {
  bytes.clear();
  const int fd = OpenRegularForReading(path);
  if (fd < 0) {
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 && errno == ENOENT ? UserFileRead::Missing
                                                               : UserFileRead::Refused;
  }
  struct stat info {};
  UserFileRead result = UserFileRead::Ok;
  if (::fstat(fd, &info) != 0) {
    result = UserFileRead::Refused;
  } else if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
    result = UserFileRead::TooLarge;
  } else {
    // The size is only a hint: a file growing meanwhile is read no further than the limit.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        result = UserFileRead::Refused;
        break;
      }
      if (n == 0) break;
      if (static_cast<std::size_t>(n) > maxBytes - bytes.size()) {
        result = UserFileRead::TooLarge;
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (result != UserFileRead::Ok) {
    bytes.clear();
    bytes.shrink_to_fit();
  }
  return result;
}
