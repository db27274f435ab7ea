// UTF-8 here, code page 932 in the program: compiled with -fexec-charset=CP932.
#include "base/texts.h"

namespace update_patch::texts {

// These arrays are const, so they would be local to this unit but for the extern declarations in
// the included header.
const char kNoAppData[] = "AppDataフォルダが見つかりませんでした";
const char kSaveDataWarning[] =
    "この更新プログラムを実行すると、セーブデータは使用できなくなります。\nよろしいですか？";

const char kNotAGameFolder[] = "ゲームフォルダーではありません。";
const char kInvalidFolderName[] = "無効なフォルダー名が入力されました";
const char kSelectedDebug[] = "選択された";

const char kOverwriteQuestion[] = "既に更新処理が行われています。\r\n上書き処理を行いますか？";
const char kDialogTitle[] = "更新処理";
const char kDialogGroupText[] = "下記のインストール先に更新処理を行います。";

const char kSourceMissing[] = "コピー元のファイルが見つかりません。";
const char kNoFreeSpaceAnswer[] = "ディスクの空き容量が取得できません。";
const char kNotEnoughSpace[] = "ディスクの空き容量が不足しています。";
const char kCopyFailed[] = "アップデートファイルのコピーに失敗しました。";
const char kRecordFailed[] = "インストール情報の更新に失敗しました。";
const char kFinished[] = "更新処理が終了しました。";

// Differs from kReadFailed only by two particles, so a search for one text misses the other; this
// one is for opening the source, that one for reading it.
const char kCannotOpenSource[] = "ファイルの読み込みに失敗";
const char kCannotCreate[] = "ファイル作成失敗";
const char kReadFailed[] = "ファイル読み込み失敗";
const char kWriteFailed[] = "ファイル書き込み失敗";

}  // namespace update_patch::texts
