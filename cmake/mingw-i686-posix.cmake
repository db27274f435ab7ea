# The shipped program's machine with the -posix compilers, whose std::mutex GoogleTest needs:
# the Windows layer tests as 32-bit code. The shipped program itself is built by
# mingw-i686.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
