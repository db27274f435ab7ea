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

// The one buffer through which every pack is read, made on the first copy and never freed,
// as large as the platform's chunk, or a few of them for a check. Calls must not overlap.
unsigned char* CopyBuffer(std::size_t size) {
  static std::vector<unsigned char> buffer;
  if (buffer.size() < size) buffer.resize(size);
  return buffer.data();
}

WriteEnd Written(ReadEnd end) {
  switch (end) {
    case ReadEnd::Complete:
      return WriteEnd::Complete;
    case ReadEnd::ReadFailed:
      return WriteEnd::SourceFailed;
    case ReadEnd::NotAsSealed:
      return WriteEnd::Rejected;
    case ReadEnd::SinkFailed:
      break;
  }
  return WriteEnd::TargetFailed;
}

}  // namespace

ReadEnd ReadPack(const Platform& platform, InputFile& source, const std::string& shown_as,
                 SealCheck* check, const std::function<bool(const void*, std::size_t)>& sink) {
  const std::optional<std::uint64_t> size = source.Size();
  if (!size) return ReadEnd::ReadFailed;
  if (check != nullptr && !check->Begin(*size)) return ReadEnd::NotAsSealed;
  const std::size_t chunk = platform.files.CopyChunkSize();
  // A check may still hash a few chunks while the next is read, so it reads into one part of
  // the buffer more than it holds, in turn.
  const std::size_t parts = check != nullptr ? check->ChunksHeld() + 1 : 1;
  unsigned char* const buffers = CopyBuffer(parts * chunk);
  std::uint64_t remaining = *size;
  for (std::size_t n = 0; remaining != 0; ++n) {
    unsigned char* const buffer = buffers + n % parts * chunk;
    const std::optional<std::size_t> read = source.Read(buffer, chunk);
    // A source that ends before its size is a failed read, never an endless loop.
    if (!read || *read == 0) return ReadEnd::ReadFailed;
    // A source that grew meanwhile is read up to the size it had.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(*read, remaining));
    remaining -= count;
    if (check != nullptr && !check->Add(buffer, count)) return ReadEnd::NotAsSealed;
    if (!sink(buffer, count)) return ReadEnd::SinkFailed;
    platform.ui.CopyProgress(shown_as, *size - remaining, *size);
  }
  if (check != nullptr && !check->End()) return ReadEnd::NotAsSealed;
  return ReadEnd::Complete;
}

bool CanReplacePack(const Platform& platform, const std::string& caption, SwapSet& swap,
                    const std::string& destination) {
  const Status replaceable = swap.CanReplace(destination);
  if (replaceable) return true;
  platform.ui.DebugFailure("probe", destination, replaceable.failure());
  platform.ui.ShowNotice(NoticeKind::Warning, caption, texts::kCannotCreate);
  return false;
}

bool CopyPackFile(const Platform& platform, const std::string& caption, SwapSet& swap,
                  const std::string& destination, const std::string& source, SealCheck* check) {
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
    return Written(
        ReadPack(platform, *input, destination, check,
                 [&](const void* data, std::size_t size) { return output.Write(data, size); }));
  })) {
    case StageResult::Staged:
      return true;
    case StageResult::SourceFailed:
      return warn(texts::kReadFailed);
    case StageResult::Rejected:
      platform.ui.DebugLine("seal", source, check->difference());
      return false;
    case StageResult::WriteFailed:
      return warn(texts::kWriteFailed);
    case StageResult::CannotCreate:
      break;
  }
  return warn(texts::kCannotCreate);
}

}  // namespace update_patch
