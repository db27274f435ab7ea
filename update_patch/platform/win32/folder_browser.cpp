/*
 * Runs the shell's folder browser and steers it from a callback while it is open. RunFolderBrowser
 * publishes the wanted file name and the call table in process-wide state, blocks in the shell
 * call, then clears that state and turns the returned item list into a path. Meanwhile the shell
 * reports events to BrowseCallbackProc, which passes them to HandleEvent; each new selection is
 * tested for the file and OK is switched to match.
 */
#include "platform/win32/folder_browser.h"

#include <cstddef>
#include <string>

#include "base/paths.h"
#include "base/texts.h"
#include "platform/win32/scoped_handle.h"

namespace update_patch {

namespace {

constexpr char kFirstSelection[] = "C:";
// BIF_VALIDATE works only together with BIF_EDITBOX; it makes the shell report a typed name that
// is not valid through BFFM_VALIDATEFAILEDA.
constexpr UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_VALIDATE;

// Borrowed from RunFolderBrowser's caller; while it is null, OnSelectionChanged leaves OK
// disabled.
const std::string* g_game_executable = nullptr;
const Win32Calls* g_calls = &kDefaultWin32Calls;

void EnableOk(const Win32Calls& calls, HWND browser, bool enable) {
  calls.SendMessageA(browser, BFFM_ENABLEOK, 0, enable ? 1 : 0);
}

// Looks only among the browser's direct children and does nothing when there is no edit control.
void SetEditField(const Win32Calls& calls, HWND browser, const char* text) {
  HWND edit = calls.FindWindowExA(browser, nullptr, "EDIT", nullptr);
  if (edit != nullptr) calls.SetWindowTextA(edit, text);
}

void OnSelectionChanged(const Win32Calls& calls, HWND browser, LPCITEMIDLIST item) {
  calls.OutputDebugStringA(texts::kSelectedDebug);
  char folder[MAX_PATH] = {};
  // An item without a file-system path has no candidate to test.
  if (!calls.SHGetPathFromIDListA(item, folder) || g_game_executable == nullptr) {
    EnableOk(calls, browser, false);
    return;
  }
  // Bounded as a 2048-byte buffer would bound it; snprintf into one would bring the runtime's
  // whole printf into the image.
  constexpr std::size_t kCandidateCapacity = 2048;
  const std::string candidate = JoinPath(folder, *g_game_executable, '\\');
  if (!FitsBuffer(candidate, kCandidateCapacity)) {
    EnableOk(calls, browser, false);
    return;
  }
  calls.OutputDebugStringA(candidate.c_str());
  if (calls.PathFileExistsA(candidate.c_str())) {
    EnableOk(calls, browser, true);
    // Written only for a folder that passes the test; other selections leave the field's text to
    // the shell.
    SetEditField(calls, browser, folder);
  } else {
    EnableOk(calls, browser, false);
  }
}

int HandleEvent(const Win32Calls& calls, HWND browser, UINT message, LPARAM lparam, LPARAM data) {
  switch (message) {
    case BFFM_INITIALIZED:
      // TRUE says that `data` is a path string; FALSE would make the shell read it as an item
      // list.
      if (data != 0) calls.SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, data);
      // Disabled after the first selection, which may itself have enabled it.
      EnableOk(calls, browser, false);
      return 0;
    case BFFM_SELCHANGED:
      OnSelectionChanged(calls, browser, reinterpret_cast<LPCITEMIDLIST>(lparam));
      return 0;
    case BFFM_VALIDATEFAILEDA:
      // For this event `lparam` points to the text the user typed, which becomes the notice's
      // text.
      calls.MessageBoxA(browser, reinterpret_cast<const char*>(lparam), texts::kInvalidFolderName,
                        MB_ICONWARNING | MB_TOPMOST);
      SetEditField(calls, browser, "");
      return 1;  // keeps the browser open
    default:
      return 0;
  }
}

}  // namespace

void SetBrowsedGameExecutable(const std::string* game_executable, const Win32Calls& calls) {
  g_game_executable = game_executable;
  g_calls = &calls;
}

int CALLBACK BrowseCallbackProc(HWND browser, UINT message, LPARAM lparam, LPARAM data) {
  try {
    // Building the candidate path can throw when memory runs out, hence the handler around this
    // call.
    return HandleEvent(*g_calls, browser, message, lparam, data);
  } catch (...) {
    // A failed validation still answers 1, so an exception cannot close the browser on an invalid
    // name.
    return message == BFFM_VALIDATEFAILEDA ? 1 : 0;
  }
}

FolderChoice RunFolderBrowser(const std::string& prompt, const std::string& game_executable,
                              const Win32Calls& calls) {
  char display_name[MAX_PATH] = {};
  BROWSEINFOA info{};
  info.hwndOwner = nullptr;
  info.pidlRoot = nullptr;
  info.pszDisplayName = display_name;
  info.lpszTitle = prompt.c_str();
  info.ulFlags = kBrowseFlags;
  info.lpfn = BrowseCallbackProc;
  info.lParam = reinterpret_cast<LPARAM>(kFirstSelection);
  info.iImage = 0;

  SetBrowsedGameExecutable(&game_executable, calls);
  // The shell call is modal, so the borrowed `game_executable` outlives every callback. The
  // returned list belongs to the caller and is null when the user cancels.
  ScopedItemList chosen(calls.SHBrowseForFolderA(&info), calls);
  // The default argument also puts the default call table back, so no pointer to `calls` stays
  // behind.
  SetBrowsedGameExecutable(nullptr);
  if (!chosen.IsValid()) return {FolderChoice::Result::Cancelled, std::string()};
  char folder[MAX_PATH] = {};
  if (!calls.SHGetPathFromIDListA(chosen.Get(), folder)) {
    return {FolderChoice::Result::NoPath, std::string()};
  }
  return {FolderChoice::Result::Chosen, std::string(folder)};
}

}  // namespace update_patch
