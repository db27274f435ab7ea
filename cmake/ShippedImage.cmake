include_guard(GLOBAL)

# How a Windows program of ours is linked and finished as it ships: the C++ runtime linked in,
# the same bytes from the same sources wherever the tree lies, and no symbols, debug sections
# or TLS callbacks in the image. Its symbols and the runtime's debug sections go to
# <name>.debug beside it, for reading crash dumps with the build that made them.
#
#   update_patch_shipped_image(update_patch)
function(update_patch_shipped_image target)
  # Found from this file, since the function is called from other folders, which do not see
  # the variables of the folder that included it.
  set(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
  # What the program leaves out of the runtime: its TLS support and the demangler.
  target_sources(${target} PRIVATE ${root}/update_patch/app/win32_runtime.cpp)
  # Nothing to ship beside the .exe, and the same bytes from the same sources.
  target_link_options(${target} PRIVATE
    -static
    -Wl,--no-insert-timestamp
    -Wl,--dynamicbase
    -Wl,--nxcompat
    -Wl,--tsaware)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE
      -Wl,--subsystem,windows:5.01
      -Wl,--major-os-version,5
      -Wl,--minor-os-version,1
      -Wl,--disable-large-address-aware)
  endif()

  # The linker's image is split: the symbols and debug sections into the .debug file (a PE
  # with the image's section table, which GDB and objdump read), the rest stripped in place.
  # Stripping writes a fresh file header, so objcopy is given a zero time as its time stamp,
  # as the linker was; short section names (.eh_fram) need no string table in the image. A
  # debug link to the .debug file is left out on purpose: it would be one more section, with
  # a long name that needs that string table again.
  set(image $<TARGET_FILE:${target}>)
  # Beside the image: no target of ours sets an output directory.
  set(symbols ${CMAKE_CURRENT_BINARY_DIR}/${target}.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
            ${CMAKE_OBJCOPY} --only-keep-debug ${image} ${symbols}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
            ${CMAKE_OBJCOPY} --strip-all --long-section-names disable ${image}
    # Header fields that neither the linker nor objcopy leaves as the program declares them.
    COMMAND ${Python3_EXECUTABLE} ${root}/tools/pe_finish.py ${image}
    BYPRODUCTS ${symbols}
    VERBATIM)
endfunction()
