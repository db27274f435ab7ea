// The system calls of the Linux layer, held in one place so that a test can interrupt or fail
// any one of them, and every interruptible one is made again.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <utility>

namespace update_patch {

// The calls that the settings and system services make, which a test can replace.
struct PosixCalls {
  std::function<int(const char*, int)> Open = [](const char* path, int flags) {
    return ::open(path, flags);
  };
  std::function<int(int, struct stat*)> Fstat = [](int fd, struct stat* info) {
    return ::fstat(fd, info);
  };
  std::function<int(const char*, struct stat*)> Stat = [](const char* path, struct stat* info) {
    return ::stat(path, info);
  };
  std::function<int(const char*, struct stat*)> Lstat = [](const char* path, struct stat* info) {
    return ::lstat(path, info);
  };
  std::function<ssize_t(int, void*, std::size_t)> Read =
      [](int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); };
  std::function<ssize_t(const char*, char*, std::size_t)> Readlink =
      [](const char* path, char* buffer, std::size_t size) {
        return ::readlink(path, buffer, size);
      };
  std::function<int(const timespec*, timespec*)> Nanosleep =
      [](const timespec* wanted, timespec* left) { return ::nanosleep(wanted, left); };
  // Never retried: Linux has released the descriptor even when close reports EINTR.
  std::function<int(int)> Close = [](int fd) { return ::close(fd); };
};

// Calls `call` again for as long as a signal interrupts it.
template <typename Call>
auto RetryOnEintr(const Call& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Owns a file descriptor and closes it exactly once. Never retried on EINTR: Linux has
// released the descriptor even when close reports it.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd, std::function<int(int)> close = ::close)
      : fd_(fd), close_(std::move(close)) {}
  ~ScopedFd() { Close(); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ScopedFd(ScopedFd&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), close_(std::move(other.close_)) {}

  bool IsValid() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  // Closes it now; false when close reports an error, which for a file being written may be
  // the first news of a failed write.
  bool Close() {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    return close_(fd) == 0;
  }

 private:
  int fd_ = -1;
  std::function<int(int)> close_ = ::close;
};

// Whether a folder stands at the path, following links.
inline bool IsFolder(const std::string& path, const PosixCalls& calls = PosixCalls()) {
  struct stat info {};
  return RetryOnEintr([&] { return calls.Stat(path.c_str(), &info); }) == 0 &&
         S_ISDIR(info.st_mode);
}

}  // namespace update_patch
