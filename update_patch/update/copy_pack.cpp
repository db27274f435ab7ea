#include "update/copy_pack.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/paths.h"
#include "base/program_state.h"
#include "base/texts.h"

namespace update_patch {

namespace {

// The one buffer through which every pack is copied, made on the first copy and never freed,
// as large as the platform's chunk. Calls must not overlap.
unsigned char* CopyBuffer(std::size_t size) {
  static std::vector<unsigned char> buffer;
  if (buffer.size() < size) buffer.resize(size);
  return buffer.data();
}

// Copies the source's bytes into `target`. A source that ends early has failed.
WriteEnd CopyContents(const Platform& platform, InputFile& source, OutputFile& target,
                      const std::string& destination) {
  const std::optional<std::uint64_t> size = source.Size();
  if (!size) return WriteEnd::SourceFailed;
  const std::size_t buffer_size = platform.files.CopyChunkSize();
  unsigned char* const buffer = CopyBuffer(buffer_size);
  std::uint64_t remaining = *size;
  while (remaining != 0) {
    const std::optional<std::size_t> read = source.Read(buffer, buffer_size);
    // A source that ends before its size is a failed read, never an endless loop.
    if (!read || *read == 0) return WriteEnd::SourceFailed;
    // A source that grew meanwhile is copied up to the size it had.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(*read, remaining));
    remaining -= count;
    if (!target.Write(buffer, count)) return WriteEnd::TargetFailed;
    platform.ui.CopyProgress(destination, *size - remaining, *size);
  }
  return WriteEnd::Complete;
}

}  // namespace

bool CanReplacePack(const Platform& platform, const std::string& caption, SwapSet& swap,
                    const std::string& destination) {
  const Status replaceable = swap.CanReplace(destination);
  if (replaceable) return true;
  platform.ui.DebugFailure("probe", destination, replaceable.failure());
  platform.ui.ShowNotice(NoticeKind::Warning, caption, texts::kCannotCreate);
  return false;
}

bool CopyPackFile(const Platform& platform, const std::string& caption, SwapSet& swap,
                  const std::string& destination, const std::string& source) {
  const auto warn = [&](const char* text) {
    platform.ui.ShowNotice(NoticeKind::Warning, caption, text);
    return false;
  };

  std::unique_ptr<InputFile> input;
  if (FitsBuffer(source, kModulePathSize)) {
    Result<std::unique_ptr<InputFile>> opened = platform.files.OpenRead(source);
    if (!opened) platform.ui.DebugFailure("open", source, opened.failure());
    input = opened.Take();
  }
  if (!input) return warn(texts::kCannotOpenSource);

  switch (swap.Stage(destination, [&](OutputFile& output) {
    return CopyContents(platform, *input, output, destination);
  })) {
    case StageResult::Staged:
      return true;
    case StageResult::SourceFailed:
      return warn(texts::kReadFailed);
    case StageResult::WriteFailed:
      return warn(texts::kWriteFailed);
    case StageResult::CannotCreate:
      break;
  }
  return warn(texts::kCannotCreate);
}

}  // namespace update_patch
