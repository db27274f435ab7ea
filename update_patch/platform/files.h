#pragma once

#include <cstddef>
#include <cstdint>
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
  // Reads `size` bytes, fewer only at the end of the file: the count delivered (0 at the
  // end), or nothing on failure.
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

// How a replace ended.
enum class ReplaceOutcome {
  Failed,    // nothing changed
  Replaced,  // the old file is kept as the backup
  Created,   // there was no file to replace
};

// An exclusive hold on a folder, given up when destroyed.
class FolderHold {
 public:
  virtual ~FolderHold() = default;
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

  // How many bytes each read of a pack copy asks for.
  virtual std::size_t CopyChunkSize() const = 0;
  // Whether the file at `path` could be replaced: true when there is no such file; false when
  // it is read-only, held open by another program, or no regular file.
  virtual bool CanReplace(const std::string& path) = 0;
  // Creates a new file for writing, shared with nobody; null when it cannot. Whatever stood
  // at that name before (a file left by an earlier run, or a link) is removed, never followed,
  // so nothing outside the folder can be written through it. The new file is to take the
  // place of `replacing`, if there is such a file: on Linux it takes that file's mode, owner
  // and group at once, so that its own flush puts them on the disk with its bytes.
  virtual std::unique_ptr<OutputFile> Create(const std::string& path,
                                             const std::string& replacing) = 0;
  // Puts `source` in the place of `target`. The file that stood there goes on existing as
  // `backup`, and the new file has its identity: attributes, rights, owner and creation time
  // on Windows, given by the replace; mode, owner and group on Linux, taken at Create. On
  // failure `target` is as it was and there is no `backup`.
  virtual ReplaceOutcome Replace(const std::string& source, const std::string& target,
                                 const std::string& backup) = 0;
  // Moves `source` over `target` as it is, replacing it.
  virtual bool MoveOver(const std::string& source, const std::string& target) = 0;
  // Makes the file now at `path` stay there after a power loss, with the names changed
  // beside it so far: on Linux the folder is synced; on Windows the file is flushed through a
  // handle to it, which on NTFS forces its log through the rename and on FAT writes the file's
  // directory entry. A failure is not reported: what was put in place stays in place.
  virtual void MakeDurable(const std::string& path) = 0;
  // Whether two paths in one folder name one file, as this platform finds names there:
  // regardless of case (and on Windows of what the path is normalised to).
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;
  virtual bool Remove(const std::string& path) = 0;
  // Holds the folder against every other run of the program until the hold is destroyed;
  // null when another run holds it or the folder cannot be held.
  virtual std::unique_ptr<FolderHold> HoldFolder(const std::string& folder) = 0;
};

}  // namespace update_patch
