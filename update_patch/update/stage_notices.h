// What the player is told of a stage that failed: one table, from how the stage ended.
#pragma once

#include <string>

#include "platform/platform.h"
#include "swap/stage_result.h"

namespace update_patch {

// Shows the warnings, titled `caption`, that tell the player how a stage of the update failed,
// and writes its debug line; nothing for a stage that went well.
void TellStageEnd(const Platform& platform, const std::string& caption, const StageResult& result);

}  // namespace update_patch
