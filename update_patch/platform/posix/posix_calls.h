// The system calls of the Linux layer, held in one place so that a test can interrupt or fail
// any one of them, and every interruptible one is made again. Every call that the files, the
// disk, the settings and the system make goes through a table of them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>
#include <string>
#include <utility>

namespace update_patch {

// The calls of the layer, which a test can replace one by one (tests/support/fake_call.h). Each
// does what the system call of its name does, and fails as it fails: -1 and errno, but
// Fadvise, which returns the error. Plain function pointers, as in the Windows layer's table:
// the real one is a constant, and a layer holds the table it was given.
struct PosixCalls {
  template <typename Signature>
  using Call = Signature*;

  Call<int(const char*, int)> Open = [](const char* path, int flags) {
    return ::open(path, flags);
  };
  // An open that may create the file, with the mode it is created with.
  Call<int(const char*, int, mode_t)> Create = [](const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
  };
  Call<int(int, struct stat*)> Fstat = [](int fd, struct stat* info) { return ::fstat(fd, info); };
  Call<int(const char*, struct stat*)> Stat = [](const char* path, struct stat* info) {
    return ::stat(path, info);
  };
  Call<int(const char*, struct stat*)> Lstat = [](const char* path, struct stat* info) {
    return ::lstat(path, info);
  };
  Call<ssize_t(int, void*, std::size_t)> Read = [](int fd, void* buffer, std::size_t size) {
    return ::read(fd, buffer, size);
  };
  Call<ssize_t(int, void*, std::size_t, off_t)> Pread = [](int fd, void* buffer, std::size_t size,
                                                           off_t offset) {
    return ::pread(fd, buffer, size, offset);
  };
  Call<ssize_t(int, const void*, std::size_t)> Write =
      [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); };
  Call<int(int)> Fsync = [](int fd) { return ::fsync(fd); };
  Call<int(const char*, const char*)> Rename = [](const char* from, const char* to) {
    return ::rename(from, to);
  };
  Call<int(const char*, const char*)> Link = [](const char* from, const char* to) {
    return ::link(from, to);
  };
  Call<int(const char*)> Unlink = [](const char* path) { return ::unlink(path); };
  Call<DIR*(const char*)> Opendir = [](const char* path) { return ::opendir(path); };
  Call<dirent*(DIR*)> Readdir = [](DIR* entries) { return ::readdir(entries); };
  Call<int(DIR*)> Closedir = [](DIR* entries) { return ::closedir(entries); };
  Call<int(int, int)> Flock = [](int fd, int operation) { return ::flock(fd, operation); };
  Call<int(const char*, struct statvfs*)> Statvfs = [](const char* path, struct statvfs* info) {
    return ::statvfs(path, info);
  };
  Call<int(int, mode_t)> Fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); };
  Call<int(int, uid_t, gid_t)> Fchown = [](int fd, uid_t owner, gid_t group) {
    return ::fchown(fd, owner, group);
  };
  Call<int(int, off_t, off_t, int)> Fadvise = [](int fd, off_t offset, off_t length, int advice) {
    return ::posix_fadvise(fd, offset, length, advice);
  };
  // Starts or waits for the write of a range of the file to the disk, where the system can:
  // Linux alone has the call, and elsewhere a file is written as the system sees fit.
  Call<int(int, off_t, off_t, unsigned)> WriteRange = [](int fd, off_t offset, off_t length,
                                                         unsigned flags) {
#ifdef __linux__
    return ::sync_file_range(fd, offset, length, flags);
#else
    (void)fd, (void)offset, (void)length, (void)flags;
    return 0;
#endif
  };
  Call<ssize_t(const char*, char*, std::size_t)> Readlink = [](const char* path, char* buffer,
                                                               std::size_t size) {
    return ::readlink(path, buffer, size);
  };
  Call<int(const timespec*, timespec*)> Nanosleep = [](const timespec* wanted, timespec* left) {
    return ::nanosleep(wanted, left);
  };
  // Never retried: Linux has released the descriptor even when close reports EINTR.
  Call<int(int)> Close = [](int fd) { return ::close(fd); };
};

// The real calls, which the layer's classes use unless given another table.
inline constexpr PosixCalls kDefaultPosixCalls{};

// What WriteRange is asked to do: start the write of a range, or start it and wait for it.
#ifdef __linux__
inline constexpr unsigned kWriteRangeStart = SYNC_FILE_RANGE_WRITE;
inline constexpr unsigned kWriteRangeWait =
    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
#else
inline constexpr unsigned kWriteRangeStart = 0;
inline constexpr unsigned kWriteRangeWait = 0;
#endif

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
  explicit ScopedFd(int fd, int (*close)(int) = ::close) : fd_(fd), close_(close) {}
  ~ScopedFd() { Close(); }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ScopedFd(ScopedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)), close_(other.close_) {}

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
  int (*close_)(int) = ::close;
};

// Whether a folder stands at the path, following links.
inline bool IsFolder(const std::string& path, const PosixCalls& calls = kDefaultPosixCalls) {
  struct stat info {};
  return RetryOnEintr([&] { return calls.Stat(path.c_str(), &info); }) == 0 &&
         S_ISDIR(info.st_mode);
}

}  // namespace update_patch
