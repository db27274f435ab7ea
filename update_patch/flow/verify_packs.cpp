#include "flow/verify_packs.h"

#include <memory>
#include <optional>

#include "base/paths.h"
#include "packs/seal_check.h"
#include "update/copy_pack.h"

namespace update_patch {

SealVerdict VerifyShippedPack(const Platform& platform, const std::string& path,
                              const SealedPack* sealed) {
  if (!FitsBuffer(path, kModulePathSize)) return {SealVerdict::Kind::Unreadable, "path too long"};
  Result<std::unique_ptr<InputFile>> opened = platform.files.OpenRead(path);
  if (!opened) {
    if (opened.kind() == FailureKind::Missing) return {SealVerdict::Kind::Missing, ""};
    return {SealVerdict::Kind::Unreadable, Describe(opened.failure())};
  }
  SealCheck check(platform.digest, sealed);
  const StageResult read = ReadPack(platform, **opened, path, path, &check,
                                    [](const void*, std::size_t) { return Status(); });
  if (read.ok()) return {SealVerdict::Kind::Matches, ""};
  if (read.end == StageEnd::Rejected) return {SealVerdict::Kind::Differs, read.failed.what};
  return {SealVerdict::Kind::Unreadable,
          std::string(read.failed.call) + " " + read.failed.Described()};
}

bool VerifyShippedPacks(
    const Platform& platform, const ProgramState& state,
    const std::function<void(const std::string& name, const SealVerdict& verdict)>& report) {
  const std::optional<std::string> folder = platform.system.SourceFolder();
  bool all_match = true;
  for (std::size_t index = 0; index < state.PackCount(); ++index) {
    const std::string& name = state.packs[index];
    const std::string& file_name = state.PackFileName(index);
    const SealVerdict verdict =
        folder ? VerifyShippedPack(platform,
                                   JoinPath(*folder, file_name, platform.system.PathSeparator()),
                                   SealedEntry(*state.seal, index))
               : SealVerdict{SealVerdict::Kind::Unreadable, "the program's folder is unknown"};
    all_match = all_match && verdict.kind == SealVerdict::Kind::Matches;
    report(name, verdict);
  }
  return all_match;
}

}  // namespace update_patch
