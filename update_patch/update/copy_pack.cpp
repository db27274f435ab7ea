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

bool CopyPackFile(const Platform& platform, const std::string& caption,
                  const std::string& destination, const std::string& source) {
  const auto warn = [&](const char* text) {
    platform.ui.ShowNotice(NoticeKind::Warning, caption, text);
    return false;
  };

  std::unique_ptr<InputFile> input;
  if (FitsBuffer(source, kModulePathSize)) input = platform.files.OpenRead(source);
  if (!input) return warn(kCannotOpenSource);

  // A pack that is read-only or held open elsewhere is found out before anything is copied.
  if (!FitsBuffer(destination, kMaxPath) || !platform.files.CanReplace(destination)) {
    return warn(kCannotCreate);
  }
  bool read_failed = false;
  const ReplaceResult result =
      WriteThenReplace(platform.files, platform.system, destination, [&](OutputFile& output) {
        return CopyContents(platform, *input, output, destination, read_failed);
      });
  switch (result) {
    case ReplaceResult::Done:
      return true;
    case ReplaceResult::WriteFailed:
      return warn(read_failed ? kReadFailed : kWriteFailed);
    case ReplaceResult::CannotCreate:
    case ReplaceResult::CannotReplace:
      break;
  }
  return warn(kCannotCreate);
}

}  // namespace update_patch
