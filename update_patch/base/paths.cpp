/*
 * Joins without inspecting either part, so an empty folder still yields a leading separator.
 */
#include "base/paths.h"

namespace update_patch {

std::string JoinPath(std::string_view folder, std::string_view name, char separator) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  path.push_back(separator);
  path.append(name);
  return path;
}

}  // namespace update_patch
