#include "driver_actions.h"

// windows.h first: the other headers need what it declares.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver_output.h"
#include "driver_windows.h"

namespace driver {
namespace {

// An action's verb, and what follows its colon.
struct Verb {
  std::string name;
  std::string arg;  // empty without a colon
  bool has_arg;
};

Verb VerbOf(const std::string& action) {
  const std::string::size_type colon = action.find(':');
  if (colon == std::string::npos) return {action, std::string(), false};
  return {action.substr(0, colon), action.substr(colon + 1), true};
}

bool KeyCode(const std::string& name, UINT& key) {
  static const struct {
    const char* name;
    UINT key;
  } kKeys[] = {{"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"tab", VK_TAB},   {"space", VK_SPACE},
               {"up", VK_UP},        {"down", VK_DOWN},     {"left", VK_LEFT}, {"right", VK_RIGHT}};
  for (const auto& entry : kKeys) {
    if (name == entry.name) {
      key = entry.key;
      return true;
    }
  }
  long value = 0;
  if (!ParseNumber(name, value) || value <= 0 || value > 0xFE) return false;
  key = static_cast<UINT>(value);
  return true;
}

bool ReadStdinLine() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  char c = 0;
  DWORD read = 0;
  while (::ReadFile(input, &c, 1, &read, nullptr) && read == 1) {
    if (c == '\n') return true;
  }
  return false;
}

// The program's image headers as its file holds them, and the image base it asks for.
bool ReadImageHeaders(const std::wstring& program, std::vector<char>& headers,
                      ULONG_PTR& image_base) {
  FILE* file = ::_wfopen(program.c_str(), L"rb");
  if (!file) return false;
  headers.assign(0x400, '\0');
  headers.resize(std::fread(headers.data(), 1, headers.size(), file));
  std::fclose(file);
  if (headers.size() < 0x40) return false;
  DWORD pe = 0;
  std::memcpy(&pe, headers.data() + 0x3C, sizeof(pe));
  const std::size_t optional = pe + 4 + sizeof(IMAGE_FILE_HEADER);
  WORD magic = 0;
  if (optional + 32 > headers.size()) return false;
  std::memcpy(&magic, headers.data() + optional, sizeof(magic));
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    DWORD base = 0;
    std::memcpy(&base, headers.data() + optional + 28, sizeof(base));
    image_base = base;
  } else {
    ULONGLONG base = 0;
    std::memcpy(&base, headers.data() + optional + 24, sizeof(base));
    image_base = static_cast<ULONG_PTR>(base);
  }
  return true;
}

// Where this process's memory calls reach an address of the program, relative to the address
// itself. A 32-bit program runs here under qemu-user, which maps the program's memory at an
// offset of its own (the guest base), while Wine's cross-process memory calls act on qemu's
// addresses; for a native program the offset is 0. Found by looking for the program's image
// headers, which the loader maps verbatim at its image base, at nearby addresses.
bool FindMemoryOffset(const Target& target, int step, LONG_PTR& offset) {
  std::vector<char> headers;
  ULONG_PTR base = 0;
  if (!ReadImageHeaders(target.program, headers, base)) {
    Error(step, "cannot read the program's image headers");
    return false;
  }
  constexpr LONG_PTR kPage = 0x1000;
  std::vector<char> found(headers.size());
  for (LONG_PTR pages = 0; pages <= 16; ++pages) {
    for (const LONG_PTR candidate : {pages * kPage, -pages * kPage}) {
      SIZE_T read = 0;
      if (::ReadProcessMemory(target.process, reinterpret_cast<LPCVOID>(base + candidate),
                              found.data(), found.size(), &read) &&
          read == found.size() && found == headers) {
        offset = candidate;
        Emit(Event("memory") + ",\"step\":" + std::to_string(step) +
             ",\"offset\":" + std::to_string(offset) + "}");
        return true;
      }
    }
  }
  Error(step, "cannot find the program's image at its base " + Hex(base));
  return false;
}

// The browser selects the folder itself, expanding its tree down to it, and reports the change
// to the program's callback before the message returns. The message carries a pointer, so the
// path has to lie in the program's memory.
bool SelectFolder(const Target& target, int step, HWND browser, const std::string& path) {
  HWND tree = ::FindWindowExW(browser, nullptr, WC_TREEVIEWW, nullptr);
  if (!tree) {
    Error(step, "the window has no folder tree");
    return false;
  }
  LONG_PTR offset = 0;
  if (!FindMemoryOffset(target, step, offset)) return false;
  const std::wstring wide = Wide(path);
  const SIZE_T size = (wide.size() + 1) * sizeof(wchar_t);
  void* remote =
      ::VirtualAllocEx(target.process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!remote) {
    Error(step, "cannot place the path in the program, error " + std::to_string(::GetLastError()));
    return false;
  }
  const LRESULT before = ::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
  DWORD_PTR result = 0;
  bool ok =
      ::WriteProcessMemory(target.process, reinterpret_cast<char*>(remote) + offset, wide.c_str(),
                           size, nullptr) &&
      ::SendMessageTimeoutW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(remote),
                            SMTO_ABORTIFHUNG, 30000, &result);
  ::VirtualFreeEx(target.process, remote, 0, MEM_RELEASE);
  if (ok && ::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0) == before) {
    // The browser finds no such folder, or it was selected already: either way no change
    // reached the program.
    Error(step, "the selection did not move to " + path);
    ok = false;
  }
  return ok;
}

}  // namespace

bool ParseNumber(const std::string& text, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 0);
  return end && *end == '\0';
}

bool ValidAction(const std::string& action) {
  const auto [verb, arg, has_arg] = VerbOf(action);
  long number = 0;
  UINT key = 0;
  if (verb == "command" || verb == "click") return ParseNumber(arg, number);
  if (verb == "sleep") return ParseNumber(arg, number) && number >= 0;
  if (verb == "key") return KeyCode(arg, key);
  if (verb == "select") return !arg.empty();
  return !has_arg && (verb == "close" || verb == "pause" || verb == "read");
}

// Posted, never sent: the program runs its next modal steps inside the handler, and a sent
// message would not return until they are done. The folder selection is the exception: the
// browser handles it without any modal step.
bool Act(const Target& target, int step, HWND window, const std::string& action) {
  const Verb parsed = VerbOf(action);
  const std::string& verb = parsed.name;
  const std::string& arg = parsed.arg;
  long number = 0;
  ParseNumber(arg, number);
  Emit(Event("action") + ",\"step\":" + std::to_string(step) + ",\"action\":" + Quote(action) +
       "}");
  if (verb == "command") {
    return ::PostMessageW(window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(number), BN_CLICKED), 0);
  }
  if (verb == "click") {
    HWND button = ::GetDlgItem(window, static_cast<int>(number));
    if (!button) {
      Error(step, "no control with id " + arg);
      return false;
    }
    if (!::IsWindowEnabled(button)) {
      Error(step, "the control with id " + arg + " is disabled");
      return false;
    }
    return ::PostMessageW(button, BM_CLICK, 0, 0);
  }
  if (verb == "key") {
    UINT key = 0;
    KeyCode(arg, key);
    HWND focus = FocusOf(window);
    HWND target = IsInside(focus, window) ? focus : window;
    const UINT scan = ::MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    const LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16);
    const LPARAM up = down | (1L << 30) | (1L << 31);
    if (!::PostMessageW(target, WM_KEYDOWN, key, down)) {
      Error(step, "posting the key to " + Hex(reinterpret_cast<ULONG_PTR>(target)) +
                      " failed, error " + std::to_string(::GetLastError()));
      return false;
    }
    // The key-down may already have closed the dialog (Enter on its default button) before the
    // key-up is posted; a keyboard's key-up then goes nowhere too.
    if (!::PostMessageW(target, WM_KEYUP, key, up) && ::IsWindow(target)) {
      Error(step, "posting the key-up to " + Hex(reinterpret_cast<ULONG_PTR>(target)) +
                      " failed, error " + std::to_string(::GetLastError()));
      return false;
    }
    return true;
  }
  if (verb == "close") return ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  if (verb == "pause") {
    Emit(Event("paused") + ",\"step\":" + std::to_string(step) + "}");
    return ReadStdinLine();
  }
  if (verb == "sleep") {
    ::Sleep(static_cast<DWORD>(number));
    return true;
  }
  if (verb == "read") {
    Emit(WindowJson("reread", step, window, target.earlier));
    return true;
  }
  if (verb == "select") return SelectFolder(target, step, window, arg);
  return false;
}

}  // namespace driver
