// The driver's reading of the program's windows: what each shows, as the log records it, and
// the next one to come.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

namespace driver {

std::wstring TextOf(HWND window);

// Whether `window` is `ancestor` or lies inside it.
bool IsInside(HWND window, HWND ancestor);
// The control that has the keyboard focus in the window's thread, or null.
HWND FocusOf(HWND window);

// The log's record of a window of a step: its class, title, styles, place, focus and every
// child, with the windows of the earlier steps and whether the user still sees them.
std::string WindowJson(const char* event, int step, HWND window, const std::vector<HWND>& earlier);

// A visible dialog of the process that no earlier step has had.
HWND NextDialog(DWORD process_id, const std::set<HWND>& seen);

}  // namespace driver
