#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace update_patch {

// Reads INI text the way the Windows private-profile functions read it:
// - lines end at LF (or at CR in text without LF); blanks and 0x1A around lines are ignored;
// - "[name]" opens a section; lines before the first section belong to none;
// - "key=value": blanks around the key and the value are ignored; a line without "=" names a
//   key without a value, which reads as missing;
// - section and key names match regardless of ASCII case, first match wins.
class IniText {
 public:
  explicit IniText(std::string_view text) : text_(text) {}

  // The raw value of the key, or nothing when it is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

 private:
  std::string_view text_;
};

// The value with one pair of enclosing quotes (" or ') removed, or `fallback` (without its
// trailing blanks) when the key is missing; cut to fit `capacity` bytes with its NUL.
std::string ReadProfileString(const IniText& ini, std::string_view section, std::string_view key,
                              std::string_view fallback, std::size_t capacity);

// The value read as a leading integer: blanks, a sign, then decimal digits, or hexadecimal
// after "0x", octal after "0o", binary after "0b". `fallback` when the key is missing or
// its value is empty.
int ReadProfileInt(const IniText& ini, std::string_view section, std::string_view key,
                   int fallback);

}  // namespace update_patch
