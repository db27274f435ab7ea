/*
 * Opens a file only to ask its size; one that won't open has none.
 */
#include "platform/files.h"

namespace update_patch {

std::optional<std::uint64_t> QueryFileSize(Files& files, const std::string& path) {
  std::unique_ptr<InputFile> file = files.OpenRead(path);
  if (!file) return std::nullopt;
  return file->Size();
}

}  // namespace update_patch
