// Drives the real update_patch.exe under Wine: starts it, waits for each of its top-level
// dialog windows in turn, records what the window shows and answers it as the script says.
// The log goes to stdout as JSON lines in UTF-8; the last line carries the program's signed
// exit code.
//
// Usage: e2e_driver [options] [step ...]
//   --program PATH     the program to start (required)
//   --cwd DIR          its working folder (default: the program's folder)
//   --env NAME=VALUE   set in the program's environment only; repeatable
//   --hold PATH        hold an existing file open without sharing for the whole run; repeatable
//   --arg TEXT         a command-line argument for the program; repeatable
//   --script FILE      further steps, one a line; blank lines and lines from '#' are skipped
//   --timeout MS       how long each step waits (default 15000)
//
// A step waits for the next window, records it, then runs its actions in order, joined by '+':
//   command:ID   post WM_COMMAND ID to the window (answers a message box, presses a button)
//   click:ID     post BM_CLICK to the child with that id, as a mouse click would; a disabled
//                control cannot be clicked, so that fails the step
//   key:NAME     post WM_KEYDOWN and WM_KEYUP to the focused control; NAME is enter, escape,
//                tab, space, up, down, left, right, or a virtual-key code such as 0x0D
//   close        post WM_SYSCOMMAND SC_CLOSE, the title bar's close box
//   pause        print {"event":"paused"} and wait for a line on stdin (for screenshots)
//   sleep:MS     wait
//   read         record the window again (event "reread")
//   select:PATH  select this folder in a folder browser, as a click in its tree would: the
//                browser's own BFFM_SETSELECTIONW, with the path placed in the program's memory
//                (event "memory" tells the offset at which this process reaches it)
// Every window record lists the windows of the earlier steps ("earlier"), whether each still
// exists and is visible, so a case can tell what the user still saw when the window came.
// The step "end" expects that no further window comes and the program ends; it is implied
// after the last step.
//
// Exit code: 0 when every step found its window and the program ended, 1 when not, 2 for a
// bad command line.

#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
// windows.h first: the other headers need what it declares.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- output -------------------------------------------------------------------------------

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string Quote(const std::wstring& text) { return Quote(Utf8(text)); }

std::string Hex(ULONG_PTR value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "\"0x%llx\"", static_cast<unsigned long long>(value));
  return buffer;
}

// Written with WriteFile, so no runtime turns "\n" into "\r\n" and nothing waits in a buffer.
void Emit(const std::string& line) {
  const std::string out = line + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()),
              &written, nullptr);
}

std::string Event(const char* name) { return std::string("{\"event\":\"") + name + "\""; }

void Error(int step, const std::string& message) {
  Emit(Event("error") + ",\"step\":" + std::to_string(step) + ",\"message\":" + Quote(message) +
       "}");
}

// ---- reading windows ------------------------------------------------------------------------

constexpr UINT kMessageTimeoutMs = 2000;

// WM_GETTEXT rather than GetWindowText: across processes the latter gives only a caption, and
// an edit control keeps its text elsewhere.
std::wstring TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                             &length)) {
    return std::wstring();
  }
  std::vector<wchar_t> buffer(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(),
                             reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                             kMessageTimeoutMs, &copied)) {
    return std::wstring();
  }
  return std::wstring(buffer.data(), copied < buffer.size() ? copied : buffer.size() - 1);
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  ::GetClassNameW(window, name, 256);
  return name;
}

std::string RectJson(HWND window) {
  RECT rect = {};
  ::GetWindowRect(window, &rect);
  return "[" + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
         std::to_string(rect.right) + "," + std::to_string(rect.bottom) + "]";
}

std::string StylesJson(HWND window) {
  const DWORD style = static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE));
  const DWORD exstyle = static_cast<DWORD>(::GetWindowLongW(window, GWL_EXSTYLE));
  return ",\"style\":" + std::to_string(style) + ",\"exstyle\":" + std::to_string(exstyle);
}

// The standard icons that a message box can show. A foreign process's icon handle cannot be
// compared or read here, so the icon is told by its pixels on screen against our own copies
// of the standard icons, drawn the same way on the same background.
struct StandardIcon {
  const char* name;
  LPCWSTR id;
};
const StandardIcon kStandardIcons[] = {
    {"error", IDI_HAND},
    {"question", IDI_QUESTION},
    {"warning", IDI_EXCLAMATION},
    {"information", IDI_ASTERISK},
};

std::vector<DWORD> Pixels(HDC source, int x, int y, int width, int height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  std::vector<DWORD> out;
  HDC memory = ::CreateCompatibleDC(source);
  HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap) {
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    if (::BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY)) {
      ::GdiFlush();
      const DWORD* p = static_cast<const DWORD*>(bits);
      out.assign(p, p + static_cast<std::size_t>(width) * height);
      for (DWORD& pixel : out) pixel &= 0xFFFFFF;
    }
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
  }
  ::DeleteDC(memory);
  return out;
}

std::vector<DWORD> DrawnIcon(LPCWSTR id, int width, int height, COLORREF background) {
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  RECT all = {0, 0, width, height};
  HBRUSH brush = ::CreateSolidBrush(background);
  ::FillRect(memory, &all, brush);
  ::DeleteObject(brush);
  ::DrawIconEx(memory, 0, 0, ::LoadIconW(nullptr, id), width, height, 0, nullptr, DI_NORMAL);
  std::vector<DWORD> out = Pixels(memory, 0, 0, width, height);
  ::SelectObject(memory, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return out;
}

// The name of the standard icon that the icon control shows on screen, or "" when none of
// them matches exactly.
std::string IconKind(HWND icon_control) {
  RECT rect = {};
  ::GetWindowRect(icon_control, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return std::string();
  // The control paints the dialog's face colour behind the icon.
  const COLORREF face = ::GetSysColor(COLOR_3DFACE);
  // The control may not have painted yet when the window has just appeared.
  for (int attempt = 0; attempt < 60; ++attempt) {
    HDC screen = ::GetDC(nullptr);
    const std::vector<DWORD> shown = Pixels(screen, rect.left, rect.top, width, height);
    ::ReleaseDC(nullptr, screen);
    for (const StandardIcon& icon : kStandardIcons) {
      if (!shown.empty() && shown == DrawnIcon(icon.id, width, height, face)) return icon.name;
    }
    ::Sleep(50);
  }
  return std::string();
}

struct ChildList {
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectChild(HWND window, LPARAM list) {
  reinterpret_cast<ChildList*>(list)->windows.push_back(window);
  return TRUE;
}

bool IsInside(HWND window, HWND ancestor) {
  return window && (window == ancestor || ::IsChild(ancestor, window));
}

// The control that has the keyboard focus in the window's thread, or null.
HWND FocusOf(HWND window) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof(info);
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

std::string EarlierJson(const std::vector<HWND>& earlier) {
  std::string out = ",\"earlier\":[";
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    const bool exists = ::IsWindow(earlier[i]);
    if (i) out += ",";
    out += "{\"hwnd\":" + Hex(reinterpret_cast<ULONG_PTR>(earlier[i])) +
           ",\"exists\":" + (exists ? "true" : "false") +
           ",\"visible\":" + (exists && ::IsWindowVisible(earlier[i]) ? "true" : "false") + "}";
  }
  return out + "]";
}

std::string WindowJson(const char* event, int step, HWND window, const std::vector<HWND>& earlier) {
  // The focus is set while the dialog starts; give it a moment to land inside the window.
  HWND focus = FocusOf(window);
  for (int attempt = 0; attempt < 80 && !IsInside(focus, window); ++attempt) {
    ::Sleep(25);
    focus = FocusOf(window);
  }

  std::string out = Event(event) + ",\"step\":" + std::to_string(step) +
                    ",\"hwnd\":" + Hex(reinterpret_cast<ULONG_PTR>(window)) +
                    ",\"class\":" + Quote(ClassOf(window)) + ",\"title\":" + Quote(TextOf(window)) +
                    StylesJson(window) + ",\"rect\":" + RectJson(window) + EarlierJson(earlier);
  out += ",\"focus\":";
  if (IsInside(focus, window) && focus != window) {
    out += "{\"id\":" + std::to_string(::GetDlgCtrlID(focus)) +
           ",\"class\":" + Quote(ClassOf(focus)) + "}";
  } else {
    out += "null";
  }

  ChildList children;
  ::EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
  out += ",\"children\":[";
  bool first = true;
  for (HWND child : children.windows) {
    if (!first) out += ",";
    first = false;
    const std::wstring child_class = ClassOf(child);
    const bool direct = ::GetParent(child) == window;
    out += "{\"id\":" + std::to_string(::GetDlgCtrlID(child)) + ",\"class\":" + Quote(child_class) +
           ",\"text\":" + Quote(TextOf(child)) + StylesJson(child) +
           ",\"enabled\":" + (::IsWindowEnabled(child) ? "true" : "false") +
           ",\"visible\":" + (::IsWindowVisible(child) ? "true" : "false") +
           ",\"direct\":" + (direct ? "true" : "false") + ",\"rect\":" + RectJson(child);
    if (_wcsicmp(child_class.c_str(), L"Static") == 0) {
      DWORD_PTR icon = 0;
      if (::SendMessageTimeoutW(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                                &icon)) {
        out += ",\"icon\":" + std::string(icon ? "true" : "false");
        if (icon) out += ",\"icon_kind\":" + Quote(IconKind(child));
      }
    }
    out += "}";
  }
  return out + "]}";
}

// ---- finding the program's windows ----------------------------------------------------------

struct Search {
  DWORD process_id;
  const std::set<HWND>* seen;
  HWND found;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
  Search* search = reinterpret_cast<Search*>(param);
  DWORD process_id = 0;
  ::GetWindowThreadProcessId(window, &process_id);
  if (process_id != search->process_id || !::IsWindowVisible(window)) return TRUE;
  if (search->seen->count(window)) return TRUE;
  if (ClassOf(window) != L"#32770") return TRUE;
  search->found = window;
  return FALSE;
}

// A visible dialog of the process that no earlier step has had.
HWND NextDialog(DWORD process_id, const std::set<HWND>& seen) {
  Search search{process_id, &seen, nullptr};
  ::EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// ---- acting ---------------------------------------------------------------------------------

bool ParseNumber(const std::string& text, long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 0);
  return end && *end == '\0';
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

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Checked before the program starts, so a typo costs no run.
bool ValidAction(const std::string& action) {
  const std::string::size_type colon = action.find(':');
  const std::string verb = action.substr(0, colon);
  const std::string arg = colon == std::string::npos ? std::string() : action.substr(colon + 1);
  long number = 0;
  UINT key = 0;
  if (verb == "command" || verb == "click") return ParseNumber(arg, number);
  if (verb == "sleep") return ParseNumber(arg, number) && number >= 0;
  if (verb == "key") return KeyCode(arg, key);
  if (verb == "select") return !arg.empty();
  return colon == std::string::npos && (verb == "close" || verb == "pause" || verb == "read");
}

// What the actions need besides the window: the program, for memory of its own, and the
// windows of the earlier steps.
struct Target {
  HANDLE process;
  std::wstring program;
  std::vector<HWND> earlier;
};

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

// Posted, never sent: the program runs its next modal steps inside the handler, and a sent
// message would not return until they are done. The folder selection is the exception: the
// browser handles it without any modal step.
bool Act(const Target& target, int step, HWND window, const std::string& action) {
  const std::string::size_type colon = action.find(':');
  const std::string verb = action.substr(0, colon);
  const std::string arg = colon == std::string::npos ? std::string() : action.substr(colon + 1);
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

// ---- the run --------------------------------------------------------------------------------

struct Options {
  std::wstring program;
  std::wstring cwd;
  std::vector<std::wstring> env;
  std::vector<std::wstring> holds;
  std::vector<std::wstring> args;
  std::vector<std::string> steps;
  DWORD timeout_ms = 15000;
};

bool ReadScript(const std::wstring& path, std::vector<std::string>& steps) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    text.append(buffer, read);
  }
  ::CloseHandle(file);
  for (std::string line : Split(text, '\n')) {
    const std::string::size_type hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    const std::string::size_type first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    const std::string::size_type last = line.find_last_not_of(" \t\r");
    steps.push_back(line.substr(first, last - first + 1));
  }
  return true;
}

bool ParseArguments(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == L"--program" && has_value) {
      options.program = argv[++i];
    } else if (arg == L"--cwd" && has_value) {
      options.cwd = argv[++i];
    } else if (arg == L"--env" && has_value) {
      options.env.push_back(argv[++i]);
      if (options.env.back().find(L'=') == std::wstring::npos) return false;
    } else if (arg == L"--hold" && has_value) {
      options.holds.push_back(argv[++i]);
    } else if (arg == L"--arg" && has_value) {
      options.args.push_back(argv[++i]);
    } else if (arg == L"--script" && has_value) {
      if (!ReadScript(argv[++i], options.steps)) {
        std::fprintf(stderr, "cannot read the script %s\n", Utf8(argv[i]).c_str());
        return false;
      }
    } else if (arg == L"--timeout" && has_value) {
      long value = 0;
      if (!ParseNumber(Utf8(argv[++i]), value) || value <= 0) return false;
      options.timeout_ms = static_cast<DWORD>(value);
    } else if (arg.rfind(L"--", 0) == 0) {
      return false;
    } else {
      options.steps.push_back(Utf8(arg));
    }
  }
  if (options.program.empty()) return false;
  for (std::size_t i = 0; i < options.steps.size(); ++i) {
    const std::string& step = options.steps[i];
    if (step == "end") {
      if (i + 1 != options.steps.size()) return false;
      continue;
    }
    for (const std::string& action : Split(step, '+')) {
      if (!ValidAction(action)) {
        std::fprintf(stderr, "bad action: %s\n", action.c_str());
        return false;
      }
    }
  }
  return true;
}

// The driver's environment with the given variables replaced or added, as a block for
// CreateProcessW.
std::vector<wchar_t> ProgramEnvironment(const std::vector<std::wstring>& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) entries.push_back(p);
    ::FreeEnvironmentStringsW(block);
  }
  for (const std::wstring& change : changes) {
    const std::wstring name = change.substr(0, change.find(L'=') + 1);
    bool replaced = false;
    for (std::wstring& entry : entries) {
      if (_wcsnicmp(entry.c_str(), name.c_str(), name.size()) == 0) {
        entry = change;
        replaced = true;
      }
    }
    if (!replaced) entries.push_back(change);
  }
  std::vector<wchar_t> out;
  for (const std::wstring& entry : entries) {
    out.insert(out.end(), entry.begin(), entry.end());
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

// One argument as CommandLineToArgvW and the C runtime read it back.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::wstring FolderOf(const std::wstring& path) {
  const std::wstring::size_type slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

std::string Listing(DWORD process_id, const std::set<HWND>& seen) {
  // What is still open when a step fails: the windows the test already had, if visible.
  std::string out;
  for (HWND window : seen) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner == process_id && ::IsWindowVisible(window)) {
      out += " still open: " + Quote(TextOf(window));
    }
  }
  return out;
}

int Run(const Options& options) {
  std::vector<HANDLE> held;
  for (const std::wstring& path : options.holds) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    Emit(Event("hold") + ",\"path\":" + Quote(path) +
         ",\"ok\":" + (file != INVALID_HANDLE_VALUE ? "true" : "false") + "}");
    if (file == INVALID_HANDLE_VALUE) {
      Error(0, "cannot hold the file, error " + std::to_string(::GetLastError()));
      return 1;
    }
    held.push_back(file);
  }

  std::wstring command_line = L"\"" + options.program + L"\"";
  for (const std::wstring& arg : options.args) command_line += L" " + QuoteArgument(arg);
  const std::wstring cwd = options.cwd.empty() ? FolderOf(options.program) : options.cwd;
  std::vector<wchar_t> environment = ProgramEnvironment(options.env);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(options.program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(), cwd.c_str(), &startup,
                        &process)) {
    Error(0, "cannot start the program, error " + std::to_string(::GetLastError()));
    return 1;
  }
  ::CloseHandle(process.hThread);
  Emit(Event("started") + ",\"pid\":" + std::to_string(process.dwProcessId) +
       ",\"command_line\":" + Quote(command_line) + "}");

  Target target{process.hProcess, options.program, {}};
  std::set<HWND> seen;
  bool ok = true;
  int step = 0;
  for (const std::string& text : options.steps) {
    if (text == "end") break;
    ++step;
    HWND window = nullptr;
    const DWORD start = ::GetTickCount();
    while (!window) {
      window = NextDialog(process.dwProcessId, seen);
      if (window) break;
      if (::WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
        Error(step, "the program ended before the window of step " + std::to_string(step));
        ok = false;
        break;
      }
      if (::GetTickCount() - start > options.timeout_ms) {
        Error(step, "no new window within " + std::to_string(options.timeout_ms) + " ms" +
                        Listing(process.dwProcessId, seen));
        ok = false;
        break;
      }
      ::Sleep(20);
    }
    if (!ok) break;
    seen.insert(window);
    Emit(WindowJson("window", step, window, target.earlier));
    for (const std::string& action : Split(text, '+')) {
      if (!Act(target, step, window, action)) {
        Error(step, "the action " + action + " failed");
        ok = false;
        break;
      }
    }
    if (!ok) break;
    target.earlier.push_back(window);
  }

  // No further window may come before the program ends.
  if (ok) {
    const DWORD start = ::GetTickCount();
    for (;;) {
      if (HWND window = NextDialog(process.dwProcessId, seen)) {
        seen.insert(window);
        Emit(WindowJson("unexpected-window", step + 1, window, target.earlier));
        ok = false;
        break;
      }
      if (::WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0) break;
      if (::GetTickCount() - start > options.timeout_ms) {
        Error(step + 1, "the program did not end within " + std::to_string(options.timeout_ms) +
                            " ms" + Listing(process.dwProcessId, seen));
        ok = false;
        break;
      }
    }
  }

  if (::WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 255);
    ::WaitForSingleObject(process.hProcess, 5000);
    Emit(Event("terminated") + "}");
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  for (HANDLE file : held) ::CloseHandle(file);
  Emit(Event("exit") + ",\"code\":" + std::to_string(static_cast<int>(code)) +
       ",\"ok\":" + (ok ? "true" : "false") + "}");
  return ok ? 0 : 1;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  Options options;
  if (!argv || !ParseArguments(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: e2e_driver --program PATH [--cwd DIR] [--env NAME=VALUE]... "
                 "[--hold PATH]... [--arg TEXT]... [--script FILE] [--timeout MS] "
                 "[step ...]\n");
    return 2;
  }
  ::LocalFree(argv);
  return Run(options);
}
