#pragma once

#include <cstddef>
#include <string>

namespace update_patch {

// Reads the installer's settings file, an INI file, the way the private-profile calls do.
class Settings {
 public:
  virtual ~Settings() = default;

  // The value as a leading integer, or `fallback` when the key is missing.
  virtual int ReadInt(const std::string& section, const std::string& key, int fallback,
                      const std::string& path) = 0;
  // The value, or `fallback` when the key is missing, cut to fit `capacity` bytes with its NUL.
  virtual std::string ReadString(const std::string& section, const std::string& key,
                                 const std::string& fallback, std::size_t capacity,
                                 const std::string& path) = 0;
};

}  // namespace update_patch
