include_guard(GLOBAL)

# The game the updater is made for, from its game file (UPDATE_PATCH_GAME; docs/publisher.md:
# "Making the updater for your game"). The file is checked here, when the tree is configured, so a bad one
# stops the configuration with one line a problem and nothing is built: the lines are left in
# UPDATE_PATCH_GAME_PROBLEMS for the including list file to stop with, since an error raised
# in an included file comes with CMake's call stack. The build then writes
# the program's texts and the game's resources from it (tools/game_file.py) into
#   UPDATE_PATCH_GENERATED_DIR        texts.cpp, and game/: the texts for the resource script,
#                                     the texts and pack list as code page 932 bytes for C++,
#                                     the pack list resource, the version numbers, and the
#                                     seal of the packs in packs_folder (none without it)
#                                     and of their deltas
#   UPDATE_PATCH_GENERATED_DIR/deltas the deltas of each pack from its earlier copies in the
#                                     folders of previous_packs, and a manifest of them a pack
# and the target update_patch_game_files stands for them. UPDATE_PATCH_GAME_ICON is the
# picture for the icon, if any; UPDATE_PATCH_GAME_PACKS the packs to seal, if any;
# UPDATE_PATCH_GAME_BASES their earlier copies, if any.

set(_game_root ${CMAKE_CURRENT_LIST_DIR}/..)
if(NOT DEFINED UPDATE_PATCH_GAME)
  # A project that takes in update_patch/ alone (the fuzzers) builds the default game.
  set(UPDATE_PATCH_GAME ${_game_root}/update_patch/resources/game.toml)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Python.cmake)

set(UPDATE_PATCH_TEXTS ${_game_root}/update_patch/base/texts.toml)
# The check reads the program's limits and names from base/paths.h.
set(_game_tools ${_game_root}/tools/game_file.py ${_game_root}/tools/png_image.py
  ${_game_root}/update_patch/base/paths.h)

execute_process(
  COMMAND ${Python3_EXECUTABLE} ${_game_root}/tools/game_file.py check ${UPDATE_PATCH_GAME}
          ${UPDATE_PATCH_TEXTS}
  RESULT_VARIABLE _game_result
  OUTPUT_VARIABLE _game_inputs
  ERROR_VARIABLE _game_problems
  OUTPUT_STRIP_TRAILING_WHITESPACE)
set(UPDATE_PATCH_GAME_PROBLEMS "")
if(NOT _game_result EQUAL 0)
  # A leading blank keeps CMake from wrapping each line.
  string(STRIP "${_game_problems}" _game_problems)
  string(REPLACE "\n" "\n " UPDATE_PATCH_GAME_PROBLEMS " ${_game_problems}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${UPDATE_PATCH_GAME})
  return()
endif()
# "icon PATH", "pack PATH", "previous FOLDER" and "base PATH" lines: the files that the build
# reads besides the game file, and the folders of the earlier releases; "warning TEXT" lines,
# a warning each.
set(UPDATE_PATCH_GAME_ICON "")
set(UPDATE_PATCH_GAME_PACKS "")
set(UPDATE_PATCH_GAME_BASES "")
set(_game_previous "")
string(REPLACE "\n" ";" _game_inputs "${_game_inputs}")
foreach(_line IN LISTS _game_inputs)
  if(_line MATCHES "^icon (.+)$")
    set(UPDATE_PATCH_GAME_ICON "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^pack (.+)$")
    list(APPEND UPDATE_PATCH_GAME_PACKS "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^previous (.+)$")
    list(APPEND _game_previous "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^base (.+)$")
    list(APPEND UPDATE_PATCH_GAME_BASES "${CMAKE_MATCH_1}")
  elseif(_line MATCHES "^warning (.+)$")
    message(WARNING " ${CMAKE_MATCH_1}")
  endif()
endforeach()
# A change to the file, the picture or the check configures the tree anew, so it is checked
# again before anything is built; so does a pack that comes into or goes from an earlier
# release's folder or packs_folder, which changes the folder: a pack that is gone is then told
# by the check, where the build would otherwise stop on a file with no rule to make it.
set(_game_packs_folders "")
foreach(_pack IN LISTS UPDATE_PATCH_GAME_PACKS)
  get_filename_component(_folder "${_pack}" DIRECTORY)
  list(APPEND _game_packs_folders "${_folder}")
endforeach()
list(REMOVE_DUPLICATES _game_packs_folders)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${UPDATE_PATCH_GAME} ${UPDATE_PATCH_GAME_ICON} ${UPDATE_PATCH_TEXTS} ${_game_tools}
  ${_game_previous} ${_game_packs_folders})

set(UPDATE_PATCH_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(UPDATE_PATCH_GENERATED_TEXTS ${UPDATE_PATCH_GENERATED_DIR}/texts.cpp)
set(UPDATE_PATCH_GENERATED_HEADERS
  ${UPDATE_PATCH_GENERATED_DIR}/game/program_texts.rc.h
  ${UPDATE_PATCH_GENERATED_DIR}/game/program_texts.inc
  ${UPDATE_PATCH_GENERATED_DIR}/game/pack_list.h
  ${UPDATE_PATCH_GENERATED_DIR}/game/version.h)
set(UPDATE_PATCH_GENERATED_PACK_LIST ${UPDATE_PATCH_GENERATED_DIR}/game/pack_list.bin)
set(UPDATE_PATCH_GENERATED_SEAL
  ${UPDATE_PATCH_GENERATED_DIR}/game/seal.h
  ${UPDATE_PATCH_GENERATED_DIR}/game/seal.bin)
add_custom_command(
  OUTPUT ${UPDATE_PATCH_GENERATED_TEXTS} ${UPDATE_PATCH_GENERATED_HEADERS}
         ${UPDATE_PATCH_GENERATED_PACK_LIST}
  COMMAND ${Python3_EXECUTABLE} ${_game_root}/tools/game_file.py generate ${UPDATE_PATCH_GAME}
          ${UPDATE_PATCH_TEXTS} ${UPDATE_PATCH_GENERATED_DIR}
  DEPENDS ${UPDATE_PATCH_GAME} ${UPDATE_PATCH_TEXTS} ${_game_tools}
  COMMENT "Writing the program's texts and the game's resources"
  VERBATIM)
# The deltas of a pack, one command a pack, are made only when the pack or one of its earlier
# copies changes. The copies are on its command line, which Ninja compares with the last one,
# so a copy that comes with an old time still makes them again. Without the game file among
# its inputs, an edit of it makes none again.
set(UPDATE_PATCH_GENERATED_DELTAS_DIR ${UPDATE_PATCH_GENERATED_DIR}/deltas)
set(UPDATE_PATCH_GENERATED_DELTAS "")
if(_game_previous)
  find_program(UPDATE_PATCH_XDELTA3 xdelta3)
  if(NOT UPDATE_PATCH_XDELTA3)
    # One string: two arguments would make a list, printed with a ";" between them.
    string(CONCAT UPDATE_PATCH_GAME_PROBLEMS " ${UPDATE_PATCH_GAME}: previous_packs: the build "
                  "makes the deltas with xdelta3, which is not installed (Debian: xdelta3)")
    return()
  endif()
  foreach(_pack IN LISTS UPDATE_PATCH_GAME_PACKS)
    get_filename_component(_name "${_pack}" NAME)
    set(_copies "")
    foreach(_base IN LISTS UPDATE_PATCH_GAME_BASES)
      get_filename_component(_base_name "${_base}" NAME)
      if(_base_name STREQUAL _name)
        list(APPEND _copies "${_base}")
      endif()
    endforeach()
    set(_manifest ${UPDATE_PATCH_GENERATED_DELTAS_DIR}/${_name}.deltas)
    add_custom_command(
      OUTPUT ${_manifest}
      COMMAND ${Python3_EXECUTABLE} ${_game_root}/tools/game_file.py deltas
              ${UPDATE_PATCH_XDELTA3} ${_pack} ${UPDATE_PATCH_GENERATED_DELTAS_DIR} ${_copies}
      DEPENDS ${_pack} ${_copies} ${_game_root}/tools/game_file.py ${UPDATE_PATCH_XDELTA3}
      COMMENT "Making the deltas of ${_name}"
      VERBATIM)
    list(APPEND UPDATE_PATCH_GENERATED_DELTAS ${_manifest})
  endforeach()
endif()
# The packs are read only when one of them or its deltas change, not on every build.
add_custom_command(
  OUTPUT ${UPDATE_PATCH_GENERATED_SEAL}
  COMMAND ${Python3_EXECUTABLE} ${_game_root}/tools/game_file.py seal ${UPDATE_PATCH_GAME}
          ${UPDATE_PATCH_TEXTS} ${UPDATE_PATCH_GENERATED_DIR}
  DEPENDS ${UPDATE_PATCH_GAME} ${UPDATE_PATCH_TEXTS} ${_game_tools} ${UPDATE_PATCH_GAME_PACKS}
          ${UPDATE_PATCH_GENERATED_DELTAS}
  COMMENT "Sealing the shipped packs"
  VERBATIM)
add_custom_target(update_patch_game_files
  DEPENDS ${UPDATE_PATCH_GENERATED_TEXTS} ${UPDATE_PATCH_GENERATED_HEADERS}
          ${UPDATE_PATCH_GENERATED_PACK_LIST} ${UPDATE_PATCH_GENERATED_SEAL})

# The target release: <tree>/release/, the folder a publisher uploads, made anew from the
# program `target` and the packs of packs_folder, side by side, with SHA256SUMS over them
# (tools/game_file.py release); with previous_packs, <tree>/release-delta/ as well: the
# program, the deltas and the packs that some earlier release reaches by none; beside each its
# archive. With UPDATE_PATCH_SIGN set in the build's environment, the program in them is
# signed: the script reads the template there itself, so that it stands in no build file and
# no command line, which a failed build prints. They are made again when the program, a pack,
# a delta or the game file changes, and when a file of theirs was changed, removed or added
# since, which a check that runs on every build notices (release-check). Without packs_folder
# the target fails with one line, before anything is built.
function(update_patch_game_release target)
  set(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
  set(folder ${CMAKE_BINARY_DIR}/release)
  set(seal ${UPDATE_PATCH_GENERATED_DIR}/game/seal.bin)
  set(tools ${_game_tools} ${root}/tools/signing.py ${root}/tools/zip_archive.py)
  set(manifest ${CMAKE_CURRENT_BINARY_DIR}/release_folders.json)
  if(NOT UPDATE_PATCH_GAME_PACKS)
    # The program's path is spelled out: $<TARGET_FILE> would build it first.
    add_custom_target(release
      COMMAND ${Python3_EXECUTABLE} ${root}/tools/game_file.py release ${UPDATE_PATCH_GAME}
              ${UPDATE_PATCH_TEXTS} ${seal} ${UPDATE_PATCH_GENERATED_DELTAS_DIR}
              ${CMAKE_CURRENT_BINARY_DIR}/${target}${CMAKE_EXECUTABLE_SUFFIX} ${folder}
              ${manifest}
      VERBATIM)
    return()
  endif()
  # Its byproduct is written only when the folders differ from the manifest, and Ninja runs
  # what depends on it only when it was.
  set(state ${CMAKE_CURRENT_BINARY_DIR}/release_folders.state)
  add_custom_target(release_check
    COMMAND ${Python3_EXECUTABLE} ${root}/tools/game_file.py release-check ${manifest} ${state}
    BYPRODUCTS ${state}
    COMMENT "Checking the release folders against what was made"
    VERBATIM)
  # In the terminal, for a signing command that asks for a token's PIN.
  add_custom_command(
    OUTPUT ${manifest}
    COMMAND ${Python3_EXECUTABLE} ${root}/tools/game_file.py release ${UPDATE_PATCH_GAME}
            ${UPDATE_PATCH_TEXTS} ${seal} ${UPDATE_PATCH_GENERATED_DELTAS_DIR}
            $<TARGET_FILE:${target}> ${folder} ${manifest}
    DEPENDS ${target} ${seal} ${UPDATE_PATCH_GAME_PACKS} ${UPDATE_PATCH_GENERATED_DELTAS}
            ${UPDATE_PATCH_GAME} ${UPDATE_PATCH_TEXTS} ${tools} ${state} release_check
    COMMENT "Making the release folders and their archives"
    USES_TERMINAL
    VERBATIM)
  add_custom_target(release DEPENDS ${manifest})
endfunction()
