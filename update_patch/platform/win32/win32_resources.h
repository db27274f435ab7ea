#pragma once

#include "base/paths.h"
#include "platform/resources.h"

namespace update_patch {

// The string table and the data resources (pack list, seal) of the executable itself.
class Win32Resources : public Resources {
 public:
  std::string LoadText(int id) override;
  std::optional<ByteView> PackListData() override;
  std::optional<ByteView> SealData() override;

 private:
  // The RT_RCDATA resource of that id.
  static std::optional<ByteView> Data(int id);

  char buffer_[kTextBufferSize] = {};  // one buffer for every text, as the loader always used
};

}  // namespace update_patch
