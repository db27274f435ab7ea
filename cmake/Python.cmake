include_guard(GLOBAL)

# One Python for the generators and every test script, looked for once. Debian's own carries
# python3-pefile, which the PE checks need (cmake/PythonCases.cmake: require_python_module); a
# python3 earlier on the PATH (pyenv, a venv) may not. The game file's tools need 3.11
# (tomllib).
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)
