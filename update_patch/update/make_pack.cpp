#include "update/make_pack.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/paths.h"
#include "delta/vcdiff.h"
#include "packs/seal_check.h"
#include "update/copy_pack.h"

namespace update_patch {

std::string Hex(const Sha256& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : digest) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

PackPlan PlanPack(const Platform& platform, const ProgramState& state, std::size_t index,
                  const std::string& installed, const std::string& source_folder,
                  bool full_beside) {
  const SealedPack* const sealed = state.SealedEntry(index);
  if (full_beside || !state.ShipsDeltas() || sealed == nullptr) return {};
  const auto none = [&](std::string what) {
    return PackPlan{PackWay::None, nullptr, "",
                    StageResult::Refused(StageEnd::NoWay, "no delta", installed, std::move(what))};
  };
  Result<std::unique_ptr<InputFile>> opened = platform.files.OpenRead(installed);
  if (!opened) {
    if (opened.kind() == FailureKind::Missing) return none("not installed");
    return {PackWay::None, nullptr, "",
            StageResult::Failed(StageEnd::ReadFailed, "open", installed, opened.failure())};
  }
  SealCheck taken = SealCheck::Taking(platform.digest);
  const StageResult read = ReadPack(platform, **opened, installed, installed, &taken,
                                    [](const void*, std::size_t) { return Status(); });
  if (!read.ok()) return {PackWay::None, nullptr, "", read};
  if (taken.size() == sealed->size && taken.sha256() == sealed->sha256) {
    return {PackWay::Current, nullptr, "", {}};
  }
  const std::string found =
      "size " + std::to_string(taken.size()) + ", SHA-256 " + Hex(taken.sha256());
  for (const SealedDelta& delta : state.seal->deltas) {
    if (delta.pack != index || delta.base_size != taken.size() ||
        delta.base_sha256 != taken.sha256()) {
      continue;
    }
    std::string path =
        JoinPath(source_folder, state.DeltaFileName(delta), platform.system.PathSeparator());
    if (!FitsBuffer(path, kModulePathSize) || !platform.files.Exists(path)) {
      return none(found + "; its delta is not beside the program");
    }
    return {PackWay::Delta, &delta, std::move(path), {}};
  }
  return none(found);
}

StageResult StageFromDelta(const Platform& platform, SwapSet& swap, const std::string& installed,
                           const std::string& delta_path, const SealedPack& sealed,
                           const SealedDelta& delta) {
  std::unique_ptr<InputFile> delta_file;
  const StageResult opened = OpenShippedFile(platform.files, delta_path, delta_file);
  if (!opened.ok()) return opened;
  const Result<std::uint64_t> delta_size = delta_file->Size();
  if (!delta_size) {
    return StageResult::Failed(StageEnd::ReadFailed, "size", delta_path, delta_size.failure());
  }
  if (*delta_size != delta.size) {
    return StageResult::Refused(
        StageEnd::Rejected, "seal", delta_path,
        "size " + std::to_string(*delta_size) + ", sealed " + std::to_string(delta.size));
  }
  Result<std::unique_ptr<InputFile>> base = platform.files.OpenRead(installed);
  if (!base) return StageResult::Failed(StageEnd::ReadFailed, "open", installed, base.failure());
  const Result<std::uint64_t> base_size = (*base)->Size();
  if (!base_size) {
    return StageResult::Failed(StageEnd::ReadFailed, "size", installed, base_size.failure());
  }
  if (*base_size != delta.base_size) {
    return StageResult::Refused(StageEnd::Rejected, "base", installed,
                                "size " + std::to_string(*base_size) + ", the delta's base " +
                                    std::to_string(delta.base_size));
  }

  return swap.Stage(installed, [&](OutputFile& output) {
    return WriteFromDelta(platform, **base, installed, *delta_file, delta_path, sealed, output,
                          installed);
  });
}

StageResult WriteFromDelta(const Platform& platform, InputFile& base, const std::string& base_path,
                           InputFile& delta, const std::string& delta_path,
                           const SealedPack& sealed, OutputFile& output,
                           const std::string& shown_as) {
  SealCheck check(platform.digest, &sealed);
  const auto not_as_sealed = [&] {
    return StageResult::Refused(StageEnd::Rejected, "seal", delta_path,
                                "the pack it makes: " + check.difference());
  };
  if (!check.Begin(sealed.size)) return not_as_sealed();
  // The hash may still read the latest chunks it was given, so each piece of a window is
  // handed over from one of as many buffers more than that, in turn.
  const std::size_t chunk = platform.files.CopyChunkSize();
  const std::size_t parts = check.ChunksHeld() + 1;
  std::vector<unsigned char> buffers(parts * chunk);
  std::uint64_t written = 0;
  std::size_t turn = 0;
  const StageResult applied = ApplyDelta(
      base, base_path, delta, delta_path, [&](const unsigned char* data, std::size_t size) {
        while (size > 0) {
          const std::size_t piece = std::min(size, chunk);
          if (piece > sealed.size - written) {
            return StageResult::Refused(StageEnd::Rejected, "seal", delta_path,
                                        "the pack it makes is longer than the sealed " +
                                            std::to_string(sealed.size) + " bytes");
          }
          unsigned char* const buffer = buffers.data() + turn++ % parts * chunk;
          std::memcpy(buffer, data, piece);
          if (!check.Add(buffer, piece)) return not_as_sealed();
          const StageResult passed = StageResult::OfWrite(output.Write(buffer, piece));
          if (!passed.ok()) return passed;
          written += piece;
          data += piece;
          size -= piece;
          platform.ui.CopyProgress(shown_as, written, sealed.size);
          if (platform.ui.StopWanted()) return StageResult::StoppedAt(shown_as);
        }
        return StageResult();
      });
  if (!applied.ok()) return applied;
  if (written != sealed.size) {
    return StageResult::Refused(StageEnd::Rejected, "seal", delta_path,
                                "the pack it makes: size " + std::to_string(written) + ", sealed " +
                                    std::to_string(sealed.size));
  }
  if (!check.End()) return not_as_sealed();
  return {};
}

}  // namespace update_patch
