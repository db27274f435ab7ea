#pragma once

#include "platform/resources.h"

namespace update_patch {

// The texts and the pack list compiled into the executable, from the same files that the
// Windows resource script reads.
class EmbeddedResources : public Resources {
 public:
  std::string LoadText(int id) override;
  std::optional<ByteView> PackListData() override;
};

}  // namespace update_patch
