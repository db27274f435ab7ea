#include "update/run_update.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/texts.h"
#include "packs/compare_packs.h"
#include "record/uninstall_info.h"
#include "update/copy_pack.h"

namespace update_patch {

namespace {

constexpr char kRecordName[] = "Setup.dat";

// The total size of the shipped packs, or nothing when one of them cannot be opened.
std::optional<std::uint64_t> ShippedPacksSize(const Platform& platform, const PackList& packs) {
  const std::optional<std::string> folder = platform.system.SourceFolder();
  std::uint64_t total = 0;
  for (const std::string& name : packs) {
    if (name.empty()) break;
    if (!folder) return std::nullopt;
    const std::string source = JoinPath(*folder, name, platform.system.PathSeparator());
    if (!FitsBuffer(source, kModulePathSize)) return std::nullopt;
    const std::optional<std::uint64_t> size = QueryFileSize(platform.files, source);
    if (!size) return std::nullopt;
    total += *size;
  }
  return total;
}

std::string RecordLine(const std::string& name) { return "F " + name + ";\r\n"; }

}  // namespace

UpdateResult RunUpdate(const Platform& platform, const ProgramState& state) {
  const auto notice = [&](NoticeKind kind, const char* text) {
    platform.ui.ShowNotice(kind, state.texts.caption, text);
  };
  const char separator = platform.system.PathSeparator();

  const std::optional<std::uint64_t> total = ShippedPacksSize(platform, state.packs);
  if (!total) {
    notice(NoticeKind::Warning, texts::kSourceMissing);
    return UpdateResult::NotStarted;
  }
  const Result<std::uint64_t> free_bytes = platform.disk.FreeBytes(state.install_folder);
  if (!free_bytes) {
    platform.ui.DebugFailure("free space", state.install_folder, free_bytes.failure());
    notice(NoticeKind::Warning, texts::kNoFreeSpaceAnswer);
    return UpdateResult::NotStarted;
  }
  if (*free_bytes < *total + kSpaceMargin) {
    notice(NoticeKind::Warning, texts::kNotEnoughSpace);
    return UpdateResult::NotStarted;
  }

  // A second run on the same folder could otherwise read the record before this one writes
  // it, or put in place a file that this one has not finished.
  std::unique_ptr<FolderHold> hold;
  const Status held = TryForAMoment(platform.system, [&] {
    Result<std::unique_ptr<FolderHold>> taken = platform.files.HoldFolder(state.install_folder);
    hold = taken.Take();
    return taken.status();
  });
  if (!held) {
    platform.ui.DebugFailure("hold", state.install_folder, held.failure());
    notice(NoticeKind::Warning, texts::kCannotCreate);
    notice(NoticeKind::Warning, texts::kCopyFailed);
    return UpdateResult::Failed;
  }

  const std::string record_path = JoinPath(state.install_folder, kRecordName, separator);
  // One target per file: a name given twice, or twice in two cases where the platform matches
  // names regardless of case, is staged, put and kept once. Two swaps of one file would undo
  // each other's backup.
  struct Pack {
    std::string name;
    std::string destination;
    bool copied;  // the first name of its file, the one that is copied
  };
  std::vector<Pack> packs;
  std::vector<std::string> destinations;
  for (const std::string& name : state.packs) {
    if (name.empty()) break;
    std::string destination = JoinPath(state.install_folder, name, separator);
    const bool first = std::none_of(
        destinations.begin(), destinations.end(),
        [&](const std::string& other) { return platform.files.SameFile(other, destination); });
    if (first) destinations.push_back(destination);
    packs.push_back({name, std::move(destination), first});
  }
  std::vector<std::string> targets = destinations;
  targets.push_back(record_path);
  ClearLeftovers(platform.files, targets);

  UnInstallInfo record(platform, record_path);
  // Only a registered game whose packs differed has its packs listed in the record.
  const bool records_packs = state.update_mode == UpdateMode::NeedsUpdate;
  SwapSet swap(platform.files, platform.system);

  // Every pack is looked at before any is written, so a game left running changes nothing.
  for (const std::string& destination : destinations) {
    if (!CanReplacePack(platform, state.texts.caption, swap, destination)) {
      notice(NoticeKind::Warning, texts::kCopyFailed);
      return UpdateResult::Failed;
    }
  }
  const std::optional<std::string> source_folder = platform.system.SourceFolder();
  for (const Pack& pack : packs) {
    if (pack.copied) {
      // An empty source path opens nothing, so a lost source folder fails the copy.
      const std::string source =
          source_folder ? JoinPath(*source_folder, pack.name, separator) : std::string();
      if (!CopyPackFile(platform, state.texts.caption, swap, pack.destination, source)) {
        notice(NoticeKind::Warning, texts::kCopyFailed);
        return UpdateResult::Failed;
      }
    }
    // Each name has its line, as the record compares lines byte for byte.
    if (records_packs) record.AddLine(RecordLine(pack.name));
  }

  // The record goes in first: its lines only name packs, so a record ahead of its packs is
  // harmless, while packs ahead of their record would leave a rerun nothing to add.
  UnInstallInfo::SaveResult record_saved = UnInstallInfo::SaveResult::Saved;
  if (records_packs) record_saved = record.Save(swap);
  for (const std::string& destination : destinations) {
    const Status put = swap.Put(destination);
    if (!put) {
      platform.ui.DebugFailure("put", destination, put.failure());
      swap.RollBack();
      notice(NoticeKind::Warning, texts::kCannotCreate);
      notice(NoticeKind::Warning, texts::kCopyFailed);
      return UpdateResult::Failed;
    }
  }
  swap.Finish();
  hold.reset();

  if (record_saved != UnInstallInfo::SaveResult::Saved) {
    if (record_saved == UnInstallInfo::SaveResult::Refused) record.WarnCannotCreate();
    notice(NoticeKind::Warning, texts::kRecordFailed);
    return UpdateResult::RecordNotUpdated;
  }
  notice(NoticeKind::Plain, texts::kFinished);
  return UpdateResult::Updated;
}

}  // namespace update_patch
