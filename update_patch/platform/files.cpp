#include "platform/files.h"

#include "platform/system.h"

namespace update_patch {

namespace {

constexpr int kReplaceAttempts = 5;
constexpr int kReplaceRetryDelayMs = 100;

}  // namespace

std::string TemporaryPathFor(const std::string& target) { return target + ".tmp"; }

bool ReplaceWithRetries(Files& files, System& system, const std::string& source,
                        const std::string& target) {
  for (int attempt = 1;; ++attempt) {
    if (files.Replace(source, target)) return true;
    if (attempt == kReplaceAttempts) return false;
    system.Wait(kReplaceRetryDelayMs);
  }
}

std::optional<std::uint64_t> QueryFileSize(Files& files, const std::string& path) {
  std::unique_ptr<InputFile> file = files.OpenRead(path);
  if (!file) return std::nullopt;
  return file->Size();
}

}  // namespace update_patch
