#pragma once

#include "platform/resources.h"

namespace update_patch {

// The texts, the pack list and the seal compiled into the executable, from the same game file
// as the Windows resource script's.
class EmbeddedResources : public Resources {
 public:
  std::string LoadText(int id) override;
  std::optional<ByteView> PackListData() override;
  // The pack list's names in UTF-8.
  std::optional<ByteView> PackFileNamesData() override;
  std::optional<ByteView> SealData() override;
};

}  // namespace update_patch
