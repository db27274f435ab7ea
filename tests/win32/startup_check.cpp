// A GUI program built as the shipped one (cmake/ShippedImage.cmake: no TLS directory, our own
// terminate handler), to show that the C++ runtime still does what the program relies on:
// exceptions thrown deep down are caught where they are caught, with their destructors run
// on the way; the library's own exceptions; static constructors, and static destructors at
// exit; emulated thread-local storage and the exception state of a second thread.
//
// Each check prints "ok NAME" or "FAILED NAME: why" on standard output. The exit code is the
// number of failed checks, set by a static destructor at exit; WinMain itself returns
// kDestructorsDidNotRun, which only shows if static destructors never ran.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kDestructorsDidNotRun = 100;

void Print(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

int g_failures = 0;

void Report(const char* name, bool passed, const std::string& why) {
  if (passed) {
    Print(std::string("ok ") + name);
  } else {
    ++g_failures;
    Print(std::string("FAILED ") + name + ": " + why);
  }
}

// Static construction: set by a constructor before WinMain; static destruction: ends the
// process with the count of failures.
struct AtStartAndExit {
  AtStartAndExit() : constructed(true) {}
  ~AtStartAndExit() {
    Report("static destructors run at exit", true, "");
    ::ExitProcess(static_cast<UINT>(g_failures));
  }
  bool constructed;
};
AtStartAndExit g_at_start_and_exit;

int g_destroyed = 0;
struct CountsDestruction {
  ~CountsDestruction() { ++g_destroyed; }
};

constexpr int kDepth = 64;

// noinline keeps each level a frame of its own, so the unwinder walks all of them.
__attribute__((noinline)) int ThrowFrom(int depth) {
  CountsDestruction guard;
  if (depth == 0) throw std::runtime_error("from the bottom");
  return ThrowFrom(depth - 1) + 1;
}

void DeepThrowUnwindsEveryFrame() {
  g_destroyed = 0;
  std::string what;
  try {
    ThrowFrom(kDepth - 1);
  } catch (const std::exception& error) {
    what = error.what();
  }
  Report("deep throw is caught with every frame unwound",
         what == "from the bottom" && g_destroyed == kDepth,
         "caught '" + what + "' after " + std::to_string(g_destroyed) + " of " +
             std::to_string(kDepth) + " destructors");
}

struct Derived : std::logic_error {
  Derived() : std::logic_error("derived") {}
};

void DerivedIsCaughtAsItsBase() {
  bool caught = false;
  try {
    throw Derived();
  } catch (const std::runtime_error&) {
  } catch (const std::logic_error& error) {
    caught = std::string(error.what()) == "derived";
  }
  Report("a derived exception is caught by its base", caught, "not caught as logic_error");
}

void RethrowKeepsTheException() {
  std::exception_ptr kept;
  try {
    throw std::runtime_error("kept");
  } catch (...) {
    kept = std::current_exception();
  }
  std::string what;
  try {
    std::rethrow_exception(kept);
  } catch (const std::runtime_error& error) {
    what = error.what();
  }
  Report("an exception_ptr rethrows its exception", what == "kept", "got '" + what + "'");
}

// An exception thrown and caught inside a handler leaves the handler's own to rethrow.
void NestedHandlersKeepTheirOwn() {
  std::string outer;
  try {
    try {
      throw std::runtime_error("first");
    } catch (...) {
      try {
        throw std::logic_error("second");
      } catch (const std::logic_error&) {
      }
      throw;
    }
  } catch (const std::exception& error) {
    outer = error.what();
  }
  Report("a rethrow in a handler rethrows the handler's exception", outer == "first",
         "got '" + outer + "'");
}

struct LibraryThrow {
  const char* what;
  std::function<void()> act;
  std::function<bool(const std::exception&)> expected;
};

template <typename Type>
bool Is(const std::exception& error) {
  return dynamic_cast<const Type*>(&error) != nullptr;
}

void LibraryExceptionsAreCaught() {
  const LibraryThrow cases[] = {
      {"string::at past the end", [] { (void)std::string("ab").at(5); }, Is<std::out_of_range>},
      {"vector::reserve beyond max_size",
       [] {
         std::vector<int> v;
         v.reserve(v.max_size() + 1);
       },
       Is<std::length_error>},
      {"operator new beyond the address space",
       [] { ::operator delete(::operator new(SIZE_MAX / 2)); }, Is<std::bad_alloc>},
      {"an empty std::function called", [] { std::function<void()>()(); },
       Is<std::bad_function_call>},
  };
  for (const LibraryThrow& c : cases) {
    bool matched = false;
    try {
      c.act();
    } catch (const std::exception& error) {
      matched = c.expected(error);
    }
    Report((std::string("library exception: ") + c.what).c_str(), matched,
           "not thrown, or not of the expected type");
  }
}

int g_initialiser_calls = 0;
int ThrowsTheFirstTime() {
  if (++g_initialiser_calls == 1) throw std::runtime_error("not yet");
  return 42;
}
int& StaticValue() {
  static int value = ThrowsTheFirstTime();
  return value;
}

void ThrowingStaticInitialiserRetries() {
  bool first_threw = false;
  try {
    StaticValue();
  } catch (const std::runtime_error&) {
    first_threw = true;
  }
  const int value = StaticValue();
  Report("a static whose initialiser threw is initialised on the next call",
         first_threw && value == 42 && g_initialiser_calls == 2,
         "value " + std::to_string(value) + " after " + std::to_string(g_initialiser_calls) +
             " calls");
}

thread_local int t_mark = 0;

struct ThreadResult {
  int mark_seen_at_start = -1;
  std::string caught;
};

DWORD WINAPI ThrowOnOwnThread(void* data) {
  auto* result = static_cast<ThreadResult*>(data);
  result->mark_seen_at_start = t_mark;
  t_mark = 2;
  try {
    ThrowFrom(8);
  } catch (const std::exception& error) {
    result->caught = error.what();
  }
  return 0;
}

// A second thread throws and catches while the main thread is inside a handler: each has its
// own exception state and its own thread_local, both emulated on TlsAlloc.
void SecondThreadHasItsOwnState() {
  t_mark = 1;
  ThreadResult result;
  std::string main_current;
  try {
    throw std::runtime_error("main thread's");
  } catch (...) {
    HANDLE thread = ::CreateThread(nullptr, 0, ThrowOnOwnThread, &result, 0, nullptr);
    if (thread != nullptr) {
      ::WaitForSingleObject(thread, INFINITE);
      ::CloseHandle(thread);
    }
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::exception& error) {
      main_current = error.what();
    }
  }
  Report("a second thread catches its own exception", result.caught == "from the bottom",
         "it caught '" + result.caught + "'");
  Report("the main thread keeps its exception while another throws",
         main_current == "main thread's", "it holds '" + main_current + "'");
  Report("thread_local is per thread", result.mark_seen_at_start == 0 && t_mark == 1,
         "the thread saw " + std::to_string(result.mark_seen_at_start) + ", main has " +
             std::to_string(t_mark));
}

// Without this the other checks would prove nothing about a start without TLS callbacks.
void RunsWithoutTlsDirectory() {
  const auto* base = reinterpret_cast<const std::uint8_t*>(::GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& tls = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
  Report("the image has no TLS directory", tls.VirtualAddress == 0 && tls.Size == 0,
         "TLS directory at " + std::to_string(tls.VirtualAddress));
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  try {
    RunsWithoutTlsDirectory();
    Report("static constructors run before WinMain", g_at_start_and_exit.constructed,
           "the global was not constructed");
    DeepThrowUnwindsEveryFrame();
    DerivedIsCaughtAsItsBase();
    RethrowKeepsTheException();
    NestedHandlersKeepTheirOwn();
    LibraryExceptionsAreCaught();
    ThrowingStaticInitialiserRetries();
    SecondThreadHasItsOwnState();
  } catch (...) {
    Report("no exception escapes the checks", false, "one did");
  }
  return kDestructorsDidNotRun;
}
