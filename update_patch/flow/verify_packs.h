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
// the state must have, and tells `report` each name, in list order, with its verdict. True
// when every pack matches.
bool VerifyShippedPacks(
    const Platform& platform, const ProgramState& state,
    const std::function<void(const std::string& name, const SealVerdict& verdict)>& report);

}  // namespace update_patch
