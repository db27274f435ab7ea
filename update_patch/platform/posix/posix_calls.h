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
  std::function<ssize_t(int, void*, std::size_t)> Read = [](int fd, void* buffer,
                                                            std::size_t size) {
    return ::read(fd, buffer, size);
  };
  std::function<ssize_t(const char*, char*, std::size_t)> Readlink =
      [](const char* path, char* buffer, std::size_t size) {
        return ::readlink(path, buffer, size);
      };
  std::function<int(const timespec*, timespec*)> Nanosleep = [](const timespec* wanted,
                                                                timespec* left) {
    return ::nanosleep(wanted, left);
  };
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

// Whether a folder stands at the path, following links.
inline bool IsFolder(const std::string& path, const PosixCalls& calls = PosixCalls()) {
  struct stat info {};
  return RetryOnEintr([&] { return calls.Stat(path.c_str(), &info); }) == 0 &&
         S_ISDIR(info.st_mode);
}

}  // namespace update_patch
