# The native build also builds both Windows programs, each in its own tree below this one,
# so that one build and one ctest cover all three.
option(UPDATE_PATCH_WINDOWS "Build the Windows programs too and test them under Wine" ON)
if(NOT UPDATE_PATCH_WINDOWS)
  return()
endif()

include(ExternalProject)

set(UPDATE_PATCH_WINDOWS_X86_DIR ${CMAKE_BINARY_DIR}/windows-x86)
set(UPDATE_PATCH_WINDOWS_X64_DIR ${CMAKE_BINARY_DIR}/windows-x64)

ExternalProject_Add(windows_x86
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${UPDATE_PATCH_WINDOWS_X86_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DBUILD_TESTING=OFF
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

ExternalProject_Add(windows_x64
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${UPDATE_PATCH_WINDOWS_X64_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-x86_64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DBUILD_TESTING=ON
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)
