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

Written WrittenOf(const PackRead& read) {
  switch (read.end) {
    case ReadEnd::Complete:
      return {};
    case ReadEnd::ReadFailed:
      return {WriteEnd::SourceFailed, read.failed};
    case ReadEnd::NotAsSealed:
      return {WriteEnd::Rejected, {}};
    case ReadEnd::SinkFailed:
      break;
  }
  return {WriteEnd::TargetFailed, read.failed};
}

}  // namespace

PackRead ReadPack(const Platform& platform, InputFile& source, const std::string& path,
                  const std::string& shown_as, SealCheck* check,
                  const std::function<Status(const void*, std::size_t)>& sink) {
  const auto read_failed = [&](const char* call, Failure failure) {
    return PackRead{ReadEnd::ReadFailed, {call, path, failure}};
  };
  const Result<std::uint64_t> size = source.Size();
  if (!size) return read_failed("size", size.failure());
  if (check != nullptr && !check->Begin(*size)) return {ReadEnd::NotAsSealed, {}};
  const std::size_t chunk = platform.files.CopyChunkSize();
  // A check may still hash a few chunks while the next is read, so it reads into one part of
  // the buffer more than it holds, in turn.
  const std::size_t parts = check != nullptr ? check->ChunksHeld() + 1 : 1;
  unsigned char* const buffers = CopyBuffer(parts * chunk);
  std::uint64_t remaining = *size;
  for (std::size_t n = 0; remaining != 0; ++n) {
    unsigned char* const buffer = buffers + n % parts * chunk;
    const Result<std::size_t> read = source.Read(buffer, chunk);
    if (!read) return read_failed("read", read.failure());
    // A source that ends before its size is a failed read, never an endless loop.
    if (*read == 0) return read_failed("read", Failure{FailureKind::Other, 0});
    // A source that grew meanwhile is read up to the size it had.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(*read, remaining));
    remaining -= count;
    if (check != nullptr && !check->Add(buffer, count)) return {ReadEnd::NotAsSealed, {}};
    const Status passed = sink(buffer, count);
    if (!passed) return {ReadEnd::SinkFailed, {"write", "", passed.failure()}};
    platform.ui.CopyProgress(shown_as, *size - remaining, *size);
  }
  if (check != nullptr && !check->End()) return {ReadEnd::NotAsSealed, {}};
  return {};
}

std::unique_ptr<InputFile> OpenShippedPack(const Platform& platform, const std::string& source) {
  if (!FitsBuffer(source, kModulePathSize)) {
    platform.ui.DebugLine("open", source, "path too long");
    return nullptr;
  }
  Result<std::unique_ptr<InputFile>> opened = platform.files.OpenRead(source);
  if (!opened) {
    platform.ui.DebugFailure("open", source, opened.failure());
    return nullptr;
  }
  return opened.Take();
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

  const std::unique_ptr<InputFile> input = OpenShippedPack(platform, source);
  if (!input) return warn(texts::kCannotOpenSource);

  const StageResult staged = swap.Stage(destination, [&](OutputFile& output) {
    return WrittenOf(
        ReadPack(platform, *input, source, destination, check,
                 [&](const void* data, std::size_t size) { return output.Write(data, size); }));
  });
  platform.ui.DebugFailure(staged.failed);
  switch (staged.end) {
    case StageEnd::Staged:
      return true;
    case StageEnd::SourceFailed:
      return warn(texts::kReadFailed);
    case StageEnd::Rejected:
      platform.ui.DebugLine("seal", source, check->difference());
      return false;
    case StageEnd::WriteFailed:
      return warn(texts::kWriteFailed);
    case StageEnd::CannotCreate:
      break;
  }
  return warn(texts::kCannotCreate);
}

}  // namespace update_patch
