#include "platform/win32/folder_browser.h"

#include <cstddef>
#include <string>

#include "base/paths.h"
#include "base/texts.h"
#include "platform/win32/scoped_handle.h"

namespace update_patch {

namespace {

constexpr char kFirstSelection[] = "C:";
constexpr UINT kBrowseFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_VALIDATE;

const std::string* g_game_executable = nullptr;

void EnableOk(HWND browser, bool enable) {
  ::SendMessageA(browser, BFFM_ENABLEOK, 0, enable ? 1 : 0);
}

void SetEditField(HWND browser, const char* text) {
  HWND edit = ::FindWindowExA(browser, nullptr, "EDIT", nullptr);
  if (edit != nullptr) ::SetWindowTextA(edit, text);
}

void OnSelectionChanged(HWND browser, LPCITEMIDLIST item) {
  ::OutputDebugStringA(texts::kSelectedDebug);
  char folder[MAX_PATH] = {};
  // An item without a file-system path has no candidate to test.
  if (!::SHGetPathFromIDListA(item, folder) || g_game_executable == nullptr) {
    EnableOk(browser, false);
    return;
  }
  // Bounded as a 2048-byte buffer would bound it; snprintf into one would bring the runtime's
  // whole printf into the image.
  constexpr std::size_t kCandidateCapacity = 2048;
  const std::string candidate = JoinPath(folder, *g_game_executable, '\\');
  if (!FitsBuffer(candidate, kCandidateCapacity)) {
    EnableOk(browser, false);
    return;
  }
  ::OutputDebugStringA(candidate.c_str());
  if (::PathFileExistsA(candidate.c_str())) {
    EnableOk(browser, true);
    SetEditField(browser, folder);
  } else {
    EnableOk(browser, false);
  }
}

int HandleEvent(HWND browser, UINT message, LPARAM lparam, LPARAM data) {
  switch (message) {
    case BFFM_INITIALIZED:
      if (data != 0) ::SendMessageA(browser, BFFM_SETSELECTIONA, TRUE, data);
      // Disabled after the first selection, which may itself have enabled it.
      EnableOk(browser, false);
      return 0;
    case BFFM_SELCHANGED:
      OnSelectionChanged(browser, reinterpret_cast<LPCITEMIDLIST>(lparam));
      return 0;
    case BFFM_VALIDATEFAILEDA:
      ::MessageBoxA(browser, reinterpret_cast<const char*>(lparam), texts::kInvalidFolderName,
                    MB_ICONWARNING | MB_TOPMOST);
      SetEditField(browser, "");
      return 1;  // keeps the browser open
    default:
      return 0;
  }
}

}  // namespace

void SetBrowsedGameExecutable(const std::string* game_executable) {
  g_game_executable = game_executable;
}

int CALLBACK BrowseCallbackProc(HWND browser, UINT message, LPARAM lparam, LPARAM data) {
  try {
    return HandleEvent(browser, message, lparam, data);
  } catch (...) {
    return message == BFFM_VALIDATEFAILEDA ? 1 : 0;
  }
}

FolderChoice RunFolderBrowser(const std::string& prompt, const std::string& game_executable) {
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

  SetBrowsedGameExecutable(&game_executable);
  ScopedItemList chosen(::SHBrowseForFolderA(&info));
  SetBrowsedGameExecutable(nullptr);
  if (!chosen.IsValid()) return {FolderChoice::Result::Cancelled, std::string()};
  char folder[MAX_PATH] = {};
  if (!::SHGetPathFromIDListA(chosen.Get(), folder)) {
    return {FolderChoice::Result::NoPath, std::string()};
  }
  return {FolderChoice::Result::Chosen, std::string(folder)};
}

}  // namespace update_patch
