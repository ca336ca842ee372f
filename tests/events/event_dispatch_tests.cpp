// Events from socket notifications: the callback before the window message,
// the error in both, the freeze around each delivery and the thaw that posts
// held notifications again, and receivers that change or end their session.
// The notifications are made by the tests, for stand-in sessions.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "session_access.h"
#include "events/event_dispatch.h"
#include "notify_test_support.h"

using namespace rshtest;
using rshtest::OtherThread;

namespace {

// Sends made-up socket notifications to a session bound to a test window and checks what the
// callback and the event window receive, in which order and with which error. The fixture turns on
// events and registers a recording callback, so one log holds the entries of both receivers in
// arrival order and the tests can compare positions in it. Several tests act from inside a
// delivery through the log's hooks, then look at the session's record and at whether the window is
// still subclassed. The last group starts from blocking sessions and checks what moves them into
// notification mode and which arguments are refused.
constexpr DWORD kResetId = 0x80042746;  // RSH_ERROR_ID(10054)

// A stand-in session in notification mode on a test window, with the event
// window and every callback recording into one log.
class EventTest : public NotifyTest {
protected:
    void SetUp() override {
        NotifyTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // a session would be made on an unfinished setup.
        if (HasFatalFailure()) return;
        // window_ plays two parts: binding makes it the window that takes the socket
        // notifications, and RshEnableEvents below makes it the one that gets kEventMessage.
        handle_ = NewBoundSession(window_.get());
        ASSERT_EQ(RshEnableEvents(handle_, window_.get(), kEventMessage), 0);
        ASSERT_EQ(RegisterAll(handle_, log_), 0);
    }

    // Looks the record up by handle at each call, so it may be used only while the handle is open;
    // tests that end the session ask IsOpen instead.
    rsh::ClientSession& session() { return SessionOf(handle_); }

    // The socket notifications that reached the window's own procedure.
    std::vector<LPARAM> NotificationsSeen() const {
        std::vector<LPARAM> seen;
        for (const auto& m : window_.messages) {
            // The lParam is kept whole: the low word is the notification code and the high word
            // its error, so one comparison with Notification(code, error) covers both.
            if (m.message == kSocketNotification) seen.push_back(m.lParam);
        }
        return seen;
    }

    EventLog log_;
    // Must stay below log_, whose address it takes: members are destroyed in reverse order, so the
    // log outlives the window that records into it.
    TestWindow window_{&log_};
    HCLIENT handle_ = INVALID_CLIENT;
};

TEST_F(EventTest, CallbackRunsBeforeTheWindowMessage) {
    // The delivery is over when Notify returns; the log is read below without running a message
    // loop.
    Notify(handle_, FD_READ);
    ASSERT_EQ(log_.seen.size(), 2u) << log_.describe();
    EXPECT_EQ(log_.seen[0].by, Seen::By::kCallback);
    EXPECT_EQ(log_.seen[0].handle, handle_);
    EXPECT_EQ(log_.seen[0].event, static_cast<UINT>(RSH_EVENT_READ));
    EXPECT_EQ(log_.seen[0].error, 0u);
    EXPECT_EQ(log_.seen[1].by, Seen::By::kWindow);
    EXPECT_EQ(log_.seen[1].handle, handle_);
    EXPECT_EQ(log_.seen[1].lParam, static_cast<LPARAM>(RSH_EVENT_READ));
    // Both are back at zero after the delivery. A freeze left behind would hold the next
    // notification instead of delivering it.
    EXPECT_EQ(session().eventsFrozen, 0);
    EXPECT_EQ(session().inEventHandler, 0);
    // The notification itself still reaches the window's own procedure.
    EXPECT_EQ(NotificationsSeen(), std::vector<LPARAM>{Notification(FD_READ)});
}

TEST_F(EventTest, NotificationsBecomeEventsWithTheirErrors) {
    struct Case {
        const char* name;
        WORD code;
        WORD error;
        UINT event;         // 0: no event
        DWORD eventError;   // given to the callback and as the last error
    };
    // The rows pin down which codes count as errors: 5 and 10000 are dropped and their events
    // arrive with error 0, while 10054 and 10061 are passed on.
    const Case cases[] = {
        {"read", FD_READ, 0, RSH_EVENT_READ, 0},
        {"write", FD_WRITE, 0, RSH_EVENT_WRITE, 0},
        {"close", FD_CLOSE, 0, RSH_EVENT_DISCONNECT, 0},
        {"close after a reset", FD_CLOSE, WSAECONNRESET, RSH_EVENT_DISCONNECT, kResetId},
        {"error 10000 does not count", FD_READ, 10000, RSH_EVENT_READ, 0},
        {"small error does not count", FD_WRITE, 5, RSH_EVENT_WRITE, 0},
        {"connect that failed", FD_CONNECT, WSAECONNREFUSED, RSH_EVENT_CONNECT, RSH_ERROR_ID(WSAECONNREFUSED)},
        {"out-of-band data", FD_OOB, 0, 0, 0},
        {"accept", FD_ACCEPT, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.seen.clear();
        // The rows share one session and one thread. The sentinel keeps an error left by an
        // earlier row from passing as the one this delivery set.
        RshSetLastError(rshtest::kSentinelError);
        Notify(handle_, c.code, c.error);
        if (c.event == 0) {
            EXPECT_TRUE(log_.seen.empty()) << log_.describe();
            continue;
        }
        ASSERT_EQ(log_.seen.size(), 2u) << log_.describe();
        const Seen& byCallback = log_.seen[0];
        const Seen& byWindow = log_.seen[1];
        EXPECT_EQ(byCallback.event, c.event);
        EXPECT_EQ(byCallback.error, c.eventError);
        EXPECT_EQ(byWindow.event, c.event);
        // The message has only 16 bits for the error, so the window gets the bare socket code:
        // 0x80042746 & 0xFFFF is 0x2746, which is 10054.
        EXPECT_EQ(byWindow.error, c.eventError & 0xFFFFu);
        EXPECT_EQ(byWindow.lParam, static_cast<LPARAM>(MAKELONG(c.event, c.eventError & 0xFFFFu)));
        if (c.eventError != 0) {
            // Readable by both receivers: the lookups the window procedure
            // makes for the event message must not disturb it.
            EXPECT_EQ(byCallback.lastError, c.eventError);
            EXPECT_EQ(byWindow.lastError, c.eventError);
        }
    }
}

TEST_F(EventTest, ConnectForAnAuthenticatedSessionDeliversNothing) {
    session().authenticated = 1;
    Notify(handle_, FD_CONNECT);
    EXPECT_TRUE(log_.seen.empty()) << log_.describe();
}

TEST_F(EventTest, ThawPostsHeldNotificationsInOrderWithTheirErrors) {
    ASSERT_EQ(RshFreezeEvents(handle_, TRUE), 0);
    const WORD arrivals[][2] = {{FD_READ, 0}, {FD_OOB, 0}, {FD_WRITE, 0}, {FD_CLOSE, WSAECONNRESET},
                                {FD_READ, 0}, {FD_ACCEPT, 0}, {FD_CONNECT, WSAECONNREFUSED}};
    for (const auto& a : arrivals) Notify(handle_, a[0], a[1]);
    EXPECT_TRUE(log_.seen.empty()) << log_.describe();
    EXPECT_EQ(session().command.heldCodes, static_cast<UINT>(0x3F));

    const size_t before = NotificationsSeen().size();
    ASSERT_EQ(RshFreezeEvents(handle_, FALSE), 0);
    EXPECT_EQ(session().command.heldCodes, 0u);
    PumpUntil([&] { return NotificationsSeen().size() == before + 6; }, 5000);
    const std::vector<LPARAM> all = NotificationsSeen();
    const std::vector<LPARAM> posted(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(posted, (std::vector<LPARAM>{Notification(FD_ACCEPT), Notification(FD_CONNECT, WSAECONNREFUSED),
                                           Notification(FD_CLOSE, WSAECONNRESET), Notification(FD_READ),
                                           Notification(FD_WRITE), Notification(FD_OOB)}));
    EXPECT_EQ(log_.events(Seen::By::kCallback),
              (std::vector<UINT>{RSH_EVENT_CONNECT, RSH_EVENT_DISCONNECT, RSH_EVENT_READ, RSH_EVENT_WRITE}))
        << log_.describe();
    EXPECT_EQ(log_.first(Seen::By::kCallback, RSH_EVENT_DISCONNECT)->error, kResetId);
    EXPECT_EQ(log_.first(Seen::By::kWindow, RSH_EVENT_DISCONNECT)->error, static_cast<DWORD>(WSAECONNRESET));
}

TEST_F(EventTest, NotificationLetThroughByACallbackIsHeldUntilItReturns) {
    log_.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        // The hook runs for the write event too; without this return each write would post another
        // one and the exchange would not end.
        if (event != RSH_EVENT_READ) return;
        PostMessageA(window_.get(), kSocketNotification, FakeSocket(h), Notification(FD_WRITE));
        PumpFor(50);  // the application's own message loop inside its callback
        EXPECT_EQ(log_.count(Seen::By::kCallback, RSH_EVENT_WRITE), 0u) << "nested event";
    };
    Notify(handle_, FD_READ);
    // The held FD_WRITE is posted again by the thaw that follows the read delivery, so it takes
    // another round of the message loop to arrive.
    PumpUntil([&] { return log_.count(Seen::By::kWindow, RSH_EVENT_WRITE) > 0; }, 5000);
    EXPECT_EQ(log_.events(Seen::By::kCallback), (std::vector<UINT>{RSH_EVENT_READ, RSH_EVENT_WRITE}));
    EXPECT_EQ(log_.events(Seen::By::kWindow), (std::vector<UINT>{RSH_EVENT_READ, RSH_EVENT_WRITE}));
}

TEST_F(EventTest, FreezingInsideTheCallbackHasNoEffect) {
    // A value other than the expected 0, so the test also fails if the callback never ran.
    INT frozeResult = -2;
    log_.onCallback = [&](HCLIENT h, UINT, DWORD) { frozeResult = RshFreezeEvents(h, TRUE); };
    Notify(handle_, FD_READ);
    EXPECT_EQ(frozeResult, 0);
    EXPECT_EQ(session().eventsFrozen, 0);
    // Otherwise the second delivery would call RshFreezeEvents again. With the hook gone, an
    // FD_WRITE that arrives as an event proves the session was not left frozen.
    log_.onCallback = nullptr;
    Notify(handle_, FD_WRITE);
    EXPECT_EQ(log_.count(Seen::By::kCallback, RSH_EVENT_WRITE), 1u);
}

TEST_F(EventTest, ModeSwitchInsideTheCallbackFailsWithInProgress) {
    rshtest::Outcome outcome;
    log_.onCallback = [&](HCLIENT h, UINT, DWORD) {
        // Result and last error are taken inside the callback, before the rest of the delivery can
        // change the error. A null window is what a session in blocking mode has.
        outcome = rshtest::Observe([&] { return rshtest::SetNotificationMode(h, nullptr, 0); });
    };
    Notify(handle_, FD_READ);
    EXPECT_TRUE(rshtest::FailedWith(outcome, RSH_ERROR, RSH_ERROR_ID(vmErrorOperationInProgress)));
    EXPECT_EQ(session().notifyWindow, window_.get());
}

TEST_F(EventTest, DisablingInsideTheCallbackSuppressesTheWindowMessage) {
    INT disabled = -2;
    DWORD errorBefore = 0;
    DWORD errorAfter = 0;
    log_.onCallback = [&](HCLIENT h, UINT, DWORD) {
        errorBefore = RshGetLastError();
        disabled = RshDisableEvents(h);
        errorAfter = RshGetLastError();
    };
    // The event's own error is what the receiver reads before and after.
    Notify(handle_, FD_READ, WSAECONNRESET);
    EXPECT_EQ(disabled, 0);
    EXPECT_EQ(errorBefore, RSH_ERROR_ID(WSAECONNRESET));
    EXPECT_EQ(errorAfter, errorBefore) << "a call that succeeds leaves the last error";
    EXPECT_EQ(log_.count(Seen::By::kWindow, RSH_EVENT_READ), 0u) << log_.describe();
    EXPECT_EQ(session().notifyWindow, window_.get()) << "stays in notification mode";
    EXPECT_EQ(session().eventWindow, nullptr);
    log_.seen.clear();
    Notify(handle_, FD_WRITE);
    EXPECT_TRUE(log_.seen.empty()) << log_.describe();
}

TEST_F(EventTest, CallbackThatDisconnectsItsSessionEndsTheDelivery) {
    log_.onCallback = [&](HCLIENT h, UINT, DWORD) { EXPECT_EQ(RshDisconnect(h), 0); };
    Notify(handle_, FD_CLOSE, WSAECONNRESET);
    EXPECT_EQ(log_.count(Seen::By::kCallback, RSH_EVENT_DISCONNECT), 1u);
    EXPECT_EQ(log_.count(Seen::By::kWindow, RSH_EVENT_DISCONNECT), 0u) << log_.describe();
    EXPECT_FALSE(IsOpen(handle_));
    // This was the window's only session, so its end also removes the subclassing; the next test
    // keeps a second session there to show the difference.
    EXPECT_FALSE(window_.subclassed());
    // The notification still reaches the window's own procedure.
    EXPECT_EQ(NotificationsSeen(), std::vector<LPARAM>{Notification(FD_CLOSE, WSAECONNRESET)});
}

TEST_F(EventTest, EventWindowHandlerThatDisconnectsItsSessionEndsTheDelivery) {
    // Shares the window, so that ending the first session brings its count from 2 to 1 and not to
    // 0.
    const HCLIENT other = NewBoundSession(window_.get());
    log_.onWindow = [&](HCLIENT h, UINT) { EXPECT_EQ(RshDisconnect(h), 0); };
    Notify(handle_, FD_READ);
    // The handler disconnects while it is handling the event message, so unlike in the callback
    // case the window's entry is already due and is counted.
    EXPECT_EQ(log_.count(Seen::By::kWindow, RSH_EVENT_READ), 1u);
    EXPECT_FALSE(IsOpen(handle_));
    EXPECT_TRUE(window_.subclassed()) << "still used by the other session";
    EXPECT_EQ(BoundCount(window_.get()), 1);
    EXPECT_TRUE(IsOpen(other));
}

TEST_F(EventTest, MaskDecidesWhichEventsAreDelivered) {
    ASSERT_EQ(RshEnableEventsEx(handle_, window_.get(), kEventMessage, RSH_EVENT_READ), 0);
    EXPECT_EQ(session().eventMask, static_cast<UINT>(RSH_EVENT_READ)) << "replaces the registered bits";
    Notify(handle_, FD_WRITE);
    // A masked event reaches neither receiver, even though SetUp registered a callback for it.
    EXPECT_TRUE(log_.seen.empty());
    Notify(handle_, FD_READ);
    EXPECT_EQ(log_.seen.size(), 2u);

    // Registering adds its bits again, with one callback and parameter in
    // each of its slots; a null callback keeps the bits for the window.
    ASSERT_EQ(RshRegisterEvent(handle_, RSH_EVENT_READ | RSH_EVENT_WRITE, RecordingCallback, 77), 0);
    EXPECT_EQ(session().eventMask, static_cast<UINT>(RSH_EVENT_READ | RSH_EVENT_WRITE));
    EXPECT_EQ(session().eventProcs[2], &RecordingCallback);
    EXPECT_EQ(session().eventProcs[3], &RecordingCallback);
    EXPECT_EQ(session().eventParams[2], 77u);
    EXPECT_EQ(session().eventParams[3], 77u);
    ASSERT_EQ(RshRegisterEvent(handle_, RSH_EVENT_WRITE, nullptr, 0), 0);
    log_.seen.clear();
    Notify(handle_, FD_WRITE);
    // The null replaced the recording callback in the write slot only; the mask bit stayed, so the
    // window is still told.
    EXPECT_EQ(log_.events(Seen::By::kCallback), std::vector<UINT>{});
    EXPECT_EQ(log_.events(Seen::By::kWindow), std::vector<UINT>{RSH_EVENT_WRITE});
    // A bit that names no event installs nothing.
    EXPECT_EQ(RshRegisterEvent(handle_, 0x80, RecordingCallback, 0), 0);
    EXPECT_EQ(session().eventMask, static_cast<UINT>(RSH_EVENT_READ | RSH_EVENT_WRITE));
    // The second channel's event has its own slot.
    EXPECT_EQ(RshRegisterEvent(handle_, RSH_EVENT_STDERR, RecordingCallback, 5), 0);
    EXPECT_EQ(session().eventMask, static_cast<UINT>(RSH_EVENT_READ | RSH_EVENT_WRITE | RSH_EVENT_STDERR));
    EXPECT_EQ(session().eventProcs[6], &RecordingCallback);
    EXPECT_EQ(session().eventParams[6], 5u);
}

TEST_F(EventTest, NotificationsOfASessionHandedToAnotherThreadAreOnlyPassedOn) {
    OtherThread other;
    ASSERT_NE(RshAttachThread(handle_, other.id()), static_cast<DWORD>(-1));
    // Shows that passing the notification on leaves the calling thread's last error untouched.
    RshSetLastError(rshtest::kSentinelError);
    SendMessageA(window_.get(), kSocketNotification, FakeSocket(handle_), Notification(FD_READ));
    EXPECT_TRUE(log_.seen.empty());
    EXPECT_EQ(RshGetLastError(), rshtest::kSentinelError);
    EXPECT_EQ(NotificationsSeen(), std::vector<LPARAM>{Notification(FD_READ)});
    RshAttachThread(handle_, 0);
}

TEST_F(EventTest, EventWindowMayDifferFromTheNotificationWindow) {
    // A separate log makes clear which window was told. The callbacks are registered with it as
    // well below, so log_ must stay empty of window events.
    EventLog otherLog;
    TestWindow eventWindow(&otherLog);
    ASSERT_EQ(RshEnableEvents(handle_, eventWindow.get(), kEventMessage), 0);
    EXPECT_EQ(session().notifyWindow, window_.get()) << "keeps its notification window";
    EXPECT_FALSE(eventWindow.subclassed());
    ASSERT_EQ(RegisterAll(handle_, otherLog), 0);
    Notify(handle_, FD_READ);
    EXPECT_EQ(otherLog.events(Seen::By::kWindow), std::vector<UINT>{RSH_EVENT_READ});
    EXPECT_EQ(log_.events(Seen::By::kWindow), std::vector<UINT>{});
}

// ---------------------------------------------------------------- blocking sessions

TEST_F(NotifyTest, EnablingOnlyTimeoutAndCancelStaysInBlockingMode) {
    TestWindow window;
    const HCLIENT handle = NewFakeSession();
    // These two events do not depend on socket notifications, so the window is stored for them and
    // the socket's mode is left alone. Asking for the write event below is what brings the switch
    // and the subclassing.
    ASSERT_EQ(RshEnableEventsEx(handle, window.get(), kEventMessage, RSH_EVENT_TIMEOUT | RSH_EVENT_CANCEL), 0);
    EXPECT_EQ(SessionOf(handle).notifyWindow, nullptr);
    EXPECT_EQ(SessionOf(handle).eventWindow, window.get());
    EXPECT_FALSE(window.subclassed());
    ASSERT_EQ(RshEnableEventsEx(handle, window.get(), kEventMessage, RSH_EVENT_WRITE), 0);
    EXPECT_EQ(SessionOf(handle).notifyWindow, window.get());
    EXPECT_TRUE(window.subclassed());
    // Outside a delivery, disabling goes all the way back to blocking mode, which it cannot do
    // from inside a callback.
    ASSERT_EQ(RshDisableEvents(handle), 0);
    EXPECT_EQ(SessionOf(handle).notifyWindow, nullptr);
    EXPECT_FALSE(window.subclassed());
}

TEST_F(NotifyTest, FreezingABlockingSessionLeavesItThawed) {
    const HCLIENT handle = NewFakeSession();
    // The call reports success but changes nothing, since there are no notifications to hold.
    EXPECT_EQ(RshFreezeEvents(handle, TRUE), 0);
    EXPECT_EQ(SessionOf(handle).eventsFrozen, 0);
}

TEST_F(NotifyTest, EventExportsRefuseBadArguments) {
    TestWindow window;
    ForeignWindow foreign;
    const HCLIENT handle = NewFakeSession();
    struct Case {
        const char* name;
        HCLIENT handle;
        HWND window;
        UINT message;
        DWORD code;
    };
    const Case cases[] = {
        {"not a window", handle, reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x00BADBAD)), kEventMessage,
         vmErrorInvalidParameter},
        {"message below WM_USER", handle, window.get(), WM_USER - 1, vmErrorInvalidParameter},
        {"notification window of another thread", handle, foreign.get(), kEventMessage, vmErrorNotHandleOwner},
        {"invalid handle", INVALID_CLIENT, window.get(), kEventMessage, vmErrorInvalidHandle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(rshtest::FailedWith(
            rshtest::Observe([&] { return RshEnableEvents(c.handle, c.window, c.message); }), RSH_ERROR,
            RSH_ERROR_ID(c.code)));
        // Checked on the good session after each row: a refused call must not have stored the
        // window or subclassed it before it failed.
        EXPECT_EQ(SessionOf(handle).eventWindow, nullptr);
        EXPECT_EQ(SessionOf(handle).notifyWindow, nullptr);
        EXPECT_FALSE(window.subclassed());
    }
    OtherThread other;
    HCLIENT foreignSession = INVALID_CLIENT;
    // A session belongs to the thread that makes it, so this one is created on the other thread to
    // be foreign here.
    ASSERT_TRUE(other.Run([&] { foreignSession = NewFakeSession(); }));
    const struct {
        HCLIENT handle;
        DWORD code;
    } handles[] = {{INVALID_CLIENT, vmErrorInvalidHandle}, {foreignSession, vmErrorNotHandleOwner}};
    for (const auto& h : handles) {
        const HCLIENT bad = h.handle;
        // Five exports with two bad handles make ten calls. The lambdas refer to bad, which
        // outlives the inner loop, as does the temporary vector that holds them.
        for (const std::function<INT()>& call : std::vector<std::function<INT()>>{
                 [&] { return RshEnableEvents(bad, window.get(), kEventMessage); },
                 [&] { return RshEnableEventsEx(bad, window.get(), kEventMessage, RSH_EVENT_READ); },
                 [&] { return RshDisableEvents(bad); },
                 [&] { return RshFreezeEvents(bad, TRUE); },
                 [&] { return RshRegisterEvent(bad, RSH_EVENT_READ, RecordingCallback, 0); }}) {
            EXPECT_TRUE(rshtest::FailedWith(rshtest::Observe(call), RSH_ERROR, RSH_ERROR_ID(h.code)));
        }
    }
    EXPECT_FALSE(window.subclassed());
    // RshRegisterEvent would have added its bit here, so a zero mask shows that the refusal came
    // before any change.
    EXPECT_EQ(SessionOf(foreignSession).eventMask, 0u);
}

}  // namespace
