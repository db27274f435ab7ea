#include "flow/paths.h"

namespace update_patch {

std::optional<std::string> ConcatBounded(std::initializer_list<std::string_view> parts,
                                         std::size_t capacity) {
  std::size_t length = 0;
  for (std::string_view part : parts) length += part.size();
  if (length >= capacity) return std::nullopt;
  std::string result;
  result.reserve(length);
  for (std::string_view part : parts) result.append(part);
  return result;
}

std::optional<std::string> JoinPath(std::string_view folder, std::string_view name, char separator,
                                    std::size_t capacity) {
  const char separator_text[1] = {separator};
  return ConcatBounded({folder, std::string_view(separator_text, 1), name}, capacity);
}

}  // namespace update_patch
