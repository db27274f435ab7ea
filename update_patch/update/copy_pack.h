#pragma once

#include <string>

#include "platform/platform.h"
#include "swap/swap_set.h"

namespace update_patch {

// Whether the installed pack can be replaced; warns, titled `caption`, when it cannot.
bool CanReplacePack(const Platform& platform, const std::string& caption, SwapSet& swap,
                    const std::string& destination);

// Copies one pack into its staged file beside the destination, complete and on the disk, for
// `swap` to put in place; the installed pack is not touched. Every failure shows one warning
// titled `caption`. The copy buffer is shared, so calls must not overlap.
bool CopyPackFile(const Platform& platform, const std::string& caption, SwapSet& swap,
                  const std::string& destination, const std::string& source);

}  // namespace update_patch
