#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace update_patch {

namespace {

class PosixInputFile : public InputFile {
 public:
  explicit PosixInputFile(int fd) : fd_(fd) {}
  ~PosixInputFile() override { ::close(fd_); }
  PosixInputFile(const PosixInputFile&) = delete;
  PosixInputFile& operator=(const PosixInputFile&) = delete;

  std::optional<std::uint64_t> Size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
  }

  std::optional<std::size_t> Read(void* buffer, std::size_t size) override {
    for (;;) {
      const ssize_t count = ::read(fd_, buffer, size);
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) return std::nullopt;
    }
  }

 private:
  int fd_;
};

// Small writes are gathered into blocks: the record is written a line at a time, and a
// write(2) per line made saving a large record many times slower than copying it. A failure
// shows at the write, flush or close that reaches the disk; the caller discards the file then.
class PosixOutputFile : public OutputFile {
 public:
  explicit PosixOutputFile(int fd) : fd_(fd) {}
  ~PosixOutputFile() override { Close(); }
  PosixOutputFile(const PosixOutputFile&) = delete;
  PosixOutputFile& operator=(const PosixOutputFile&) = delete;

  bool Write(const void* data, std::size_t size) override {
    const char* bytes = static_cast<const char*>(data);
    if (pending_.size() + size > kBlockSize && !Drain()) return false;
    if (size >= kBlockSize) return WriteAll(bytes, size);
    pending_.insert(pending_.end(), bytes, bytes + size);
    return true;
  }

  bool Flush() override { return Drain() && ::fsync(fd_) == 0; }

  bool Close() override {
    if (fd_ < 0) return true;
    const bool drained = Drain();
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 && drained;
  }

 private:
  static constexpr std::size_t kBlockSize = 1 << 20;

  bool WriteAll(const char* bytes, std::size_t size) {
    while (size > 0) {
      const ssize_t count = ::write(fd_, bytes, size);
      if (count < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      bytes += count;
      size -= static_cast<std::size_t>(count);
    }
    return true;
  }

  bool Drain() {
    if (pending_.empty()) return true;
    const bool written = WriteAll(pending_.data(), pending_.size());
    pending_.clear();
    return written;
  }

  int fd_;
  std::vector<char> pending_;
};

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename that has happened is not undone by a folder that cannot be synced.
void SyncFolderOf(const std::string& path) {
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
}

// The new file takes over the old one's mode, and its owner and group as far as the program
// may set them.
void TakeIdentity(const std::string& path, const struct stat& old) {
  if (::chown(path.c_str(), old.st_uid, old.st_gid) != 0 &&
      ::chown(path.c_str(), static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Neither may be set by this user: the new file stays the user's own.
  }
  ::chmod(path.c_str(), old.st_mode & 07777);
}

class PosixFolderHold : public FolderHold {
 public:
  explicit PosixFolderHold(int fd) : fd_(fd) {}
  ~PosixFolderHold() override { ::close(fd_); }
  PosixFolderHold(const PosixFolderHold&) = delete;
  PosixFolderHold& operator=(const PosixFolderHold&) = delete;

 private:
  int fd_;
};

}  // namespace

bool PosixFiles::Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::unique_ptr<InputFile> PosixFiles::OpenRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Only regular files open for reading, as on Windows, where a folder cannot be opened so.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<PosixInputFile>(fd);
}

std::pair<unsigned char*, std::size_t> PosixFiles::CopyBuffer() {
  static unsigned char buffer[1 << 20];
  return {buffer, sizeof buffer};
}

bool PosixFiles::CanReplace(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
  // Windows counts a file without write permission as read-only, whoever runs the program;
  // root would otherwise replace it unasked.
  if (!S_ISREG(info.st_mode) || (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::unique_ptr<OutputFile> PosixFiles::Create(const std::string& path) {
  ::unlink(path.c_str());
  // Exclusive and without following links: a name that reappeared meanwhile fails the create.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixOutputFile>(fd);
}

ReplaceOutcome PosixFiles::Replace(const std::string& source, const std::string& target,
                                   const std::string& backup) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) {
    if (errno != ENOENT || ::rename(source.c_str(), target.c_str()) != 0) {
      return ReplaceOutcome::Failed;
    }
    SyncFolderOf(target);
    return ReplaceOutcome::Created;
  }
  if (!S_ISREG(old.st_mode)) return ReplaceOutcome::Failed;
  TakeIdentity(source, old);
  ::unlink(backup.c_str());
  // A second name for the old file keeps the target in place until the rename swaps it.
  if (::link(target.c_str(), backup.c_str()) == 0) {
    if (::rename(source.c_str(), target.c_str()) != 0) {
      ::unlink(backup.c_str());
      return ReplaceOutcome::Failed;
    }
  } else {
    // File systems without hard links: the old file is moved aside first.
    if (::rename(target.c_str(), backup.c_str()) != 0) return ReplaceOutcome::Failed;
    if (::rename(source.c_str(), target.c_str()) != 0) {
      ::rename(backup.c_str(), target.c_str());
      return ReplaceOutcome::Failed;
    }
  }
  SyncFolderOf(target);
  return ReplaceOutcome::Replaced;
}

bool PosixFiles::MoveOver(const std::string& source, const std::string& target) {
  if (::rename(source.c_str(), target.c_str()) != 0) return false;
  SyncFolderOf(target);
  return true;
}

bool PosixFiles::Remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::unique_ptr<FolderHold> PosixFiles::HoldFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Released by the kernel when the process ends, however it ends.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFolderHold>(fd);
}

std::optional<std::uint64_t> PosixDisk::FreeBytes(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace update_patch
