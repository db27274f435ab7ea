#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/files.h"

namespace update_patch::test {

enum class FileOp {
  Exists,
  Open,
  Size,
  Read,
  CanReplace,
  Create,
  Write,
  Flush,
  Close,
  Replace,
  MoveOver,
  MakeDurable,
  Remove,
  Hold
};

struct FileCall {
  FileOp op;
  std::string path;
};

// Passes every call to the real files, records it, and fails the ones a test chooses. Calls may
// come from two threads at once (a comparison reads both copies at the same time); a fault
// that should hit one copy names it by a part of its path.
class FaultyFiles : public Files {
 public:
  explicit FaultyFiles(Files& real) : real_(real) {}

  // Fails the nth call (from 1, counted from now) of `op` on a path that contains `path_part`,
  // with a failure of `kind` where the call says why: busy unless told, as a file another
  // program holds for a moment.
  FaultyFiles& FailNth(FileOp op, int nth, std::string path_part = "",
                       FailureKind kind = FailureKind::Busy);
  // Reads ask for at most this many bytes, as a platform with small chunks would.
  FaultyFiles& SetDigestChunkSize(std::size_t size) {
    chunk_size_ = size;
    return *this;
  }
  // Size queries of paths that contain `path_part` answer `size`, whatever the file holds.
  FaultyFiles& ReportSize(std::string path_part, std::uint64_t size) {
    reported_sizes_.emplace_back(std::move(path_part), size);
    return *this;
  }
  std::optional<std::uint64_t> ReportedSize(const std::string& path) const;
  // Fails the nth Replace (from 1, counted from now) of a path that contains `path_part` as a
  // Windows replace that stopped half-way and could not move the old file back: the target is
  // moved to the backup name and left there.
  FaultyFiles& StopReplaceHalfWay(int nth, std::string path_part = "");
  // Copies read chunks of this size instead of the real one's.
  FaultyFiles& SetCopyChunkSize(std::size_t size) {
    copy_chunk_size_ = size;
    return *this;
  }

  // Only once the calls are over.
  const std::vector<FileCall>& calls() const { return calls_; }
  // The paths of the calls of one kind, in order.
  std::vector<std::string> PathsOf(FileOp op) const;

  bool Exists(const std::string& path) override;
  Result<std::unique_ptr<InputFile>> OpenRead(const std::string& path) override;
  std::size_t DigestChunkSize() const override;
  std::size_t CopyChunkSize() const override;
  Status CanReplace(const std::string& path) override;
  Result<std::unique_ptr<OutputFile>> Create(const std::string& path,
                                             const std::string& replacing) override;
  Result<ReplaceOutcome> Replace(const std::string& source, const std::string& target,
                                 const std::string& backup) override;
  Status MoveOver(const std::string& source, const std::string& target) override;
  // A failing one is not made at all, as a flush that never reaches the disk.
  void MakeDurable(const std::string& path) override;
  // The real one's answer, not recorded: it touches no file.
  bool SameFile(const std::string& a, const std::string& b) override {
    return real_.SameFile(a, b);
  }
  Status Remove(const std::string& path) override;
  Result<std::unique_ptr<FolderHold>> HoldFolder(const std::string& folder) override;

  // Records the call and tells whether it must fail; `half_way`, when given, whether a fault
  // of StopReplaceHalfWay fails it.
  bool Call(FileOp op, const std::string& path, bool* half_way = nullptr);
  // The same, with the failure it must give.
  std::optional<Failure> FaultOf(FileOp op, const std::string& path, bool* half_way = nullptr);

  // Files opened and not yet closed.
  std::atomic<int> open_files = 0;

 private:
  struct Fault {
    FileOp op;
    int nth;
    std::string path_part;
    bool half_way = false;
    FailureKind kind = FailureKind::Busy;
    int seen = 0;
  };

  Files& real_;
  std::mutex mutex_;  // guards the faults and the calls
  std::vector<Fault> faults_;
  std::vector<FileCall> calls_;
  std::optional<std::size_t> chunk_size_;
  std::optional<std::size_t> copy_chunk_size_;
  std::vector<std::pair<std::string, std::uint64_t>> reported_sizes_;
};

// The steps of the comparison's SHA-1, and the making of the seal's SHA-256.
enum class DigestStep { CreateSha1, Add, Value, CreateSha256 };

// The real digest, with one step failing on its nth call where a test says so. The steps may
// be called from two threads at once.
class FaultyDigest : public DigestProvider {
 public:
  explicit FaultyDigest(DigestProvider& real) : real_(real) {}

  // Fails the nth call (from 1, counted from now) of `step`.
  FaultyDigest& FailNth(DigestStep step, int nth) {
    faults_.push_back({step, nth});
    return *this;
  }

  std::unique_ptr<Hash> CreateSha1() override;
  // The real one itself, unless it is to fail.
  std::unique_ptr<Hash> CreateSha256Beside() override;
  // The real one's, on this provider's hashes.
  bool DigestBoth(DigestJob& first, DigestJob& second) override;

  // Counts the call of a step and tells whether it must fail.
  bool Fails(DigestStep step);

  // Hashes not yet released.
  std::atomic<int> hashes_alive = 0;

 private:
  struct Fault {
    DigestStep step;
    int nth;
    int seen = 0;
  };

  DigestProvider& real_;
  std::mutex mutex_;  // guards the faults
  std::vector<Fault> faults_;
};

}  // namespace update_patch::test
