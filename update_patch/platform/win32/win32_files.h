#pragma once

#include "platform/files.h"

namespace update_patch {

class Win32Files : public Files {
 public:
  bool Exists(const std::string& path) override;
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
  std::size_t DigestChunkSize() const override { return 4096; }
  std::unique_ptr<OutputFile> Create(const std::string& path) override;
  bool Replace(const std::string& source, const std::string& target) override;
  bool Remove(const std::string& path) override;
};

}  // namespace update_patch
