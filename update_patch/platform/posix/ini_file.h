#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace update_patch {

// Reads INI text the way the Windows private-profile functions read a code page 932 file:
// - a line ends at every CR and every LF; blanks and 0x1A around lines are ignored;
// - "[name]" opens a section, its name ending at the last "]" of the line and trimmed of
//   blanks; lines before the first section belong to none;
// - "key=value": blanks around the key and the value are ignored; a line without "=" names a
//   key without a value, which reads as missing;
// - names match regardless of ASCII case; only the first section of a name is searched, and
//   its first key of a name wins;
// - a double-byte character is one character: its second byte is never a "]" or a letter;
// - the bytes are taken as they are: a UTF-8 byte-order mark, which Windows does not know,
//   belongs to the first line.
class IniText {
 public:
  explicit IniText(std::string_view text) : text_(text) {}

  // The raw value of the key, or nothing when it is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;

 private:
  std::string_view text_;
};

// The value, or `fallback` without its trailing spaces when the key is missing; either loses
// one pair of enclosing quotes (" or '), and is cut to fit `capacity` bytes with its NUL.
std::string ReadProfileString(const IniText& ini, std::string_view section, std::string_view key,
                              std::string_view fallback, std::size_t capacity);

// The value read as a leading integer: blanks, a sign, then decimal digits, or hexadecimal
// after "0x", octal after "0o", binary after "0b"; it wraps at 32 bits. `fallback` when the
// key is missing or its value is empty.
int ReadProfileInt(const IniText& ini, std::string_view section, std::string_view key,
                   int fallback);

}  // namespace update_patch
