// Fixture of the session tests: an initialized library whose sessions are all
// released by the last RshUninitialize at the end of each test.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

#include "session_access.h"
#include "frame_test_support.h"
#include "session/session_table.h"
#include "vmrshv11.h"

namespace rsh_test {

inline constexpr DWORD kInvalidHandle = rsh::ErrorId(vmErrorInvalidHandle);
inline constexpr DWORD kNotOwner = rsh::ErrorId(vmErrorNotHandleOwner);

class SessionTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(RshInitializeA(nullptr, 0));
    }

    // A new session of the calling thread; fails the test if none is made.
    static HCLIENT NewSession() {
        const HCLIENT handle = rsh::AllocateSession();
        EXPECT_NE(handle, INVALID_CLIENT) << std::hex << RshGetLastError();
        return handle;
    }

    static rsh::ClientSession& SessionOf(HCLIENT handle) {
        rsh::ClientSession* session = rshtest::RecordOfAnyThread(handle);
        if (session == nullptr) {
            throw std::runtime_error("no session behind the handle");
        }
        return *session;
    }

    static bool IsOpen(HCLIENT handle) {
        const DWORD saved = RshGetLastError();
        const bool open = rshtest::RecordOfAnyThread(handle) != nullptr;
        RshSetLastError(saved);
        return open;
    }
};

// What a call on another thread returned and left behind.
struct Outcome {
    LONG_PTR result = 0;
    DWORD lastError = 0;
    DWORD systemError = 0;
};

// Runs `call` with the thread's last error set to kSentinelError first.
template <typename Call>
Outcome Observe(Call call) {
    RshSetLastError(kSentinelError);
    Outcome outcome;
    const auto result = call();
    if constexpr (std::is_pointer_v<decltype(result)>) {
        outcome.result = reinterpret_cast<LONG_PTR>(result);
    } else {
        outcome.result = static_cast<LONG_PTR>(result);
    }
    outcome.systemError = GetLastError();
    outcome.lastError = RshGetLastError();
    return outcome;
}

inline ::testing::AssertionResult FailedWith(const Outcome& outcome, LONG_PTR result, DWORD error) {
    if (outcome.result == result && outcome.lastError == error && outcome.systemError == error) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::hex << std::showbase << "result " << outcome.result
                                         << ", RshGetLastError " << outcome.lastError << ", GetLastError "
                                         << outcome.systemError << "; expected " << result << " with " << error;
}

inline ::testing::AssertionResult SucceededWith(const Outcome& outcome, LONG_PTR result) {
    if (outcome.result == result && outcome.lastError == kSentinelError) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << std::hex << std::showbase << "result " << outcome.result
                                         << ", RshGetLastError " << outcome.lastError << "; expected " << result
                                         << " with the last error untouched";
}

}  // namespace rsh_test
