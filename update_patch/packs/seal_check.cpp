#include "packs/seal_check.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace update_patch {

SealCheck::SealCheck(DigestProvider& digest, const SealedPack* sealed)
    : SealCheck(digest, sealed, false) {}

SealCheck::SealCheck(DigestProvider& digest, const SealedPack* sealed, bool taking)
    : digest_(digest), sealed_(sealed), taking_(taking) {}

SealCheck SealCheck::Taking(DigestProvider& digest) { return SealCheck(digest, nullptr, true); }

bool SealCheck::Differs(std::string what) {
  difference_ = std::move(what);
  hash_.reset();
  return false;
}

bool SealCheck::Begin(std::uint64_t size) {
  size_ = size;
  if (!taking_ && sealed_ == nullptr) return Differs("not in the seal");
  // A pack of another size is told at once, before a byte of it is read.
  if (!taking_ && size != sealed_->size) {
    return Differs("size " + std::to_string(size) + ", sealed " + std::to_string(sealed_->size));
  }
  hash_ = digest_.CreateSha256Beside();
  if (!hash_) return Differs("SHA-256 cannot be computed");
  return true;
}

bool SealCheck::Add(const void* data, std::size_t size) {
  if (!hash_) return false;
  if (!hash_->Add(data, size)) return Differs("SHA-256 cannot be computed");
  return true;
}

std::size_t SealCheck::ChunksHeld() const { return hash_ ? hash_->ChunksHeld() : 0; }

bool SealCheck::End() {
  if (!hash_) return false;
  const bool fetched = hash_->Value(value_.data());
  hash_.reset();
  if (!fetched) return Differs("SHA-256 cannot be computed");
  if (!taking_ && sealed_->sha256 != value_) return Differs("SHA-256 differs");
  return true;
}

namespace {

// The one buffer through which every pack is read, made on the first copy and never freed,
// as large as the platform's chunk, or a few of them for a check. Calls must not overlap.
unsigned char* CopyBuffer(std::size_t size) {
  static std::vector<unsigned char> buffer;
  if (buffer.size() < size) buffer.resize(size);
  return buffer.data();
}

}  // namespace

StageResult ReadPack(const Platform& platform, InputFile& source, const std::string& path,
                     const std::string& shown_as, SealCheck* check,
                     const std::function<Status(const void*, std::size_t)>& sink) {
  const auto read_failed = [&](Failure failure) {
    return StageResult::Failed(StageEnd::ReadFailed, "read", path, failure);
  };
  const auto not_as_sealed = [&] {
    return StageResult::Refused(StageEnd::Rejected, "seal", path, check->difference());
  };
  const Result<std::uint64_t> size = source.Size();
  if (!size) return StageResult::Failed(StageEnd::ReadFailed, "size", path, size.failure());
  if (check != nullptr && !check->Begin(*size)) return not_as_sealed();
  const std::size_t chunk = platform.files.CopyChunkSize();
  // A check may still hash a few chunks while the next is read, so it reads into one part of
  // the buffer more than it holds, in turn.
  const std::size_t parts = check != nullptr ? check->ChunksHeld() + 1 : 1;
  unsigned char* const buffers = CopyBuffer(parts * chunk);
  std::uint64_t remaining = *size;
  for (std::size_t n = 0; remaining != 0; ++n) {
    unsigned char* const buffer = buffers + n % parts * chunk;
    const Result<std::size_t> read = source.Read(buffer, chunk);
    if (!read) return read_failed(read.failure());
    // A source that ends before its size is a failed read, never an endless loop.
    if (*read == 0) return read_failed(Failure{FailureKind::Other, 0});
    // A source that grew meanwhile is read up to the size it had.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(*read, remaining));
    remaining -= count;
    if (check != nullptr && !check->Add(buffer, count)) return not_as_sealed();
    const Status passed = sink(buffer, count);
    if (!passed) return StageResult::OfWrite(passed);
    platform.ui.CopyProgress(shown_as, *size - remaining, *size);
    if (platform.ui.StopWanted()) return StageResult::StoppedAt(path);
  }
  if (check != nullptr && !check->End()) return not_as_sealed();
  return {};
}

}  // namespace update_patch
