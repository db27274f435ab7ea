// Another program that holds a file, as a virus scanner holds a fresh one: opens it without
// sharing, keeps it open for the time given, and exits. Exit code 0 once it has held the file,
// 1 when it could not open it, 2 on a wrong command line.
//
//   hold_file PATH MILLISECONDS
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const HANDLE file = ::CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  ::Sleep(static_cast<DWORD>(std::atoi(argv[2])));
  ::CloseHandle(file);
  return 0;
}
