// The console front end: notices, questions and the dialog read from a stream, the folder
// browser, the copy's progress line and the debug stream.
#include "platform/posix/console_ui.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "platform/posix/text_encoding.h"
#include "support/cp932_text.h"
#include "support/temp_dir.h"

namespace update_patch {
namespace {

// Reads what a stream holds from its start.
std::string Contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file))
    text.push_back(static_cast<char>(c));
  return text;
}

// A stream that reads `bytes`.
std::FILE* InputOf(const std::string& bytes) {
  std::FILE* in = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), in);
  std::rewind(in);
  return in;
}

TEST(ConsoleUiTest, DebugOutputOnlyForAValueOtherThanEmptyOrZero) {
  const std::pair<const char*, bool> cases[] = {
      {nullptr, false}, {"", false},  {"0", false}, {"1", true},
      {"yes", true},    {"00", true}, {" 0", true}, {"false", true},
  };
  for (const auto& [value, wanted] : cases) {
    SCOPED_TRACE(value == nullptr ? "(unset)" : value);
    EXPECT_EQ(DebugOutputWanted(value), wanted);
  }
}

// Why a call failed goes to the debug stream only, one line each; a player sees nothing of it.
TEST(ConsoleUiTest, FailureReasonsGoToTheDebugStreamOnly) {
  for (const bool debug : {true, false}) {
    SCOPED_TRACE(debug ? "debug" : "no debug");
    std::FILE* out = std::tmpfile();
    std::FILE* debug_stream = std::tmpfile();
    ConsoleUi::Options options;
    options.debug = debug ? debug_stream : nullptr;
    {
      ConsoleUi ui(stdin, out, options);
      ui.DebugFailure("put", "/games/larkvane/data.pac", Failure{FailureKind::Busy, EWOULDBLOCK});
    }
    EXPECT_EQ(Contents(out), "");
    EXPECT_EQ(Contents(debug_stream), debug ? "update_patch: put /games/larkvane/data.pac: busy (" +
                                                  std::to_string(EWOULDBLOCK) + ")\n"
                                            : "");
    std::fclose(out);
    std::fclose(debug_stream);
  }
}

// Runs one notice through the console with the given input, and gives what it printed.
std::pair<Answer, std::string> Console(NoticeKind kind, const std::string& input) {
  std::FILE* in = InputOf(input);
  std::FILE* out = std::tmpfile();
  ConsoleUi ui(in, out);
  const Answer result = ui.ShowNotice(kind, test::Cp932("タイトル"), test::Cp932("本文\nです"));
  const std::string printed = Contents(out);
  std::fclose(in);
  std::fclose(out);
  return {result, printed};
}

TEST(ConsoleUiTest, NoticesPrintTitleInBracketsThenTextInUtf8) {
  const auto [result, printed] = Console(NoticeKind::Warning, "");
  EXPECT_EQ(result, Answer::Ok);
  EXPECT_EQ(printed, u8"[タイトル]\n本文\nです\n");
}

TEST(ConsoleUiTest, QuestionsReadOneLine) {
  const std::pair<const char*, Answer> cases[] = {
      {"y\n", Answer::Yes},    {"YES\n", Answer::Yes},       {"Yes\r\n", Answer::Yes},
      {"yes", Answer::Yes},    {"n\n", Answer::No},          {"\n", Answer::No},
      {"", Answer::No},        {"yes please\n", Answer::No}, {" y\n", Answer::No},
      {"no\ny\n", Answer::No},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(Console(NoticeKind::Question, input).first, expected);
    EXPECT_EQ(Console(NoticeKind::YesNo, input).first, expected);
  }
}

TEST(ConsoleUiTest, DialogShowsItsTextsAndExecutesOnlyOnYes) {
  const std::pair<const char*, bool> cases[] = {
      {"y\n", true}, {"yes\n", true}, {"n\n", false}, {"", false}, {"\n", false}};
  for (const auto& [input, executes] : cases) {
    SCOPED_TRACE(input);
    std::FILE* in = InputOf(input);
    std::FILE* out = std::tmpfile();
    ConsoleUi ui(in, out);
    bool executed = false;
    // The folder is the file system's bytes, printed as they are.
    ui.ShowPatchDialog({test::Cp932("更新処理"),
                        test::Cp932("下記のインストール先に更新処理を行います。"), "/games/ルナ"},
                       [&] { executed = true; });
    EXPECT_EQ(executed, executes);
    EXPECT_EQ(Contents(out).rfind(
                  u8"[更新処理]\n下記のインストール先に更新処理を行います。\n  /games/ルナ\n", 0),
              0u);
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(ConsoleUiTest, ProgressLineShowsShareRateAndTimeLeft) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    std::uint64_t copied;
    std::uint64_t total;
    double rate;
    const char* line;
  };
  const Case cases[] = {
      {0, 10 * kMiB, 0, "data.pac  0%  -- B/s  -:-- left"},
      {4 * kMiB, 10 * kMiB, 0, "data.pac  40%  -- B/s  -:-- left"},
      {4 * kMiB, 10 * kMiB, 2.0 * kMiB, "data.pac  40%  2.0 MiB/s  0:03 left"},
      {4 * kMiB, 10 * kMiB, 3.0 * kMiB, "data.pac  40%  3.0 MiB/s  0:02 left"},
      {4 * kMiB, 10 * kMiB, 5.0 * kMiB, "data.pac  40%  5.0 MiB/s  0:02 left"},  // 1.2 s up
      {10 * kMiB - 1, 10 * kMiB, 10.0 * kMiB, "data.pac  99%  10.0 MiB/s  0:01 left"},
      {10 * kMiB, 10 * kMiB, 12.5 * kMiB, "data.pac  100%  12.5 MiB/s  0:00 left"},
      {10 * kMiB, 10 * kMiB, 0, "data.pac  100%  0:00 left"},
      {0, 0, 0, "data.pac  100%  0:00 left"},
      {1, 3, 500, "data.pac  33%  500.0 B/s  0:01 left"},
      {1024, 1 << 30, 1536, "data.pac  0%  1.5 KiB/s  194:10:50 left"},
      {3ull << 32, 5ull << 32, 2.0 * (1ull << 30), "data.pac  60%  2.0 GiB/s  0:04 left"},
      {kMiB, 61 * kMiB, 1.0 * kMiB, "data.pac  1%  1.0 MiB/s  1:00 left"},
      {kMiB, 3601 * kMiB, 1.0 * kMiB, "data.pac  0%  1.0 MiB/s  1:00:00 left"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(ConsoleUi::ProgressLine("data.pac", row.copied, row.total, row.rate), row.line);
  }
}

// One report of a copy's progress, after the clock moved on, and what it draws.
struct ProgressStep {
  std::chrono::milliseconds after;
  const char* destination;
  std::uint64_t copied;
  std::uint64_t total;
  const char* drawn;
};

// Reports each step to a console that draws the progress on a stream of its own, on a clock
// that the steps move: after each, the stream holds every line drawn so far, and nothing is
// printed.
// With `columns`, the stream is that wide; `compare` reports the steps as a comparison's.
void ExpectDrawn(const std::vector<ProgressStep>& steps, std::size_t columns = 0,
                 bool compare = false) {
  std::FILE* progress = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::chrono::steady_clock::time_point now{};
  ConsoleUi::Options options;
  options.progress = progress;
  options.clock = [&] { return now; };
  if (columns != 0) options.columns = [columns] { return columns; };
  ConsoleUi ui(stdin, out, options);
  std::string expected;
  for (const ProgressStep& step : steps) {
    SCOPED_TRACE(::testing::Message() << step.destination << " " << step.copied);
    now += step.after;
    if (compare) {
      ui.CompareProgress(step.destination, step.copied, step.total);
    } else {
      ui.CopyProgress(step.destination, step.copied, step.total);
    }
    expected += step.drawn;
    EXPECT_EQ(Contents(progress), expected);
  }
  EXPECT_EQ(Contents(out), "");
  std::fclose(progress);
  std::fclose(out);
}

TEST(ConsoleUiTest, CopyProgressGoesOnOneLineOnlyWhereAsked) {
  using namespace std::chrono_literals;
  constexpr std::uint64_t kMiB = 1 << 20;
  std::FILE* quiet_out = std::tmpfile();
  ConsoleUi quiet(stdin, quiet_out);
  quiet.CopyProgress("/g/data.pac", 1, 2);
  EXPECT_EQ(Contents(quiet_out), "");
  std::fclose(quiet_out);

  // The rate counts from the first report on; redraws come at most every 100 ms and always
  // for a complete pack, each over the whole of the line before it.
  ExpectDrawn({
      {0ms, "/g/data.pac", 1 * kMiB, 10 * kMiB, "\rdata.pac  10%  -- B/s  -:-- left"},
      {2000ms, "/g/data.pac", 5 * kMiB, 10 * kMiB, "\rdata.pac  50%  2.0 MiB/s  0:03 left"},
      {50ms, "/g/data.pac", 6 * kMiB, 10 * kMiB, ""},
      {50ms, "/g/data.pac", 7 * kMiB, 10 * kMiB, "\rdata.pac  70%  2.9 MiB/s  0:02 left"},
      {10ms, "/g/data.pac", 10 * kMiB, 10 * kMiB, "\rdata.pac  100%  4.3 MiB/s  0:00 left\n"},
      {500ms, "/g/csv.pac", 3, 3, "\rcsv.pac  100%  0:00 left\n"},
      {500ms, "/g/patch.pac", 512, 8192, "\rpatch.pac  6%  -- B/s  -:-- left"},
      {1000ms, "/g/patch.pac", 8192, 8192, "\rpatch.pac  100%  7.5 KiB/s  0:00 left\n"},
  });
}

// A pack named in UTF-8 is shown as it is, and a shorter line is blanked to the columns of the
// one before it, not to its bytes; a name that is no UTF-8 is shown escaped.
TEST(ConsoleUiTest, CopyProgressShowsNamesAsUtf8AndBlanksByColumns) {
  using namespace std::chrono_literals;
  constexpr std::uint64_t kMiB = 1 << 20;
  ExpectDrawn({
      {0ms, u8"/g/ソース.pac", 1 * kMiB, 10 * kMiB, u8"\rソース.pac  10%  -- B/s  -:-- left"},
      {100ms, u8"/g/ソース.pac", 3 * kMiB, 10 * kMiB, u8"\rソース.pac  30%  20.0 MiB/s  0:01 left"},
      // One column shorter than the line before: one blank.
      {1900ms, u8"/g/ソース.pac", 4 * kMiB, 10 * kMiB,
       u8"\rソース.pac  40%  1.5 MiB/s  0:04 left "},
      {0ms, "/g/\x83\x5c.pac", 10 * kMiB, 10 * kMiB, "\r\\x83\\.pac  100%  0:00 left\n"},
  });
}

// Asks `questions` Yes/No questions of a console that reads `input` and echoes its answers;
// gives the answers and what was printed.
std::pair<std::vector<Answer>, std::string> Ask(std::FILE* in, int questions) {
  std::FILE* out = std::tmpfile();
  ConsoleUi::Options options;
  options.echo_answers = true;
  ConsoleUi ui(in, out, options);
  std::vector<Answer> answers;
  for (int i = 0; i < questions; ++i) answers.push_back(ui.ShowNotice(NoticeKind::YesNo, "t", "q"));
  std::string printed = Contents(out);
  std::fclose(out);
  return {answers, printed};
}

TEST(ConsoleUiTest, AnswersKeepAtMostTheirFirst4096Bytes) {
  const std::size_t kMax = ConsoleUi::kMaxAnswerBytes;
  ASSERT_EQ(kMax, 4096u);
  const std::string full(kMax, 'a');
  const std::string prompt = "[t]\nq\n[y/N] ";
  struct Case {
    const char* what;
    std::string input;
    std::vector<Answer> answers;
    // One line a question; at the end of input the prompt's line ends empty.
    std::vector<std::string> echoed;
  };
  const Case cases[] = {
      {"a line that just fits", full + "\ny\n", {Answer::No, Answer::Yes}, {full, "y"}},
      {"a line that just fits, with CR LF",
       full + "\r\ny\n",
       {Answer::No, Answer::Yes},
       {full, "y"}},
      {"one byte too many", full + "b\ny\n", {Answer::No, Answer::Yes}, {full, "y"}},
      {"a CR beyond the kept part is dropped with it",
       full + "b\r\nyes\r\n",
       {Answer::No, Answer::Yes},
       {full, "yes"}},
      {"ten megabytes before the break",
       "y" + std::string(10 << 20, 'x') + "\ny\n",
       {Answer::No, Answer::Yes},
       {"y" + full.substr(1).replace(0, kMax - 1, kMax - 1, 'x'), "y"}},
      {"ten megabytes and then the end",
       std::string(10 << 20, 'x'),
       {Answer::No, Answer::No},
       {std::string(kMax, 'x')}},
      {"a NUL ends the answer and the input",
       std::string("y\0y\n", 4),
       {Answer::Yes, Answer::No},
       {"y"}},
      {"a NUL after a long line",
       full + "b" + std::string("\0y\n", 3),
       {Answer::No, Answer::No},
       {full}},
      {"NULs only", std::string(100000, '\0'), {Answer::No, Answer::No}, {""}},
      {"nothing", "", {Answer::No, Answer::No}, {}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    std::FILE* in = InputOf(row.input);
    const auto [answers, printed] = Ask(in, 2);
    std::fclose(in);
    EXPECT_EQ(answers, row.answers);
    std::string expected;
    for (std::size_t i = 0; i < row.answers.size(); ++i) {
      expected += prompt + (i < row.echoed.size() ? row.echoed[i] : "") + "\n";
    }
    EXPECT_EQ(printed, expected);
  }
}

// A stream that reads through `read`, as fopencookie calls it.
std::FILE* ScriptedInput(std::function<ssize_t(char*, std::size_t)>* read) {
  cookie_io_functions_t functions{};
  functions.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
    return (*static_cast<std::function<ssize_t(char*, std::size_t)>*>(cookie))(buffer, size);
  };
  return ::fopencookie(read, "r", functions);
}

TEST(ConsoleUiTest, AnEndlessStreamOfNulsIsReadOnlyOnce) {
  std::size_t delivered = 0;
  std::function<ssize_t(char*, std::size_t)> zeros = [&](char* buffer, std::size_t size) {
    // A reader that went on would find an end only after a megabyte.
    if (delivered >= std::size_t{1} << 20) return ssize_t{0};
    std::fill(buffer, buffer + size, '\0');
    delivered += size;
    return static_cast<ssize_t>(size);
  };
  std::FILE* in = ScriptedInput(&zeros);
  ASSERT_NE(in, nullptr);
  const auto [answers, printed] = Ask(in, 3);
  std::fclose(in);
  EXPECT_EQ(answers, (std::vector<Answer>{Answer::No, Answer::No, Answer::No}));
  EXPECT_EQ(printed, "[t]\nq\n[y/N] \n[t]\nq\n[y/N] \n[t]\nq\n[y/N] \n");
  EXPECT_GT(delivered, 0u);
  EXPECT_LE(delivered, std::size_t{64} << 10);
}

TEST(ConsoleUiTest, InterruptedReadsOfAnAnswerAreRepeated) {
  const std::pair<std::string, Answer> cases[] = {
      {"yes\n", Answer::Yes}, {"y\r\n", Answer::Yes}, {"no\n", Answer::No}, {"", Answer::No}};
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    // Every read is interrupted once, and then delivers one byte.
    std::size_t next = 0;
    bool interrupted = false;
    std::function<ssize_t(char*, std::size_t)> read = [&](char* buffer, std::size_t) {
      if (!interrupted) {
        interrupted = true;
        errno = EINTR;
        return ssize_t{-1};
      }
      interrupted = false;
      if (next == input.size()) return ssize_t{0};
      buffer[0] = input[next++];
      return ssize_t{1};
    };
    std::FILE* in = ScriptedInput(&read);
    ASSERT_NE(in, nullptr);
    const auto [answers, printed] = Ask(in, 1);
    std::fclose(in);
    EXPECT_EQ(answers, std::vector<Answer>{expected});
    EXPECT_EQ(next, input.size());
  }
}

TEST(ConsoleUiTest, BrowserReadsAFolderAndWarnsOfNamesThatAreNone) {
  test::TempDir dir;
  const std::string folder = dir.MakeFolder("game");
  std::FILE* in = InputOf(dir / "missing\n" + dir / "file\n" + folder + "\n");
  std::FILE* out = std::tmpfile();
  test::WriteBytes(dir / "file", "");
  std::FILE* debug = std::tmpfile();
  ConsoleUi::Options options;
  options.debug = debug;
  ConsoleUi ui(in, out, options);
  const FolderChoice choice = ui.BrowseForFolder(
      test::Cp932("ルナフェリオ のフォルダーを選択して下さい。"), "larkvane.exe");
  EXPECT_EQ(choice.result, FolderChoice::Result::Chosen);
  EXPECT_EQ(choice.folder, folder);
  const std::string printed = Contents(out);
  const std::string warning = u8"[無効なフォルダー名が入力されました]\n";
  EXPECT_NE(printed.find(warning + dir / "missing\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find(warning + dir / "file\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.rfind(u8"ルナフェリオ のフォルダーを選択して下さい。\n> ", 0), 0u);
  // The program's text converted, the path as the file system's bytes.
  EXPECT_EQ(Contents(debug), u8"選択された\n" + folder + "/larkvane.exe\n");
  std::fclose(debug);
  std::fclose(in);
  std::fclose(out);
}

TEST(ConsoleUiTest, AnswerYesAnswersEveryQuestionWithoutReading) {
  std::FILE* in = InputOf("n\nn\n");
  std::FILE* out = std::tmpfile();
  ConsoleUi::Options options;
  options.answer_yes = true;
  ConsoleUi ui(in, out, options);
  EXPECT_EQ(ui.ShowNotice(NoticeKind::Question, "t", "q"), Answer::Yes);
  EXPECT_EQ(ui.ShowNotice(NoticeKind::YesNo, "t", "q"), Answer::Yes);
  bool executed = false;
  ui.ShowPatchDialog({"d", "g", "/f"}, [&] { executed = true; });
  EXPECT_TRUE(executed);
  // Notices that ask nothing stay as they are.
  EXPECT_EQ(ui.ShowNotice(NoticeKind::Warning, "t", "w"), Answer::Ok);
  EXPECT_EQ(Contents(out), "[t]\nq\n[y/N] y\n[t]\nq\n[y/N] y\n[d]\ng\n  /f\n" +
                               std::string(u8"実行 / 終了 ") + "[y/N] y\n[t]\nw\n");
  EXPECT_EQ(std::ftell(in), 0);
  std::fclose(in);
  std::fclose(out);
}

struct GivenFolderCase {
  const char* what;
  std::optional<std::string> folder;  // below the test's folder
  bool read_folder;
  FolderChoice::Result first;
  std::string printed;  // with "<dir>" for the test's folder
};

TEST(ConsoleUiTest, BrowserTakesAGivenFolderOnceAndReadsNothing) {
  const GivenFolderCase cases[] = {
      {"a folder", "game", true, FolderChoice::Result::Chosen, "p\n> <dir>/game\n"},
      {"no folder", "missing", true, FolderChoice::Result::NoPath,
       "p\n> <dir>/missing\n[" + std::string(u8"無効なフォルダー名が入力されました") +
           "]\n<dir>/missing\n"},
      {"a folder, and none to read", "game", false, FolderChoice::Result::Chosen,
       "p\n> <dir>/game\n"},
      {"none given, and none to read", std::nullopt, false, FolderChoice::Result::NoPath, ""},
  };
  for (const GivenFolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    dir.MakeFolder("game");
    std::FILE* in = InputOf(dir / "game\n");
    std::FILE* out = std::tmpfile();
    ConsoleUi::Options options;
    if (c.folder) options.folder = dir / *c.folder;
    options.read_folder = c.read_folder;
    ConsoleUi ui(in, out, options);
    const FolderChoice first = ui.BrowseForFolder(test::Cp932("p"), "larkvane.exe");
    EXPECT_EQ(first.result, c.first);
    EXPECT_EQ(first.folder, c.first == FolderChoice::Result::Chosen ? dir / "game" : "");
    // Opened again, as after a folder without the game, it gives nothing and asks nothing.
    EXPECT_EQ(ui.BrowseForFolder(test::Cp932("p"), "larkvane.exe").result,
              FolderChoice::Result::NoPath);
    std::string expected = c.printed;
    for (std::size_t at; (at = expected.find("<dir>")) != std::string::npos;) {
      expected.replace(at, 5, dir.path());
    }
    EXPECT_EQ(Contents(out), expected);
    EXPECT_EQ(std::ftell(in), 0);
    std::fclose(in);
    std::fclose(out);
  }
}

TEST(ConsoleUiTest, BrowserCancelsOnAnEmptyLineOrTheEnd) {
  for (const char* input : {"\n", ""}) {
    SCOPED_TRACE(input);
    std::FILE* in = InputOf(input);
    std::FILE* out = std::tmpfile();
    ConsoleUi ui(in, out);
    EXPECT_EQ(ui.BrowseForFolder("prompt", "larkvane.exe").result, FolderChoice::Result::Cancelled);
    std::fclose(in);
    std::fclose(out);
  }
}

// A progress line never reaches a terminal's last column, so no terminal wraps it: the name
// gives way first, keeping its end, then the line itself is cut, never inside a character.
TEST(ConsoleUiTest, ProgressLineFitsInOneColumnLessThanTheTerminal) {
  constexpr std::uint64_t kMiB = 1 << 20;
  struct Case {
    const char* name;
    std::size_t columns;
    const char* line;
  };
  const Case cases[] = {
      {"data.pac", 0, "data.pac  40%  2.0 MiB/s  0:03 left"},
      {"data.pac", 36, "data.pac  40%  2.0 MiB/s  0:03 left"},
      {"data.pac", 35, "..a.pac  40%  2.0 MiB/s  0:03 left"},
      {"event_graphics_high_resolution_2.pac", 32, "..ac  40%  2.0 MiB/s  0:03 left"},
      {"event_graphics_high_resolution_2.pac", 30, "event_graphics_high_resolutio"},
      {"data.pac", 1, ""},
      // Two columns a character: no half of one.
      {u8"ソース.pac", 38, u8"ソース.pac  40%  2.0 MiB/s  0:03 left"},
      {u8"ソース.pac", 37, u8"..ス.pac  40%  2.0 MiB/s  0:03 left"},
      {u8"表示データ", 6, u8"表示"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(::testing::Message() << row.name << " in " << row.columns);
    const std::string line =
        ConsoleUi::ProgressLine(row.name, 4 * kMiB, 10 * kMiB, 2.0 * kMiB, row.columns);
    EXPECT_EQ(line, row.line);
    if (row.columns != 0) EXPECT_LT(DisplayWidth(line), row.columns);
  }
}

// At 32 columns every redraw of a long name stays on its line, and the blanks over a longer
// line before stay within the width too.
TEST(ConsoleUiTest, CopyProgressOnANarrowTerminalNeverWraps) {
  using namespace std::chrono_literals;
  constexpr std::uint64_t kMiB = 1 << 20;
  ExpectDrawn(
      {
          {0ms, "/g/event_graphics_high_resolution_2.pac", 1 * kMiB, 10 * kMiB,
           "\r..2.pac  10%  -- B/s  -:-- left"},
          {1000ms, "/g/event_graphics_high_resolution_2.pac", 3 * kMiB, 10 * kMiB,
           "\r..ac  30%  2.0 MiB/s  0:04 left"},
          {1000ms, "/g/event_graphics_high_resolution_2.pac", 10 * kMiB, 10 * kMiB,
           "\r..c  100%  4.5 MiB/s  0:00 left\n"},
          {0ms, "/g/csv.pac", 3, 3, "\rcsv.pac  100%  0:00 left\n"},
      },
      32);
}

TEST(ConsoleUiTest, ComparisonShowsItsProgressAsACopyDoes) {
  using namespace std::chrono_literals;
  constexpr std::uint64_t kMiB = 1 << 20;
  ExpectDrawn(
      {
          {0ms, "/g/data.pac", 1 * kMiB, 4 * kMiB, "\rcomparing data.pac  25%  -- B/s  -:-- left"},
          {1000ms, "/g/data.pac", 4 * kMiB, 4 * kMiB,
           "\rcomparing data.pac  100%  3.0 MiB/s  0:00 left\n"},
      },
      0, true);
}

TEST(ConsoleUiTest, BrowserTakesAPathAsAShellUserPastesIt) {
  test::TempDir dir;
  const std::string folder = dir.MakeFolder("game folder");
  // A folder whose own name is quoted is taken as it is typed.
  const std::string quoted = dir.MakeFolder("'quoted'");
  struct Case {
    const char* what;
    std::string typed;
    FolderChoice::Result result;
    std::string chosen;
  };
  const Case cases[] = {
      {"as it is", folder, FolderChoice::Result::Chosen, folder},
      {"in single quotes", "'" + folder + "'", FolderChoice::Result::Chosen, folder},
      {"in double quotes", "\"" + folder + "\"", FolderChoice::Result::Chosen, folder},
      {"with blanks around", "  " + folder + " \t", FolderChoice::Result::Chosen, folder},
      {"in quotes, with a blank after, as a dragged folder comes", "'" + folder + "' ",
       FolderChoice::Result::Chosen, folder},
      {"a name in quotes of its own", quoted, FolderChoice::Result::Chosen, quoted},
      {"one quote alone", "'" + folder, FolderChoice::Result::Cancelled, ""},
      {"quotes of two kinds", "'" + folder + "\"", FolderChoice::Result::Cancelled, ""},
      {"two pairs of quotes", "''" + folder + "''", FolderChoice::Result::Cancelled, ""},
      {"blanks alone", "  \t ", FolderChoice::Result::Cancelled, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A path that is no folder is warned of, and the empty line after it cancels.
    std::FILE* in = InputOf(c.typed + "\n\n");
    std::FILE* out = std::tmpfile();
    ConsoleUi ui(in, out);
    const FolderChoice choice = ui.BrowseForFolder("p", "larkvane.exe");
    EXPECT_EQ(choice.result, c.result);
    EXPECT_EQ(choice.folder, c.chosen);
    const bool warned =
        Contents(out).find(u8"[無効なフォルダー名が入力されました]") != std::string::npos;
    EXPECT_EQ(warned,
              c.result == FolderChoice::Result::Cancelled && c.what != std::string("blanks alone"));
    std::fclose(in);
    std::fclose(out);
  }
}

// Ended without a line, the prompt's line ends all the same, so that what comes next stands on
// a line of its own.
TEST(ConsoleUiTest, TheEndOfInputEndsThePromptsLine) {
  std::FILE* in = InputOf("");
  std::FILE* out = std::tmpfile();
  ConsoleUi ui(in, out);
  EXPECT_EQ(ui.BrowseForFolder("p", "larkvane.exe").result, FolderChoice::Result::Cancelled);
  EXPECT_EQ(ui.ShowNotice(NoticeKind::YesNo, "t", "q"), Answer::No);
  EXPECT_EQ(Contents(out), "p\n> \n[t]\nq\n[y/N] \n");
  std::fclose(in);
  std::fclose(out);
}

struct RegistrationCase {
  const char* what;
  const char* folder;  // with <dir> for the test's folder; null for none
  bool holds_game;
  std::optional<std::string> given;  // --folder
  bool read_folder;
  const char* told;  // with <dir> for the test's folder; "" for nothing
};

TEST(ConsoleUiTest, RegistrationTellsWhyAFolderIsNotUsed) {
  const std::string settings = "<dir>/Quenlith/larkvane.ini";
  const RegistrationCase cases[] = {
      {"a registered game", "<dir>/game", true, std::nullopt, true, ""},
      {"a registered game and a folder given", "<dir>/game", true, "/elsewhere", true,
       "update_patch: --folder /elsewhere is not used: the settings file "
       "<dir>/Quenlith/larkvane.ini registers the game in <dir>/game\n"},
      {"no game in the folder", "<dir>/game", false, std::nullopt, true,
       "update_patch: the settings file <dir>/Quenlith/larkvane.ini registers the game in "
       "<dir>/game, which holds no larkvane.exe (moved or uninstalled?); asking for the game's "
       "folder instead\n"},
      {"a folder that does not exist, and one given", "<dir>/missing", false, "/elsewhere", true,
       "update_patch: the settings file <dir>/Quenlith/larkvane.ini registers the game in "
       "<dir>/missing, which does not exist (moved or uninstalled?); the folder given with "
       "--folder is taken instead\n"},
      {"a file, in a check", "<dir>/file", false, std::nullopt, false,
       "update_patch: the settings file <dir>/Quenlith/larkvane.ini registers the game in "
       "<dir>/file, which is no folder (moved or uninstalled?); name the game's folder with "
       "--folder\n"},
      {"a folder too long for the executable's path", "<long>", false, std::nullopt, true,
       "update_patch: the settings file <dir>/Quenlith/larkvane.ini registers the game in "
       "<long>, whose path with larkvane.exe is longer than the 259 bytes the program "
       "takes (moved or uninstalled?); asking for the game's folder instead\n"},
      {"no folder", nullptr, false, std::nullopt, true,
       "update_patch: the settings file <dir>/Quenlith/larkvane.ini registers the game in no "
       "folder (moved or uninstalled?); asking for the game's folder instead\n"},
  };
  for (const RegistrationCase& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    dir.MakeFolder("game");
    test::WriteBytes(dir / "file", "");
    // <long>, a folder whose executable's path takes 260 bytes, the NUL among them.
    const std::string long_folder =
        dir.MakeFolder(std::string(kMaxPath - dir.path().size() - 1 - 13, 'p'));
    ASSERT_EQ(long_folder.size() + 13, kMaxPath);
    const auto expand = [&](std::string text) {
      for (const auto& [name, path] :
           {std::pair<std::string, std::string>{"<long>", long_folder}, {"<dir>", dir.path()}}) {
        for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
          text.replace(at, name.size(), path);
        }
      }
      return text;
    };
    std::FILE* errors = std::tmpfile();
    std::FILE* out = std::tmpfile();
    ConsoleUi::Options options;
    options.errors = errors;
    options.folder = c.given;
    options.read_folder = c.read_folder;
    ConsoleUi ui(stdin, out, options);
    ui.TellRegistration(expand(settings), c.folder ? expand(c.folder) : "", "larkvane.exe",
                        c.holds_game);
    EXPECT_EQ(Contents(errors), expand(c.told));
    EXPECT_EQ(Contents(out), "");
    std::fclose(errors);
    std::fclose(out);
  }
}

// Requests to stop recorded in order, with what the console asked between them.
class RecordedStops : public StopRequests {
 public:
  void Arm() override { events.push_back("arm"); }
  void Disarm() override { events.push_back("disarm"); }
  bool Requested() const override { return requested; }

  std::vector<std::string> events;
  bool requested = false;
};

// Ctrl-C is the console's to take only while the dialog's update runs; an update stopped
// mid-copy has its progress line ended before anything else is printed.
TEST(ConsoleUiTest, StopsAreTakenOnlyWhileTheUpdateRuns) {
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "executed" : "closed");
    std::FILE* in = InputOf(yes ? "y\n" : "n\n");
    std::FILE* out = std::tmpfile();
    std::FILE* progress = std::tmpfile();
    RecordedStops stops;
    ConsoleUi::Options options;
    options.stops = &stops;
    options.progress = progress;
    ConsoleUi ui(in, out, options);
    EXPECT_FALSE(ui.StopWanted());
    ui.ShowPatchDialog({"d", "g", "/f"}, [&] {
      stops.events.push_back("update");
      ui.CopyProgress("/f/data.pac", 1, 10);
      stops.requested = true;
      EXPECT_TRUE(ui.StopWanted());
    });
    EXPECT_EQ(stops.events, yes ? (std::vector<std::string>{"arm", "update", "disarm"})
                                : std::vector<std::string>());
    EXPECT_EQ(Contents(progress), yes ? "\rdata.pac  10%  -- B/s  -:-- left\n" : "");
    std::fclose(in);
    std::fclose(out);
    std::fclose(progress);
  }
}

}  // namespace
}  // namespace update_patch
