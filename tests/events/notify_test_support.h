// Fixture of the white-box notification tests: an initialized library whose
// sessions carry stand-in socket values, so that the tests make the socket
// notifications themselves and no socket library call can answer them.
#pragma once

#include <gtest/gtest.h>

#include "session_access.h"
#include "events/notify_window.h"
#include "events/subclass_table.h"
#include "session_test_support.h"
#include "window_test_support.h"

namespace rshtest {

class NotifyTest : public rsh_test::SessionTest {
protected:
    // A session of the calling thread with a socket value no real socket has.
    static HCLIENT NewFakeSession() {
        const HCLIENT handle = NewSession();
        if (handle != INVALID_CLIENT) {
            rsh::SetSessionSocket(SessionOf(handle), FakeSocket(handle));
        }
        return handle;
    }
    static SOCKET FakeSocket(HCLIENT handle) { return static_cast<SOCKET>(0x7FFF0000u + (handle & 0xFFFFu)); }

    // A stand-in session in notification mode on `window`.
    static HCLIENT NewBoundSession(HWND window) {
        const HCLIENT handle = NewFakeSession();
        EXPECT_EQ(rshtest::SetNotificationMode(handle, window, kSocketNotification), 0) << std::hex << RshGetLastError();
        return handle;
    }

    // The socket library's notification for the session, delivered at once.
    static void Notify(HCLIENT handle, WORD code, WORD error = 0) {
        SendMessageA(SessionOf(handle).notifyWindow, kSocketNotification, FakeSocket(handle),
                     Notification(code, error));
    }

    // Sessions bound to the window according to its subclass entry; 0 when
    // the window has none.
    static LONG BoundCount(HWND window) {
        DWORD slot = 0;
        LONG count = 0;
        return rsh::DescribeSubclass(window, &slot, &count) ? count : 0;
    }
    static DWORD SlotOf(HWND window) {
        DWORD slot = 0;
        LONG count = 0;
        return rsh::DescribeSubclass(window, &slot, &count) ? slot : 0xFFFFFFFFu;
    }
};

}  // namespace rshtest
