include_guard(GLOBAL)

# Sets `out` to the case names that `script` prints with --list (separated by ";"), read at
# configure time. The script and any further files given are configure dependencies, so that a
# new case shows up at the next build. `what` names the cases in the error.
function(list_python_cases out what python script)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script} ${ARGN})
  execute_process(
    COMMAND ${python} ${script} --list
    OUTPUT_VARIABLE cases
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE list_result)
  if(NOT list_result EQUAL 0 OR cases STREQUAL "")
    message(FATAL_ERROR "cannot list the ${what} cases (${list_result})")
  endif()
  set(${out} ${cases} PARENT_SCOPE)
endfunction()
