#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace update_patch {

// The limits and names below are read by the game file's check too (tools/game_file.py), so
// that a game file is refused for what this program cannot do: keep each on a line of its own
// in this form.

// Sizes of the buffers that paths must fit, NUL included. A path that does not fit is treated
// as the failure that its step implies; nothing is ever cut or written past a buffer.
inline constexpr std::size_t kMaxPath = 260;         // settings, installed and candidate paths
inline constexpr std::size_t kModulePathSize = 520;  // the executable's path and source paths
// The buffer a program text is loaded into, NUL included, as the string loader always used.
inline constexpr std::size_t kTextBufferSize = 256;

// The install record in the game folder, and the names the update gives a file beside it
// while it replaces it: the new file as it is written, the old one until the set is in place.
inline constexpr char kRecordName[] = "Setup.dat";
inline constexpr char kStagedSuffix[] = ".tmp";
inline constexpr char kKeptSuffix[] = ".old.tmp";

// Folder and name joined by one separator, as "%s\%s" joins them. Nothing is normalised.
std::string JoinPath(std::string_view folder, std::string_view name, char separator);

// Whether the path and its NUL fit a buffer of `capacity` bytes. A path that does not fit is
// never cut: the step that needs it fails as it would for a path that cannot be used.
inline bool FitsBuffer(const std::string& path, std::size_t capacity) {
  return path.size() < capacity;
}

}  // namespace update_patch
