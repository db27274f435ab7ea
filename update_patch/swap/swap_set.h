// The write-then-replace protocol: new files are written beside the files they replace and put
// in place together, so a set of files is replaced whole or not at all.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "swap/stage_result.h"

namespace update_patch {

// The names the protocol uses beside a target: the new file while it is written, and the old
// one while the set is put in place. Both end in ".tmp", so whatever an interrupted run left
// is plain to see, and neither is a name the program compares, counts or lists.
std::string StagedPath(const std::string& target);
std::string KeptPath(const std::string& target);

// The waits between the tries of a step that failed busy, growing, 4.55 s in all: a virus
// scanner holds a freshly written file while it reads it (docs/transaction.md).
inline constexpr int kRetryWaitsMs[] = {50, 100, 200, 400, 800, 1000, 1000, 1000};

// Where the swap tells what it could not do, and how long it waited, a line each: the call, the
// file, and why or how it ended. Nothing is told where nobody listens.
using SwapTell = std::function<void(const CallFailure& told)>;

// Tries `step` again while it fails busy, for a moment: a virus scanner or indexer may hold a
// fresh file open briefly, a game or another run for longer. Any other failure is final at once.
// A step that had to be tried again is told once, as `call` on `path`: how often, how long, and
// how it ended.
Status TryForAMoment(System& system, const std::function<Status()>& step, const char* call = "",
                     const std::string& path = "", const SwapTell& tell = nullptr);

// New files staged beside their targets, then put in place one after another. Each file that
// is put in place keeps its predecessor until Finish, so RollBack can restore the old set. A
// set that put any file in place must be finished or rolled back by its owner, where a failure
// can be told: the set's end only removes what is still staged.
class SwapSet {
 public:
  SwapSet(Files& files, System& system, SwapTell tell = nullptr)
      : files_(files), system_(system), tell_(std::move(tell)) {}
  ~SwapSet();
  SwapSet(const SwapSet&) = delete;
  SwapSet& operator=(const SwapSet&) = delete;

  // Whether `target` can be staged and put in place: the protocol's names for it fit a path
  // buffer (denied otherwise), and the file, if there is one, can be replaced.
  Status CanReplace(const std::string& target);
  // Writes the new file for `target` through `write`, flushes and closes it: staged, or how
  // `write` ended (its failed writes named after the staged file), or CannotCreate or
  // WriteFailed for the file itself. A file that fails is removed.
  StageResult Stage(const std::string& target,
                    const std::function<StageResult(OutputFile&)>& write);
  // Puts the staged file of `target` in its place, tried for a moment while busy, and makes
  // that durable before it returns. On failure the target is as it was, and its staged file is
  // removed.
  Status Put(const std::string& target);
  // Puts back every file that Put replaced and removes every file it created, latest first.
  // True when every target is as it was; each that is not is told with how it is left, and
  // its predecessor stays kept beside it for the next run.
  bool RollBack();
  // Removes what is staged and was not put in place, as the set's end does.
  void Discard();
  // Makes the set final: the kept predecessors are removed. Every put is durable by then, so
  // no power loss can keep a removal and lose the put it followed. A predecessor that cannot
  // be removed is told and stays for the next run to clear.
  void Finish();

 private:
  struct Placed {
    std::string target;
    ReplaceOutcome outcome;
  };

  Files& files_;
  System& system_;
  const SwapTell tell_;
  std::vector<std::string> staged_;
  std::vector<Placed> placed_;
};

// Clears what an interrupted run left beside each target: its staged file, and its kept
// predecessor, which is put back when the target itself is missing. What cannot be cleared is
// told and left for the next run.
void ClearLeftovers(Files& files, const std::vector<std::string>& targets,
                    const SwapTell& tell = nullptr);

}  // namespace update_patch
