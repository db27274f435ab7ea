// The shipped packs checked against the seal alone, without an update.
#pragma once

#include <functional>
#include <string>

#include "base/program_state.h"
#include "platform/platform.h"

namespace update_patch {

// How a shipped pack compared with its seal.
struct SealVerdict {
  enum class Kind { Matches, Missing, Unreadable, Differs };
  Kind kind;
  // What differs, or why the pack could not be read, in words; empty when it matches or is
  // missing.
  std::string what;
};

// Reads the shipped pack at `path` whole and checks it against `sealed` (null: the seal has no
// entry for it), reporting the progress as a copy does. Reads only.
SealVerdict VerifyShippedPack(const Platform& platform, const std::string& path,
                              const SealedPack* sealed);

// Checks every pack of the pack list beside the program against its entry of the seal, which
// the state must have, and each delta of it, and tells `report` each file's name (code page
// 932), in list order with a pack's deltas after it, with its verdict. True when every file
// beside the program matches and each pack has its full pack or a delta of it there; a delta
// that is not beside the program is told as missing, and counts for nothing.
bool VerifyShippedPacks(
    const Platform& platform, const ProgramState& state,
    const std::function<void(const std::string& name, const SealVerdict& verdict)>& report);

// How an update would make one pack of the game folder.
enum class PackCheck {
  Current,     // the installed pack is already the new one
  FullPack,    // the full pack beside the program would be copied
  Delta,       // a delta beside the program would make it from the installed pack
  NoDelta,     // the program has deltas, but none for the installed bytes, and no full pack
  NoFullPack,  // the full pack is not beside the program
};

// Tells `report` how the update would make each pack of the pack list in the install folder,
// by its name (code page 932), in list order; reads only. True when every pack is current.
bool CheckPackWays(const Platform& platform, const ProgramState& state,
                   const std::function<void(const std::string& name, PackCheck check)>& report);

}  // namespace update_patch
