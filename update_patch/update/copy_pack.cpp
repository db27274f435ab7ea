#include "update/copy_pack.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "flow/paths.h"
#include "flow/program_state.h"

namespace update_patch {

namespace {

constexpr char kCannotOpenSource[] = "ファイルの読み込みに失敗";
constexpr char kCannotCreate[] = "ファイル作成失敗";
constexpr char kReadFailed[] = "ファイル読み込み失敗";
constexpr char kWriteFailed[] = "ファイル書き込み失敗";

// Copies the source's bytes into `target`; false when a read fails or the source ends early
// (`read_failed` then says so) or a write fails.
bool CopyContents(const Platform& platform, InputFile& source, OutputFile& target,
                  const std::string& destination, bool& read_failed) {
  read_failed = true;
  const std::optional<std::uint64_t> size = source.Size();
  if (!size) return false;
  const auto [buffer, buffer_size] = platform.files.CopyBuffer();
  std::uint64_t remaining = *size;
  while (remaining != 0) {
    const std::optional<std::size_t> read = source.Read(buffer, buffer_size);
    // A source that ends before its size is a failed read, never an endless loop.
    if (!read || *read == 0) return false;
    // A source that grew meanwhile is copied up to the size it had.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(*read, remaining));
    remaining -= count;
    if (!target.Write(buffer, count)) {
      read_failed = false;
      return false;
    }
    platform.ui.CopyProgress(destination, *size - remaining, *size);
  }
  read_failed = false;
  return true;
}

}  // namespace

bool CanReplacePack(const Platform& platform, const std::string& caption, SwapSet& swap,
                    const std::string& destination) {
  if (FitsBuffer(destination, kMaxPath) && swap.CanReplace(destination)) return true;
  platform.ui.ShowNotice(NoticeKind::Warning, caption, kCannotCreate);
  return false;
}

bool CopyPackFile(const Platform& platform, const std::string& caption, SwapSet& swap,
                  const std::string& destination, const std::string& source) {
  const auto warn = [&](const char* text) {
    platform.ui.ShowNotice(NoticeKind::Warning, caption, text);
    return false;
  };

  std::unique_ptr<InputFile> input;
  if (FitsBuffer(source, kModulePathSize)) input = platform.files.OpenRead(source);
  if (!input) return warn(kCannotOpenSource);
  if (!FitsBuffer(destination, kMaxPath)) return warn(kCannotCreate);

  bool read_failed = false;
  switch (swap.Stage(destination, [&](OutputFile& output) {
    return CopyContents(platform, *input, output, destination, read_failed);
  })) {
    case StageResult::Staged:
      return true;
    case StageResult::WriteFailed:
      return warn(read_failed ? kReadFailed : kWriteFailed);
    case StageResult::CannotCreate:
      break;
  }
  return warn(kCannotCreate);
}

}  // namespace update_patch
