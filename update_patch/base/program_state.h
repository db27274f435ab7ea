// The process-wide state: the program texts, the pack list and its names on disk, the seal,
// the install folder and the update mode.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace update_patch {

struct ProgramTexts {
  std::string caption;       // title of the notices
  std::string browsePrompt;  // prompt above the folder tree of the folder browser
  std::string brandName;     // sub-folder of the application-data folder
  std::string productName;   // base name of the settings file and of the game executable
};

// Pack file names in resource order, always ended by exactly one empty name. Readers stop at
// the first empty name and never use the count.
using PackList = std::vector<std::string>;

// The game folder, at most kMaxPath - 1 bytes (base/paths.h).
using InstallFolder = std::string;

inline constexpr std::size_t kSha256Size = 32;

// What the build found a shipped pack to be: its size and the SHA-256 of its bytes.
struct SealedPack {
  std::uint64_t size = 0;
  std::array<unsigned char, kSha256Size> sha256 = {};

  bool operator==(const SealedPack& other) const {
    return size == other.size && sha256 == other.sha256;
  }
};

// The packs the program was built with, one entry per name of the pack list, in its order.
using Seal = std::vector<SealedPack>;

enum class UpdateMode : std::uint8_t { Unregistered = 0, NeedsUpdate = 1, AlreadyCurrent = 2 };

// Process-wide state, owned by the entry point and handed to every step.
struct ProgramState {
  ProgramTexts texts;
  PackList packs;
  // The same names as the file system spells them, where it spells them otherwise (Linux);
  // empty where it does not. Read through PackFileName.
  PackList pack_files;
  InstallFolder install_folder;
  UpdateMode update_mode = UpdateMode::Unregistered;
  // Only a program built with a seal has one; its shipped packs must then match it.
  std::optional<Seal> seal;

  // The names of the pack list before its first empty one: the packs there are.
  std::size_t PackCount() const {
    return static_cast<std::size_t>(std::find(packs.begin(), packs.end(), std::string()) -
                                    packs.begin());
  }
  // The pack at `index` of the list as the file system names it: on Linux its name in UTF-8, as
  // every Linux tool names files; on Windows, and wherever no such names were given, the name of
  // the pack list itself, code page 932 bytes that the ANSI calls take.
  const std::string& PackFileName(std::size_t index) const {
    return index < pack_files.size() && pack_files.size() == packs.size() ? pack_files[index]
                                                                          : packs[index];
  }
};

}  // namespace update_patch
