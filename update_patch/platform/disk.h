#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace update_patch {

class Disk {
 public:
  virtual ~Disk() = default;

  // The bytes free for the calling user on the disk that holds `folder`, or nothing when the
  // platform cannot tell.
  virtual std::optional<std::uint64_t> FreeBytes(const std::string& folder) = 0;
};

}  // namespace update_patch
