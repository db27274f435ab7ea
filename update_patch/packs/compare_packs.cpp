#include "packs/compare_packs.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "base/paths.h"

namespace update_patch {

std::optional<std::uint64_t> QueryFileSize(Files& files, const std::string& path) {
  std::unique_ptr<InputFile> file = files.OpenRead(path);
  if (!file) return std::nullopt;
  return file->Size();
}

bool ComputeFileDigest(Files& files, DigestProvider& provider, const std::string& path,
                       std::vector<unsigned char>& digest) {
  // Declared in the order of acquisition, so they are released hash first, then the context,
  // then the file.
  std::unique_ptr<InputFile> file = files.OpenRead(path);
  if (!file) return false;
  std::unique_ptr<DigestContext> context = provider.AcquireContext();
  if (!context) return false;
  std::unique_ptr<Sha1Hash> hash = context->CreateSha1();
  if (!hash) return false;

  // Input that could not be read whole has no digest: a failed read or a file that ends before
  // its size would otherwise digest as shorter content, and two unreadable copies as equal.
  const std::optional<std::uint64_t> size = file->Size();
  if (!size) return false;
  std::vector<unsigned char> buffer(files.DigestChunkSize());
  std::uint64_t total = 0;
  for (;;) {
    std::optional<std::size_t> read = file->Read(buffer.data(), buffer.size());
    if (!read) return false;
    if (*read == 0) break;
    if (!hash->Add(buffer.data(), *read)) return false;
    total += *read;
  }
  if (total < *size) return false;
  digest.resize(kSha1Size, 0);
  return hash->Value(digest.data());
}

namespace {

// One name of the pack list: true when the installed copy equals the shipped one.
bool PackIsCurrent(const Platform& platform, const ProgramState& state, const std::string& name) {
  const char separator = platform.system.PathSeparator();
  const std::string installed = JoinPath(state.installFolder, name, separator);
  if (!FitsBuffer(installed, kMaxPath) || !platform.files.Exists(installed)) return false;

  const std::optional<std::string> source_folder = platform.system.SourceFolder();
  const std::optional<std::uint64_t> installed_size = QueryFileSize(platform.files, installed);
  if (!source_folder) return false;
  const std::string source = JoinPath(*source_folder, name, separator);
  if (!FitsBuffer(source, kModulePathSize)) return false;
  const std::optional<std::uint64_t> shipped_size = QueryFileSize(platform.files, source);
  if (!installed_size || !shipped_size || *installed_size != *shipped_size) return false;

  std::vector<unsigned char> installed_digest;
  if (!ComputeFileDigest(platform.files, platform.digest, installed, installed_digest)) {
    return false;
  }
  std::vector<unsigned char> shipped_digest;
  if (!ComputeFileDigest(platform.files, platform.digest, source, shipped_digest)) return false;
  return installed_digest == shipped_digest;
}

}  // namespace

UpdateMode ComparePacks(const Platform& platform, const ProgramState& state) {
  for (const std::string& name : state.packs) {
    if (name.empty()) break;
    if (!PackIsCurrent(platform, state, name)) return UpdateMode::NeedsUpdate;
  }
  return UpdateMode::AlreadyCurrent;
}

}  // namespace update_patch
