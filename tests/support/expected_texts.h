// The program's texts and pack names as its user must meet them, for the unit tests to expect
// (`using namespace testing::expected;`). They are spelled out here and never taken from the
// program's own constants, so that a wrong text in the program still fails the tests.
#pragma once

#include <iterator>
#include <string>

#include "base/program_state.h"
#include "support/fake_ui.h"

namespace update_patch::testing::expected {

// The title of the program's notices, but the record's, which is titled with its path.
inline constexpr char kCaption[] = "ルナフェリオ 更新プログラム";
inline constexpr char kBrowsePrompt[] = "ルナフェリオ のフォルダーを選択して下さい。";
inline constexpr char kDialogTitle[] = "更新処理";
inline constexpr char kDialogText[] = "下記のインストール先に更新処理を行います。";

// Questions.
inline constexpr char kSaveDataWarning[] =
    "この更新プログラムを実行すると、セーブデータは使用できなくなります。\nよろしいですか？";
inline constexpr char kOverwriteQuestion[] =
    "既に更新処理が行われています。\r\n上書き処理を行いますか？";

// Notices of the start and of the folder choice.
inline constexpr char kNoAppData[] = "AppDataフォルダが見つかりませんでした";
inline constexpr char kNotAGameFolder[] = "ゲームフォルダーではありません。";

// Notices of the update run.
inline constexpr char kSourceMissing[] = "コピー元のファイルが見つかりません。";
inline constexpr char kNoFreeSpaceAnswer[] = "ディスクの空き容量が取得できません。";
inline constexpr char kNotEnoughSpace[] = "ディスクの空き容量が不足しています。";
inline constexpr char kCopyFailed[] = "アップデートファイルのコピーに失敗しました。";
inline constexpr char kRecordFailed[] = "インストール情報の更新に失敗しました。";
inline constexpr char kFinished[] = "更新処理が終了しました。";

// Notices of one pack's copy and of the record's save.
inline constexpr char kCannotOpenSource[] = "ファイルの読み込みに失敗";
inline constexpr char kCannotCreate[] = "ファイル作成失敗";
inline constexpr char kReadFailed[] = "ファイル読み込み失敗";
inline constexpr char kWriteFailed[] = "ファイル書き込み失敗";

// The program's own packs, in list order.
inline constexpr const char* kPackNames[] = {"csv.pac", "data.pac", "patch.pac"};

// The program's own pack list: the names, then the empty name that ends it.
inline PackList OwnPackList() {
  PackList list(std::begin(kPackNames), std::end(kPackNames));
  list.push_back("");
  return list;
}

// A warning titled with the caption, as the update run's warnings are.
inline RecordedNotice Warning(const std::string& text) {
  return {NoticeKind::Warning, kCaption, text};
}

}  // namespace update_patch::testing::expected
