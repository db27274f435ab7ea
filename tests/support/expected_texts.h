// The program's texts and pack names as its user must meet them, for the unit tests to expect
// (`using namespace test::expected;`), in code page 932. They are spelled out here and never
// taken from the program's own constants, so that a wrong text in the program still fails the
// tests.
#pragma once

#include <iterator>
#include <string>

#include "base/program_state.h"
#include "support/cp932_text.h"
#include "support/stand_ins.h"

namespace update_patch::test::expected {

// The title of the program's notices, but the record's, which is titled with its path.
inline const std::string kCaption = Cp932("ルナフェリオ 更新プログラム");
inline const std::string kBrowsePrompt = Cp932("ルナフェリオ のフォルダーを選択して下さい。");
inline const std::string kDialogTitle = Cp932("更新処理");
inline const std::string kDialogText = Cp932("下記のインストール先に更新処理を行います。");

// Questions.
inline const std::string kSaveDataWarning =
    Cp932("この更新プログラムを実行すると、セーブデータは使用できなくなります。\nよろしいですか？");
inline const std::string kOverwriteQuestion =
    Cp932("既に更新処理が行われています。\r\n上書き処理を行いますか？");

// Notices of the start and of the folder choice.
inline const std::string kNoAppData = Cp932("AppDataフォルダが見つかりませんでした");
inline const std::string kNotAGameFolder = Cp932("ゲームフォルダーではありません。");

// Notices of the update run.
inline const std::string kSourceMissing = Cp932("コピー元のファイルが見つかりません。");
inline const std::string kNoFreeSpaceAnswer = Cp932("ディスクの空き容量が取得できません。");
inline const std::string kNotEnoughSpace = Cp932("ディスクの空き容量が不足しています。");
inline const std::string kCopyFailed = Cp932("アップデートファイルのコピーに失敗しました。");
inline const std::string kRecordFailed = Cp932("インストール情報の更新に失敗しました。");
inline const std::string kFinished = Cp932("更新処理が終了しました。");

// Notices of one pack's copy and of the record's save.
inline const std::string kCannotOpenSource = Cp932("ファイルの読み込みに失敗");
inline const std::string kCannotCreate = Cp932("ファイル作成失敗");
inline const std::string kReadFailed = Cp932("ファイル読み込み失敗");
inline const std::string kWriteFailed = Cp932("ファイル書き込み失敗");

// The notice of a pack that nothing shipped makes from the installed bytes.
inline const std::string kNoDelta = Cp932(
    "インストールされているファイルに対応する差分がありません。完全版の更新ファイルをご利用下さい"
    "。");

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

}  // namespace update_patch::test::expected
