#include "swap/swap_set.h"

#include <algorithm>
#include <memory>

#include "base/paths.h"
#include "base/program_state.h"

namespace update_patch {

namespace {

void Erase(std::vector<std::string>& list, const std::string& item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

std::string StagedPath(const std::string& target) { return target + kStagedSuffix; }
std::string KeptPath(const std::string& target) { return target + kKeptSuffix; }

Status TryForAMoment(System& system, const std::function<Status()>& step) {
  Status status = step();
  for (const int wait : kRetryWaitsMs) {
    if (status.ok() || status.kind() != FailureKind::Busy) break;
    system.Wait(wait);
    status = step();
  }
  return status;
}

SwapSet::~SwapSet() {
  RollBack();
  for (const std::string& staged : staged_) files_.Remove(staged);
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
  const Status put = TryForAMoment(system_, [&] {
    const Result<ReplaceOutcome> replaced = files_.Replace(staged, target, kept);
    if (replaced) outcome = *replaced;
    return replaced.status();
  });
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

void SwapSet::RollBack() {
  while (!placed_.empty()) {
    const Placed& last = placed_.back();
    if (last.outcome == ReplaceOutcome::Created) {
      files_.Remove(last.target);
    } else if (TryForAMoment(system_,
                             [&] { return files_.MoveOver(KeptPath(last.target), last.target); })) {
      files_.MakeDurable(last.target);
    }
    // A predecessor that cannot be put back stays kept, for the next run to find.
    placed_.pop_back();
  }
}

void SwapSet::Finish() {
  for (const Placed& placed : placed_) {
    if (placed.outcome == ReplaceOutcome::Replaced) files_.Remove(KeptPath(placed.target));
  }
  placed_.clear();
}

void ClearLeftovers(Files& files, const std::vector<std::string>& targets) {
  for (const std::string& target : targets) {
    const std::string staged = StagedPath(target);
    if (FitsBuffer(staged, kMaxPath) && files.Exists(staged)) files.Remove(staged);
    const std::string kept = KeptPath(target);
    if (!FitsBuffer(kept, kMaxPath) || !files.Exists(kept)) continue;
    // A run stopped between moving the old file aside and putting the new one in its place
    // left the target missing; the kept file is then the only copy.
    if (files.Exists(target)) {
      files.Remove(kept);
    } else if (files.MoveOver(kept, target)) {
      files.MakeDurable(target);
    }
  }
}

}  // namespace update_patch
