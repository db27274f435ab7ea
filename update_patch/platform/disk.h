#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/failure.h"

namespace update_patch {

class Disk {
 public:
  virtual ~Disk() = default;

  // The bytes free for the calling user on the disk that holds `folder`; denied for a relative
  // folder, which names no disk.
  virtual Result<std::uint64_t> FreeBytes(const std::string& folder) = 0;
};

}  // namespace update_patch
