#include "platform/posix/console_ui.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <iterator>

#include "base/paths.h"
#include "base/texts.h"
#include "platform/posix/posix_calls.h"
#include "platform/posix/text_encoding.h"

namespace update_patch {

namespace {

constexpr std::chrono::milliseconds kRedrawInterval(100);

// "12.5 MiB/s", in the largest binary unit that keeps the number at 1 or more.
std::string Rate(double bytes_per_second) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes_per_second >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes_per_second /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s/s", bytes_per_second, kUnits[unit]);
  return text;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return RetryOnEintr([&] { return kDefaultPosixCalls.Stat(path.c_str(), &info); }) == 0;
}

// "m:ss", or "h:mm:ss" from an hour on.
std::string Duration(std::uint64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", seconds / 3600,
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
  }
  return text;
}

}  // namespace

bool ConsoleUi::IsYes(const std::string& line) {
  std::string answer;
  for (char c : line) {
    if (c == '\r' || c == '\n') break;
    answer.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return answer == "y" || answer == "yes";
}

int ConsoleUi::ReadByte() {
  for (;;) {
    errno = 0;
    const int c = std::getc(in_);
    if (c != EOF || !std::ferror(in_) || errno != EINTR) return c;
    std::clearerr(in_);
  }
}

std::optional<std::string> ConsoleUi::EndOfInput() {
  // Nothing typed ended the prompt's line, so that what follows would stand beside it.
  std::fputs("\n", out_);
  std::fflush(out_);
  return std::nullopt;
}

std::optional<std::string> ConsoleUi::ReadLine() {
  std::fflush(out_);
  if (input_ended_) return EndOfInput();
  // One byte more than is kept, for the CR of a CR LF that follows a full answer.
  std::string line;
  bool cut = false;
  bool read_any = false;
  for (;;) {
    const int c = ReadByte();
    if (c == EOF || c == '\0') {
      input_ended_ = true;
      if (c == EOF && !read_any) return EndOfInput();
      break;
    }
    read_any = true;
    if (c == '\n') break;
    if (line.size() <= kMaxAnswerBytes) {
      line.push_back(static_cast<char>(c));
    } else {
      cut = true;
    }
  }
  if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxAnswerBytes) line.resize(kMaxAnswerBytes);
  if (options_.echo_answers) {
    // An answer may be a path, typed in the file system's bytes.
    std::fprintf(out_, "%s\n", ShownPath(line).c_str());
  }
  return line;
}

bool ConsoleUi::AskYesNo() {
  std::fputs("[y/N] ", out_);
  if (options_.answer_yes) {
    std::fputs("y\n", out_);
    std::fflush(out_);
    return true;
  }
  const std::optional<std::string> line = ReadLine();
  return line && IsYes(*line);
}

bool DebugOutputWanted(const char* value) {
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

Answer ConsoleUi::ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) {
  return Show(kind, Cp932ToUtf8(title), text);
}

void ConsoleUi::ShowPathNotice(NoticeKind kind, const std::string& path, const std::string& text) {
  // A path is the file system's own bytes, shown as UTF-8.
  Show(kind, ShownPath(path), text);
}

Answer ConsoleUi::Show(NoticeKind kind, const std::string& printed_title, const std::string& text) {
  std::fprintf(out_, "[%s]\n%s\n", printed_title.c_str(), Cp932ToUtf8(text).c_str());
  if (kind == NoticeKind::Question || kind == NoticeKind::YesNo) {
    return AskYesNo() ? Answer::Yes : Answer::No;
  }
  std::fflush(out_);
  return Answer::Ok;
}

FolderChoice ConsoleUi::BrowseForFolder(const std::string& prompt,
                                        const std::string& game_executable) {
  const bool given = options_.folder.has_value();
  if (given ? folder_given_ : !options_.read_folder) {
    return {FolderChoice::Result::NoPath, std::string()};
  }
  for (;;) {
    std::fprintf(out_, "%s\n> ", Cp932ToUtf8(prompt).c_str());
    std::optional<std::string> line;
    if (given) {
      folder_given_ = true;
      line = options_.folder;
      std::fprintf(out_, "%s\n", ShownPath(*line).c_str());
    } else {
      line = ReadLine();
    }
    if (!line || line->empty()) return {FolderChoice::Result::Cancelled, std::string()};
    if (!given && !IsFolder(*line)) {
      line = PastedPath(*line);
      if (line->empty()) return {FolderChoice::Result::Cancelled, std::string()};
    }
    // Paths are the file system's own bytes, so they are shown as UTF-8.
    if (!IsFolder(*line)) {
      std::fprintf(out_, "[%s]\n%s\n", Cp932ToUtf8(texts::kInvalidFolderName).c_str(),
                   ShownPath(*line).c_str());
      if (given) return {FolderChoice::Result::NoPath, std::string()};
      continue;
    }
    if (options_.debug != nullptr) {
      std::fprintf(options_.debug, "%s\n%s/%s\n", Cp932ToUtf8(texts::kSelectedDebug).c_str(),
                   ShownPath(*line).c_str(), ShownPath(game_executable).c_str());
      std::fflush(options_.debug);
    }
    return {FolderChoice::Result::Chosen, *line};
  }
}

void ConsoleUi::DebugLine(const char* step, const std::string& path, const std::string& what) {
  if (options_.debug == nullptr) return;
  std::fprintf(options_.debug, "update_patch: %s %s: %s\n", step, ShownPath(path).c_str(),
               what.c_str());
  std::fflush(options_.debug);
}

void ConsoleUi::ShowPatchDialog(const PatchDialogContent& content,
                                const std::function<void()>& execute) {
  std::fprintf(out_, "[%s]\n%s\n  %s\n", Cp932ToUtf8(content.title).c_str(),
               Cp932ToUtf8(content.group_text).c_str(), ShownPath(content.folder).c_str());
  std::fputs(u8"実行 / 終了 ", out_);
  if (!AskYesNo()) return;
  if (options_.stops != nullptr) options_.stops->Arm();
  execute();
  if (options_.stops != nullptr) options_.stops->Disarm();
  EndProgressLine();
}

bool ConsoleUi::StopWanted() { return options_.stops != nullptr && options_.stops->Requested(); }

std::string ConsoleUi::PastedPath(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  std::string path = line.substr(first, line.find_last_not_of(" \t") - first + 1);
  if (path.size() >= 2 && (path[0] == '\'' || path[0] == '"') && path.back() == path[0]) {
    path = path.substr(1, path.size() - 2);
  }
  return path;
}

void ConsoleUi::TellRegistration(const std::string& settings_path, const std::string& folder,
                                 const std::string& game_executable, bool holds_game) {
  if (options_.errors == nullptr) return;
  const std::string settings = ShownPath(settings_path);
  if (holds_game) {
    if (options_.folder) {
      std::fprintf(options_.errors,
                   "update_patch: --folder %s is not used: the settings file %s registers the "
                   "game in %s\n",
                   ShownPath(*options_.folder).c_str(), settings.c_str(),
                   ShownPath(folder).c_str());
    }
    return;
  }
  std::string where = "in no folder";
  if (!folder.empty()) {
    const std::string executable = ShownPath(game_executable);
    std::string why = "which holds no " + executable;
    if (!Exists(folder)) {
      why = "which does not exist";
    } else if (!IsFolder(folder)) {
      why = "which is no folder";
    } else if (!FitsBuffer(JoinPath(folder, game_executable, '/'), kMaxPath)) {
      why = "whose path with " + executable + " is longer than the " +
            std::to_string(kMaxPath - 1) + " bytes the program takes";
    }
    where = "in " + ShownPath(folder) + ", " + why;
  }
  const char* instead = options_.folder        ? "the folder given with --folder is taken instead"
                        : options_.read_folder ? "asking for the game's folder instead"
                                               : "name the game's folder with --folder";
  std::fprintf(options_.errors,
               "update_patch: the settings file %s registers the game %s (moved or "
               "uninstalled?); %s\n",
               settings.c_str(), where.c_str(), instead);
  std::fflush(options_.errors);
}

std::string ConsoleUi::ProgressLine(const std::string& name, std::uint64_t copied,
                                    std::uint64_t total, double bytes_per_second,
                                    std::size_t columns) {
  const unsigned percent =
      total == 0 || copied >= total
          ? 100
          : static_cast<unsigned>(static_cast<long double>(copied) * 100 / total);
  std::string rest = "  " + std::to_string(percent) + "%  ";
  const std::uint64_t left = copied >= total ? 0 : total - copied;
  if (!(bytes_per_second > 0)) {
    rest += left == 0 ? "0:00 left" : "-- B/s  -:-- left";
  } else {
    const long double seconds_left = static_cast<long double>(left) / bytes_per_second;
    // Whole seconds, rounded up, so that "0:00" shows only when nothing is left.
    const std::uint64_t whole_seconds_left =
        seconds_left >= 1e15L ? UINT64_C(999999999999999)
                              : static_cast<std::uint64_t>(std::ceil(seconds_left));
    rest += Rate(bytes_per_second) + "  " + Duration(whole_seconds_left) + " left";
  }
  // A line as wide as the terminal leaves some terminals on the next line.
  const std::size_t fits = columns == 0 ? std::string::npos : columns - 1;
  if (DisplayWidth(name + rest) <= fits) return name + rest;
  const std::size_t rest_width = DisplayWidth(rest);
  if (rest_width + 3 <= fits) return ".." + LastColumns(name, fits - rest_width - 2) + rest;
  return FirstColumns(name + rest, fits);
}

void ConsoleUi::CopyProgress(const std::string& destination, std::uint64_t copied,
                             std::uint64_t total) {
  DrawProgress("", destination, copied, total);
}

void ConsoleUi::CompareProgress(const std::string& installed, std::uint64_t read,
                                std::uint64_t total) {
  DrawProgress("comparing ", installed, read, total);
}

void ConsoleUi::EndProgressLine() {
  if (!progress_open_) return;
  std::fputs("\n", options_.progress);
  std::fflush(options_.progress);
  progress_open_ = false;
}

void ConsoleUi::DrawProgress(const std::string& label, const std::string& path, std::uint64_t done,
                             std::uint64_t total) {
  if (options_.progress == nullptr) return;
  const std::chrono::steady_clock::time_point now = options_.clock();
  const std::string key = label + path;
  // The rate counts from the first chunk reported, whose own time is unknown.
  if (key != progress_destination_ || done < progress_copied_) {
    progress_destination_ = key;
    progress_start_ = now;
    progress_start_copied_ = done;
    progress_drawn_.reset();
    progress_width_ = 0;
  }
  progress_copied_ = done;
  const bool complete = done >= total;
  // A terminal redrawn for every chunk of a fast copy would slow it down.
  if (!complete && progress_drawn_ && now - *progress_drawn_ < kRedrawInterval) return;
  progress_drawn_ = now;

  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const double seconds = std::chrono::duration<double>(now - progress_start_).count();
  const double rate =
      seconds > 0 ? static_cast<double>(done - progress_start_copied_) / seconds : 0;
  const std::size_t columns = options_.columns ? options_.columns() : 0;
  std::string line = ProgressLine(label + ShownPath(name), done, total, rate, columns);
  // Columns, not bytes: a full-width character takes two.
  const std::size_t width = DisplayWidth(line);
  // Blanks over what a longer line before left on the screen, within the width.
  std::size_t blanked = progress_width_;
  if (columns != 0) blanked = std::min(blanked, columns - 1);
  if (width < blanked) line.append(blanked - width, ' ');
  progress_width_ = width;
  std::fprintf(options_.progress, "\r%s%s", line.c_str(), complete ? "\n" : "");
  std::fflush(options_.progress);
  progress_open_ = !complete;
}

}  // namespace update_patch
