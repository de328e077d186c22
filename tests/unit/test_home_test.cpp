// The helpers that give a case's environment back to the cases after it in the same process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "test_home.h"

namespace zorvyn::testing {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = ::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ScopedEnv, PutsBackWhatWasSetAndUnsetsWhatWasNot) {
  ::setenv("ZORVYN_TEST_CHANGED", "before", 1);
  ::setenv("ZORVYN_TEST_REMOVED", "before", 1);
  ::unsetenv("ZORVYN_TEST_ADDED");
  {
    ScopedEnv saved{"ZORVYN_TEST_CHANGED", "ZORVYN_TEST_REMOVED", "ZORVYN_TEST_ADDED"};
    ::setenv("ZORVYN_TEST_CHANGED", "during", 1);
    ::unsetenv("ZORVYN_TEST_REMOVED");
    ::setenv("ZORVYN_TEST_ADDED", "during", 1);
  }
  EXPECT_EQ(env("ZORVYN_TEST_CHANGED"), "before");
  EXPECT_EQ(env("ZORVYN_TEST_REMOVED"), "before");
  EXPECT_EQ(env("ZORVYN_TEST_ADDED"), std::nullopt);
  ::unsetenv("ZORVYN_TEST_CHANGED");
  ::unsetenv("ZORVYN_TEST_REMOVED");
}

}  // namespace
}  // namespace zorvyn::testing
