#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace update_patch {

// Sizes of the buffers that paths must fit, NUL included. A path that does not fit is treated
// as the failure that its step implies; nothing is ever cut or written past a buffer.
inline constexpr std::size_t kMaxPath = 260;         // settings, installed and candidate paths
inline constexpr std::size_t kModulePathSize = 520;  // the executable's path and source paths

// Folder and name joined by one separator, as "%s\%s" joins them. Nothing is normalised.
std::string JoinPath(std::string_view folder, std::string_view name, char separator);

// Whether the path and its NUL fit a buffer of `capacity` bytes. A path that does not fit is
// never cut: the step that needs it fails as it would for a path that cannot be used.
inline bool FitsBuffer(const std::string& path, std::size_t capacity) {
  return path.size() < capacity;
}

}  // namespace update_patch
