#include "platform/posix/posix_settings.h"

#include <fstream>
#include <iterator>
#include <optional>

#include "platform/posix/ini_file.h"

namespace update_patch {

namespace {

// The file's bytes; an unreadable file reads as empty, so every key falls back to its default.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return std::string();
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace

int PosixSettings::ReadInt(const std::string& section, const std::string& key, int fallback,
                           const std::string& path) {
  const std::string text = ReadWholeFile(path);
  return ReadProfileInt(IniText(text), section, key, fallback);
}

std::string PosixSettings::ReadString(const std::string& section, const std::string& key,
                                      const std::string& fallback, std::size_t capacity,
                                      const std::string& path) {
  const std::string text = ReadWholeFile(path);
  return ReadProfileString(IniText(text), section, key, fallback, capacity);
}

}  // namespace update_patch
