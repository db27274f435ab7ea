#pragma once

#include "platform/resources.h"

namespace update_patch {

// The string table and the pack list resource of the executable itself.
class Win32Resources : public Resources {
 public:
  std::string LoadText(int id) override;
  std::optional<ByteView> PackListData() override;

 private:
  char buffer_[256] = {};  // one buffer for every text, as the loader always used
};

}  // namespace update_patch
