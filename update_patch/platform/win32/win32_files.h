// The Windows files and disk of the seam, on the ANSI file calls.
#pragma once

#include "platform/disk.h"
#include "platform/files.h"
#include "platform/win32/win32_calls.h"

namespace update_patch {

// The one place where a Windows error becomes a failure kind.
Failure WindowsFailure(unsigned long error);
// The same for a call that puts a file in place (ReplaceFileA, MoveFileExA): access denied and
// the replace's own codes are busy there, since a scanner that opened the fresh file causes them.
Failure WindowsPutFailure(unsigned long error);

class Win32Files : public Files {
 public:
  // Makes every call through `calls`, which must outlive it and every file it opens.
  explicit Win32Files(const Win32Calls& calls = kDefaultWin32Calls) : calls_(calls) {}

  bool Exists(const std::string& path) override;
  Result<std::unique_ptr<InputFile>> OpenRead(const std::string& path) override;
  std::size_t DigestChunkSize() const override { return 4096; }
  // 65,532 bytes, four short of 64 KiB.
  std::size_t CopyChunkSize() const override { return 0xFFFC; }
  Status CanReplace(const std::string& path) override;
  Result<std::unique_ptr<OutputFile>> Create(const std::string& path,
                                             const std::string& replacing) override;
  // ReplaceFileA, which keeps the old file's identity and the old file as the backup.
  Result<ReplaceOutcome> Replace(const std::string& source, const std::string& target,
                                 const std::string& backup) override;
  Status MoveOver(const std::string& source, const std::string& target) override;
  // FlushFileBuffers on a handle to the file.
  void MakeDurable(const std::string& path) override;
  // The full paths as GetFullPathNameA gives them, equal in upper case.
  bool SameFile(const std::string& a, const std::string& b) override;
  Status Remove(const std::string& path) override;
  // A hidden lock file in the folder, opened without sharing and deleted when closed.
  Result<std::unique_ptr<FolderHold>> HoldFolder(const std::string& folder) override;

 private:
  const Win32Calls& calls_;
};

// Free space on the drive of the folder: "C:" for C:\Games; for a folder on a share,
// \\server\share\Games, the folder itself; "" for a relative path.
class Win32Disk : public Disk {
 public:
  explicit Win32Disk(const Win32Calls& calls = kDefaultWin32Calls) : calls_(calls) {}

  Result<std::uint64_t> FreeBytes(const std::string& folder) override;

 private:
  const Win32Calls& calls_;
};

}  // namespace update_patch
