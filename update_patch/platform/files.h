#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/failure.h"

namespace update_patch {

// An existing file opened for reading, with read sharing. Closed when destroyed. Each call says
// why it failed, as the calls of Files do.
class InputFile {
 public:
  virtual ~InputFile() = default;

  // The full size in bytes.
  virtual Result<std::uint64_t> Size() = 0;
  // Reads `size` bytes, fewer only at the end of the file: the count delivered (0 at the end).
  virtual Result<std::size_t> Read(void* buffer, std::size_t size) = 0;
  // Reads `size` bytes from `offset` on, fewer only at the end of the file, whatever Read
  // reached: the count delivered (0 at or past the end). Where Read goes on from afterwards
  // is not settled, so a file is read one way or the other.
  virtual Result<std::size_t> ReadAt(std::uint64_t offset, void* buffer, std::size_t size) = 0;
};

// A new file open for writing, shared with nobody. Closed when destroyed if not before. Each
// call says why it failed; a full disk is NoSpace, at whichever call finds it.
class OutputFile {
 public:
  virtual ~OutputFile() = default;

  // Writes all of the bytes, or what the layer gathers of them.
  virtual Status Write(const void* data, std::size_t size) = 0;
  // Puts what was written on the disk.
  virtual Status Flush() = 0;
  virtual Status Close() = 0;
};

// How a replace that succeeded ended.
enum class ReplaceOutcome {
  Replaced,  // the old file is kept as the backup
  Created,   // there was no file to replace
};

// An exclusive hold on a folder, given up when destroyed.
class FolderHold {
 public:
  virtual ~FolderHold() = default;
};

// Every call that can fail says why (platform/failure.h): a file held by another program is
// busy; a read-only file, a folder where a file is meant, or a name that may not be written is
// denied; a missing file or folder is missing. Only busy is worth trying again.
class Files {
 public:
  virtual ~Files() = default;

  // True when a file or folder of that path exists.
  virtual bool Exists(const std::string& path) = 0;
  // Opens an existing regular file for reading.
  virtual Result<std::unique_ptr<InputFile>> OpenRead(const std::string& path) = 0;
  // How many bytes each read of a digest asks for.
  virtual std::size_t DigestChunkSize() const = 0;

  // How many bytes each read of a pack copy asks for.
  virtual std::size_t CopyChunkSize() const = 0;
  // Whether the file at `path` could be replaced: ok when there is no such file; denied when
  // it is read-only or no regular file, busy when held open by another program.
  virtual Status CanReplace(const std::string& path) = 0;
  // Creates a new file for writing, shared with nobody. Whatever stood
  // at that name before (a file left by an earlier run, or a link) is removed, never followed,
  // so nothing outside the folder can be written through it. The new file is to take the
  // place of `replacing`, if there is such a file: on Linux it takes that file's mode, owner
  // and group at once, so that its own flush puts them on the disk with its bytes.
  virtual Result<std::unique_ptr<OutputFile>> Create(const std::string& path,
                                                     const std::string& replacing) = 0;
  // Puts `source` in the place of `target`. The file that stood there goes on existing as
  // `backup`, and the new file has its identity: attributes, rights, owner and creation time
  // on Windows, given by the replace; mode, owner and group on Linux, taken at Create. On
  // failure `target` is as it was and there is no `backup`; missing when there is no `source`,
  // denied when `target` is a folder, busy when another program holds either.
  virtual Result<ReplaceOutcome> Replace(const std::string& source, const std::string& target,
                                         const std::string& backup) = 0;
  // Moves `source` over `target` as it is, replacing it; denied when `target` is read-only, as
  // Windows refuses it, so that no read-only file is replaced unasked.
  virtual Status MoveOver(const std::string& source, const std::string& target) = 0;
  // Makes the file now at `path` stay there after a power loss, with the names changed
  // beside it so far: on Linux the folder is synced; on Windows the file is flushed through a
  // handle to it, which on NTFS forces its log through the rename and on FAT writes the file's
  // directory entry. A failure is not reported: what was put in place stays in place.
  virtual void MakeDurable(const std::string& path) = 0;
  // Whether two paths in one folder name one file, as this platform finds names there:
  // regardless of case (and on Windows of what the path is normalised to).
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;
  // Removes the file; denied when it is read-only or a folder.
  virtual Status Remove(const std::string& path) = 0;
  // Holds the folder against every other run of the program until the hold is destroyed;
  // busy when another run holds it.
  virtual Result<std::unique_ptr<FolderHold>> HoldFolder(const std::string& folder) = 0;
};

}  // namespace update_patch
