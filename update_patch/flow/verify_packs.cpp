#include "flow/verify_packs.h"

#include <memory>
#include <optional>

#include "base/paths.h"
#include "packs/compare_packs.h"
#include "packs/seal_check.h"
#include "update/make_pack.h"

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
  const char separator = platform.system.PathSeparator();
  const auto verify = [&](const std::string& file_name, const SealedPack* sealed) {
    return folder ? VerifyShippedPack(platform, JoinPath(*folder, file_name, separator), sealed)
                  : SealVerdict{SealVerdict::Kind::Unreadable, "the program's folder is unknown"};
  };
  bool all_match = true;
  for (std::size_t index = 0; index < state.PackCount(); ++index) {
    const SealVerdict verdict = verify(state.PackFileName(index), state.SealedEntry(index));
    report(state.packs[index], verdict);
    bool reachable = verdict.kind == SealVerdict::Kind::Matches;
    all_match = all_match && (verdict.kind == SealVerdict::Kind::Matches ||
                              (verdict.kind == SealVerdict::Kind::Missing && state.ShipsDeltas()));
    for (const SealedDelta& delta : state.seal->deltas) {
      if (delta.pack != index) continue;
      SealedPack sealed;
      sealed.size = delta.size;
      sealed.sha256 = delta.sha256;
      const SealVerdict delta_verdict = verify(state.DeltaFileName(delta), &sealed);
      report(delta.name, delta_verdict);
      reachable = reachable || delta_verdict.kind == SealVerdict::Kind::Matches;
      all_match = all_match && (delta_verdict.kind == SealVerdict::Kind::Matches ||
                                delta_verdict.kind == SealVerdict::Kind::Missing);
    }
    all_match = all_match && reachable;
  }
  return all_match;
}

bool CheckPackWays(const Platform& platform, const ProgramState& state,
                   const std::function<void(const std::string& name, PackCheck check)>& report) {
  const std::string source_folder = platform.system.SourceFolder().value_or("");
  const char separator = platform.system.PathSeparator();
  bool all_current = true;
  for (std::size_t index = 0; index < state.PackCount(); ++index) {
    const std::string& file_name = state.PackFileName(index);
    const bool beside = !source_folder.empty() &&
                        platform.files.Exists(JoinPath(source_folder, file_name, separator));
    PackCheck check = PackCheck::NoFullPack;
    if (beside) {
      check = PackIsCurrent(platform, state, index) ? PackCheck::Current : PackCheck::FullPack;
    } else if (state.ShipsDeltas()) {
      const std::string installed = JoinPath(state.install_folder, file_name, separator);
      const PackPlan plan = PlanPack(platform, state, index, installed, source_folder, false);
      platform.ui.DebugFailure(plan.result.failed);
      check = plan.way == PackWay::Current ? PackCheck::Current
              : plan.way == PackWay::Delta ? PackCheck::Delta
                                           : PackCheck::NoDelta;
    }
    all_current = all_current && check == PackCheck::Current;
    report(state.packs[index], check);
  }
  return all_current;
}

}  // namespace update_patch
