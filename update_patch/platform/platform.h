// The seam: small interfaces through which the steps reach the outside world; no code.
#pragma once

#include "platform/digest.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/settings.h"
#include "platform/system.h"
#include "platform/ui.h"

namespace update_patch {

// The seam: everything the program's steps need from the outside world.
struct Platform {
  Ui& ui;
  Files& files;
  Disk& disk;
  Settings& settings;
  DigestProvider& digest;
  System& system;
  Resources& resources;
};

}  // namespace update_patch
