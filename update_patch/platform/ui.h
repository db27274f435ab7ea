#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/failure.h"

namespace update_patch {

// The five kinds of modal notice. Every notice has no owner window.
enum class NoticeKind {
  Warning,   // OK, warning icon
  Error,     // OK, error icon
  Question,  // Yes and No, question icon
  YesNo,     // Yes and No, no icon
  Plain,     // OK, no icon
};

// How the user answered a notice; NotShown when it could not be shown.
enum class Answer { NotShown, Ok, Yes, No };

// What the confirmation dialog shows.
struct PatchDialogContent {
  std::string title;
  std::string group_text;
  std::string folder;
};

// What the folder browser ended with.
struct FolderChoice {
  enum class Result { Chosen, Cancelled, NoPath };
  Result result;
  std::string folder;  // the chosen folder's path, when chosen
};

// Everything the user sees and answers. Texts are code page 932 bytes.
class Ui {
 public:
  virtual ~Ui() = default;

  virtual Answer ShowNotice(NoticeKind kind, const std::string& title, const std::string& text) = 0;
  // A notice titled with a path, which is in the file system's bytes rather than a text of the
  // program. Only a front end that converts texts needs to tell the two apart.
  virtual void ShowPathNotice(NoticeKind kind, const std::string& path, const std::string& text) {
    ShowNotice(kind, path, text);
  }

  // Lets the user pick a folder, with `prompt` above the folders; while a folder is selected,
  // confirming is offered only when it holds `game_executable`.
  virtual FolderChoice BrowseForFolder(const std::string& prompt,
                                       const std::string& game_executable) = 0;

  // What the installer's settings file registered, once it was read: the folder, and whether it
  // holds `game_executable`. A folder that does not is not used, and the game's folder is then
  // asked for as for an unregistered game. Only a front end that tells its user why needs it.
  virtual void TellRegistration(const std::string& settings_path, const std::string& folder,
                                const std::string& game_executable, bool holds_game) {
    (void)settings_path, (void)folder, (void)game_executable, (void)holds_game;
  }

  // Shows the confirmation dialog until the user closes it. When the user chooses to execute,
  // the dialog is ended first and `execute` then runs before this returns.
  virtual void ShowPatchDialog(const PatchDialogContent& content,
                               const std::function<void()>& execute) = 0;

  // Called after each chunk of a pack copy, so the user interface stays alive during a copy
  // of gigabytes.
  virtual void CopyProgress(const std::string& destination, std::uint64_t copied,
                            std::uint64_t total) = 0;
  // Called after each chunk that the comparison reads of an installed pack, from the thread
  // that compares, so that a front end can show how far a comparison of gigabytes has come.
  virtual void CompareProgress(const std::string& installed, std::uint64_t read,
                               std::uint64_t total) {
    (void)installed, (void)read, (void)total;
  }
  // Whether the user asked the update under way to stop (a console's Ctrl-C): it then stops
  // before its next chunk or step and undoes what it wrote. A front end without such a request
  // never asks.
  virtual bool StopWanted() { return false; }

  // Why a step's call failed (`call` names it, e.g. "open"), for a developer's debug output;
  // never part of what a player sees.
  void DebugFailure(const char* call, const std::string& path, const Failure& failure) {
    DebugLine(call, path, Describe(failure));
  }
  // The same for a failed call a step passed on; nothing when none failed.
  void DebugFailure(const CallFailure& failed) {
    if (failed.any()) DebugLine(failed.call, failed.path, failed.Described());
  }
  // What a step found wrong with a file (`step` names it, e.g. "seal"), in words for a
  // developer's debug output, e.g. "SHA-256 differs"; never part of what a player sees.
  virtual void DebugLine(const char* step, const std::string& path, const std::string& what) {
    (void)step, (void)path, (void)what;
  }
};

}  // namespace update_patch
