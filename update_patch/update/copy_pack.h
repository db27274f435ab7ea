#pragma once

#include <string>

#include "platform/platform.h"

namespace update_patch {

// Copies one pack over the installed one. The copy goes to a temporary file beside the
// destination, which replaces the destination only once it is complete and on the disk, so a
// failure leaves the installed pack as it was. Every failure shows one warning titled
// `caption`. The copy buffer is shared, so calls must not overlap.
bool CopyPackFile(const Platform& platform, const std::string& caption,
                  const std::string& destination, const std::string& source);

}  // namespace update_patch
