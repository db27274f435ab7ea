#include "update/copy_pack.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/paths.h"

namespace update_patch {

namespace {

// The one buffer through which every pack is read, made on the first copy and never freed,
// as large as the platform's chunk, or a few of them for a check. Calls must not overlap.
unsigned char* CopyBuffer(std::size_t size) {
  static std::vector<unsigned char> buffer;
  if (buffer.size() < size) buffer.resize(size);
  return buffer.data();
}

}  // namespace

StageResult ReadPack(const Platform& platform, InputFile& source, const std::string& path,
                     const std::string& shown_as, SealCheck* check,
                     const std::function<Status(const void*, std::size_t)>& sink) {
  const auto read_failed = [&](Failure failure) {
    return StageResult::Failed(StageEnd::ReadFailed, "read", path, failure);
  };
  const auto not_as_sealed = [&] {
    return StageResult::Refused(StageEnd::Rejected, "seal", path, check->difference());
  };
  const Result<std::uint64_t> size = source.Size();
  if (!size) return StageResult::Failed(StageEnd::ReadFailed, "size", path, size.failure());
  if (check != nullptr && !check->Begin(*size)) return not_as_sealed();
  const std::size_t chunk = platform.files.CopyChunkSize();
  // A check may still hash a few chunks while the next is read, so it reads into one part of
  // the buffer more than it holds, in turn.
  const std::size_t parts = check != nullptr ? check->ChunksHeld() + 1 : 1;
  unsigned char* const buffers = CopyBuffer(parts * chunk);
  std::uint64_t remaining = *size;
  for (std::size_t n = 0; remaining != 0; ++n) {
    unsigned char* const buffer = buffers + n % parts * chunk;
    const Result<std::size_t> read = source.Read(buffer, chunk);
    if (!read) return read_failed(read.failure());
    // A source that ends before its size is a failed read, never an endless loop.
    if (*read == 0) return read_failed(Failure{FailureKind::Other, 0});
    // A source that grew meanwhile is read up to the size it had.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(*read, remaining));
    remaining -= count;
    if (check != nullptr && !check->Add(buffer, count)) return not_as_sealed();
    const Status passed = sink(buffer, count);
    if (!passed) return StageResult::OfWrite(passed);
    platform.ui.CopyProgress(shown_as, *size - remaining, *size);
    if (platform.ui.StopWanted()) return StageResult::StoppedAt(path);
  }
  if (check != nullptr && !check->End()) return not_as_sealed();
  return {};
}

StageResult OpenShippedFile(Files& files, const std::string& source,
                            std::unique_ptr<InputFile>& file) {
  if (!FitsBuffer(source, kModulePathSize)) {
    return StageResult::Refused(StageEnd::SourceUnopened, "open", source, "path too long");
  }
  Result<std::unique_ptr<InputFile>> opened = files.OpenRead(source);
  if (!opened) {
    return StageResult::Failed(StageEnd::SourceUnopened, "open", source, opened.failure());
  }
  file = opened.Take();
  return {};
}

StageResult CanReplacePack(SwapSet& swap, const std::string& destination) {
  const Status replaceable = swap.CanReplace(destination);
  if (replaceable) return {};
  return StageResult::Failed(StageEnd::CannotCreate, "probe", destination, replaceable.failure());
}

StageResult CopyPackFile(const Platform& platform, SwapSet& swap, const std::string& destination,
                         const std::string& source, SealCheck* check) {
  std::unique_ptr<InputFile> input;
  const StageResult opened = OpenShippedFile(platform.files, source, input);
  if (!opened.ok()) return opened;
  return swap.Stage(destination, [&](OutputFile& output) {
    return ReadPack(platform, *input, source, destination, check,
                    [&](const void* data, std::size_t size) { return output.Write(data, size); });
  });
}

}  // namespace update_patch
