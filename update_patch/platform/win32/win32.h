// The only way into the Windows headers. Include this instead of <windows.h>.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// windows.h first: the other headers need what it declares.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <shlobj.h>
#include <shlwapi.h>
// clang-format on

// Unbounded formatting and copying into fixed buffers: use the bounded helpers instead.
#pragma GCC poison wsprintfA wvsprintfA lstrcpyA lstrcatA lstrcpyW lstrcatW
