#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace update_patch {

// Joins folder and name with one separator, as "%s\%s" does. Nothing is normalised. Gives
// nothing when the result and its NUL would not fit a buffer of `capacity` bytes.
std::optional<std::string> JoinPath(std::string_view folder, std::string_view name, char separator,
                                    std::size_t capacity);

// Concatenates the parts when the result and its NUL fit `capacity` bytes.
std::optional<std::string> ConcatBounded(std::initializer_list<std::string_view> parts,
                                         std::size_t capacity);

}  // namespace update_patch
