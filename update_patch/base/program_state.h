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

inline constexpr std::size_t kSha1Size = 20;
inline constexpr std::size_t kSha256Size = 32;

using Sha256 = std::array<unsigned char, kSha256Size>;

// What the build found a shipped pack to be: its size and the digests of its bytes, the
// SHA-256 that its copy is checked against and the SHA-1 that the comparison takes.
struct SealedPack {
  std::uint64_t size = 0;
  Sha256 sha256 = {};
  std::array<unsigned char, kSha1Size> sha1 = {};

  bool operator==(const SealedPack& other) const {
    return size == other.size && sha256 == other.sha256 && sha1 == other.sha1;
  }
};

// A delta that makes the pack at `pack` of the pack list from one earlier copy of it, its base.
struct SealedDelta {
  std::size_t pack = 0;
  std::uint64_t base_size = 0;
  Sha256 base_sha256 = {};
  std::uint64_t size = 0;
  Sha256 sha256 = {};
  std::string name;       // its file name in code page 932
  std::string file_name;  // the same in UTF-8, as a Linux file system names it

  bool operator==(const SealedDelta& other) const {
    return pack == other.pack && base_size == other.base_size && base_sha256 == other.base_sha256 &&
           size == other.size && sha256 == other.sha256 && name == other.name &&
           file_name == other.file_name;
  }
};

// What the program was built with: an entry per name of the pack list, in its order, and the
// deltas that make them from earlier releases (docs/seal.md).
struct Seal {
  std::vector<SealedPack> packs;
  std::vector<SealedDelta> deltas;

  bool operator==(const Seal& other) const {
    return packs == other.packs && deltas == other.deltas;
  }
};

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
    return UsesFileNames() ? pack_files[index] : packs[index];
  }
  // A delta's file name, spelled as the pack names are.
  const std::string& DeltaFileName(const SealedDelta& delta) const {
    return UsesFileNames() ? delta.file_name : delta.name;
  }
  // The seal's entry of the pack at `index`; null without a seal or an entry for it.
  const SealedPack* SealedEntry(std::size_t index) const {
    return seal && index < seal->packs.size() ? &seal->packs[index] : nullptr;
  }
  // Whether the program was built with deltas: only then may a full pack be missing beside it.
  bool ShipsDeltas() const { return seal && !seal->deltas.empty(); }

 private:
  bool UsesFileNames() const { return !pack_files.empty() && pack_files.size() == packs.size(); }
};

}  // namespace update_patch
