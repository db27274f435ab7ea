#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "platform/posix/console_ui.h"
#include "platform/posix/ini_file.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/text_encoding.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

TEST(PerUserConfigFolderTest, FollowsXdgRules) {
  EXPECT_EQ(PerUserConfigFolder("/x/config", "/home/u"), "/x/config");
  EXPECT_EQ(PerUserConfigFolder("relative/config", "/home/u"), "/home/u/.config");
  EXPECT_EQ(PerUserConfigFolder("", "/home/u"), "/home/u/.config");
  EXPECT_EQ(PerUserConfigFolder(nullptr, "/home/u"), "/home/u/.config");
  EXPECT_EQ(PerUserConfigFolder(nullptr, nullptr), std::nullopt);
  EXPECT_EQ(PerUserConfigFolder(nullptr, ""), std::nullopt);
}

TEST(PosixSystemTest, AppDataFolderMustExist) {
  testing::TempDir dir;
  std::map<std::string, std::string> environment{{"XDG_CONFIG_HOME", dir.path()}};
  PosixSystem system([&](const char* name) -> const char* {
    const auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  });
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), dir.path());
  environment["XDG_CONFIG_HOME"] = dir / "missing";
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), std::nullopt);
  environment.erase("XDG_CONFIG_HOME");
  environment["HOME"] = dir.path();
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), std::nullopt);
  dir.MakeFolder(".config");
  EXPECT_EQ(system.AppDataFolder(AppDataScope::PerUser), dir / ".config");
}

TEST(PosixSystemTest, SourceFolderHoldsTheRunningProgram) {
  PosixSystem system([](const char*) -> const char* { return nullptr; });
  const std::optional<std::string> folder = system.SourceFolder();
  ASSERT_TRUE(folder);
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_EQ(*folder + "/" + std::string(self).substr(folder->size() + 1), self);
  EXPECT_EQ(std::string(self).find('/', folder->size() + 1), std::string::npos);
}

TEST(PosixFilesTest, OnlyRegularFilesOpen) {
  testing::TempDir dir;
  PosixFiles files;
  dir.MakeFolder("folder.pac");
  testing::WriteFile(dir / "file.pac", "12345");
  EXPECT_TRUE(files.Exists(dir / "folder.pac"));
  EXPECT_TRUE(files.Exists(dir / "file.pac"));
  EXPECT_FALSE(files.Exists(dir / "none.pac"));
  EXPECT_EQ(files.OpenRead(dir / "folder.pac"), nullptr);
  EXPECT_EQ(files.OpenRead(dir / "none.pac"), nullptr);
  std::unique_ptr<InputFile> file = files.OpenRead(dir / "file.pac");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), 5u);
}

TEST(PosixFilesTest, CreateNeverWritesThroughWhatStandsAtTheName) {
  testing::TempDir dir;
  PosixFiles files;
  testing::WriteFile(dir / "outside", "keep");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "link.tmp").c_str()), 0);
  testing::WriteFile(dir / "stale.tmp", "left by an earlier run");
  for (const char* name : {"link.tmp", "stale.tmp"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<OutputFile> file = files.Create(dir / name);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->Write("new", 3));
    EXPECT_TRUE(file->Close());
    EXPECT_EQ(testing::ReadFile(dir / name), "new");
  }
  EXPECT_EQ(testing::ReadFile(dir / "outside"), "keep");
  struct stat info {};
  ASSERT_EQ(::lstat((dir / "link.tmp").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

TEST(PosixFilesTest, WritesOfEverySizeArriveInOrder) {
  testing::TempDir dir;
  PosixFiles files;
  // Lines, a piece that fills a block exactly, pieces across a block's end, a large chunk.
  std::string expected;
  std::unique_ptr<OutputFile> file = files.Create(dir / "out");
  ASSERT_NE(file, nullptr);
  const std::size_t sizes[] = {13, 1 << 20, 7, (1 << 20) - 10, 20, 3 << 20, 1, 0, 99};
  char next = 'a';
  for (std::size_t size : sizes) {
    const std::string piece(size, next);
    next = next == 'z' ? 'a' : static_cast<char>(next + 1);
    EXPECT_TRUE(file->Write(piece.data(), piece.size()));
    expected += piece;
  }
  EXPECT_TRUE(file->Flush());
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(testing::ReadFile(dir / "out"), expected);

  // Closing without a flush still writes what was gathered.
  file = files.Create(dir / "short");
  EXPECT_TRUE(file->Write("abc", 3));
  file.reset();
  EXPECT_EQ(testing::ReadFile(dir / "short"), "abc");
}

// Runs one notice through the console with the given input, and gives what it printed.
std::pair<int, std::string> Console(NoticeKind kind, const std::string& input) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fputs(input.c_str(), in);
  std::rewind(in);
  ConsoleUi ui(in, out);
  const int result = ui.ShowNotice(kind, "タイトル", "本文\nです");
  std::rewind(out);
  std::string printed;
  for (int c = std::fgetc(out); c != EOF; c = std::fgetc(out)) printed.push_back(static_cast<char>(c));
  std::fclose(in);
  std::fclose(out);
  return {result, printed};
}

TEST(ConsoleUiTest, NoticesPrintTitleInBracketsThenTextInUtf8) {
  const auto [result, printed] = Console(NoticeKind::Warning, "");
  EXPECT_EQ(result, kIdOk);
  EXPECT_EQ(printed, u8"[タイトル]\n本文\nです\n");
}

TEST(ConsoleUiTest, QuestionsReadOneLine) {
  const std::pair<const char*, int> cases[] = {
      {"y\n", kIdYes},  {"YES\n", kIdYes}, {"Yes\r\n", kIdYes}, {"yes", kIdYes},
      {"n\n", kIdNo},   {"\n", kIdNo},     {"", kIdNo},         {"yes please\n", kIdNo},
      {" y\n", kIdNo},  {"no\ny\n", kIdNo},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(Console(NoticeKind::Question, input).first, expected);
    EXPECT_EQ(Console(NoticeKind::YesNo, input).first, expected);
  }
}

// Reads what a stream holds from its start.
std::string Contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
  return text;
}

TEST(ConsoleUiTest, DialogShowsItsTextsAndExecutesOnlyOnYes) {
  const std::pair<const char*, bool> cases[] = {
      {"y\n", true}, {"yes\n", true}, {"n\n", false}, {"", false}, {"\n", false}};
  for (const auto& [input, executes] : cases) {
    SCOPED_TRACE(input);
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fputs(input, in);
    std::rewind(in);
    ConsoleUi ui(in, out);
    bool executed = false;
    // The folder is the file system's bytes, printed as they are.
    ui.ShowPatchDialog({"更新処理", "下記のインストール先に更新処理を行います。", u8"/games/ルナ"},
                       [&] { executed = true; });
    EXPECT_EQ(executed, executes);
    EXPECT_EQ(Contents(out).rfind(u8"[更新処理]\n下記のインストール先に更新処理を行います。\n  /games/ルナ\n", 0),
              0u);
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(ConsoleUiTest, CopyProgressGoesOnOneLineOnlyWhereAsked) {
  std::FILE* progress = std::tmpfile();
  ConsoleUi quiet(stdin, stdout);
  quiet.CopyProgress("/g/data.pac", 1, 2);
  ConsoleUi::Options options;
  options.progress = progress;
  ConsoleUi ui(stdin, stdout, options);
  ui.CopyProgress("/g/data.pac", 4, 10);
  ui.CopyProgress("/g/data.pac", 10, 10);
  EXPECT_EQ(Contents(progress), "\rdata.pac  4 / 10 bytes\rdata.pac  10 / 10 bytes\n");
  std::fclose(progress);
}

class RecordingSystem : public PosixSystem {
 public:
  RecordingSystem() : PosixSystem([](const char*) -> const char* { return nullptr; }) {}
  void DebugOutput(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

TEST(ConsoleUiTest, BrowserReadsAFolderAndWarnsOfNamesThatAreNone) {
  testing::TempDir dir;
  const std::string folder = dir.MakeFolder("game");
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fputs((dir / "missing\n" + dir / "file\n" + folder + "\n").c_str(), in);
  std::rewind(in);
  testing::WriteFile(dir / "file", "");
  RecordingSystem debug;
  ConsoleUi::Options options;
  options.debug = &debug;
  ConsoleUi ui(in, out, options);
  const FolderChoice choice = ui.BrowseForFolder("ルナフェリオ のフォルダーを選択して下さい。", "larkvane.exe");
  EXPECT_EQ(choice.result, FolderChoice::Result::Chosen);
  EXPECT_EQ(choice.folder, folder);
  const std::string printed = Contents(out);
  const std::string warning = u8"[無効なフォルダー名が入力されました]\n";
  EXPECT_NE(printed.find(warning + dir / "missing\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find(warning + dir / "file\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.rfind(u8"ルナフェリオ のフォルダーを選択して下さい。\n> ", 0), 0u);
  EXPECT_EQ(debug.lines, (std::vector<std::string>{"選択された", folder + "/larkvane.exe"}));
  std::fclose(in);
  std::fclose(out);
}

TEST(ConsoleUiTest, BrowserCancelsOnAnEmptyLineOrTheEnd) {
  for (const char* input : {"\n", ""}) {
    SCOPED_TRACE(input);
    std::FILE* in = std::tmpfile();
    std::fputs(input, in);
    std::rewind(in);
    std::FILE* out = std::tmpfile();
    ConsoleUi ui(in, out);
    EXPECT_EQ(ui.BrowseForFolder("prompt", "larkvane.exe").result, FolderChoice::Result::Cancelled);
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(TextEncodingTest, ConvertsCodePage932AndMarksBadBytes) {
  EXPECT_EQ(Cp932ToUtf8("\x83\x5c\x95\x5c abc"), u8"ソ表 abc");
  EXPECT_EQ(Cp932ToUtf8("a\x83"), u8"a\uFFFD");
  EXPECT_EQ(Cp932ToUtf8(""), "");
}

}  // namespace
}  // namespace update_patch
