// Every Win32 call of the Windows layer, held in one table so that a test can fail any one of
// them. Each entry calls the imported function when it is called, so whatever watches this
// module's imports still sees every call. Plain function pointers: a table costs the shipped
// image little, and the real one is a constant.
#pragma once

#include "platform/win32/win32.h"

namespace update_patch {

struct Win32Calls {
  // Turns a signature into a pointer with the compiler's default calling convention. The API
  // functions are WINAPI, which differs on 32-bit x86, so the lambdas bridge the two; storing
  // &::CreateFileA directly would not compile there.
  template <typename Signature>
  using Call = Signature*;

  // KERNEL32: errors, files and the disk.
  Call<DWORD()> GetLastError = [] { return ::GetLastError(); };
  // Failure is INVALID_HANDLE_VALUE, not null, so a null test would take a failed open for a good
  // handle.
  Call<HANDLE(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)> CreateFileA =
      [](LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
         DWORD flags, HANDLE template_file) {
        return ::CreateFileA(path, access, share, security, disposition, flags, template_file);
      };
  Call<BOOL(HANDLE)> CloseHandle = [](HANDLE handle) { return ::CloseHandle(handle); };
  // Success with zero bytes read means the end of the file, not an error.
  Call<BOOL(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)> ReadFile =
      [](HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
        return ::ReadFile(file, buffer, size, read, overlapped);
      };
  // The size is a DWORD, so Win32OutputFile::Write splits larger blocks: with 64-bit sizes, 5 GiB
  // goes out as at most 4,294,967,295 bytes first, then the remaining 1,073,741,825.
  Call<BOOL(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)> WriteFile =
      [](HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
        return ::WriteFile(file, data, size, written, overlapped);
      };
  Call<BOOL(HANDLE)> FlushFileBuffers = [](HANDLE file) { return ::FlushFileBuffers(file); };
  // Returns the low half and stores the high one: 5 GiB gives high 1 and low 0x40000000. A low
  // half of 0xFFFFFFFF can be a real size, so only GetLastError tells it from a failure.
  Call<DWORD(HANDLE, LPDWORD)> GetFileSize = [](HANDLE file, LPDWORD high) {
    return ::GetFileSize(file, high);
  };
  Call<HANDLE(LPCSTR, LPWIN32_FIND_DATAA)> FindFirstFileA =
      [](LPCSTR path, LPWIN32_FIND_DATAA found) { return ::FindFirstFileA(path, found); };
  // Search handles must be closed here; CloseHandle is for file handles and does not accept them.
  Call<BOOL(HANDLE)> FindClose = [](HANDLE find) { return ::FindClose(find); };
  // INVALID_FILE_ATTRIBUTES has every bit set. Test for it before masking, as RefusedTarget does,
  // or a missing file looks like a read-only folder.
  Call<DWORD(LPCSTR)> GetFileAttributesA = [](LPCSTR path) { return ::GetFileAttributesA(path); };
  // Sets the whole attribute set rather than adding to it. FILE_ATTRIBUTE_NORMAL is valid only
  // alone, which is why Replace passes it just when no other attribute is kept.
  Call<BOOL(LPCSTR, DWORD)> SetFileAttributesA = [](LPCSTR path, DWORD attributes) {
    return ::SetFileAttributesA(path, attributes);
  };
  Call<BOOL(LPCSTR)> DeleteFileA = [](LPCSTR path) { return ::DeleteFileA(path); };
  // Without MOVEFILE_REPLACE_EXISTING the move fails if the target exists. Replace leaves the flag
  // out when it creates a file, so one that appears in the meantime is not overwritten; MoveOver
  // sets it.
  Call<BOOL(LPCSTR, LPCSTR, DWORD)> MoveFileExA = [](LPCSTR source, LPCSTR target, DWORD flags) {
    return ::MoveFileExA(source, target, flags);
  };
  // The file to be replaced comes first and the new one second, the reverse of MoveFileExA's
  // source and target.
  Call<BOOL(LPCSTR, LPCSTR, LPCSTR, DWORD, LPVOID, LPVOID)> ReplaceFileA =
      [](LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, LPVOID exclude,
         LPVOID reserved) {
        return ::ReplaceFileA(replaced, replacement, backup, flags, exclude, reserved);
      };
  // The length leaves out the terminator on success but includes it when the buffer is too small:
  // C:\Games gives 8 or 9. ComparablePath therefore treats a length equal to the buffer size as
  // too small.
  Call<DWORD(LPCSTR, DWORD, LPSTR, LPSTR*)> GetFullPathNameA = [](LPCSTR path, DWORD size,
                                                                  LPSTR full, LPSTR* name) {
    return ::GetFullPathNameA(path, size, full, name);
  };
  Call<BOOL(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER)> GetDiskFreeSpaceExA =
      [](LPCSTR directory, PULARGE_INTEGER available, PULARGE_INTEGER total, PULARGE_INTEGER free) {
        return ::GetDiskFreeSpaceExA(directory, available, total, free);
      };

  // KERNEL32: settings, the module and the process.
  Call<UINT(LPCSTR, LPCSTR, INT, LPCSTR)> GetPrivateProfileIntA = [](LPCSTR section, LPCSTR key,
                                                                     INT fallback, LPCSTR path) {
    return ::GetPrivateProfileIntA(section, key, fallback, path);
  };
  Call<DWORD(LPCSTR, LPCSTR, LPCSTR, LPSTR, DWORD, LPCSTR)> GetPrivateProfileStringA =
      [](LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR buffer, DWORD size, LPCSTR path) {
        return ::GetPrivateProfileStringA(section, key, fallback, buffer, size, path);
      };
  // A null name gives the executable itself. The handle adds no reference, so it must not be
  // freed.
  Call<HMODULE(LPCSTR)> GetModuleHandleA = [](LPCSTR name) { return ::GetModuleHandleA(name); };
  Call<DWORD(HMODULE, LPSTR, DWORD)> GetModuleFileNameA = [](HMODULE module, LPSTR path,
                                                             DWORD size) {
    return ::GetModuleFileNameA(module, path, size);
  };
  // FARPROC says nothing of the real signature; cast it to the exact type and calling convention
  // before calling, and check for null first.
  Call<FARPROC(HMODULE, LPCSTR)> GetProcAddress = [](HMODULE module, LPCSTR name) {
    return ::GetProcAddress(module, name);
  };
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // The caller must set dwOSVersionInfoSize before the call, or it fails.
  Call<BOOL(LPOSVERSIONINFOA)> GetVersionExA = [](LPOSVERSIONINFOA version) {
    return ::GetVersionExA(version);
  };
#pragma GCC diagnostic pop
  Call<void(DWORD)> Sleep = [](DWORD milliseconds) { ::Sleep(milliseconds); };
  Call<void(LPCSTR)> OutputDebugStringA = [](LPCSTR text) { ::OutputDebugStringA(text); };
  Call<HRSRC(HMODULE, LPCSTR, LPCSTR)> FindResourceA =
      [](HMODULE module, LPCSTR name, LPCSTR type) { return ::FindResourceA(module, name, type); };
  // Takes what FindResourceA found, and LockResource then takes the result. Neither needs a
  // release, and the bytes stay valid while the module is loaded, so Win32Resources can hand out
  // views without copying.
  Call<HGLOBAL(HMODULE, HRSRC)> LoadResource = [](HMODULE module, HRSRC found) {
    return ::LoadResource(module, found);
  };
  Call<LPVOID(HGLOBAL)> LockResource = [](HGLOBAL loaded) { return ::LockResource(loaded); };
  Call<DWORD(HMODULE, HRSRC)> SizeofResource = [](HMODULE module, HRSRC found) {
    return ::SizeofResource(module, found);
  };

  // ADVAPI32: CryptoAPI.
  Call<BOOL(HCRYPTPROV*, LPCSTR, LPCSTR, DWORD, DWORD)> CryptAcquireContextA =
      [](HCRYPTPROV* context, LPCSTR container, LPCSTR provider, DWORD type, DWORD flags) {
        return ::CryptAcquireContextA(context, container, provider, type, flags);
      };
  // A hash lives inside a context: acquire the context, create the hash, feed it data, read the
  // result, destroy the hash, and release the context last.
  Call<BOOL(HCRYPTPROV, ALG_ID, HCRYPTKEY, DWORD, HCRYPTHASH*)> CryptCreateHash =
      [](HCRYPTPROV context, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
        return ::CryptCreateHash(context, algorithm, key, flags, hash);
      };
  Call<BOOL(HCRYPTHASH, const BYTE*, DWORD, DWORD)> CryptHashData =
      [](HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags) {
        return ::CryptHashData(hash, data, size, flags);
      };
  // The length goes both ways: buffer size in, bytes stored out. Once the hash value has been
  // read, the hash takes no more data.
  Call<BOOL(HCRYPTHASH, DWORD, BYTE*, DWORD*, DWORD)> CryptGetHashParam =
      [](HCRYPTHASH hash, DWORD what, BYTE* value, DWORD* length, DWORD flags) {
        return ::CryptGetHashParam(hash, what, value, length, flags);
      };
  Call<BOOL(HCRYPTHASH)> CryptDestroyHash = [](HCRYPTHASH hash) {
    return ::CryptDestroyHash(hash);
  };
  Call<BOOL(HCRYPTPROV, DWORD)> CryptReleaseContext = [](HCRYPTPROV context, DWORD flags) {
    return ::CryptReleaseContext(context, flags);
  };

  // USER32: texts, message boxes, the dialog and the message queue.
  Call<DWORD(LPSTR, DWORD)> CharUpperBuffA = [](LPSTR text, DWORD length) {
    return ::CharUpperBuffA(text, length);
  };
  Call<int(HINSTANCE, UINT, LPSTR, int)> LoadStringA = [](HINSTANCE instance, UINT id, LPSTR buffer,
                                                          int size) {
    return ::LoadStringA(instance, id, buffer, size);
  };
  Call<int(HWND, LPCSTR, LPCSTR, UINT)> MessageBoxA = [](HWND owner, LPCSTR text, LPCSTR title,
                                                         UINT type) {
    return ::MessageBoxA(owner, text, title, type);
  };
  // Returns only after the window's procedure has handled the message, so a busy window thread
  // holds up the caller.
  Call<LRESULT(HWND, UINT, WPARAM, LPARAM)> SendMessageA = [](HWND window, UINT message,
                                                              WPARAM wparam, LPARAM lparam) {
    return ::SendMessageA(window, message, wparam, lparam);
  };
  Call<HWND(HWND, HWND, LPCSTR, LPCSTR)> FindWindowExA = [](HWND parent, HWND after,
                                                            LPCSTR class_name, LPCSTR title) {
    return ::FindWindowExA(parent, after, class_name, title);
  };
  Call<BOOL(HWND, LPCSTR)> SetWindowTextA = [](HWND window, LPCSTR text) {
    return ::SetWindowTextA(window, text);
  };
  Call<BOOL(HWND, int, LPCSTR)> SetDlgItemTextA = [](HWND dialog, int id, LPCSTR text) {
    return ::SetDlgItemTextA(dialog, id, text);
  };
  // Ends a dialog run by DialogBoxParamA, which then returns this result. DestroyWindow is not a
  // substitute for a modal dialog.
  Call<BOOL(HWND, INT_PTR)> EndDialog = [](HWND dialog, INT_PTR result) {
    return ::EndDialog(dialog, result);
  };
  Call<BOOL(HWND)> DestroyWindow = [](HWND window) { return ::DestroyWindow(window); };
  // Runs its own message loop and returns once the dialog has ended. The parameter reaches the
  // procedure as the lparam of WM_INITDIALOG.
  Call<INT_PTR(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM)> DialogBoxParamA =
      [](HINSTANCE instance, LPCSTR name, HWND owner, DLGPROC procedure, LPARAM parameter) {
        return ::DialogBoxParamA(instance, name, owner, procedure, parameter);
      };
  Call<BOOL(LPMSG, HWND, UINT, UINT, UINT)> PeekMessageA = [](LPMSG message, HWND window,
                                                              UINT first, UINT last, UINT remove) {
    return ::PeekMessageA(message, window, first, last, remove);
  };
  Call<BOOL(const MSG*)> TranslateMessage = [](const MSG* message) {
    return ::TranslateMessage(message);
  };
  Call<LRESULT(const MSG*)> DispatchMessageA = [](const MSG* message) {
    return ::DispatchMessageA(message);
  };

  // SHELL32, ole32 and SHLWAPI: the folder browser, special folders and paths.
  Call<LPITEMIDLIST(LPBROWSEINFOA)> SHBrowseForFolderA = [](LPBROWSEINFOA info) {
    return ::SHBrowseForFolderA(info);
  };
  // No size is passed, so the buffer must hold at least MAX_PATH characters. Items outside the
  // file system, such as virtual folders, have no path and give FALSE.
  Call<BOOL(LPCITEMIDLIST, LPSTR)> SHGetPathFromIDListA = [](LPCITEMIDLIST item, LPSTR path) {
    return ::SHGetPathFromIDListA(item, path);
  };
  Call<BOOL(HWND, LPSTR, int, BOOL)> SHGetSpecialFolderPathA = [](HWND owner, LPSTR path, int csidl,
                                                                  BOOL create) {
    return ::SHGetSpecialFolderPathA(owner, path, csidl, create);
  };
  // The item list from SHBrowseForFolderA belongs to the caller and is freed here.
  Call<void(LPVOID)> CoTaskMemFree = [](LPVOID memory) { ::CoTaskMemFree(memory); };
  Call<BOOL(LPCSTR)> PathFileExistsA = [](LPCSTR path) { return ::PathFileExistsA(path); };
  // Shortens the path in place, so the buffer must be writable.
  Call<BOOL(LPSTR)> PathRemoveFileSpecA = [](LPSTR path) { return ::PathRemoveFileSpecA(path); };
};

// The real calls, which the layer's classes use unless given another table.
inline constexpr Win32Calls kDefaultWin32Calls{};

}  // namespace update_patch
