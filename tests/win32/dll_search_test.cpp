// The restriction of the DLL search at start-up, on a table of calls that reports a version of
// Windows and offers a stand-in for SetDefaultDllDirectories, so this process keeps its search.
#include "platform/win32/dll_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_calls.h"

namespace update_patch {
namespace {

std::vector<DWORD> g_directories_set;

BOOL WINAPI StandInSetDefaultDllDirectories(DWORD flags) {
  g_directories_set.push_back(flags);
  return TRUE;
}

struct DllSearchCase {
  const char* what;
  bool version_known;
  DWORD major;
  DWORD minor;
  bool function_found;
  bool looked_up;
  bool restricted;
};

// Restricted to the system folder wherever the function exists, but on Vista, where that breaks
// the folder browser; a version that cannot be told is no Vista.
TEST(DllSearchTest, RestrictedToTheSystemFolderButOnVista) {
  const DllSearchCase cases[] = {
      {"Vista", true, 6, 0, true, false, false},
      {"Windows 7", true, 6, 1, true, true, true},
      {"Windows 10", true, 10, 0, true, true, true},
      {"XP", true, 5, 1, true, true, true},
      {"Windows 7 without the update", true, 6, 1, false, true, false},
      {"a version that cannot be told", false, 6, 0, true, true, true},
  };
  for (const DllSearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    g_directories_set.clear();
    Win32Calls calls;
    std::vector<std::string> modules;
    std::vector<std::string> functions;
    test::FakeCall<&Win32Calls::GetVersionExA> version(calls, [&](LPOSVERSIONINFOA info) -> BOOL {
      EXPECT_EQ(info->dwOSVersionInfoSize, sizeof(OSVERSIONINFOA));
      if (!c.version_known) return FALSE;
      info->dwMajorVersion = c.major;
      info->dwMinorVersion = c.minor;
      return TRUE;
    });
    const HMODULE kernel32 = reinterpret_cast<HMODULE>(0x1000);
    test::FakeCall<&Win32Calls::GetModuleHandleA> module(calls, [&](LPCSTR name) {
      modules.push_back(name);
      return kernel32;
    });
    test::FakeCall<&Win32Calls::GetProcAddress> lookup(calls, [&](HMODULE from, LPCSTR name) {
      EXPECT_EQ(from, kernel32);
      functions.push_back(name);
      // As the program casts it back, through a pointer to nothing in particular.
      return c.function_found ? reinterpret_cast<FARPROC>(
                                    reinterpret_cast<void*>(&StandInSetDefaultDllDirectories))
                              : nullptr;
    });

    RestrictDllSearchToSystemFolder(calls);

    const std::vector<std::string> none;
    EXPECT_EQ(modules, c.looked_up ? std::vector<std::string>{"kernel32.dll"} : none);
    EXPECT_EQ(functions, c.looked_up ? std::vector<std::string>{"SetDefaultDllDirectories"} : none);
    // LOAD_LIBRARY_SEARCH_SYSTEM32
    EXPECT_EQ(g_directories_set, c.restricted ? std::vector<DWORD>{0x800} : std::vector<DWORD>{});
  }
}

}  // namespace
}  // namespace update_patch
