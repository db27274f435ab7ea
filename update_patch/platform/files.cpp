#include "platform/files.h"

#include "flow/paths.h"
#include "flow/program_state.h"
#include "platform/system.h"

namespace update_patch {

namespace {

constexpr int kReplaceAttempts = 5;
constexpr int kReplaceRetryDelayMs = 100;

bool ReplaceWithRetries(Files& files, System& system, const std::string& source,
                        const std::string& target) {
  for (int attempt = 1;; ++attempt) {
    if (files.Replace(source, target)) return true;
    if (attempt == kReplaceAttempts) return false;
    system.Wait(kReplaceRetryDelayMs);
  }
}

}  // namespace

ReplaceResult WriteThenReplace(Files& files, System& system, const std::string& target,
                               const std::function<bool(OutputFile&)>& write) {
  const std::string temporary = target + ".tmp";
  if (!FitsBuffer(temporary, kMaxPath)) return ReplaceResult::CannotCreate;
  std::unique_ptr<OutputFile> file = files.Create(temporary);
  if (!file) return ReplaceResult::CannotCreate;
  bool written = write(*file) && file->Flush();
  written = file->Close() && written;
  file.reset();
  if (!written) {
    files.Remove(temporary);
    return ReplaceResult::WriteFailed;
  }
  if (!ReplaceWithRetries(files, system, temporary, target)) {
    files.Remove(temporary);
    return ReplaceResult::CannotReplace;
  }
  return ReplaceResult::Done;
}

std::optional<std::uint64_t> QueryFileSize(Files& files, const std::string& path) {
  std::unique_ptr<InputFile> file = files.OpenRead(path);
  if (!file) return std::nullopt;
  return file->Size();
}

}  // namespace update_patch
