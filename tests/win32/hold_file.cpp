// Another program that holds a file, as a virus scanner holds a fresh one: opens it without
// sharing, sets the named event so that the test knows it holds it, keeps it open for the time
// given, and exits. Exit code 0 once it has held the file, 1 when it could not open it or find
// the event, 2 on a wrong command line.
//
//   hold_file PATH MILLISECONDS EVENT
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const HANDLE held = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[3]);
  if (held == nullptr) return 1;
  const HANDLE file = ::CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  ::SetEvent(held);
  ::Sleep(static_cast<DWORD>(std::atoi(argv[2])));
  ::CloseHandle(file);
  ::CloseHandle(held);
  return 0;
}
