#include "packs/compare_packs.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/paths.h"

namespace update_patch {

std::optional<std::uint64_t> QueryFileSize(Files& files, const std::string& path,
                                           CallFailure* failed) {
  const auto fails = [&](const char* call, Failure failure) -> std::optional<std::uint64_t> {
    if (failed != nullptr) *failed = {call, path, failure, {}};
    return std::nullopt;
  };
  Result<std::unique_ptr<InputFile>> file = files.OpenRead(path);
  if (!file) return fails("open", file.failure());
  const Result<std::uint64_t> size = (*file)->Size();
  if (!size) return fails("size", size.failure());
  return *size;
}

FileDigestJob::FileDigestJob(Files& files, DigestProvider& provider, std::string path,
                             std::vector<unsigned char>& digest)
    : files_(files), provider_(provider), path_(std::move(path)), digest_(digest) {}

bool FileDigestJob::Fails(const char* call, Failure failure, std::string what) {
  failed_ = {call, path_, failure, std::move(what)};
  return false;
}

bool FileDigestJob::Start() {
  Result<std::unique_ptr<InputFile>> opened = files_.OpenRead(path_);
  if (!opened) return Fails("open", opened.failure());
  file_ = opened.Take();
  hash_ = provider_.CreateSha1();
  if (!hash_) return Fails("hash", {}, "SHA-1 cannot be set up");
  // Input that could not be read whole has no digest: a failed read or a file that ends before
  // its size would otherwise digest as shorter content, and two unreadable copies as equal.
  const Result<std::uint64_t> size = file_->Size();
  if (!size) return Fails("size", size.failure());
  size_ = *size;
  // Taken here, so that reading allocates nothing, on whichever thread it runs.
  buffer_.resize(files_.DigestChunkSize());
  return true;
}

bool FileDigestJob::Finish(const std::atomic<bool>& stop) {
  bool done = false;
  std::uint64_t total = 0;
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) break;
    const Result<std::size_t> read = file_->Read(buffer_.data(), buffer_.size());
    if (!read) {
      Fails("read", read.failure());
      break;
    }
    if (*read == 0) {
      done = total >= size_ || Fails("read", {}, "ends before its size");
      break;
    }
    if (!hash_->Add(buffer_.data(), *read)) {
      Fails("hash", {}, "SHA-1 cannot be computed");
      break;
    }
    total += *read;
    if (progress_) progress_(total, size_);
  }
  if (done) {
    digest_.resize(kSha1Size, 0);
    done = hash_->Value(digest_.data()) || Fails("hash", {}, "SHA-1 cannot be fetched");
  }
  hash_.reset();
  file_.reset();
  return done;
}

namespace {

// Shows how far the comparison has read the installed pack at `path`.
void ShowProgressOf(const Platform& platform, const std::string& path, FileDigestJob& job) {
  job.ReportTo([&platform, &path](std::uint64_t read, std::uint64_t size) {
    platform.ui.CompareProgress(path, read, size);
  });
}

// Whether the file at `path` has the sealed pack's size and SHA-1.
bool IsSealedPack(const Platform& platform, const std::string& path, const SealedPack& sealed) {
  std::vector<unsigned char> digest;
  FileDigestJob job(platform.files, platform.digest, path, digest);
  ShowProgressOf(platform, path, job);
  const std::atomic<bool> go_on{false};
  const bool digested = job.Start() && job.Finish(go_on);
  platform.ui.DebugFailure(job.failed());
  return digested && job.size() == sealed.size &&
         std::equal(sealed.sha1.begin(), sealed.sha1.end(), digest.begin(), digest.end());
}

}  // namespace

bool PackIsCurrent(const Platform& platform, const ProgramState& state, std::size_t index) {
  const std::string& name = state.PackFileName(index);
  const char separator = platform.system.PathSeparator();
  const std::string installed = JoinPath(state.install_folder, name, separator);
  // Every failure counts as a difference; why, the debug output tells.
  const auto differs = [&](const CallFailure& failed) {
    platform.ui.DebugFailure(failed);
    return false;
  };
  if (!FitsBuffer(installed, kMaxPath)) return differs({"open", installed, {}, "path too long"});
  if (!platform.files.Exists(installed)) return false;

  const std::optional<std::string> source_folder = platform.system.SourceFolder();
  CallFailure installed_failed;
  const std::optional<std::uint64_t> installed_size =
      QueryFileSize(platform.files, installed, &installed_failed);
  if (!source_folder) {
    return differs({"open", name, {}, "the program's folder is unknown"});
  }
  const std::string source = JoinPath(*source_folder, name, separator);
  if (!FitsBuffer(source, kModulePathSize)) return differs({"open", source, {}, "path too long"});
  CallFailure shipped_failed;
  const std::optional<std::uint64_t> shipped_size =
      QueryFileSize(platform.files, source, &shipped_failed);
  // A program built with deltas may ship no full pack: its seal tells what the pack must be.
  if (!shipped_size && state.ShipsDeltas() && state.SealedEntry(index) != nullptr &&
      !platform.files.Exists(source)) {
    if (!installed_size) return differs(installed_failed);
    return IsSealedPack(platform, installed, *state.SealedEntry(index));
  }
  if (!installed_size) return differs(installed_failed);
  if (!shipped_size) return differs(shipped_failed);
  if (*installed_size != *shipped_size) return false;

  std::vector<unsigned char> installed_digest;
  std::vector<unsigned char> shipped_digest;
  FileDigestJob installed_job(platform.files, platform.digest, installed, installed_digest);
  FileDigestJob shipped_job(platform.files, platform.digest, source, shipped_digest);
  // The installed copy is read on this thread, which may show it.
  ShowProgressOf(platform, installed, installed_job);
  if (!platform.digest.DigestBoth(installed_job, shipped_job)) {
    // The one that failed first stopped the other, which has no failure of its own.
    platform.ui.DebugFailure(installed_job.failed());
    platform.ui.DebugFailure(shipped_job.failed());
    return false;
  }
  return installed_digest == shipped_digest;
}

UpdateMode ComparePacks(const Platform& platform, const ProgramState& state) {
  for (std::size_t index = 0; index < state.PackCount(); ++index) {
    if (!PackIsCurrent(platform, state, index)) return UpdateMode::NeedsUpdate;
  }
  return UpdateMode::AlreadyCurrent;
}

}  // namespace update_patch
