#include "platform/posix/posix_settings.h"

#include "platform/posix/ini_file.h"

namespace update_patch {

std::string ReadSettingsFile(const std::string& path, const PosixCalls& calls) {
  // Non-blocking, so that a FIFO or a device at that name cannot hold the program before its
  // type is known.
  const int fd = RetryOnEintr(
      [&] { return calls.Open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); });
  if (fd < 0) return std::string();
  // Closed on every way out, a failed allocation too.
  const ScopedFd open_file(fd, calls.Close);
  std::string text;
  struct stat info {};
  bool whole = RetryOnEintr([&] { return calls.Fstat(fd, &info); }) == 0 && S_ISREG(info.st_mode);
  // Until the end of the file, whatever the size said: short reads happen on any file system.
  char chunk[1 << 16];
  while (whole) {
    const ssize_t count = RetryOnEintr([&] { return calls.Read(fd, chunk, sizeof chunk); });
    if (count <= 0) {
      whole = count == 0;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(count));
  }
  return whole ? text : std::string();
}

int PosixSettings::ReadInt(const std::string& section, const std::string& key, int fallback,
                           const std::string& path) {
  const std::string text = ReadSettingsFile(path, calls_);
  return ReadProfileInt(IniText(text), section, key, fallback);
}

std::string PosixSettings::ReadString(const std::string& section, const std::string& key,
                                      const std::string& fallback, std::size_t capacity,
                                      const std::string& path) {
  const std::string text = ReadSettingsFile(path, calls_);
  return ReadProfileString(IniText(text), section, key, fallback, capacity);
}

}  // namespace update_patch
