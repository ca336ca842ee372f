// The account of the local daemons, which tests/interop/daemons.sh puts in
// the environment (RSH_TEST_HOST, RSH_TEST_USER, RSH_TEST_PASSWORD).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace rshtest {

// The variable's value, or nullptr when it is unset or empty.
inline const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

struct InteropAccount {
    const char* host = nullptr;
    const char* user = nullptr;
    const char* password = nullptr;
};

// For a fixture's SetUp. True with the account filled in; false when the
// daemons are not running, after failing the test under CI (which must run
// the interop tests) or skipping it elsewhere: the caller then returns.
inline bool LoadInteropAccount(InteropAccount* account) {
    account->host = NonEmptyEnv("RSH_TEST_HOST");
    account->user = NonEmptyEnv("RSH_TEST_USER");
    account->password = NonEmptyEnv("RSH_TEST_PASSWORD");
    if (account->host != nullptr && account->user != nullptr && account->password != nullptr) {
        return true;
    }
    // Both macros return from the function they are in: here a lambda.
    if (NonEmptyEnv("CI") != nullptr) {
        [] { FAIL() << "CI must run the interop tests: RSH_TEST_HOST/USER/PASSWORD are not set"; }();
    } else {
        [] { GTEST_SKIP() << "the daemons are not running (run scripts/test.sh as root)"; }();
    }
    return false;
}

}  // namespace rshtest
