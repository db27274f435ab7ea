#include "update/run_update.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.h"
#include "base/texts.h"
#include "packs/seal_check.h"
#include "record/uninstall_info.h"
#include "update/copy_pack.h"
#include "update/make_pack.h"
#include "update/stage_notices.h"

namespace update_patch {

namespace {

std::string RecordLine(const std::string& name) { return "F " + name + ";\r\n"; }

// One name of the pack list and the file it goes to.
struct Pack {
  std::string name;       // as the record lists it
  std::string file_name;  // as the file system spells it
  std::size_t index;      // in the pack list, as in the seal
  std::string destination;
  bool first_of_its_file;  // the first name that names its file: the one that makes it
  PackPlan plan;           // how it is made
};

// The steps of one update, in the order RunUpdate takes them. Each that can fail has shown
// its notices when it says false.
class UpdateRun {
 public:
  UpdateRun(const Platform& platform, const ProgramState& state)
      : platform_(platform),
        state_(state),
        separator_(platform.system.PathSeparator()),
        record_path_(JoinPath(state.install_folder, kRecordName, separator_)),
        tell_([&platform](const CallFailure& told) { platform.ui.DebugFailure(told); }),
        swap_(platform.files, platform.system, tell_) {}

  const std::string& record_path() const { return record_path_; }

  // The shipped packs are all there, and the disk has room for them and the margin.
  bool CheckShippedSizeAndSpace() {
    const std::optional<std::uint64_t> total = ShippedPacksSize();
    if (!total) return Warn(texts::kSourceMissing);
    const Result<std::uint64_t> free_bytes = platform_.disk.FreeBytes(state_.install_folder);
    if (!free_bytes) {
      platform_.ui.DebugFailure("free space", state_.install_folder, free_bytes.failure());
      return Warn(texts::kNoFreeSpaceAnswer);
    }
    if (*free_bytes < *total + kSpaceMargin) {
      platform_.ui.DebugLine("free space", state_.install_folder,
                             std::to_string(*free_bytes) + " bytes, " +
                                 std::to_string(*total + kSpaceMargin) + " needed");
      return Warn(texts::kNotEnoughSpace);
    }
    return true;
  }

  // A second run on the same folder could otherwise read the record before this one writes
  // it, or put in place a file that this one has not finished.
  bool HoldFolder() {
    const Status held = TryForAMoment(
        platform_.system,
        [&] {
          Result<std::unique_ptr<FolderHold>> taken =
              platform_.files.HoldFolder(state_.install_folder);
          hold_ = taken.Take();
          return taken.status();
        },
        "hold", state_.install_folder, tell_);
    if (held) return true;
    return Tell(
        StageResult::Failed(StageEnd::CannotCreate, "hold", state_.install_folder, held.failure()));
  }

  // One target per file: a name given twice, or twice in two cases where the platform matches
  // names regardless of case, is staged, put and kept once. Two swaps of one file would undo
  // each other's backup. What an interrupted run left beside them is cleared.
  void ListTargets() {
    for (std::size_t index = 0; index < state_.PackCount(); ++index) {
      const std::string& name = state_.packs[index];
      const std::string& file_name = state_.PackFileName(index);
      std::string destination = JoinPath(state_.install_folder, file_name, separator_);
      const bool first = std::none_of(
          destinations_.begin(), destinations_.end(),
          [&](const std::string& other) { return platform_.files.SameFile(other, destination); });
      if (first) destinations_.push_back(destination);
      packs_.push_back({name, file_name, index, std::move(destination), first, {}});
    }
    std::vector<std::string> targets = destinations_;
    targets.push_back(record_path_);
    ClearLeftovers(platform_.files, targets, tell_);
  }

  // Every pack is looked at before any is written, so a game left running changes nothing.
  bool Probe() {
    for (const std::string& destination : destinations_) {
      if (!Tell(CanReplacePack(swap_, destination))) return false;
    }
    return true;
  }

  // How each pack is made is settled before any is written: a pack that nothing shipped can
  // make from the installed bytes stops the update while the game is untouched.
  bool Plan() {
    const std::string source_folder = platform_.system.SourceFolder().value_or("");
    for (Pack& pack : packs_) {
      if (!pack.first_of_its_file) continue;
      pack.plan = PlanPack(platform_, state_, pack.index, pack.destination, source_folder,
                           beside_[pack.index]);
      if (!Tell(pack.plan.result)) return false;
    }
    return true;
  }

  // Every pack is made beside its target, checked against its seal on the way when the
  // program has one, and listed in the record when the game's installer registered it.
  bool Stage(UnInstallInfo& record) {
    const std::optional<std::string> source_folder = platform_.system.SourceFolder();
    for (const Pack& pack : packs_) {
      // An empty source path opens nothing, so a lost source folder fails the copy.
      if (pack.first_of_its_file &&
          !Tell(StagePack(
              pack, source_folder ? JoinPath(*source_folder, pack.file_name, separator_) : ""))) {
        return false;
      }
      // Each name has its line, as the record compares lines byte for byte.
      if (RecordsPacks()) record.AddLine(RecordLine(pack.name));
    }
    return true;
  }

  // The record goes in first: its lines only name packs, so a record ahead of its packs is
  // harmless, while packs ahead of their record would leave a rerun nothing to add.
  RecordSave Record(UnInstallInfo& record) {
    if (!RecordsPacks()) return RecordSave::Saved;
    return PutRecord(platform_, record, swap_);
  }

  // Failed when a pack could not be put in place and the set was put back as it was, and
  // Interrupted when the user asked to stop meanwhile; RollBackUnfinished when some of it could
  // not be put back, as told. The folder is let go either way.
  std::optional<RunOutcome> Put() {
    for (const Pack& pack : packs_) {
      if (!pack.first_of_its_file || pack.plan.way == PackWay::Current) continue;
      const std::string& destination = pack.destination;
      // A stop asked for before the last pack is in undoes the update.
      if (!GoOn()) return LetGo() ? RunOutcome::Interrupted : RunOutcome::RollBackUnfinished;
      const Status put = swap_.Put(destination);
      if (!put) {
        // The player hears of it once the game is back as it was, or as near as it could be.
        platform_.ui.DebugFailure("put", destination, put.failure());
        const bool restored = LetGo();
        Tell(StageResult::Failed(StageEnd::CannotCreate, "", destination, {}));
        return restored ? RunOutcome::Failed : RunOutcome::RollBackUnfinished;
      }
    }
    return std::nullopt;
  }

  // Whatever was put in place goes back and whatever was staged goes, before the folder is let
  // go, so that no other run can find the set half done. Whether the game is as it was.
  bool LetGo() {
    const bool restored = swap_.RollBack();
    swap_.Discard();
    hold_.reset();
    return restored;
  }

  // False once the user asked to stop; the swap then undoes what was done.
  bool GoOn() {
    stopped_ = stopped_ || platform_.ui.StopWanted();
    return !stopped_;
  }
  // How a run that did not finish ended.
  RunOutcome Unfinished() const { return stopped_ ? RunOutcome::Interrupted : RunOutcome::Failed; }

  // The set is made final and the folder let go before the closing notice.
  RunOutcome Finish(UnInstallInfo& record, RecordSave saved) {
    swap_.Finish();
    hold_.reset();
    if (saved != RecordSave::Saved) {
      if (saved == RecordSave::Refused) record.WarnCannotCreate();
      Warn(texts::kRecordFailed);
      return RunOutcome::RecordNotUpdated;
    }
    platform_.ui.ShowNotice(NoticeKind::Plain, state_.texts.caption, texts::kFinished);
    return RunOutcome::Updated;
  }

 private:
  bool Warn(const char* text) {
    platform_.ui.ShowNotice(NoticeKind::Warning, state_.texts.caption, text);
    return false;
  }
  // Tells a stage that failed; whether it went well.
  bool Tell(const StageResult& result) {
    stopped_ = stopped_ || result.end == StageEnd::Stopped;
    TellStageEnd(platform_, state_.texts.caption, result);
    return result.ok();
  }

  // Only a registered game whose packs differed has its packs listed in the record.
  bool RecordsPacks() const { return state_.update_mode == UpdateMode::NeedsUpdate; }

  // The total size of the new packs, or nothing when one of them cannot be opened: the shipped
  // ones', and the seal's where a program built with deltas has no full pack beside it.
  std::optional<std::uint64_t> ShippedPacksSize() {
    const std::optional<std::string> folder = platform_.system.SourceFolder();
    std::uint64_t total = 0;
    beside_.assign(state_.PackCount(), true);
    for (std::size_t index = 0; index < state_.PackCount(); ++index) {
      const std::string& name = state_.PackFileName(index);
      if (!folder) {
        platform_.ui.DebugLine("open", name, "the program's folder is unknown");
        return std::nullopt;
      }
      const std::string source = JoinPath(*folder, name, separator_);
      std::unique_ptr<InputFile> pack;
      const StageResult opened = OpenShippedFile(platform_.files, source, pack);
      const SealedPack* const sealed = state_.SealedEntry(index);
      if (!opened.ok() && opened.failed.failure.kind == FailureKind::Missing &&
          opened.failed.what.empty() && state_.ShipsDeltas() && sealed != nullptr) {
        beside_[index] = false;
        total += sealed->size;
        continue;
      }
      if (!opened.ok()) {
        platform_.ui.DebugFailure(opened.failed);
        return std::nullopt;
      }
      const Result<std::uint64_t> size = pack->Size();
      if (!size) {
        platform_.ui.DebugFailure("size", source, size.failure());
        return std::nullopt;
      }
      total += *size;
    }
    return total;
  }

  StageResult StagePack(const Pack& pack, const std::string& source) {
    switch (pack.plan.way) {
      case PackWay::Full:
        break;
      case PackWay::Current:
        return {StageEnd::Kept, {}};
      case PackWay::Delta:
        return StageFromDelta(platform_, swap_, pack.destination, pack.plan.delta_path,
                              *state_.SealedEntry(pack.index), *pack.plan.delta);
      case PackWay::None:
        return pack.plan.result;
    }
    if (!state_.seal) return CopyPackFile(platform_, swap_, pack.destination, source);
    SealCheck check(platform_.digest, state_.SealedEntry(pack.index));
    return CopyPackFile(platform_, swap_, pack.destination, source, &check);
  }

  const Platform& platform_;
  const ProgramState& state_;
  const char separator_;
  const std::string record_path_;
  const SwapTell tell_;
  std::unique_ptr<FolderHold> hold_;
  SwapSet swap_;
  std::vector<Pack> packs_;
  std::vector<std::string> destinations_;  // one per file
  std::vector<bool> beside_;               // by index: whether its full pack is beside
  bool stopped_ = false;
};

}  // namespace

RecordSave PutRecord(const Platform& platform, UnInstallInfo& record, SwapSet& swap) {
  const auto refused = [&](const CallFailure& failed) {
    platform.ui.DebugFailure(failed);
    return RecordSave::Refused;
  };
  if (record.unreadable().any()) return refused(record.unreadable());
  const StageResult probed = CanReplacePack(swap, record.path());
  if (!probed.ok()) return refused(probed.failed);
  const StageResult staged =
      swap.Stage(record.path(), [&](OutputFile& file) { return record.Write(file); });
  if (staged.end == StageEnd::CannotCreate) return refused(staged.failed);
  if (!staged.ok()) {
    platform.ui.DebugFailure(staged.failed);
    return RecordSave::WriteFailed;
  }
  const Status put = swap.Put(record.path());
  if (!put) return refused({"put", record.path(), put.failure(), {}});
  return RecordSave::Saved;
}

RunOutcome RunUpdate(const Platform& platform, const ProgramState& state) {
  UpdateRun run(platform, state);
  if (!run.CheckShippedSizeAndSpace() || !run.GoOn() || !run.HoldFolder() || !run.GoOn()) {
    run.LetGo();
    return run.Unfinished();
  }
  try {
    run.ListTargets();
    UnInstallInfo record(platform, run.record_path());
    if (!run.Probe() || !run.Plan() || !run.Stage(record) || !run.GoOn()) {
      run.LetGo();
      return run.Unfinished();
    }
    const RecordSave saved = run.Record(record);
    if (const std::optional<RunOutcome> failed = run.Put()) return *failed;
    return run.Finish(record, saved);
  } catch (...) {
    // Out of memory, say: what was put in place goes back before the folder is let go.
    run.LetGo();
    throw;
  }
}

}  // namespace update_patch
