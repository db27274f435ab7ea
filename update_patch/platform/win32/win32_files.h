#pragma once

#include "platform/files.h"

namespace update_patch {

class Win32Files : public Files {
 public:
  bool Exists(const std::string& path) override;
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
  std::size_t DigestChunkSize() const override { return 4096; }
};

}  // namespace update_patch
