#include "platform/posix/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

#include "base/cp932.h"
#include "platform/posix/posix_calls.h"

namespace update_patch {

Failure PosixFailure(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EBUSY:
    case ETXTBSY:
      return {FailureKind::Busy, error};
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ELOOP:
      return {FailureKind::Denied, error};
    case ENOENT:
    case ENOTDIR:
      return {FailureKind::Missing, error};
    case ENOSPC:
    case EDQUOT:
      return {FailureKind::NoSpace, error};
    default:
      return {FailureKind::Other, error};
  }
}

namespace {

Failure LastFailure() { return PosixFailure(errno); }

// Refused by the layer itself, as Windows refuses a folder where a file is meant.
constexpr Failure kNotAFile{FailureKind::Denied, EISDIR};

// Read-only as Windows counts a file: a regular file without any write permission, whoever runs
// the program (root would otherwise replace, move over or remove it unasked).
bool IsReadOnly(const struct stat& info) {
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

constexpr Failure kReadOnly{FailureKind::Denied, EACCES};

// A target that no put may replace, as Windows refuses it: no regular file, or read-only.
std::optional<Failure> RefusedTarget(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return kNotAFile;
  if (IsReadOnly(info)) return kReadOnly;
  return std::nullopt;
}

// A file at `path` that a move over it or a removal must leave alone: a read-only one.
std::optional<Failure> ReadOnlyFile(const PosixCalls& calls, const std::string& path) {
  struct stat info {};
  if (RetryOnEintr([&] { return calls.Lstat(path.c_str(), &info); }) != 0) return std::nullopt;
  if (IsReadOnly(info)) return kReadOnly;
  return std::nullopt;
}

class PosixInputFile : public InputFile {
 public:
  PosixInputFile(const PosixCalls& calls, ScopedFd fd) : calls_(calls), fd_(std::move(fd)) {}

  Result<std::uint64_t> Size() override {
    struct stat info {};
    if (RetryOnEintr([&] { return calls_.Fstat(fd_.Get(), &info); }) != 0) return LastFailure();
    return static_cast<std::uint64_t>(info.st_size);
  }

  // One read(2) stops at 0x7FFFF000 bytes, and network and FUSE file systems stop anywhere,
  // so it reads until the request is met or the file ends, as a Windows read of a local file.
  Result<std::size_t> Read(void* buffer, std::size_t size) override {
    char* const bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t count =
          RetryOnEintr([&] { return calls_.Read(fd_.Get(), bytes + done, size - done); });
      if (count < 0) return LastFailure();
      if (count == 0) break;
      done += static_cast<std::size_t>(count);
    }
    return done;
  }

  Result<std::size_t> ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    char* const bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      // Past what off_t holds there is nothing to read.
      const std::uint64_t at = offset + done;
      if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
      const ssize_t count = RetryOnEintr([&] {
        return calls_.Pread(fd_.Get(), bytes + done, size - done, static_cast<off_t>(at));
      });
      if (count < 0) return LastFailure();
      if (count == 0) break;
      done += static_cast<std::size_t>(count);
    }
    return done;
  }

 private:
  const PosixCalls& calls_;
  ScopedFd fd_;
};

// Small writes are gathered into blocks: the record is written a line at a time, and a
// write(2) per line made saving a large record many times slower than copying it. A failure
// shows at the write, flush or close that reaches the disk; the caller discards the file then.
//
// Large files are written behind: each 8 MiB window is sent to the disk as soon as it is full,
// and the one before it, by then on the disk, is dropped from the page cache. An update stages
// every pack while the old ones are still cached, and new page cache was the slow part of it;
// the flush at the end stays what makes the file durable.
class PosixOutputFile : public OutputFile {
 public:
  PosixOutputFile(const PosixCalls& calls, ScopedFd fd) : calls_(calls), fd_(std::move(fd)) {}
  ~PosixOutputFile() override { Close(); }

  Status Write(const void* data, std::size_t size) override {
    const char* bytes = static_cast<const char*>(data);
    if (pending_.size() + size > kBlockSize) {
      const Status drained = Drain();
      if (!drained) return drained;
    }
    if (size >= kBlockSize) return WriteAll(bytes, size);
    pending_.insert(pending_.end(), bytes, bytes + size);
    return Status();
  }

  Status Flush() override {
    const Status drained = Drain();
    if (!drained) return drained;
    if (RetryOnEintr([&] { return calls_.Fsync(fd_.Get()); }) != 0) return LastFailure();
    return Status();
  }

  Status Close() override {
    if (!fd_.IsValid()) return Status();
    const Status drained = Drain();
    // close(2) may be the first to tell of a write that failed, as on a network file system.
    if (!fd_.Close()) return LastFailure();
    return drained;
  }

 private:
  static constexpr std::size_t kBlockSize = 1 << 20;
  static constexpr off_t kWindow = 8 << 20;

  Status WriteAll(const char* bytes, std::size_t size) {
    while (size > 0) {
      const ssize_t count = RetryOnEintr([&] { return calls_.Write(fd_.Get(), bytes, size); });
      if (count < 0) return LastFailure();
      bytes += count;
      size -= static_cast<std::size_t>(count);
      written_ += count;
      if (written_ - window_ >= kWindow) WriteBehind();
    }
    return Status();
  }

  // Failures here are not the copy's: the flush at the end reports whatever did not reach the
  // disk.
  void WriteBehind() {
    calls_.WriteRange(fd_.Get(), window_, written_ - window_, kWriteRangeStart);
    if (previous_ < window_) {
      calls_.WriteRange(fd_.Get(), previous_, window_ - previous_, kWriteRangeWait);
      calls_.Fadvise(fd_.Get(), previous_, window_ - previous_, POSIX_FADV_DONTNEED);
    }
    previous_ = window_;
    window_ = written_;
  }

  Status Drain() {
    if (pending_.empty()) return Status();
    const Status written = WriteAll(pending_.data(), pending_.size());
    pending_.clear();
    return written;
  }

  const PosixCalls& calls_;
  ScopedFd fd_;
  std::vector<char> pending_;
  off_t written_ = 0;   // bytes written so far
  off_t window_ = 0;    // where the window being filled starts
  off_t previous_ = 0;  // where the window sent to the disk before it starts
};

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A rename that has happened is not undone by a folder that cannot be synced.
void SyncFolderOf(const PosixCalls& calls, const std::string& path) {
  const std::string folder_path = FolderOf(path);
  const ScopedFd folder(
      RetryOnEintr(
          [&] { return calls.Open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }),
      calls.Close);
  if (folder.IsValid()) RetryOnEintr([&] { return calls.Fsync(folder.Get()); });
}

// Windows finds a name whatever its case, and a game folder copied from a Windows disk may hold
// "DATA.PAC" where the program says "data.pac": the name that exists is the one used, and the
// one written over. Only the last element is looked up; an exact name always wins.
std::string ExistingName(const PosixCalls& calls, const std::string& path) {
  struct stat info {};
  if (RetryOnEintr([&] { return calls.Lstat(path.c_str(), &info); }) == 0 || errno != ENOENT)
    return path;
  const std::size_t slash = path.find_last_of('/');
  const std::string name = NameOf(path);
  if (name.empty()) return path;
  const std::string folder = FolderOf(path);
  DIR* const entries = calls.Opendir(folder.c_str());
  if (entries == nullptr) return path;
  std::string found = path;
  while (const dirent* entry = calls.Readdir(entries)) {
    if (SameNameIgnoringCase(entry->d_name, name)) {
      found =
          (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + entry->d_name;
      break;
    }
  }
  calls.Closedir(entries);
  return found;
}

// The new file takes over the old one's mode, and its owner and group as far as the program
// may set them. Set on the open file, before its flush: a power loss must not keep the new file
// in place with the identity it was created with.
void TakeIdentity(const PosixCalls& calls, int fd, const struct stat& old) {
  if (RetryOnEintr([&] { return calls.Fchown(fd, old.st_uid, old.st_gid); }) != 0 &&
      RetryOnEintr([&] { return calls.Fchown(fd, static_cast<uid_t>(-1), old.st_gid); }) != 0) {
    // Neither may be set by this user: the new file stays the user's own.
  }
  RetryOnEintr([&] { return calls.Fchmod(fd, old.st_mode & 07777); });
}

class PosixFolderHold : public FolderHold {
 public:
  explicit PosixFolderHold(ScopedFd fd) : fd_(std::move(fd)) {}

 private:
  ScopedFd fd_;
};

}  // namespace

bool PosixFiles::Exists(const std::string& path) {
  const PosixCalls& calls = calls_;
  struct stat info {};
  return RetryOnEintr([&] { return calls.Lstat(ExistingName(calls, path).c_str(), &info); }) == 0;
}

Result<std::unique_ptr<InputFile>> PosixFiles::OpenRead(const std::string& path) {
  const PosixCalls& calls = calls_;
  // Only regular files open for reading, as on Windows, where a folder cannot be opened so.
  // The type is looked at before the open, which would wait for a writer on a FIFO.
  const std::string actual = ExistingName(calls, path);
  struct stat info {};
  if (RetryOnEintr([&] { return calls.Stat(actual.c_str(), &info); }) != 0) return LastFailure();
  if (!S_ISREG(info.st_mode)) return kNotAFile;
  ScopedFd fd(
      RetryOnEintr([&] { return calls.Open(actual.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }),
      calls.Close);
  if (!fd.IsValid()) return LastFailure();
  // The name may have changed hands in between.
  if (RetryOnEintr([&] { return calls.Fstat(fd.Get(), &info); }) != 0) return LastFailure();
  if (!S_ISREG(info.st_mode)) return kNotAFile;
  calls.Fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::unique_ptr<InputFile>(std::make_unique<PosixInputFile>(calls_, std::move(fd)));
}

Status PosixFiles::CanReplace(const std::string& path) {
  const PosixCalls& calls = calls_;
  const std::string actual = ExistingName(calls, path);
  struct stat info {};
  if (RetryOnEintr([&] { return calls.Stat(actual.c_str(), &info); }) != 0) {
    return errno == ENOENT ? Status() : Status(LastFailure());
  }
  if (const std::optional<Failure> refused = RefusedTarget(info)) return *refused;
  const ScopedFd fd(
      RetryOnEintr([&] { return calls.Open(actual.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); }),
      calls.Close);
  if (!fd.IsValid()) return LastFailure();
  return Status();
}

Result<std::unique_ptr<OutputFile>> PosixFiles::Create(const std::string& path,
                                                       const std::string& replacing) {
  const PosixCalls& calls = calls_;
  const std::string actual = ExistingName(calls, path);
  RetryOnEintr([&] { return calls.Unlink(actual.c_str()); });
  // Exclusive and without following links: a name that reappeared meanwhile fails the create.
  ScopedFd fd(RetryOnEintr([&] {
                return calls.Create(actual.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
              }),
              calls.Close);
  if (!fd.IsValid()) return LastFailure();
  struct stat old {};
  const std::string replaced = ExistingName(calls, replacing);
  if (RetryOnEintr([&] { return calls.Stat(replaced.c_str(), &old); }) == 0 &&
      S_ISREG(old.st_mode)) {
    TakeIdentity(calls, fd.Get(), old);
  }
  return std::unique_ptr<OutputFile>(std::make_unique<PosixOutputFile>(calls_, std::move(fd)));
}

Result<ReplaceOutcome> PosixFiles::Replace(const std::string& source_path,
                                           const std::string& target_path,
                                           const std::string& backup) {
  const PosixCalls& calls = calls_;
  const std::string source = ExistingName(calls, source_path);
  const std::string target = ExistingName(calls, target_path);
  const auto rename = [&calls](const std::string& from, const std::string& to) {
    return RetryOnEintr([&] { return calls.Rename(from.c_str(), to.c_str()); }) == 0;
  };
  struct stat old {};
  if (RetryOnEintr([&] { return calls.Stat(target.c_str(), &old); }) != 0) {
    if (errno != ENOENT || !rename(source, target)) return LastFailure();
    return ReplaceOutcome::Created;
  }
  if (const std::optional<Failure> refused = RefusedTarget(old)) return *refused;
  RetryOnEintr([&] { return calls.Unlink(backup.c_str()); });
  // A second name for the old file keeps the target in place until the rename swaps it.
  if (RetryOnEintr([&] { return calls.Link(target.c_str(), backup.c_str()); }) == 0) {
    if (!rename(source, target)) {
      const Failure failure = LastFailure();
      RetryOnEintr([&] { return calls.Unlink(backup.c_str()); });
      return failure;
    }
  } else {
    // File systems without hard links: the old file is moved aside first.
    if (!rename(target, backup)) return LastFailure();
    if (!rename(source, target)) {
      const Failure failure = LastFailure();
      rename(backup, target);
      return failure;
    }
  }
  return ReplaceOutcome::Replaced;
}

Status PosixFiles::MoveOver(const std::string& source, const std::string& target) {
  const PosixCalls& calls = calls_;
  const std::string to = ExistingName(calls, target);
  if (const std::optional<Failure> refused = ReadOnlyFile(calls, to)) return *refused;
  const std::string from = ExistingName(calls, source);
  if (RetryOnEintr([&] { return calls.Rename(from.c_str(), to.c_str()); }) != 0)
    return LastFailure();
  return Status();
}

void PosixFiles::MakeDurable(const std::string& path) { SyncFolderOf(calls_, path); }

bool PosixFiles::SameFile(const std::string& a, const std::string& b) {
  // The lookup matches only the last element regardless of case.
  return FolderOf(a) == FolderOf(b) && SameNameIgnoringCase(NameOf(a), NameOf(b));
}

Status PosixFiles::Remove(const std::string& path) {
  const PosixCalls& calls = calls_;
  const std::string actual = ExistingName(calls, path);
  if (const std::optional<Failure> refused = ReadOnlyFile(calls, actual)) return *refused;
  if (RetryOnEintr([&] { return calls.Unlink(actual.c_str()); }) != 0) return LastFailure();
  return Status();
}

Result<std::unique_ptr<FolderHold>> PosixFiles::HoldFolder(const std::string& folder) {
  const PosixCalls& calls = calls_;
  ScopedFd fd(RetryOnEintr([&] {
                return calls.Open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
              }),
              calls.Close);
  if (!fd.IsValid()) return LastFailure();
  // Released by the kernel when the process ends, however it ends.
  if (RetryOnEintr([&] { return calls.Flock(fd.Get(), LOCK_EX | LOCK_NB); }) != 0) {
    return LastFailure();
  }
  return std::unique_ptr<FolderHold>(std::make_unique<PosixFolderHold>(std::move(fd)));
}

Result<std::uint64_t> PosixDisk::FreeBytes(const std::string& folder) {
  const PosixCalls& calls = calls_;
  // A relative folder names no disk, as it names no drive on Windows: nothing may be written
  // where the working folder happens to be.
  if (folder.empty() || folder.front() != '/') return Failure{FailureKind::Denied, 0};
  // A folder that does not exist lies on the disk of the nearest one above it that does, as a
  // Windows folder lies on its drive; the update then finds that it cannot write there.
  for (std::string at = folder;;) {
    struct statvfs info {};
    if (RetryOnEintr([&] { return calls.Statvfs(at.c_str(), &info); }) == 0) {
      return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    }
    if ((errno != ENOENT && errno != ENOTDIR) || at == "/") return LastFailure();
    const std::size_t slash = at.find_last_of('/');
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
}

}  // namespace update_patch
