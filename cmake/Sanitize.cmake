# The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer, once under
# ThreadSanitizer (the comparison reads two files on two threads), and fuzzers for the readers
# of untrusted bytes, each built in its own tree below this one, so that one build and one
# ctest cover them too.
# UPDATE_PATCH_SANITIZE, the sanitizers to build with, is set in the sanitized trees only.

if(UPDATE_PATCH_SANITIZE)
  set(flags -fsanitize=${UPDATE_PATCH_SANITIZE} -fno-omit-frame-pointer)
  if(NOT UPDATE_PATCH_SANITIZE STREQUAL "thread")
    list(APPEND flags -fno-sanitize-recover=all)
  endif()
  # Every target of ours links the shared options, so the flags reach all of them, the tests
  # included; the prebuilt GoogleTest stays as it is.
  target_compile_options(update_patch_options INTERFACE ${flags})
  target_link_options(update_patch_options INTERFACE ${flags})
  return()
endif()
if(NOT UPDATE_PATCH_SANITIZE_TESTS OR NOT BUILD_TESTING)
  return()
endif()

include(ExternalProject)

# Any report ends the run with a failure, leaks included.
set(UPDATE_PATCH_SANITIZER_ENVIRONMENT
  "ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:print_stacktrace=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
  "LSAN_OPTIONS=report_objects=1")
set(UPDATE_PATCH_THREAD_SANITIZER_ENVIRONMENT
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")

# A tree of the unit tests built with `sanitizers`, and their run as the test `test_name`, with
# the host compiler. The whole suite runs in one process, so that a leak anywhere in it is
# reported.
function(add_sanitized_unit_tests name sanitizers test_name environment)
  set(dir ${CMAKE_BINARY_DIR}/${name})
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
      -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DCMAKE_BUILD_TYPE=Debug
      -DUPDATE_PATCH_SANITIZE=${sanitizers}
      -DUPDATE_PATCH_SANITIZE_TESTS=OFF
      -DUPDATE_PATCH_WINDOWS=OFF
      -DBUILD_TESTING=ON
    # -O1 keeps the runs quick and the stacks exact.
    CMAKE_CACHE_ARGS
      "-DCMAKE_CXX_FLAGS_DEBUG:STRING=-g -O1"
      "-DCMAKE_C_FLAGS_DEBUG:STRING=-g -O1"
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target unit_tests
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
  add_test(NAME ${test_name} COMMAND ${dir}/tests/unit_tests)
  set_tests_properties(${test_name} PROPERTIES ENVIRONMENT "${environment}" LABELS sanitize)
endfunction()

add_sanitized_unit_tests(sanitize "address,undefined" sanitize.unit_tests
  "${UPDATE_PATCH_SANITIZER_ENVIRONMENT}")
add_sanitized_unit_tests(sanitize-thread thread sanitize.thread.unit_tests
  "${UPDATE_PATCH_THREAD_SANITIZER_ENVIRONMENT}")

# libFuzzer comes with clang only. Without it the fuzz tests are reported as skipped.
find_program(UPDATE_PATCH_FUZZ_CXX NAMES clang++-14 clang++
  DOC "clang++ with libFuzzer (libclang-rt-14-dev), for the fuzzers")
set(fuzz_missing "")
if(NOT UPDATE_PATCH_FUZZ_CXX)
  set(fuzz_missing "clang++-14 was not found (packages clang-14, libclang-rt-14-dev)")
elseif(NOT EXISTS "${UPDATE_PATCH_FUZZ_CXX}")
  set(fuzz_missing "UPDATE_PATCH_FUZZ_CXX names no program: ${UPDATE_PATCH_FUZZ_CXX}")
elseif(NOT UPDATE_PATCH_FUZZ_CXX_CHECKED STREQUAL UPDATE_PATCH_FUZZ_CXX)
  # A clang without its runtime libraries cannot link a fuzzer: try one.
  set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/fuzz_probe)
  file(WRITE ${probe}.cpp
    "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(
    COMMAND ${UPDATE_PATCH_FUZZ_CXX} -fsanitize=fuzzer,address,undefined ${probe}.cpp -o ${probe}
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(UPDATE_PATCH_FUZZ_CXX_CHECKED ${UPDATE_PATCH_FUZZ_CXX} CACHE INTERNAL "")
  else()
    set(fuzz_missing "${UPDATE_PATCH_FUZZ_CXX} cannot link a libFuzzer program (libclang-rt-14-dev)")
  endif()
endif()

if(fuzz_missing)
  message(STATUS "Fuzzers left out: ${fuzz_missing}")
  add_test(NAME fuzz COMMAND sh -c "echo 'Fuzzers not built: ${fuzz_missing}'; exit 77")
  set_tests_properties(fuzz PROPERTIES SKIP_RETURN_CODE 77 LABELS fuzz)
  return()
endif()

set(UPDATE_PATCH_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(fuzz
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/fuzz
  BINARY_DIR ${UPDATE_PATCH_FUZZ_DIR}
  CMAKE_ARGS
    -DCMAKE_CXX_COMPILER=${UPDATE_PATCH_FUZZ_CXX}
    -DCMAKE_BUILD_TYPE=Debug
    -DUPDATE_PATCH_SOURCE_DIR=${PROJECT_SOURCE_DIR}
  CMAKE_CACHE_ARGS
    "-DCMAKE_CXX_FLAGS_DEBUG:STRING=-g -O1"
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

# A short run from a fixed seed over the committed corpus, which the run only reads: crashing
# inputs are written to the build tree. The runs take a few seconds each; the time limit only
# keeps a loaded machine from stretching them.
set(fuzz_runs_record 30000)
set(fuzz_runs_ini_file 15000)
set(fuzz_runs_pack_list 300000)
set(fuzz_runs_vcdiff 30000)
set(fuzz_max_len_record 4096)
set(fuzz_max_len_ini_file 1024)
set(fuzz_max_len_pack_list 4096)
set(fuzz_max_len_vcdiff 4096)
file(MAKE_DIRECTORY ${UPDATE_PATCH_FUZZ_DIR}/artifacts)
foreach(target record ini_file pack_list vcdiff)
  file(GLOB seeds CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${target}/*)
  list(JOIN seeds "," seeds)
  add_test(NAME fuzz.${target}
    COMMAND ${UPDATE_PATCH_FUZZ_DIR}/fuzz_${target}
      -seed=1 -runs=${fuzz_runs_${target}} -max_total_time=20
      -max_len=${fuzz_max_len_${target}} -print_final_stats=1
      -artifact_prefix=${UPDATE_PATCH_FUZZ_DIR}/artifacts/${target}-
      -seed_inputs=${seeds}
    WORKING_DIRECTORY ${UPDATE_PATCH_FUZZ_DIR})
  set_tests_properties(fuzz.${target} PROPERTIES
    ENVIRONMENT "${UPDATE_PATCH_SANITIZER_ENVIRONMENT}"
    LABELS fuzz)
endforeach()
