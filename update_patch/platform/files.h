#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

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

// A new file open for writing, shared with nobody. Closed when destroyed if not before.
class OutputFile {
 public:
  virtual ~OutputFile() = default;

  // Writes all of the bytes; false on failure.
  virtual bool Write(const void* data, std::size_t size) = 0;
  // Puts what was written on the disk.
  virtual bool Flush() = 0;
  virtual bool Close() = 0;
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

  // The one buffer through which packs are copied, each read asking for all of it. It lives
  // as long as the process.
  virtual std::pair<unsigned char*, std::size_t> CopyBuffer() = 0;
  // Whether an existing file could be opened for writing with no sharing, so that it can be
  // replaced; true when there is no such file.
  virtual bool CanReplace(const std::string& path) = 0;
  // Creates a new file for writing, shared with nobody; null when it cannot. Whatever stood
  // at that name before (a file left by an earlier run, or a link) is removed, never followed,
  // so nothing outside the folder can be written through it.
  virtual std::unique_ptr<OutputFile> Create(const std::string& path) = 0;
  // Puts `source` in the place of `target` in one step, replacing it, and makes that durable.
  virtual bool Replace(const std::string& source, const std::string& target) = 0;
  virtual bool Remove(const std::string& path) = 0;
};

class System;

// How writing a file through a temporary one ended.
enum class ReplaceResult {
  Done,           // the new file stands in the target's place
  CannotCreate,   // no temporary file could be made
  WriteFailed,    // `write`, the flush or the close failed
  CannotReplace,  // the target could not be replaced, even after waiting a moment
};

// Writes a new file beside `target` ("<target>.tmp", so the replacement is one step on one
// volume) through `write`, puts it on the disk, and only then puts it in the target's place.
// On any failure the temporary file is removed and the target stays as it was. The replace is
// tried again for a moment: a virus scanner or indexer may hold a fresh file open briefly.
ReplaceResult WriteThenReplace(Files& files, System& system, const std::string& target,
                               const std::function<bool(OutputFile&)>& write);

// The size of the file at `path`, opened for reading and closed at once; nothing when it
// cannot be opened or its size cannot be had.
std::optional<std::uint64_t> QueryFileSize(Files& files, const std::string& path);

}  // namespace update_patch
