include_guard(GLOBAL)

# Every Python call below runs with tests/ of the source tree on PYTHONPATH, where the scripts
# find the package harness that they share, and without writing bytecode into the source tree.
function(_python_environment out)
  set(${out} "PYTHONPATH=${PROJECT_SOURCE_DIR}/tests" "PYTHONDONTWRITEBYTECODE=1" PARENT_SCOPE)
endfunction()

# Stops the configuration when the Python of the tests cannot import `module`, naming the
# Debian package that has it. Called where the tests that need the module are configured.
function(require_python_module module package)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import ${module}"
    RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
  if(missing)
    message(FATAL_ERROR "${Python3_EXECUTABLE} cannot import ${module} (Debian: ${package}); "
                        "set Python3_EXECUTABLE to a Python that can")
  endif()
endfunction()

# Adds the test `name`, which runs `script` with the arguments that follow.
function(add_python_test name script)
  _python_environment(environment)
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
endfunction()

# Sets `out` to the case names that `script` prints with --list (separated by ";"), read at
# configure time. The script, the package and any further files given are configure
# dependencies, so that a new case shows up at the next build. `what` names the cases in the
# error.
function(list_python_cases out what script)
  file(GLOB harness_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/harness/*.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script} ${harness_files}
    ${ARGN})
  _python_environment(environment)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${environment} ${Python3_EXECUTABLE} ${script} --list
    OUTPUT_VARIABLE cases
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE list_result)
  if(NOT list_result EQUAL 0 OR cases STREQUAL "")
    message(FATAL_ERROR "cannot list the ${what} cases (${list_result})")
  endif()
  set(${out} ${cases} PARENT_SCOPE)
endfunction()
