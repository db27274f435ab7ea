// What a stand-in met that the test did not expect, as a failure of that test.
#pragma once

#include <gtest/gtest.h>

namespace update_patch::test {

inline void FailTest(const char* what) { ADD_FAILURE() << what; }

}  // namespace update_patch::test
