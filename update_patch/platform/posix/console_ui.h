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

// The user's requests to stop an update under way (Ctrl-C), which the console takes only while
// the update runs.
class StopRequests {
 public:
  virtual ~StopRequests() = default;
  // From Arm to Disarm a request is kept for the update to see; otherwise it is not the
  // console's to take.
  virtual void Arm() = 0;
  virtual void Disarm() = 0;
  virtual bool Requested() const = 0;
};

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
    // The progress stream's width in columns, asked at each redraw; 0, or none given, when it
    // is not known, and the line is then not cut.
    std::function<std::size_t()> columns;
    // Where the lines about how the registration and the given folder are taken go (standard
    // error), or nowhere.
    std::FILE* errors = nullptr;
    // The requests to stop, taken while the dialog's update runs; none without them.
    StopRequests* stops = nullptr;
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
  // path that is no folder as typed is taken without blanks around it and out of one pair of
  // quotes, as a terminal pastes a dragged folder. A path that is no existing folder gets the
  // invalid-name warning and is asked for again, or, given, ends the choice with no folder.
  FolderChoice BrowseForFolder(const std::string& prompt,
                               const std::string& game_executable) override;
  // Tells on the errors stream why a given folder is not used (the game is registered), or why
  // the registered one is not (it holds no game).
  void TellRegistration(const std::string& settings_path, const std::string& folder,
                        const std::string& game_executable, bool holds_game) override;
  // Prints the title, the group text and the folder; "y" or "yes" executes, anything else
  // closes the dialog. The requests to stop are taken while it executes.
  void ShowPatchDialog(const PatchDialogContent& content,
                       const std::function<void()>& execute) override;
  // One line per pack, redrawn in place at most ten times a second and when the pack is
  // complete: its name, the share copied, the rate and the time left; cut to the stream's
  // width, never wrapped.
  void CopyProgress(const std::string& destination, std::uint64_t copied,
                    std::uint64_t total) override;
  // The same line for the installed pack the comparison reads, after "comparing".
  void CompareProgress(const std::string& installed, std::uint64_t read,
                       std::uint64_t total) override;
  bool StopWanted() override;
  // Ends a progress line that was left incomplete, so that what follows starts a line.
  void EndProgressLine();
  // To the debug stream, one line: "update_patch: put /games/x/data.pac: busy (11)".
  void DebugLine(const char* step, const std::string& path, const std::string& what) override;

  // True when the line (without its break) answers Yes.
  static bool IsYes(const std::string& line);
  // The progress line of a copy at `bytes_per_second`. A rate not above 0 is unknown: the
  // line then shows no rate, and a time left only when nothing is left. With `columns`, the
  // line fits in one column fewer, so that no terminal wraps it: the name is cut to its end
  // after "..", or, where the rest alone does not fit, the line is cut.
  static std::string ProgressLine(const std::string& name, std::uint64_t copied,
                                  std::uint64_t total, double bytes_per_second,
                                  std::size_t columns = 0);
  // A typed folder path as a shell user pastes one: without blanks around it, and out of one
  // pair of single or double quotes.
  static std::string PastedPath(const std::string& line);

 private:
  // Prints the title as given and the text converted; asks when the kind is a question.
  Answer Show(NoticeKind kind, const std::string& printed_title, const std::string& text);
  // One line without its break, at most kMaxAnswerBytes of it; nothing at the end of input.
  // A NUL ends the line and the input, so an endless stream of them is read only once.
  std::optional<std::string> ReadLine();
  // What ReadLine gives at the end of input.
  std::optional<std::string> EndOfInput();
  // The next byte, or EOF at the end of input or on an error other than an interruption.
  int ReadByte();
  bool AskYesNo();
  // Draws the progress of `path` after `label`.
  void DrawProgress(const std::string& label, const std::string& path, std::uint64_t done,
                    std::uint64_t total);

  std::FILE* in_;
  std::FILE* out_;
  Options options_;
  bool input_ended_ = false;
  bool folder_given_ = false;

  // The copy or comparison that the progress line shows, by its label and path.
  std::string progress_destination_;
  std::uint64_t progress_copied_ = 0;
  std::chrono::steady_clock::time_point progress_start_;
  std::uint64_t progress_start_copied_ = 0;
  std::optional<std::chrono::steady_clock::time_point> progress_drawn_;
  std::size_t progress_width_ = 0;
  bool progress_open_ = false;  // a line drawn and not ended
};

// Whether UPDATE_PATCH_DEBUG's value asks for debug strings: any but none, "" and "0".
bool DebugOutputWanted(const char* value);

}  // namespace update_patch
