// What the Windows program leaves out of the toolchain's runtime, which -static links in.
//
// These definitions only displace archive members: the linker takes a member of a static
// library for a symbol still undefined, and these are defined before the libraries are read.
// Should anything still need one of those members, it would be linked with its own definition
// of the same symbol, and the link would fail on the duplicate instead of shipping both.
#include <cstdlib>
#include <exception>

// The runtime's start-up (crt2.o) refers to its TLS support (tlssup.o) through these four
// names only. That member would bring a TLS directory whose two callbacks run static TLS
// initialisers and the destructors registered for thread-local keys. Neither has work to do
// here: GCC 12 for mingw-w64 emulates thread-local storage on TlsAlloc (emutls), so no object
// has a .tls section or a .CRT$XD initialiser, and without the callbacks the runtime accepts
// key destructors without recording them. That costs only the freeing of a thread's blocks
// when the thread ends, and the program starts no thread: its code runs on the main thread,
// whose blocks go with the process. The start-up skips a null callback. docs/runtime.md has
// the checks behind this.
namespace {
// PIMAGE_TLS_CALLBACK, without the Windows headers for one null pointer.
using TlsCallback = void(__stdcall*)(void*, unsigned long, void*);
}  // namespace
extern "C" const TlsCallback __dyn_tls_init_callback = nullptr;
extern "C" {
// The start-up only writes these, to force tlssup.o in.
int __mingw_initltsdrot_force;
int __mingw_initltsdyn_force;
int __mingw_initltssuo_force;
}

namespace __gnu_cxx {

// The runtime's default terminate handler writes the exception's demangled type to standard
// error, which a GUI program does not have, and brings the C++ demangler (about 46 KB) with
// it. This one ends the program the same way, without the message. WinMain catches every
// exception, so only a broken noexcept promise gets here.
void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
