/*
 * Reads another process's windows from outside and turns them into one JSON line per window.
 * NextDialog finds a dialog to work on, and WindowJson waits for its focus to settle, then records
 * the window, the earlier windows and its descendants. Text and icon handles are fetched with
 * messages under a time limit, while a static control's icon is recognised by comparing screen
 * pixels with freshly drawn standard icons. Nothing is kept between calls, so the caller holds the
 * list of earlier windows and the set of seen ones.
 */
#include "driver_windows.h"

#include <cwchar>

#include "driver_output.h"

namespace driver {
namespace {

// The limit for each message sent, not for a whole record; a plain SendMessage would wait as long
// as the other program does not answer.
constexpr UINT kMessageTimeoutMs = 2000;

// The buffer starts zeroed, so a window that is already gone gives an empty name.
std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  ::GetClassNameW(window, name, 256);
  return name;
}

// Screen coordinates as left, top, right, bottom: the last two are edges, not a width and height.
std::string RectJson(HWND window) {
  RECT rect = {};
  ::GetWindowRect(window, &rect);
  return "[" + std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
         std::to_string(rect.right) + "," + std::to_string(rect.bottom) + "]";
}

// Starts with a comma because it is always appended after another field. The casts keep the top
// bit from making the number negative: 0x80000000 is logged as 2147483648.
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

// Copies a rectangle of the source into a bitmap whose memory can be read directly, and returns it
// row by row. The result is empty when the bitmap or the copy fails.
std::vector<DWORD> Pixels(HDC source, int x, int y, int width, int height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A negative height puts the top row first in memory.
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
    // GDI may hold drawing back in a batch, so the flush must come between the copy and the direct
    // read of the bits.
    if (::BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY)) {
      ::GdiFlush();
      const DWORD* p = static_cast<const DWORD*>(bits);
      out.assign(p, p + static_cast<std::size_t>(width) * height);
      // The top byte of a 32-bit pixel carries no colour here and may differ between sources, so
      // it is cleared before any comparison.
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
  // Made from the screen's context: a new memory context holds a monochrome bitmap, and one
  // compatible with that would lose the colours.
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  RECT all = {0, 0, width, height};
  HBRUSH brush = ::CreateSolidBrush(background);
  ::FillRect(memory, &all, brush);
  ::DeleteObject(brush);
  ::DrawIconEx(memory, 0, 0, ::LoadIconW(nullptr, id), width, height, 0, nullptr, DI_NORMAL);
  // The bitmap must still be selected into the context here, since Pixels copies from the context.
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
    // Read afresh on each attempt. With 60 attempts and 50 ms between them, an icon that matches
    // nothing costs at least 3 seconds.
    HDC screen = ::GetDC(nullptr);
    const std::vector<DWORD> shown = Pixels(screen, rect.left, rect.top, width, height);
    ::ReleaseDC(nullptr, screen);
    for (const StandardIcon& icon : kStandardIcons) {
      // A failed copy is empty, and two failed copies would compare equal, hence the first test.
      if (!shown.empty() && shown == DrawnIcon(icon.id, width, height, face)) return icon.name;
    }
    ::Sleep(50);
  }
  return std::string();
}

struct ChildList {
  std::vector<HWND> windows;
};

// The parameter carries the address of the ChildList; TRUE keeps the enumeration going to the last
// child.
BOOL CALLBACK CollectChild(HWND window, LPARAM list) {
  reinterpret_cast<ChildList*>(list)->windows.push_back(window);
  return TRUE;
}

// A destroyed window stays in the list with both flags false, so the entries keep the order and
// number of the earlier steps.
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

struct Search {
  DWORD process_id;
  const std::set<HWND>* seen;
  HWND found;
};

// Returning TRUE passes on to the next window; FALSE ends the enumeration at the first match.
BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
  Search* search = reinterpret_cast<Search*>(param);
  DWORD process_id = 0;
  ::GetWindowThreadProcessId(window, &process_id);
  if (process_id != search->process_id || !::IsWindowVisible(window)) return TRUE;
  if (search->seen->count(window)) return TRUE;
  // The system's own class for dialogs, which message boxes use too.
  if (ClassOf(window) != L"#32770") return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

// WM_GETTEXT rather than GetWindowText: across processes the latter gives only a caption, and
// an edit control keeps its text elsewhere.
std::wstring TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                             &length)) {
    return std::wstring();
  }
  // One more than the reported length, for the terminating NUL: a text of 5 characters gets a
  // buffer of 6.
  std::vector<wchar_t> buffer(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(),
                             reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                             kMessageTimeoutMs, &copied)) {
    return std::wstring();
  }
  // The count leaves out the NUL. It is capped at the buffer's size less one, so the string never
  // reaches past what was allocated.
  return std::wstring(buffer.data(), copied < buffer.size() ? copied : buffer.size() - 1);
}

// IsChild covers descendants at any depth but not the window itself, hence the separate
// comparison. A null window, such as a missing focus, is never inside.
bool IsInside(HWND window, HWND ancestor) {
  return window && (window == ancestor || ::IsChild(ancestor, window));
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info = {};
  // The call fails unless the structure's size is filled in.
  info.cbSize = sizeof(info);
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

std::string WindowJson(const char* event, int step, HWND window, const std::vector<HWND>& earlier) {
  // The focus is set while the dialog starts; give it a moment to land inside the window.
  HWND focus = FocusOf(window);
  // Waits at most 80 times 25 ms, 2 seconds, then records whatever focus there is.
  for (int attempt = 0; attempt < 80 && !IsInside(focus, window); ++attempt) {
    ::Sleep(25);
    focus = FocusOf(window);
  }

  std::string out = Event(event) + ",\"step\":" + std::to_string(step) +
                    ",\"hwnd\":" + Hex(reinterpret_cast<ULONG_PTR>(window)) +
                    ",\"class\":" + Quote(ClassOf(window)) + ",\"title\":" + Quote(TextOf(window)) +
                    StylesJson(window) + ",\"rect\":" + RectJson(window) + EarlierJson(earlier);
  out += ",\"focus\":";
  // Focus on the window itself is logged as null, like focus elsewhere; only a control inside it
  // gets an object.
  if (IsInside(focus, window) && focus != window) {
    out += "{\"id\":" + std::to_string(::GetDlgCtrlID(focus)) +
           ",\"class\":" + Quote(ClassOf(focus)) + "}";
  } else {
    out += "null";
  }

  // The enumeration also visits children of children, which is why each record says whether it is
  // a direct child.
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
    // Window class names ignore case, so the comparison does too.
    if (_wcsicmp(child_class.c_str(), L"Static") == 0) {
      DWORD_PTR icon = 0;
      // No answer in time leaves the icon field out, while an answer of zero logs it as false. The
      // handle is only tested for null; IconKind works from the screen.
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

// Gives null when nothing matches. The set is only read, so the caller must add the dialog to it
// before asking for the next one, or the same dialog can come back.
HWND NextDialog(DWORD process_id, const std::set<HWND>& seen) {
  Search search{process_id, &seen, nullptr};
  ::EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace driver
