// The small query and control exports on sessions.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string_view>

#include "session_test_support.h"

namespace {

using namespace rshtest;

// Written as the complete last-error value, with 0x8004 in the high word and the code 0x2EE9,
// 12009, in the low word.
const DWORD kNotBlocking = 0x80042EE9u;  // vmErrorOperationNotBlocking

class SessionControlTest : public SessionTest {
protected:
    // Leaves the session of `handle` as a blocking call in `status` on a
    // live connection would.
    static rsh::ClientSession& SetBusy(HCLIENT handle, LONG status, LONG timeout) {
        // Writes the fields of the live record directly, without a socket or a running call. The
        // returned reference lets a test look at the same record after the exports have run.
        rsh::ClientSession& session = SessionOf(handle);
        session.status = status;
        session.blocking = 1;
        session.connected = 1;
        session.timeout = timeout;
        return session;
    }
};

// Each export with the value it returns for a handle of no session.
struct ExportCase {
    // More than a label: the INVALID_CLIENT test uses it to pick the error expected of RshCancel.
    const char* name;
    // The common LONG_PTR result lets exports with different return types share one table.
    std::function<LONG_PTR(HCLIENT)> call;
    LONG_PTR failure;
    bool ownerOnly;
};

// FALSE is both the failure value and a valid answer of RshIsConnected and RshIsBlocking. For
// these two only the last error tells a refused handle from a plain no, so the tests check both.
const ExportCase kExports[] = {
    {"RshDisconnect", [](HCLIENT h) { return RshDisconnect(h); }, RSH_ERROR, true},
    {"RshGetTimeout", [](HCLIENT h) { return RshGetTimeout(h); }, RSH_ERROR, true},
    {"RshSetTimeout", [](HCLIENT h) { return RshSetTimeout(h, 30); }, RSH_ERROR, true},
    {"RshIsConnected", [](HCLIENT h) { return RshIsConnected(h); }, FALSE, true},
    {"RshGetStatus", [](HCLIENT h) { return RshGetStatus(h); }, RSH_ERROR, false},
    {"RshIsBlocking", [](HCLIENT h) { return RshIsBlocking(h); }, FALSE, false},
    {"RshCancel", [](HCLIENT h) { return RshCancel(h); }, RSH_ERROR, false},
};

TEST_F(SessionControlTest, NewSessionReportsItsDefaults) {
    const HCLIENT handle = NewSession();
    // Set before the queries, so that any write to the last error would show in the final check.
    RshSetLastError(kSentinelError);

    EXPECT_EQ(RshGetTimeout(handle), RSH_TIMEOUT);
    EXPECT_EQ(RshGetStatus(handle), RSH_STATUS_UNUSED);
    EXPECT_EQ(RshIsBlocking(handle), FALSE);
    EXPECT_EQ(RshIsConnected(handle), FALSE);
    EXPECT_EQ(RshGetLastError(), kSentinelError) << "answers leave the last error alone";
}

TEST_F(SessionControlTest, QueriesReportTheSessionsFields) {
    const HCLIENT handle = NewSession();
    // 45 differs from the default timeout and READ from the initial status, so the answers below
    // must come from this record.
    SetBusy(handle, RSH_STATUS_READ, 45);
    RshSetLastError(kSentinelError);

    EXPECT_EQ(RshGetStatus(handle), RSH_STATUS_READ);
    EXPECT_EQ(RshIsBlocking(handle), TRUE);
    EXPECT_EQ(RshIsConnected(handle), TRUE);
    EXPECT_EQ(RshGetTimeout(handle), 45);
    EXPECT_EQ(RshGetLastError(), kSentinelError);
}

TEST_F(SessionControlTest, SetTimeoutCapsAt600WithoutLowerBound) {
    struct Case {
        INT given;
        INT stored;
    };
    // Only the upper side is capped: 601 and INT_MAX become 600, while -5 and INT_MIN are stored
    // as given. 599 and 600 mark the edge.
    constexpr Case kCases[] = {
        {601, 600}, {600, 600}, {599, 599}, {1, 1}, {0, 0}, {-5, -5}, {INT_MAX, 600}, {INT_MIN, INT_MIN},
    };
    const HCLIENT handle = NewSession();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.given);
        RshSetLastError(kSentinelError);
        // The result is 0 for success, not the previous timeout.
        EXPECT_EQ(RshSetTimeout(handle, c.given), 0);
        EXPECT_EQ(RshGetTimeout(handle), c.stored);
        EXPECT_EQ(RshGetLastError(), kSentinelError);
    }
}

TEST_F(SessionControlTest, HandlesOfNoSessionFailEveryExport) {
    const DWORD base = rsh::g_frame.handleBase;
    const HCLIENT live = NewSession();
    const HCLIENT released = NewSession();
    ASSERT_EQ(RshDisconnect(released), 0);
    // The two sessions take slots 0 and 1 of a table with 256 slots. So base + 7 is a free slot,
    // base + 256 the first value past the table, and base - 1 the last one before it. The ull
    // suffix keeps the sums in 64 bits.
    for (HCLIENT handle : {0ull, base - 1ull, base + 7ull, base + 256ull, 0xFFFFFFFFull, released}) {
        for (const ExportCase& e : kExports) {
            SCOPED_TRACE(testing::Message() << e.name << "(" << std::hex << handle << ")");
            EXPECT_TRUE(FailedWith(Observe([&] { return e.call(handle); }), e.failure, kInvalidHandle));
        }
    }
    // None of the refused calls, RshDisconnect among them, may have touched the session next door.
    EXPECT_TRUE(IsOpen(live));
}

TEST_F(SessionControlTest, InvalidClientFailsEveryExport) {
    // With a session in place the table exists, so a refusal cannot come from an empty table.
    NewSession();
    for (const ExportCase& e : kExports) {
        SCOPED_TRACE(e.name);
        // RshCancel refuses INVALID_CLIENT before any lookup, with its own error.
        const DWORD expected = std::string_view(e.name) == "RshCancel" ? kNotBlocking : kInvalidHandle;
        EXPECT_TRUE(FailedWith(Observe([&] { return e.call(INVALID_CLIENT); }), e.failure, expected));
    }
}

TEST_F(SessionControlTest, DisconnectReleasesTheSession) {
    const HCLIENT handle = NewSession();
    RshSetLastError(kSentinelError);

    EXPECT_EQ(RshDisconnect(handle), 0);

    EXPECT_TRUE(LastErrorIs(kSentinelError)) << "a release keeps the caller's last error";
    EXPECT_FALSE(IsOpen(handle));
    EXPECT_TRUE(FailedWith(Observe([&] { return RshGetTimeout(handle); }), RSH_ERROR, kInvalidHandle));
    // A second disconnect is an error and not a silent success, since the handle names nothing any
    // more.
    EXPECT_TRUE(FailedWith(Observe([&] { return RshDisconnect(handle); }), RSH_ERROR, kInvalidHandle));

    // Until a new session takes the slot again.
    EXPECT_EQ(NewSession(), handle);
    // The same handle value now names a fresh record with default settings. A caller who kept the
    // old value would reach this new session.
    EXPECT_EQ(RshGetTimeout(handle), RSH_TIMEOUT);
    EXPECT_EQ(RshGetStatus(handle), RSH_STATUS_UNUSED);
}

TEST_F(SessionControlTest, OtherThreadsMayOnlyQueryBlockingStatusAndCancel) {
    const HCLIENT handle = NewSession();
    rsh::ClientSession& session = SetBusy(handle, RSH_STATUS_WRITE, 33);
    OtherThread other;
    Outcome disconnect, getTimeout, setTimeout, isConnected, status, blocking, cancel;
    ASSERT_TRUE(other.Run([&] {
        disconnect = Observe([&] { return RshDisconnect(handle); });
        getTimeout = Observe([&] { return RshGetTimeout(handle); });
        setTimeout = Observe([&] { return RshSetTimeout(handle, 5); });
        isConnected = Observe([&] { return RshIsConnected(handle); });
        status = Observe([&] { return RshGetStatus(handle); });
        blocking = Observe([&] { return RshIsBlocking(handle); });
        cancel = Observe([&] { return RshCancel(handle); });
    }));

    EXPECT_TRUE(FailedWith(disconnect, RSH_ERROR, kNotOwner));
    EXPECT_TRUE(FailedWith(getTimeout, RSH_ERROR, kNotOwner));
    EXPECT_TRUE(FailedWith(setTimeout, RSH_ERROR, kNotOwner));
    EXPECT_TRUE(FailedWith(isConnected, FALSE, kNotOwner));
    EXPECT_TRUE(SucceededWith(status, RSH_STATUS_WRITE));
    EXPECT_TRUE(SucceededWith(blocking, TRUE));
    EXPECT_TRUE(SucceededWith(cancel, 0));

    EXPECT_TRUE(IsOpen(handle)) << "a refused disconnect leaves the connection open";
    EXPECT_EQ(session.status.load(), RSH_STATUS_WRITE);
    EXPECT_EQ(session.timeout, 33);
    EXPECT_EQ(session.cancelCount.load(), 1u);
}

TEST_F(SessionControlTest, FreeThreadSessionsServeEveryThread) {
    const HCLIENT handle = NewSession();
    // The option is written straight into the record. It lifts the owner check that refused the
    // same four exports in the test above.
    SessionOf(handle).options = RSH_OPTION_FREETHREAD;
    SessionOf(handle).connected = 1;
    OtherThread other;
    Outcome setTimeout, getTimeout, isConnected, disconnect;
    ASSERT_TRUE(other.Run([&] {
        setTimeout = Observe([&] { return RshSetTimeout(handle, 700); });
        getTimeout = Observe([&] { return RshGetTimeout(handle); });
        isConnected = Observe([&] { return RshIsConnected(handle); });
        // Comes last because it ends the session. The three calls before it need the handle to be
        // valid.
        disconnect = Observe([&] { return RshDisconnect(handle); });
    }));

    EXPECT_TRUE(SucceededWith(setTimeout, 0));
    // 700 was given, so the cap of 600 holds for calls from other threads too.
    EXPECT_TRUE(SucceededWith(getTimeout, 600));
    EXPECT_TRUE(SucceededWith(isConnected, TRUE));
    EXPECT_TRUE(SucceededWith(disconnect, 0));
    EXPECT_FALSE(IsOpen(handle));
}

TEST_F(SessionControlTest, CancelRecordsTheRequest) {
    const HCLIENT handle = NewSession();
    rsh::ClientSession& session = SessionOf(handle);
    RshSetLastError(kSentinelError);

    EXPECT_EQ(RshCancel(handle), 0) << "no operation needs to be in progress";

    EXPECT_EQ(session.cancelCount.load(), 1u);
    EXPECT_EQ(session.blocking.load(), 0);
    EXPECT_EQ(RshGetStatus(handle), RSH_STATUS_UNUSED);
    EXPECT_EQ(RshGetLastError(), kSentinelError);
}

TEST_F(SessionControlTest, CancelTellsInvalidClientFromAStaleHandle) {
    const HCLIENT stale = NewSession();
    ASSERT_EQ(RshDisconnect(stale), 0);

    EXPECT_TRUE(FailedWith(Observe([] { return RshCancel(INVALID_CLIENT); }), RSH_ERROR, kNotBlocking));
    EXPECT_TRUE(FailedWith(Observe([&] { return RshCancel(stale); }), RSH_ERROR, kInvalidHandle));
    // Only all 64 bits set mean INVALID_CLIENT.
    EXPECT_TRUE(FailedWith(Observe([] { return RshCancel(0xFFFFFFFFull); }), RSH_ERROR, kInvalidHandle));
    // Lookups use the low 32 bits, which are 0 here, and 0 names no session. The value therefore
    // gets the error of a stale handle and not the one RshCancel keeps for INVALID_CLIENT.
    EXPECT_TRUE(FailedWith(Observe([] { return RshCancel(0xFFFFFFFF00000000ull); }), RSH_ERROR, kInvalidHandle));
}

}  // namespace
