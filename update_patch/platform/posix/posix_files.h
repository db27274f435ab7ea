#pragma once

#include "platform/disk.h"
#include "platform/files.h"

namespace update_patch {

class PosixFiles : public Files {
 public:
  bool Exists(const std::string& path) override;
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
  // Large reads: nothing visible depends on the size, and 1 MiB keeps the digest at disk speed.
  std::size_t DigestChunkSize() const override { return 1 << 20; }
  // 1 MiB: a copy then runs at the speed of cp, and nothing visible depends on the size.
  std::pair<unsigned char*, std::size_t> CopyBuffer() override;
  // Folders and files that cannot be opened for writing cannot be replaced.
  bool CanReplace(const std::string& path) override;
  std::unique_ptr<OutputFile> Create(const std::string& path) override;
  // rename, then a sync of the folder so the new name survives a power cut.
  bool Replace(const std::string& source, const std::string& target) override;
  bool Remove(const std::string& path) override;
};

// The free space of the file system that holds the folder.
class PosixDisk : public Disk {
 public:
  std::optional<std::uint64_t> FreeBytes(const std::string& folder) override;
};

}  // namespace update_patch
