# The contract every layer keeps: compiled into the native unit tests against the Linux layer and
# into the Windows layer tests against the Windows one, each with its own adapter.
set(UPDATE_PATCH_CONTRACT_TESTS
  ${CMAKE_CURRENT_LIST_DIR}/delta_contract_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk_contract_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files_contract_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/seal_contract_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_contract_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/swap_contract_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_contract_test.cpp)
