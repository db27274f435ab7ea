#include "packs/seal_check.h"

#include <utility>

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

}  // namespace update_patch
