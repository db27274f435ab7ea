// A sealed update by deltas on each real layer: a delta makes the pack from the installed one
// where its base is installed, a current pack is left alone, and nothing is written where no
// delta starts from the installed bytes or a delta is damaged.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/texts.h"
#include "contract/install_on_layer.h"
#include "support/pack_bytes.h"
#include "support/stand_ins.h"
#include "support/vcdiff_writer.h"
#include "update/run_update.h"

namespace update_patch::contract {
namespace {

using test::RecordedNotice;
namespace vcdiff = test::vcdiff;

constexpr char kRecord[] = "F larkvane.exe;\r\n";
constexpr char kRecordAfter[] = "F larkvane.exe;\r\nF csv.pac;\r\nF data.pac;\r\n";

// A delta as small as the difference allows: what the two have in common at the start and at
// the end copied from the base, the rest added.
std::string DeltaOf(const std::string& base, const std::string& target) {
  std::size_t head = 0;
  while (head < base.size() && head < target.size() && base[head] == target[head]) ++head;
  std::size_t tail = 0;
  while (tail < base.size() - head && tail < target.size() - head &&
         base[base.size() - 1 - tail] == target[target.size() - 1 - tail]) {
    ++tail;
  }
  vcdiff::Window window;
  window.Source(base.size(), 0);
  if (head > 0) window.Copy(head, vcdiff::kSelf, 0);
  if (head + tail < target.size()) window.Add(target.substr(head, target.size() - head - tail));
  if (tail > 0) window.Copy(tail, vcdiff::kSelf, base.size() - tail);
  return vcdiff::FileHeader() + window.Encode(target);
}

// data.pac ships as deltas from two earlier releases, csv.pac whole, on a fresh layer and folder;
// the game has the first earlier data.pac installed.
class DeltaInstall : public InstallOnLayer {
 public:
  DeltaInstall() {
    state().packs = {"csv.pac", "data.pac", ""};
    earlier_[0] = new_data_;
    earlier_[0].replace(30000, 200, std::string(200, 'x'));
    earlier_[1] = new_data_.substr(0, 100) + std::string(5000, 'y') + new_data_.substr(9000);
    state().seal.emplace();
    state().seal->packs = {SealOf(new_csv_), SealOf(new_data_)};
    for (std::size_t n = 0; n < 2; ++n) {
      const std::string delta = DeltaOf(earlier_[n], new_data_);
      SealedDelta entry;
      entry.pack = 1;
      const SealedPack base = SealOf(earlier_[n]);
      const SealedPack made = SealOf(delta);
      entry.base_size = base.size;
      entry.base_sha256 = base.sha256;
      entry.size = made.size;
      entry.sha256 = made.sha256;
      entry.name = entry.file_name = "data.pac." + std::to_string(n) + ".vcdiff";
      state().seal->deltas.push_back(entry);
      Ship(entry.name, delta);
    }
    Ship("csv.pac", new_csv_);
    Install("csv.pac", "old csv.pac");
    Install("data.pac", earlier_[0]);
    Install("Setup.dat", kRecord);
  }

  void Install(const std::string& name, const std::string& bytes) {
    layer().WriteFile(Installed(name), bytes);
  }
  void Ship(const std::string& name, const std::string& bytes) {
    layer().WriteFile(Shipped(name), bytes);
  }
  std::string ShippedBytes(const std::string& name) { return *layer().ReadFile(Shipped(name)); }

  std::vector<std::pair<std::string, std::string>> Updated() const {
    return {{"Setup.dat", kRecordAfter}, {"csv.pac", new_csv_}, {"data.pac", new_data_}};
  }

  const std::string& earlier(std::size_t n) const { return earlier_[n]; }
  const std::string& new_data() const { return new_data_; }
  std::vector<RecordedNotice> Told(const char* text) const {
    return {{text == texts::kFinished ? NoticeKind::Plain : NoticeKind::Warning, "caption", text}};
  }

 private:
  // The digests the layer itself computes; its known answers are tested apart.
  SealedPack SealOf(const std::string& bytes) {
    SealedPack sealed;
    sealed.size = bytes.size();
    const std::unique_ptr<Hash> sha256 = layer().digest().CreateSha256Beside();
    const std::unique_ptr<Hash> sha1 = layer().digest().CreateSha1();
    EXPECT_TRUE(sha256 && sha1 && sha256->Add(bytes.data(), bytes.size()) &&
                sha256->Value(sealed.sha256.data()) && sha1->Add(bytes.data(), bytes.size()) &&
                sha1->Value(sealed.sha1.data()));
    return sealed;
  }

  const std::string new_csv_ = test::PackBytes(1000, 'c');
  // Over two chunks of the Windows copy, so that the hash beside the write turns its buffers.
  const std::string new_data_ = test::PackBytes(150000, 'd');
  std::string earlier_[2];
};

TEST(DeltaContract, EachEarlierReleaseIsUpdatedByItsDelta) {
  for (std::size_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    DeltaInstall install;
    install.Install("data.pac", install.earlier(n));
    EXPECT_EQ(install.Run(), RunOutcome::Updated);
    EXPECT_EQ(install.GameFiles(), install.Updated());
    EXPECT_EQ(install.ui().notices(), install.Told(texts::kFinished));
  }
}

TEST(DeltaContract, InstalledPackThatIsAlreadyNewIsLeftAlone) {
  DeltaInstall install;
  install.Install("data.pac", install.new_data());
  EXPECT_EQ(install.Run(), RunOutcome::Updated);
  EXPECT_EQ(install.GameFiles(), install.Updated());
}

// A pack the player changed has no delta: with only deltas shipped nothing is written and the
// player is told to take the full packs; with the full pack shipped, that one is copied.
TEST(DeltaContract, ModifiedInstallIsWrittenOnlyFromTheFullPack) {
  DeltaInstall install;
  std::string modified = install.earlier(0);
  modified[70000] ^= 0x20;
  install.Install("data.pac", modified);
  const auto before = install.GameFiles();
  EXPECT_EQ(install.Run(), RunOutcome::Failed);
  EXPECT_EQ(install.GameFiles(), before);
  EXPECT_EQ(install.ui().notices(), install.Told(texts::kNoDelta));

  DeltaInstall full;
  full.Install("data.pac", modified);
  full.Ship("data.pac", full.new_data());
  EXPECT_EQ(full.Run(), RunOutcome::Updated);
  EXPECT_EQ(full.GameFiles(), full.Updated());
}

// A delta damaged in the download, or one that is whole but makes other bytes than the sealed
// pack (its own checksum holds, so only the seal tells), makes no pack.
TEST(DeltaContract, DamagedDeltaIsNeverApplied) {
  const std::function<std::string(DeltaInstall&)> damages[] = {
      [](DeltaInstall& install) {
        std::string damaged = install.ShippedBytes("data.pac.0.vcdiff");
        damaged[damaged.size() - 8] ^= 0x55;
        return damaged;
      },
      [](DeltaInstall& install) {
        std::string damaged = install.ShippedBytes("data.pac.0.vcdiff");
        damaged[damaged.size() - 40] ^= 0x55;
        return damaged;
      },
      [](DeltaInstall& install) {
        std::string other = install.new_data();
        other[30100] ^= 1;
        return DeltaOf(install.earlier(0), other);
      },
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(&damage - damages);
    DeltaInstall install;
    const std::string damaged = damage(install);
    ASSERT_EQ(damaged.size(), install.ShippedBytes("data.pac.0.vcdiff").size());
    install.Ship("data.pac.0.vcdiff", damaged);
    const auto before = install.GameFiles();
    EXPECT_EQ(install.Run(), RunOutcome::Failed);
    EXPECT_EQ(install.GameFiles(), before);
    EXPECT_EQ(install.ui().notices(), install.Told(texts::kCopyFailed));
  }
}

}  // namespace
}  // namespace update_patch::contract
