// The Linux files and disk of the seam, on the POSIX file calls.
#pragma once

#include <memory>

#include "platform/disk.h"
#include "platform/files.h"
#include "platform/posix/posix_calls.h"

namespace update_patch {

// The one place where an errno becomes a failure kind.
Failure PosixFailure(int error);

// Every call goes through `calls`, the real ones unless a test gives others; the files it
// opens keep them, so the table must outlive them.
class PosixFiles : public Files {
 public:
  explicit PosixFiles(const PosixCalls& calls = kDefaultPosixCalls) : calls_(calls) {}

  bool Exists(const std::string& path) override;
  Result<std::unique_ptr<InputFile>> OpenRead(const std::string& path) override;
  // Large reads: nothing visible depends on the size, and 1 MiB keeps the digest at disk speed.
  std::size_t DigestChunkSize() const override { return 1 << 20; }
  // 1 MiB: a copy then runs at the speed of cp, and nothing visible depends on the size.
  std::size_t CopyChunkSize() const override { return 1 << 20; }
  // Only regular files with a write permission bit that open for writing can be replaced.
  Status CanReplace(const std::string& path) override;
  Result<std::unique_ptr<OutputFile>> Create(const std::string& path,
                                             const std::string& replacing) override;
  // The backup is a hard link to the old file, so the target never goes missing; rename then
  // swaps the new file in.
  Result<ReplaceOutcome> Replace(const std::string& source, const std::string& target,
                                 const std::string& backup) override;
  Status MoveOver(const std::string& source, const std::string& target) override;
  // A sync of the folder, which makes the names changed in it survive a power cut.
  void MakeDurable(const std::string& path) override;
  // The same folder, and names equal regardless of ASCII case, as the lookup of a name that
  // does not exist as given finds them.
  bool SameFile(const std::string& a, const std::string& b) override;
  Status Remove(const std::string& path) override;
  // flock on the folder itself, so nothing is left in it and a killed run holds nothing.
  Result<std::unique_ptr<FolderHold>> HoldFolder(const std::string& folder) override;

 private:
  const PosixCalls& calls_;
};

// The free space of the file system that holds the folder; none for a relative folder.
class PosixDisk : public Disk {
 public:
  explicit PosixDisk(const PosixCalls& calls = kDefaultPosixCalls) : calls_(calls) {}

  Result<std::uint64_t> FreeBytes(const std::string& folder) override;

 private:
  const PosixCalls& calls_;
};

}  // namespace update_patch
