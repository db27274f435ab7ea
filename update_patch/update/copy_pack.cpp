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

// What a copy into the temporary file ended with.
enum class CopyResult { Done, ReadFailed, WriteFailed };

CopyResult CopyContents(const Platform& platform, InputFile& source, OutputFile& target,
                        const std::string& destination) {
  const std::optional<std::uint64_t> size = source.Size();
  if (!size) return CopyResult::ReadFailed;
  const auto [buffer, buffer_size] = platform.files.CopyBuffer();
  std::uint64_t remaining = *size;
  while (remaining != 0) {
    const std::optional<std::size_t> read = source.Read(buffer, buffer_size);
    // A source that ends before its size is a failed read, never an endless loop.
    if (!read || *read == 0) return CopyResult::ReadFailed;
    // A source that grew meanwhile is copied up to the size it had.
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(*read, remaining));
    remaining -= count;
    if (!target.Write(buffer, count)) return CopyResult::WriteFailed;
    platform.ui.CopyProgress(destination, *size - remaining, *size);
  }
  if (!target.Flush()) return CopyResult::WriteFailed;
  if (!target.Close()) return CopyResult::WriteFailed;
  return CopyResult::Done;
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
  const std::string temporary = TemporaryPathFor(destination);
  if (!FitsBuffer(destination, kMaxPath) || !FitsBuffer(temporary, kMaxPath) ||
      !platform.files.CanReplace(destination)) {
    return warn(kCannotCreate);
  }
  std::unique_ptr<OutputFile> output = platform.files.Create(temporary);
  if (!output) return warn(kCannotCreate);

  const CopyResult result = CopyContents(platform, *input, *output, destination);
  input.reset();
  output.reset();
  if (result != CopyResult::Done) {
    platform.files.Remove(temporary);
    return warn(result == CopyResult::ReadFailed ? kReadFailed : kWriteFailed);
  }
  if (!ReplaceWithRetries(platform.files, platform.system, temporary, destination)) {
    platform.files.Remove(temporary);
    return warn(kCannotCreate);
  }
  return true;
}

}  // namespace update_patch
