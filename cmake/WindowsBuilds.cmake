# The native build also builds the Windows programs, each in its own tree below this one, so
# that one build and one ctest cover all of them:
#   windows-x86        the shipped program, and the start-up check built with the same toolchain
#   windows-x86-tests  the Windows layer tests as 32-bit code (the -posix toolchain of that
#                      machine, which GoogleTest needs)
#   windows-x64        the same sources for x86_64, the layer tests and the end-to-end driver
if(NOT UPDATE_PATCH_WINDOWS)
  return()
endif()

include(ExternalProject)

set(UPDATE_PATCH_WINDOWS_X86_DIR ${CMAKE_BINARY_DIR}/windows-x86)
set(UPDATE_PATCH_WINDOWS_X86_TESTS_DIR ${CMAKE_BINARY_DIR}/windows-x86-tests)
set(UPDATE_PATCH_WINDOWS_X64_DIR ${CMAKE_BINARY_DIR}/windows-x64)

# windows_build(NAME DIR TOOLCHAIN [cache arguments...])
function(windows_build name dir toolchain)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain}
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DUPDATE_PATCH_GAME=${UPDATE_PATCH_GAME}
      ${ARGN}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
endfunction()

windows_build(windows_x86 ${UPDATE_PATCH_WINDOWS_X86_DIR} mingw-i686.cmake
  -DBUILD_TESTING=ON -DUPDATE_PATCH_LAYER_TESTS=OFF)
windows_build(windows_x86_tests ${UPDATE_PATCH_WINDOWS_X86_TESTS_DIR} mingw-i686-posix.cmake
  -DBUILD_TESTING=ON)
windows_build(windows_x64 ${UPDATE_PATCH_WINDOWS_X64_DIR} mingw-x86_64.cmake
  -DBUILD_TESTING=ON)
