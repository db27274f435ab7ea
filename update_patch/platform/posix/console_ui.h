#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "platform/system.h"
#include "platform/ui.h"

namespace update_patch {

// The console front end: notices on standard output as "[title]" and the text, in UTF-8;
// questions read one line, where "y" or "yes" in any case means Yes.
class ConsoleUi : public Ui {
 public:
  struct Options {
    // Each answer read is printed too, so a transcript of answers fed through a pipe reads as
    // a dialogue.
    bool echo_answers = false;
    // Where copies show their progress (a terminal), or nowhere.
    std::FILE* progress = nullptr;
    // Where the folder browser's debug strings and the reasons of failed calls go, in UTF-8,
    // or nowhere.
    std::FILE* debug = nullptr;
    // Every question is answered Yes without reading the input; the answer is printed.
    bool answer_yes = false;
    // The folder the folder browser gives, printed as if typed, instead of reading one. It is
    // given once: a browser opened again after it was refused gives no folder.
    std::optional<std::string> folder;
    // Whether the folder browser may read a folder from the input when none was given; when
    // it may not, it gives no folder.
    bool read_folder = true;
    // The time that the progress line's rate is measured by.
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
  };

  // The most bytes of one answer that are kept; the rest of its line is read and dropped. A
  // path this long already names no file, so a cut path cannot name another folder.
  static constexpr std::size_t kMaxAnswerBytes = 4096;

  ConsoleUi(std::FILE* in, std::FILE* out) : ConsoleUi(in, out, Options()) {}
  ConsoleUi(std::FILE* in, std::FILE* out, Options options)
      : in_(in), out_(out), options_(options) {}

  Answer ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) override;
  void ShowPathNotice(NoticeKind kind, const std::string& path, const std::string& text) override;
  // Reads a folder path, or takes the given one; an empty line or the end of input cancels. A
  // path that is no existing folder gets the invalid-name warning and is asked for again, or,
  // given, ends the choice with no folder.
  FolderChoice BrowseForFolder(const std::string& prompt,
                               const std::string& game_executable) override;
  // Prints the title, the group text and the folder; "y" or "yes" executes, anything else
  // closes the dialog.
  void ShowPatchDialog(const PatchDialogContent& content,
                       const std::function<void()>& execute) override;
  // One line per pack, redrawn in place at most ten times a second and when the pack is
  // complete: its name, the share copied, the rate and the time left.
  void CopyProgress(const std::string& destination, std::uint64_t copied,
                    std::uint64_t total) override;
  // To the debug stream, one line: "update_patch: put /games/x/data.pac: busy (11)".
  void DebugLine(const char* step, const std::string& path, const std::string& what) override;

  // True when the line (without its break) answers Yes.
  static bool IsYes(const std::string& line);
  // The progress line of a copy at `bytes_per_second`. A rate not above 0 is unknown: the
  // line then shows no rate, and a time left only when nothing is left.
  static std::string ProgressLine(const std::string& name, std::uint64_t copied,
                                  std::uint64_t total, double bytes_per_second);

 private:
  // Prints the title as given and the text converted; asks when the kind is a question.
  Answer Show(NoticeKind kind, const std::string& printed_title, const std::string& text);
  // One line without its break, at most kMaxAnswerBytes of it; nothing at the end of input.
  // A NUL ends the line and the input, so an endless stream of them is read only once.
  std::optional<std::string> ReadLine();
  // The next byte, or EOF at the end of input or on an error other than an interruption.
  int ReadByte();
  bool AskYesNo();

  std::FILE* in_;
  std::FILE* out_;
  Options options_;
  bool input_ended_ = false;
  bool folder_given_ = false;

  // The copy that the progress line shows.
  std::string progress_destination_;
  std::uint64_t progress_copied_ = 0;
  std::chrono::steady_clock::time_point progress_start_;
  std::uint64_t progress_start_copied_ = 0;
  std::optional<std::chrono::steady_clock::time_point> progress_drawn_;
  std::size_t progress_width_ = 0;
};

// Whether UPDATE_PATCH_DEBUG's value asks for debug strings: any but none, "" and "0".
bool DebugOutputWanted(const char* value);

}  // namespace update_patch
