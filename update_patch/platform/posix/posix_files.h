#pragma once

#include "platform/files.h"

namespace update_patch {

class PosixFiles : public Files {
 public:
  bool Exists(const std::string& path) override;
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
  // Large reads: nothing visible depends on the size, and 1 MiB keeps the digest at disk speed.
  std::size_t DigestChunkSize() const override { return 1 << 20; }
  std::unique_ptr<OutputFile> Create(const std::string& path) override;
  // rename, then a sync of the folder so the new name survives a power cut.
  bool Replace(const std::string& source, const std::string& target) override;
  bool Remove(const std::string& path) override;
};

}  // namespace update_patch
