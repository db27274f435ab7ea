#include "update/copy_pack.h"

#include <memory>

#include "base/paths.h"

namespace update_patch {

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
