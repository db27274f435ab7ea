/*
 * Looks up keys in INI text and turns their values into strings or integers. IniText::Find scans
 * the text from the start at each call and keeps nothing between calls. ReadProfileInt builds on
 * ReadProfileString, which builds on Find, so integers go through the same quote removal and
 * cutting as strings. IniText only views its text, so the owner must keep the bytes alive as long
 * as it is used.
 */
#include "platform/posix/ini_file.h"

#include <cstdint>

#include "base/cp932.h"

namespace update_patch {

namespace {

bool IsProfileBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsProfileBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsProfileBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The last "]" of a line that is a character of its own, not the second byte of one.
std::size_t FindLastClosingBracket(std::string_view line) {
  std::size_t found = std::string_view::npos;
  // Steps by whole characters from the front, as the second byte of a pair can equal "]": 0x83
  // 0x5D is one katakana character.
  for (std::size_t i = 0; i < line.size(); i += CharLength(line, i)) {
    if (line[i] == ']') found = i;
  }
  return found;
}

// Names reach the lookup as C strings do: up to the first NUL.
std::string_view UpToNul(std::string_view text) {
  const std::size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

std::optional<std::string> IniText::Find(std::string_view section, std::string_view key) const {
  section = Trim(UpToNul(section));
  key = Trim(UpToNul(key));
  if (key.empty()) return std::nullopt;

  bool in_section = false;
  std::size_t position = 0;
  while (position < text_.size()) {
    // CR LF gives an empty line between its two bytes, which is skipped below.
    std::size_t end = text_.find_first_of("\r\n", position);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = Trim(text_.substr(position, end - position));
    position = end + 1;
    if (line.empty()) continue;

    if (line.front() == '[') {
      const std::size_t close = FindLastClosingBracket(line);
      // A "[" line without a closing bracket is no header and is read on as a key line.
      if (close != std::string_view::npos) {
        if (in_section) return std::nullopt;
        // For "[ab] x", close is 3 and the name "ab"; what follows the bracket is ignored.
        const std::string_view name = Trim(UpToNul(line.substr(1, close - 1)));
        // Only the first section of that name is searched: the scan ends at the next header.
        in_section = SameNameIgnoringCase(name, section);
        continue;
      }
    }
    if (!in_section) continue;

    // The first "=" divides the line, so "k=a=b" gives "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      // The bare key ends the search, so a later "key=1" in the section is not found.
      if (SameNameIgnoringCase(UpToNul(line), key)) return std::nullopt;
      continue;
    }
    if (SameNameIgnoringCase(UpToNul(Trim(line.substr(0, equals))), key)) {
      return std::string(UpToNul(Trim(line.substr(equals + 1))));
    }
  }
  return std::nullopt;
}

std::string ReadProfileString(const IniText& ini, std::string_view section, std::string_view key,
                              std::string_view fallback, std::size_t capacity) {
  // Without this, capacity - 1 would wrap to a huge size.
  if (capacity == 0) return std::string();
  std::string value;
  const std::optional<std::string> found = ini.Find(section, key);
  if (found) {
    value = *found;
  } else {
    fallback = UpToNul(fallback);
    while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
    value = std::string(fallback);
  }
  // The fallback loses its quotes too: both go through the same copy.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    // Only the outer pair goes, and a lone quote is left alone by the size test.
    value = value.substr(1, value.size() - 2);
  }
  if (value.size() > capacity - 1) value.resize(capacity - 1);
  return value;
}

int ReadProfileInt(const IniText& ini, std::string_view section, std::string_view key,
                   int fallback) {
  // At most 29 bytes are read. With an empty fallback, a missing key and an empty value look
  // alike, and both give the caller's fallback.
  const std::string value = ReadProfileString(ini, section, key, "", 30);
  if (value.empty()) return fallback;

  std::size_t i = 0;
  while (i < value.size() && static_cast<unsigned char>(value[i]) <= ' ') ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  unsigned base = 10;
  // "0x1F" skips two characters and reads 1 * 16 + 15 = 31. The prefix letter must be lower case:
  // "0X1F" stops at the X and gives 0.
  if (i + 1 < value.size() && value[i] == '0') {
    if (value[i + 1] == 'x') base = 16;
    if (value[i + 1] == 'o') base = 8;
    if (value[i + 1] == 'b') base = 2;
    if (base != 10) i += 2;
  }
  // Wraps like the 32-bit count of the platform's parser.
  std::uint32_t total = 0;
  for (; i < value.size(); ++i) {
    const char c = value[i];
    // 36 is above every base, so a character that is no digit or letter ends the number. "12ab"
    // gives 12, and "ab" gives 0 rather than the fallback.
    unsigned digit = 36;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') digit = static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') digit = static_cast<unsigned>(c - 'A' + 10);
    if (digit >= base) break;
    total = total * base + digit;
  }
  // Negated while unsigned, where wrapping is defined: 5 becomes 0xFFFFFFFB, which is -5 as an
  // int.
  if (negative) total = 0u - total;
  return static_cast<int>(total);
}

}  // namespace update_patch
