// The one last-error check of the tests. A library failure is visible both
// through RshGetLastError and as the thread's system error code, so both are
// checked. The expected value is given as the library stores it: a code
// below 0x10000 other than 0 (10038, WSAETIMEDOUT, vmErrorInvalidHandle)
// stands for its message id RSH_ERROR_ID(code); 0 and full ids are taken as
// they are. Public interface only, for white-box and black-box tests alike.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "vmrshv11.h"

namespace rshtest {

inline DWORD AsErrorId(DWORD code) { return code != 0 && code < 0x10000u ? RSH_ERROR_ID(code) : code; }

// "0x80042746 (code 10054)"; RshGetLastError keeps the system error as it was.
inline std::string DescribeError(DWORD error) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%08lx (code %lu)", static_cast<unsigned long>(error),
                  static_cast<unsigned long>(error & 0xFFFFu));
    return text;
}
inline std::string DescribeLastError() { return DescribeError(RshGetLastError()); }

inline ::testing::AssertionResult LastErrorIs(DWORD code) {
    const DWORD system = GetLastError();
    const DWORD library = RshGetLastError();
    const DWORD expected = AsErrorId(code);
    if (library == expected && system == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "RshGetLastError() = " << DescribeError(library)
                                         << ", GetLastError() = " << DescribeError(system) << ", expected "
                                         << DescribeError(expected);
}

}  // namespace rshtest
