// The last-error check of the frame tests, on the public interface alone so
// that the black-box tests of the DLL can use it too.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include "vmrshv11.h"

namespace rsh_test {

// A library failure is visible both through RshGetLastError and as the
// thread's system error code.
inline ::testing::AssertionResult LastErrorIs(DWORD expected) {
    const DWORD system = GetLastError();
    const DWORD library = RshGetLastError();
    if (library == expected && system == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::hex << std::showbase << "RshGetLastError() = " << library
                                         << ", GetLastError() = " << system << ", expected " << expected;
}

}  // namespace rsh_test
