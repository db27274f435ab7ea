// A sealed update on each real layer: a shipped pack that differs from the seal in any way is
// never installed, and intact packs are installed as without a seal.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/texts.h"
#include "contract/install_on_layer.h"
#include "support/pack_bytes.h"
#include "support/stand_ins.h"
#include "update/run_update.h"

namespace update_patch::contract {
namespace {

using test::RecordedNotice;

struct ShippedPack {
  const char* name;
  std::size_t size;
  char seed;
  const char* sha256;  // of its bytes, found by another program
};

// The middle one spans two chunks of the Windows copy, so both halves of a checked copy's
// buffer are used.
const ShippedPack kPacks[] = {
    {"csv.pac", 1000, 'c', "cbd307285982cdae8e28acb77e4e3a2afb8606bf28274a349a199d0816a69287"},
    {"data.pac", 70000, 'd', "c912dc08b36069d411a8fb91d000375e379594f68555f334b093274e2bad700a"},
    {"patch.pac", 3, 'p', "042432aa829264bc2a42e2473c09acd0fb5042a00c9b39eb7bdb418a14ec64df"},
};

constexpr char kRecord[] = "F larkvane.exe;\r\n";

std::string PackBytes(const ShippedPack& pack) { return test::PackBytes(pack.size, pack.seed); }

SealedPack Sealed(const ShippedPack& pack) {
  SealedPack sealed;
  sealed.size = pack.size;
  for (std::size_t i = 0; i < kSha256Size; ++i) {
    sealed.sha256[i] =
        static_cast<unsigned char>(std::stoi(std::string(pack.sha256 + 2 * i, 2), nullptr, 16));
  }
  return sealed;
}

// A game with older packs, registered, and a sealed program's intact shipped packs, on a fresh
// layer and folder.
class SealedInstall : public InstallOnLayer {
 public:
  SealedInstall() {
    state().seal.emplace();
    for (const ShippedPack& pack : kPacks) {
      state().packs.push_back(pack.name);
      state().seal->packs.push_back(Sealed(pack));
      layer().WriteFile(Shipped(pack.name), PackBytes(pack));
      layer().WriteFile(Installed(pack.name), std::string("old ") + pack.name);
    }
    state().packs.emplace_back();
    layer().WriteFile(Installed("Setup.dat"), kRecord);
  }

  void Ship(const std::string& name, const std::optional<std::string>& bytes) {
    if (bytes) {
      layer().WriteFile(Shipped(name), *bytes);
    } else {
      EXPECT_TRUE(layer().files().Remove(Shipped(name)));
    }
  }
};

TEST(SealContract, IntactPacksAreInstalledAndRecordedAsWithoutASeal) {
  for (const bool sealed : {true, false}) {
    SCOPED_TRACE(sealed ? "sealed" : "without a seal");
    SealedInstall install;
    if (!sealed) install.state().seal.reset();
    EXPECT_EQ(install.Run(), RunOutcome::Updated);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Setup.dat", std::string(kRecord) + "F csv.pac;\r\nF data.pac;\r\nF patch.pac;\r\n"}};
    for (const ShippedPack& pack : kPacks) expected.emplace_back(pack.name, PackBytes(pack));
    EXPECT_EQ(install.GameFiles(), expected);
    EXPECT_EQ(install.ui().notices(),
              (std::vector<RecordedNotice>{{NoticeKind::Plain, "caption", texts::kFinished}}));
  }
}

struct Damage {
  const char* what;
  // The damaged bytes; nothing for a pack that is gone.
  std::optional<std::string> (*damaged)(const std::string& bytes);
};

const Damage kDamages[] = {
    {"a byte flipped in the middle",
     [](const std::string& bytes) -> std::optional<std::string> {
       std::string damaged = bytes;
       damaged[damaged.size() / 2] = static_cast<char>(~damaged[damaged.size() / 2]);
       return damaged;
     }},
    {"one byte short",
     [](const std::string& bytes) -> std::optional<std::string> {
       return bytes.substr(0, bytes.size() - 1);
     }},
    {"one byte long",
     [](const std::string& bytes) -> std::optional<std::string> { return bytes + '\0'; }},
    {"missing", [](const std::string&) -> std::optional<std::string> { return std::nullopt; }},
};

// Each damage of each pack fails the update before any pack is put in place: the game keeps
// every byte, nothing is left beside it, and the player is told the copy failed.
TEST(SealContract, DamagedPackIsNeverInstalled) {
  for (const Damage& damage : kDamages) {
    for (const ShippedPack& pack : kPacks) {
      SCOPED_TRACE(std::string(damage.what) + ", " + pack.name);
      SealedInstall install;
      const std::optional<std::string> damaged = damage.damaged(PackBytes(pack));
      install.Ship(pack.name, damaged);
      const auto before = install.GameFiles();

      const RunOutcome result = install.Run();

      EXPECT_EQ(install.GameFiles(), before);
      if (!damaged) {
        EXPECT_EQ(result, RunOutcome::Failed);
        EXPECT_EQ(
            install.ui().notices(),
            (std::vector<RecordedNotice>{{NoticeKind::Warning, "caption", texts::kSourceMissing}}));
        continue;
      }
      EXPECT_EQ(result, RunOutcome::Failed);
      EXPECT_EQ(
          install.ui().notices(),
          (std::vector<RecordedNotice>{{NoticeKind::Warning, "caption", texts::kCopyFailed}}));
      const std::string what =
          damaged->size() == pack.size
              ? "SHA-256 differs"
              : "size " + std::to_string(damaged->size()) + ", sealed " + std::to_string(pack.size);
      EXPECT_EQ(install.ui().debug_failures(),
                std::vector<std::string>{"seal " + install.Shipped(pack.name) + ": " + what});
    }
  }
}

// A seal without an entry for a pack, as when its bytes could not be read, lets no pack pass.
TEST(SealContract, PackWithoutAnEntryIsNeverInstalled) {
  SealedInstall install;
  const auto before = install.GameFiles();
  install.state().seal->packs.pop_back();
  EXPECT_EQ(install.Run(), RunOutcome::Failed);
  EXPECT_EQ(install.GameFiles(), before);
  EXPECT_EQ(install.ui().debug_failures(),
            std::vector<std::string>{"seal " + install.Shipped("patch.pac") + ": not in the seal"});
}

}  // namespace
}  // namespace update_patch::contract
