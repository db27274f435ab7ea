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
//
// The parts: the log (driver_output.cpp), the reading of windows (driver_windows.cpp) and the
// actions (driver_actions.cpp).

// windows.h first: the other headers need what it declares.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "driver_actions.h"
#include "driver_output.h"
#include "driver_windows.h"

namespace driver {
namespace {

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
}  // namespace driver

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  driver::Options options;
  if (!argv || !driver::ParseArguments(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: e2e_driver --program PATH [--cwd DIR] [--env NAME=VALUE]... "
                 "[--hold PATH]... [--arg TEXT]... [--script FILE] [--timeout MS] "
                 "[step ...]\n");
    return 2;
  }
  ::LocalFree(argv);
  return driver::Run(options);
}
