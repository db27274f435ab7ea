include_guard(GLOBAL)
include(ExternalProject)

# Builds the updater of the game file `game` as a publisher builds it, in the tree
# <build>/`name` below this one: the program and the target release. Further arguments after
# CMAKE_ARGS go to its configuration (a toolchain, say); without them it is a Linux build.
# Those after BUILD_COMMAND build it in place of `cmake --build <tree> --target update_patch
# release`, <BINARY_DIR> standing for the tree.
function(add_game_build name game)
  cmake_parse_arguments(BUILD "" "" "CMAKE_ARGS;BUILD_COMMAND" ${ARGN})
  if(NOT BUILD_BUILD_COMMAND)
    set(BUILD_BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target update_patch release)
  endif()
  if(NOT BUILD_CMAKE_ARGS)
    set(BUILD_CMAKE_ARGS
      -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
      -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DUPDATE_PATCH_WINDOWS=OFF
      -DUPDATE_PATCH_SANITIZE_TESTS=OFF)
  endif()
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/${name}
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DUPDATE_PATCH_GAME=${game}
      -DBUILD_TESTING=OFF
      -DPython3_EXECUTABLE=${Python3_EXECUTABLE}
      ${BUILD_CMAKE_ARGS}
    BUILD_COMMAND ${BUILD_BUILD_COMMAND}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
endfunction()
