"""The program's texts and names, written once for every script.

They are those of the default game file (update_patch/resources/game.toml) and of the program's
own texts (update_patch/base/texts.toml), byte for byte, so a test compares what the program
shows with what it is meant to show, not with a copy of its own source.
"""

# The game's title, which the first two texts begin with.
TITLE = "ルナフェリオ"

# The string resources 2001 to 2004: the notices' title, the folder browser's prompt, and the
# publisher and product names that make the settings file's path.
CAPTION = "ルナフェリオ 更新プログラム"
BROWSE_PROMPT = "ルナフェリオ のフォルダーを選択して下さい。"
BRAND_NAME = "Quenlith"
PRODUCT_NAME = "larkvane"

GAME_EXECUTABLE = PRODUCT_NAME + ".exe"
SETTINGS_FILE = PRODUCT_NAME + ".ini"
RECORD = "Setup.dat"

# The pack list (RCDATA 2005), in its order.
CSV_PAC = "csv.pac"
DATA_PAC = "data.pac"
PATCH_PAC = "patch.pac"
PACKS = (CSV_PAC, DATA_PAC, PATCH_PAC)
# Its bytes: each name and its NUL, then an empty name and one NUL more that is not read.
PACK_LIST_BYTES = b"".join(name.encode() + b"\0" for name in PACKS) + b"\0\0"

# Notices.
SAVE_DATA_WARNING = ("この更新プログラムを実行すると、セーブデータは使用できなくなります。\n"
                     "よろしいですか？")
OVERWRITE_QUESTION = "既に更新処理が行われています。\r\n上書き処理を行いますか？"
NOT_A_GAME_FOLDER = "ゲームフォルダーではありません。"
FINISHED = "更新処理が終了しました。"
COPY_FAILED = "アップデートファイルのコピーに失敗しました。"
CANNOT_CREATE = "ファイル作成失敗"
SOURCE_MISSING = "コピー元のファイルが見つかりません。"
NO_FREE_SPACE_ANSWER = "ディスクの空き容量が取得できません。"
NO_DELTA = ("インストールされているファイルに対応する差分がありません。"
            "完全版の更新ファイルをご利用下さい。")
RECORD_FAILED = "インストール情報の更新に失敗しました。"
NO_APP_DATA = "AppDataフォルダが見つかりませんでした"
INVALID_FOLDER_TITLE = "無効なフォルダー名が入力されました"

# The folder browser's debug string on each selection change.
SELECTED_DEBUG = "選択された"

# The dialog "PATCH" as the program fills it in.
DIALOG_TITLE = "更新処理"
DIALOG_GROUP = "下記のインストール先に更新処理を行います。"
OK_BUTTON = "実行"
CANCEL_BUTTON = "終了"
# What its template holds before the program replaces it.
TEMPLATE_TITLE = "拡張パック確認"
TEMPLATE_GROUP = "下記のインストール先に拡張処理を行います。"

# The version record's names and versions, which differ on purpose.
INTERNAL_NAME = "更新プログラム"
VERSION_PRODUCT_NAME = PRODUCT_NAME + "_update"
FILE_VERSION = "1.2.0.0"
PRODUCT_VERSION = "1.0.1.0"
