#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace update_patch {

// An existing file opened for reading, with read sharing. Closed when destroyed.
class InputFile {
 public:
  virtual ~InputFile() = default;

  // The full size in bytes, or nothing when the query fails.
  virtual std::optional<std::uint64_t> Size() = 0;
  // Reads up to `size` bytes: the count delivered (0 at the end), or nothing on failure.
  virtual std::optional<std::size_t> Read(void* buffer, std::size_t size) = 0;
};

class Files {
 public:
  virtual ~Files() = default;

  // True when a file or folder of that path exists.
  virtual bool Exists(const std::string& path) = 0;
  // Opens an existing regular file for reading; null when it cannot be opened.
  virtual std::unique_ptr<InputFile> OpenRead(const std::string& path) = 0;
  // How many bytes each read of a digest asks for.
  virtual std::size_t DigestChunkSize() const = 0;
};

// The size of the file at `path`, opened for reading and closed at once; nothing when it
// cannot be opened or its size cannot be had.
std::optional<std::uint64_t> QueryFileSize(Files& files, const std::string& path);

}  // namespace update_patch
