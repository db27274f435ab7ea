#include "update/run_update.h"

#include <optional>
#include <string>

#include "flow/paths.h"
#include "record/uninstall_info.h"
#include "update/copy_pack.h"

namespace update_patch {

namespace {

constexpr char kSourceMissing[] = "コピー元のファイルが見つかりません。";
constexpr char kNoFreeSpaceAnswer[] = "ディスクの空き容量が取得できません。";
constexpr char kNotEnoughSpace[] = "ディスクの空き容量が不足しています。";
constexpr char kCopyFailed[] = "アップデートファイルのコピーに失敗しました。";
constexpr char kRecordFailed[] = "インストール情報の更新に失敗しました。";
constexpr char kFinished[] = "更新処理が終了しました。";

constexpr char kRecordName[] = "Setup.dat";

// The total size of the shipped packs, or nothing when one of them cannot be opened.
std::optional<std::uint64_t> ShippedPacksSize(const Platform& platform, const PackList& packs) {
  const std::optional<std::string> folder = platform.system.SourceFolder();
  std::uint64_t total = 0;
  for (const std::string& name : packs) {
    if (name.empty()) break;
    if (!folder) return std::nullopt;
    const std::string source = JoinPath(*folder, name, platform.system.PathSeparator());
    if (!FitsBuffer(source, kModulePathSize)) return std::nullopt;
    const std::optional<std::uint64_t> size = QueryFileSize(platform.files, source);
    if (!size) return std::nullopt;
    total += *size;
  }
  return total;
}

std::string RecordLine(const std::string& name) { return "F " + name + ";\r\n"; }

}  // namespace

int RunUpdate(const Platform& platform, const ProgramState& state) {
  const auto notice = [&](NoticeKind kind, const char* text) {
    platform.ui.ShowNotice(kind, state.texts.caption, text);
  };
  const char separator = platform.system.PathSeparator();

  const std::optional<std::uint64_t> total = ShippedPacksSize(platform, state.packs);
  if (!total) {
    notice(NoticeKind::Warning, kSourceMissing);
    return 0;
  }
  const std::optional<std::uint64_t> free_bytes = platform.disk.FreeBytes(state.installFolder);
  if (!free_bytes) {
    notice(NoticeKind::Warning, kNoFreeSpaceAnswer);
    return 0;
  }
  if (*free_bytes < *total + kSpaceMargin) {
    notice(NoticeKind::Warning, kNotEnoughSpace);
    return 0;
  }

  UnInstallInfo record(platform, JoinPath(state.installFolder, kRecordName, separator));
  const bool registered = state.updateMode == UpdateMode::NeedsUpdate;
  const std::optional<std::string> source_folder = platform.system.SourceFolder();
  for (const std::string& name : state.packs) {
    if (name.empty()) break;
    // An empty source path opens nothing, so a lost source folder fails the copy.
    const std::string source =
        source_folder ? JoinPath(*source_folder, name, separator) : std::string();
    if (!CopyPackFile(platform, state.texts.caption,
                      JoinPath(state.installFolder, name, separator), source)) {
      notice(NoticeKind::Warning, kCopyFailed);
      return 1;
    }
    if (registered) record.AddLine(RecordLine(name));
  }
  if (registered && !record.Save()) {
    notice(NoticeKind::Warning, kRecordFailed);
    return 0;
  }
  notice(NoticeKind::Plain, kFinished);
  return 1;
}

}  // namespace update_patch
