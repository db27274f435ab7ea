#include "platform/win32/win32_files.h"

#include <cstdlib>

#include "base/paths.h"
#include "platform/win32/scoped_handle.h"

namespace update_patch {

Failure WindowsFailure(unsigned long error) {
  const int code = static_cast<int>(error);
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return {FailureKind::Busy, code};
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return {FailureKind::Denied, code};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return {FailureKind::Missing, code};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return {FailureKind::NoSpace, code};
    default:
      return {FailureKind::Other, code};
  }
}

Failure WindowsPutFailure(unsigned long error) {
  switch (error) {
    // Scanners and indexers open a fresh file with delete sharing, and a rename then meets a
    // pending delete or an open handle: denied for now, not for good.
    case ERROR_ACCESS_DENIED:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
      return {FailureKind::Busy, static_cast<int>(error)};
    default:
      return WindowsFailure(error);
  }
}

namespace {

Failure LastFailure(const Win32Calls& calls) { return WindowsFailure(calls.GetLastError()); }

// A folder where a file is meant, and a read-only file, are refused before a put, a move over
// or a removal is tried, so that the put's access-denied can stand for a scanner alone, and so
// that a read-only file is kept whatever the file system would allow.
std::optional<Failure> RefusedTarget(DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0) return std::nullopt;
  return Failure{FailureKind::Denied, ERROR_ACCESS_DENIED};
}

class Win32InputFile : public InputFile {
 public:
  Win32InputFile(ScopedFile file, const Win32Calls& calls)
      : file_(std::move(file)), calls_(calls) {}

  Result<std::uint64_t> Size() override {
    DWORD high = 0;
    const DWORD low = calls_.GetFileSize(file_.Get(), &high);
    if (low == INVALID_FILE_SIZE && calls_.GetLastError() != NO_ERROR) return LastFailure(calls_);
    return (static_cast<std::uint64_t>(high) << 32) | low;
  }

  Result<std::size_t> Read(void* buffer, std::size_t size) override {
    DWORD read = 0;
    const DWORD request = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    if (!calls_.ReadFile(file_.Get(), buffer, request, &read, nullptr)) return LastFailure(calls_);
    return std::size_t{read};
  }

  // A read of a handle opened without FILE_FLAG_OVERLAPPED starts at the offset its OVERLAPPED
  // names and returns once done; it stops short of a request only at the end of the file.
  Result<std::size_t> ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    char* const bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      const std::uint64_t at = offset + done;
      OVERLAPPED position{};
      position.Offset = static_cast<DWORD>(at);
      position.OffsetHigh = static_cast<DWORD>(at >> 32);
      const std::size_t left = size - done;
      const DWORD request = left > MAXDWORD ? MAXDWORD : static_cast<DWORD>(left);
      DWORD read = 0;
      if (!calls_.ReadFile(file_.Get(), bytes + done, request, &read, &position)) {
        // Past the end the read fails rather than delivering nothing.
        if (calls_.GetLastError() == ERROR_HANDLE_EOF) break;
        return LastFailure(calls_);
      }
      if (read == 0) break;
      done += read;
    }
    return done;
  }

 private:
  ScopedFile file_;
  const Win32Calls& calls_;
};

class Win32OutputFile : public OutputFile {
 public:
  Win32OutputFile(ScopedFile file, const Win32Calls& calls)
      : file_(std::move(file)), calls_(calls) {}

  // A write that reports fewer bytes than asked for is carried on until all are written; one
  // that writes nothing and reports no error is a full disk.
  Status Write(const void* data, std::size_t size) override {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const DWORD request = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
      DWORD written = 0;
      if (!calls_.WriteFile(file_.Get(), bytes, request, &written, nullptr)) {
        return LastFailure(calls_);
      }
      if (written == 0) return WindowsFailure(ERROR_DISK_FULL);
      bytes += written;
      size -= written;
    }
    return Status();
  }

  Status Flush() override {
    if (!calls_.FlushFileBuffers(file_.Get())) return LastFailure(calls_);
    return Status();
  }

  Status Close() override {
    if (!file_.IsValid()) return Status();
    if (!calls_.CloseHandle(file_.Release())) return LastFailure(calls_);
    return Status();
  }

 private:
  ScopedFile file_;
  const Win32Calls& calls_;
};

class Win32FolderHold : public FolderHold {
 public:
  explicit Win32FolderHold(ScopedFile file) : file_(std::move(file)) {}

 private:
  ScopedFile file_;
};

constexpr char kHoldName[] = "update_patch.lock";

}  // namespace

bool Win32Files::Exists(const std::string& path) {
  WIN32_FIND_DATAA found;
  ScopedFind find(calls_.FindFirstFileA(path.c_str(), &found), calls_);
  return find.IsValid();
}

Result<std::unique_ptr<InputFile>> Win32Files::OpenRead(const std::string& path) {
  ScopedFile file(calls_.CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                  calls_);
  if (!file.IsValid()) return LastFailure(calls_);
  return std::unique_ptr<InputFile>(std::make_unique<Win32InputFile>(std::move(file), calls_));
}

Status Win32Files::CanReplace(const std::string& path) {
  ScopedFile file(calls_.CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr),
                  calls_);
  if (file.IsValid()) {
    // Windows refuses to open a read-only file for writing; Wine run by root opens it all the
    // same, and ReplaceFileA would then refuse it as access denied, the scanner's error.
    if (const std::optional<Failure> refused =
            RefusedTarget(calls_.GetFileAttributesA(path.c_str()))) {
      return *refused;
    }
    return Status();
  }
  const DWORD error = calls_.GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return Status();
  return WindowsFailure(error);
}

// The replace gives the new file the old one's identity, so `replacing` is not needed here.
Result<std::unique_ptr<OutputFile>> Win32Files::Create(const std::string& path,
                                                       const std::string&) {
  // DeleteFileA removes a link itself, not its target; CREATE_NEW then fails rather than open
  // whatever may have reappeared at the name.
  calls_.DeleteFileA(path.c_str());
  ScopedFile file(calls_.CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr),
                  calls_);
  if (!file.IsValid()) return LastFailure(calls_);
  return std::unique_ptr<OutputFile>(std::make_unique<Win32OutputFile>(std::move(file), calls_));
}

Result<ReplaceOutcome> Win32Files::Replace(const std::string& source, const std::string& target,
                                           const std::string& backup) {
  const DWORD attributes = calls_.GetFileAttributesA(target.c_str());
  if (const std::optional<Failure> refused = RefusedTarget(attributes)) return *refused;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = calls_.GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return WindowsFailure(error);
    if (!calls_.MoveFileExA(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
      return WindowsPutFailure(calls_.GetLastError());
    }
    return ReplaceOutcome::Created;
  }
  // ReplaceFileA without a replacement fails in more ways than one; missing is what it is.
  if (calls_.GetFileAttributesA(source.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return LastFailure(calls_);
  }
  // Windows gives the new file the old one's attributes, Wine the new one's: the same on both
  // makes them agree.
  const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  calls_.SetFileAttributesA(source.c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL);
  calls_.DeleteFileA(backup.c_str());
  if (calls_.ReplaceFileA(target.c_str(), source.c_str(), backup.c_str(), 0, nullptr, nullptr)) {
    return ReplaceOutcome::Replaced;
  }
  const DWORD error = calls_.GetLastError();
  // The old file went to the backup name, but the new one could not take its place.
  if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    calls_.MoveFileExA(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
  }
  return WindowsPutFailure(error);
}

Status Win32Files::MoveOver(const std::string& source, const std::string& target) {
  if (const std::optional<Failure> refused =
          RefusedTarget(calls_.GetFileAttributesA(target.c_str()))) {
    return *refused;
  }
  if (!calls_.MoveFileExA(source.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return WindowsPutFailure(calls_.GetLastError());
  }
  return Status();
}

void Win32Files::MakeDurable(const std::string& path) {
  // ReplaceFileA has no write-through, and what MOVEFILE_WRITE_THROUGH gives depends on the
  // file system: flushing the file at its new name puts that name on the disk too. A flush
  // needs write access; others may go on sharing the file as they like.
  ScopedFile file(calls_.CreateFileA(path.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                  calls_);
  if (file.IsValid()) calls_.FlushFileBuffers(file.Get());
}

namespace {

// The path as Windows resolves it (separators, dots, trailing dots and blanks), in upper case
// as the file systems compare names; the path as it is when it cannot be resolved.
std::string ComparablePath(const std::string& path, const Win32Calls& calls) {
  std::string full(kModulePathSize, '\0');
  DWORD length =
      calls.GetFullPathNameA(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length = calls.GetFullPathNameA(path.c_str(), length, full.data(), nullptr);
  }
  if (length == 0 || length >= full.size()) {
    full = path;
  } else {
    full.resize(length);
  }
  calls.CharUpperBuffA(full.data(), static_cast<DWORD>(full.size()));
  return full;
}

}  // namespace

bool Win32Files::SameFile(const std::string& a, const std::string& b) {
  return ComparablePath(a, calls_) == ComparablePath(b, calls_);
}

Status Win32Files::Remove(const std::string& path) {
  if (const std::optional<Failure> refused =
          RefusedTarget(calls_.GetFileAttributesA(path.c_str()))) {
    return *refused;
  }
  if (!calls_.DeleteFileA(path.c_str())) return LastFailure(calls_);
  return Status();
}

Result<std::unique_ptr<FolderHold>> Win32Files::HoldFolder(const std::string& folder) {
  const std::string path = JoinPath(folder, kHoldName, '\\');
  if (!FitsBuffer(path, kMaxPath)) return Failure{FailureKind::Denied, ERROR_FILENAME_EXCED_RANGE};
  // Shared with nobody, so a second run cannot open it, and gone once closed, also when the
  // process is killed.
  ScopedFile file(
      calls_.CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr),
      calls_);
  if (!file.IsValid()) return LastFailure(calls_);
  return std::unique_ptr<FolderHold>(std::make_unique<Win32FolderHold>(std::move(file)));
}

Result<std::uint64_t> Win32Disk::FreeBytes(const std::string& folder) {
  char drive[_MAX_DRIVE] = {};
  ::_splitpath(folder.c_str(), drive, nullptr, nullptr, nullptr);
  std::string asked = drive;
  // A folder on a share has no drive; the call takes the folder itself, with a trailing
  // backslash. A relative folder keeps the empty drive, which fails: nothing may be written
  // where the working folder happens to be.
  if (asked.empty() && folder.rfind("\\\\", 0) == 0) {
    asked = folder;
    if (asked.back() != '\\') asked.push_back('\\');
  }
  ULARGE_INTEGER available{};
  if (!calls_.GetDiskFreeSpaceExA(asked.c_str(), &available, nullptr, nullptr)) {
    // Asked with no drive, the call fails as it likes; the refusal is the same as on Linux.
    if (asked.empty()) return Failure{FailureKind::Denied, 0};
    return LastFailure(calls_);
  }
  return available.QuadPart;
}

}  // namespace update_patch
