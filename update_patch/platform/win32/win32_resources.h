#pragma once

#include "base/paths.h"
#include "platform/resources.h"
#include "platform/win32/win32_calls.h"

namespace update_patch {

// The string table and the data resources (pack list, seal) of the executable itself.
class Win32Resources : public Resources {
 public:
  // Makes every call through `calls`, which must outlive it.
  explicit Win32Resources(const Win32Calls& calls = kDefaultWin32Calls) : calls_(calls) {}

  std::string LoadText(int id) override;
  std::optional<ByteView> PackListData() override;
  std::optional<ByteView> SealData() override;

 private:
  // The RT_RCDATA resource of that id.
  std::optional<ByteView> Data(int id);

  const Win32Calls& calls_;

  char buffer_[kTextBufferSize] = {};  // one buffer for every text, as the loader always used
};

}  // namespace update_patch
