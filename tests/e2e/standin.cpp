// A stand-in for the program in the driver's own case: it shows every kind of window the
// driver must handle and reports, in its last notices, what it received. It exits with -1, so
// the case also sees that the driver passes the exit code on with its sign.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <string>

namespace {

constexpr int kFolderField = 1001;

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowTextW(dialog, L"代役の題");
      SetDlgItemTextW(dialog, kFolderField, L"C:\\ゲーム\\フォルダー");
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL || LOWORD(wparam) == 4) {
        EndDialog(dialog, LOWORD(wparam));
        return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // Another process may hold this file; opening it as the program opens its packs tells.
  wchar_t path[MAX_PATH] = {};
  DWORD open_error = 0;
  if (GetEnvironmentVariableW(L"STANDIN_FILE", path, MAX_PATH)) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      open_error = GetLastError();
    } else {
      CloseHandle(file);
    }
  }
  wchar_t cwd[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, cwd);
  MessageBoxW(nullptr, (L"open: " + std::to_wstring(open_error) + L"\ncwd: " + cwd).c_str(),
              L"代役", MB_OK | MB_ICONERROR | MB_TOPMOST);

  std::wstring results = L"dialogs:";
  for (int round = 0; round < 5; ++round) {
    const INT_PTR result = DialogBoxParamW(instance, L"STANDIN", nullptr, DialogProc, 0);
    results += L" " + std::to_wstring(result);
  }
  const int answer =
      MessageBoxW(nullptr, results.c_str(), L"代役", MB_YESNO | MB_ICONWARNING | MB_TOPMOST);
  MessageBoxW(nullptr, (L"answer: " + std::to_wstring(answer)).c_str(), L"代役",
              MB_OK | MB_ICONINFORMATION);
  MessageBoxW(nullptr, L"最後\r\nの行", L"代役", MB_OK);
  return -1;
}
