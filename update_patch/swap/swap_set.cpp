#include "swap/swap_set.h"

#include <algorithm>
#include <memory>

#include "base/paths.h"

namespace update_patch {

namespace {

void Erase(std::vector<std::string>& list, const std::string& item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// A step that failed and how it left its file, told where anybody listens.
void TellLeft(const SwapTell& tell, const char* call, const std::string& path,
              const Failure& failure, const std::string& left) {
  if (tell) tell({call, path, failure, Describe(failure) + "; " + left});
}

}  // namespace

std::string StagedPath(const std::string& target) { return target + kStagedSuffix; }
std::string KeptPath(const std::string& target) { return target + kKeptSuffix; }

Status TryForAMoment(System& system, const std::function<Status()>& step, const char* call,
                     const std::string& path, const SwapTell& tell) {
  Status status = step();
  int tries = 1;
  int waited = 0;
  for (const int wait : kRetryWaitsMs) {
    if (status.ok() || status.kind() != FailureKind::Busy) break;
    system.Wait(wait);
    waited += wait;
    ++tries;
    status = step();
  }
  // A wait that nobody sees looks like a hang.
  if (tries > 1 && tell) {
    tell({call, path, status.failure(),
          "busy, tried " + std::to_string(tries) + " times over " + std::to_string(waited) +
              " ms, then " + (status ? std::string("done") : Describe(status.failure()))});
  }
  return status;
}

SwapSet::~SwapSet() { Discard(); }

void SwapSet::Discard() {
  for (const std::string& staged : staged_) {
    const Status removed = files_.Remove(staged);
    if (!removed)
      TellLeft(tell_, "remove", staged, removed.failure(), "left for the next run to clear");
  }
  staged_.clear();
}

Status SwapSet::CanReplace(const std::string& target) {
  // The kept name is the longest of the three.
  if (!FitsBuffer(KeptPath(target), kMaxPath)) return Failure{FailureKind::Denied, 0};
  return files_.CanReplace(target);
}

StageResult SwapSet::Stage(const std::string& target,
                           const std::function<StageResult(OutputFile&)>& write) {
  const std::string staged = StagedPath(target);
  if (!FitsBuffer(staged, kMaxPath)) {
    return StageResult::Failed(StageEnd::CannotCreate, "create", staged, {FailureKind::Denied, 0});
  }
  Result<std::unique_ptr<OutputFile>> created = files_.Create(staged, target);
  if (!created)
    return StageResult::Failed(StageEnd::CannotCreate, "create", staged, created.failure());
  std::unique_ptr<OutputFile> file = created.Take();
  StageResult written = write(*file);
  // The first failure is the one that tells why; a close after it is only tidying up.
  if (written.end == StageEnd::WriteFailed && written.failed.path.empty()) {
    written.failed.path = staged;
  }
  if (written.ok()) {
    const Status flushed = file->Flush();
    if (!flushed)
      written = StageResult::Failed(StageEnd::WriteFailed, "flush", staged, flushed.failure());
  }
  const Status closed = file->Close();
  if (!closed && written.ok()) {
    written = StageResult::Failed(StageEnd::WriteFailed, "close", staged, closed.failure());
  }
  file.reset();
  if (!written.ok()) {
    files_.Remove(staged);
    return written;
  }
  staged_.push_back(staged);
  return {};
}

Status SwapSet::Put(const std::string& target) {
  const std::string staged = StagedPath(target);
  const std::string kept = KeptPath(target);
  ReplaceOutcome outcome = ReplaceOutcome::Created;
  const Status put = TryForAMoment(
      system_,
      [&] {
        const Result<ReplaceOutcome> replaced = files_.Replace(staged, target, kept);
        if (replaced) outcome = *replaced;
        return replaced.status();
      },
      "put", target, tell_);
  Erase(staged_, staged);
  if (!put) {
    files_.Remove(staged);
    return put;
  }
  // A try that stopped half-way moved the old file to the kept name and could not move it back;
  // the next one found no target. That kept file is this put's backup all the same.
  if (outcome == ReplaceOutcome::Created && files_.Exists(kept)) outcome = ReplaceOutcome::Replaced;
  // Before the next step, so that no later change reaches the disk without this one.
  files_.MakeDurable(target);
  placed_.push_back({target, outcome});
  return put;
}

bool SwapSet::RollBack() {
  bool restored = true;
  while (!placed_.empty()) {
    const Placed last = placed_.back();
    placed_.pop_back();
    const std::string kept = KeptPath(last.target);
    if (last.outcome == ReplaceOutcome::Created) {
      const Status removed = files_.Remove(last.target);
      if (!removed) {
        TellLeft(tell_, "roll back", last.target, removed.failure(),
                 "left new, where there was none");
        restored = false;
      }
      continue;
    }
    const Status moved = TryForAMoment(
        system_, [&] { return files_.MoveOver(kept, last.target); }, "roll back", last.target,
        tell_);
    if (!moved) {
      // A predecessor that cannot be put back stays kept, for the next run to find.
      TellLeft(tell_, "roll back", last.target, moved.failure(),
               "left new, the old one kept as " + kept);
      restored = false;
      continue;
    }
    files_.MakeDurable(last.target);
  }
  return restored;
}

void SwapSet::Finish() {
  for (const Placed& placed : placed_) {
    if (placed.outcome != ReplaceOutcome::Replaced) continue;
    const std::string kept = KeptPath(placed.target);
    const Status removed = files_.Remove(kept);
    if (!removed)
      TellLeft(tell_, "remove", kept, removed.failure(), "left for the next run to clear");
  }
  placed_.clear();
}

void ClearLeftovers(Files& files, const std::vector<std::string>& targets, const SwapTell& tell) {
  for (const std::string& target : targets) {
    const std::string staged = StagedPath(target);
    if (FitsBuffer(staged, kMaxPath) && files.Exists(staged)) {
      const Status removed = files.Remove(staged);
      if (!removed) TellLeft(tell, "clear", staged, removed.failure(), "left beside its target");
    }
    const std::string kept = KeptPath(target);
    if (!FitsBuffer(kept, kMaxPath) || !files.Exists(kept)) continue;
    // A run stopped between moving the old file aside and putting the new one in its place
    // left the target missing; the kept file is then the only copy.
    if (files.Exists(target)) {
      const Status removed = files.Remove(kept);
      if (!removed) TellLeft(tell, "clear", kept, removed.failure(), "left beside its target");
    } else if (const Status moved = files.MoveOver(kept, target); moved) {
      files.MakeDurable(target);
    } else {
      TellLeft(tell, "put back", target, moved.failure(),
               "still missing, its old copy kept beside it");
    }
  }
}

}  // namespace update_patch
