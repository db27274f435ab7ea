// The driver's actions on a window of the program: the steps' verbs, checked and done.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace driver {

bool ParseNumber(const std::string& text, long& value);

// Whether the action is one the driver can do; checked before the program starts, so a typo
// costs no run.
bool ValidAction(const std::string& action);

// What the actions need besides the window: the program, for memory of its own, and the
// windows of the earlier steps.
struct Target {
  HANDLE process;
  std::wstring program;
  std::vector<HWND> earlier;
};

// Does one action of a step on the window, and logs it; false when it fails.
bool Act(const Target& target, int step, HWND window, const std::string& action);

}  // namespace driver
