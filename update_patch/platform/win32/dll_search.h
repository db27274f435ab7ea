#pragma once

namespace update_patch {

// Makes libraries that are loaded on demand come from the system folder only. To be called
// first thing, before anything can load one.
void RestrictDllSearchToSystemFolder();

}  // namespace update_patch
