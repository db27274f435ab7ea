// How making one new file of the update ended: the one value that the reader, the writer, the
// swap and the update run each pass on as it is, up to the notices the player sees
// (update/stage_notices.h).
#pragma once

#include <string>
#include <utility>

#include "platform/failure.h"

namespace update_patch {

enum class StageEnd {
  Staged,          // the new file is complete and on the disk beside its target
  Kept,            // the installed file is already the new one, so nothing was staged
  SourceUnopened,  // the shipped file could not be opened
  CannotCreate,    // no file could be made beside the target
  ReadFailed,      // what was to be written could not be read
  WriteFailed,     // the staged file could not be written, flushed or closed
  Rejected,        // what was read is not what was to be written: not as sealed, a broken delta
  NoWay,           // neither the full file nor a delta from the installed bytes is shipped
  Stopped,         // the user asked the update to stop
};

// How a stage ended and, unless it went well, the call or the check that ended it, for the
// debug output. A writer's own failed write names no path: the swap knows the file.
struct StageResult {
  StageEnd end = StageEnd::Staged;
  CallFailure failed;

  bool ok() const { return end == StageEnd::Staged || end == StageEnd::Kept; }

  static StageResult Failed(StageEnd end, const char* call, std::string path, Failure failure) {
    return {end, {call, std::move(path), failure, {}}};
  }
  // How a writer's write of its bytes went: on, or WriteFailed naming no file.
  static StageResult OfWrite(const Status& written) {
    if (written) return {};
    return Failed(StageEnd::WriteFailed, "write", "", written.failure());
  }
  // The user's request to stop, seen after the bytes at `path` so far.
  static StageResult StoppedAt(std::string path) {
    return Refused(StageEnd::Stopped, "stop", std::move(path), "asked to stop");
  }
  // A check that found the bytes wrong, in words: "seal", "…/data.pac", "SHA-256 differs".
  static StageResult Refused(StageEnd end, const char* step, std::string path, std::string what) {
    return {end, {step, std::move(path), {}, std::move(what)}};
  }
};

}  // namespace update_patch
