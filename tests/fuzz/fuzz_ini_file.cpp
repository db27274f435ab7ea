// The settings-file reader of the native build on arbitrary bytes, asked for the installer's
// keys and for names taken from the bytes themselves.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "platform/posix/ini_file.h"

namespace update_patch {
namespace {

bool IsProfileBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1A;
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string SwapAsciiCase(std::string_view text) {
  std::string swapped(text);
  for (char& c : swapped) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return swapped;
}

std::string Unquoted(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// Section and key names as the bytes spell them: "[name]" lines and the part before a "=".
void NamesFromText(std::string_view text, std::vector<std::string>& sections,
                   std::vector<std::string>& keys) {
  std::size_t position = 0;
  while (position < text.size() && (sections.size() < 2 || keys.size() < 2)) {
    std::size_t end = text.find_first_of("\r\n", position);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(position, end - position);
    position = end + 1;
    const std::size_t close = line.rfind(']');
    if (!line.empty() && line.front() == '[' && close != std::string_view::npos) {
      if (sections.size() < 2) sections.emplace_back(line.substr(1, close - 1));
    } else if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
      if (keys.size() < 2) keys.emplace_back(line.substr(0, equals));
    }
  }
}

void CheckLookup(const IniText& ini, std::string_view text, const std::string& section,
                 const std::string& key, const std::string& fallback, std::size_t capacity) {
  const std::optional<std::string> found = ini.Find(section, key);
  FUZZ_CHECK(ini.Find(section, key) == found);
  if (found) {
    // A value is a piece of one line, begins with no blank and stops at a NUL.
    FUZZ_CHECK(text.find(*found) != std::string_view::npos);
    FUZZ_CHECK(found->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
    FUZZ_CHECK(found->empty() || !IsProfileBlank(found->front()));
  }

  // Never cut: the found value, or the fallback without its trailing spaces, unquoted once.
  const std::size_t roomy = text.size() + fallback.size() + 2;
  const std::string whole = ReadProfileString(ini, section, key, fallback, roomy);
  if (found) {
    FUZZ_CHECK(whole == Unquoted(*found));
  } else {
    std::string trimmed = fallback.substr(0, fallback.find('\0'));
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    FUZZ_CHECK(whole == Unquoted(trimmed));
  }

  FUZZ_CHECK(ReadProfileString(ini, section, key, fallback, capacity) ==
             ReadProfileString(ini, section, key, fallback, capacity));
  for (const std::size_t size : {std::size_t{0}, std::size_t{260}, capacity}) {
    const std::string value = ReadProfileString(ini, section, key, fallback, size);
    // It fits the buffer with its NUL, and is the whole value cut to that.
    FUZZ_CHECK(value.size() + 1 <= (size == 0 ? 1 : size));
    FUZZ_CHECK(whole.compare(0, value.size(), value) == 0);
    FUZZ_CHECK(value.size() == whole.size() || value.size() + 1 == size || size == 0);
  }

  const int number = ReadProfileInt(ini, section, key, -1);
  FUZZ_CHECK(ReadProfileInt(ini, section, key, -1) == number);
  // The fallback comes back only for a missing or empty value.
  const std::string raw = ReadProfileString(ini, section, key, "", 30);
  const int other = ReadProfileInt(ini, section, key, 12345);
  if (raw.empty()) {
    FUZZ_CHECK(number == -1 && other == 12345);
  } else {
    FUZZ_CHECK(number == other);
  }
  // Plain decimal digits read as their number.
  if (!raw.empty() && raw.size() <= 9 && raw.find_first_not_of("0123456789") == std::string::npos) {
    FUZZ_CHECK(number == std::stoi(raw));
  }

  // Names match regardless of ASCII case and of blanks around them.
  if (IsAscii(section) && IsAscii(key)) {
    FUZZ_CHECK(ini.Find(SwapAsciiCase(section), SwapAsciiCase(key)) == found);
  }
  FUZZ_CHECK(ini.Find(" \t" + section + " ", "\t" + key + "  ") == found);
}

}  // namespace
}  // namespace update_patch

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using update_patch::IniText;
  // Exactly the input's bytes, so a read past them is caught.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const IniText ini(text);

  const std::pair<std::string, std::string> fixed[] = {
      {"INSTALL", "IsInstall"},
      {"INSTALL", "InstallFold"},
      {"", "InstallFold"},
      {"INSTALL", std::string("InstallFold\0x", 13)},
  };
  std::vector<std::string> sections;
  std::vector<std::string> keys;
  update_patch::NamesFromText(text, sections, keys);
  const std::string fallback = size % 3 == 0 ? "" : size % 3 == 1 ? "C:\\Game  " : "'q' ";
  const std::size_t capacity = 1 + size % 300;

  const auto check = [&](const std::string& section, const std::string& key) {
    update_patch::CheckLookup(ini, text, section, key, fallback, capacity);
  };
  for (const auto& [section, key] : fixed) check(section, key);
  for (const std::string& section : sections) {
    for (const std::string& key : keys) check(section, key);
  }
  for (const std::string& key : keys) check("INSTALL", key);
  return 0;
}
