// Client handles, the SessionTable, its lookups and the owner-thread rule.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "session_access.h"
#include "session_test_support.h"

namespace {

using namespace rshtest;
using rsh::ErrorId;

// Lookups return a record pointer, and a null pointer is 0 once Observe holds it as a number.
constexpr LONG_PTR kNoSession = 0;
// RshAttachThread returns an unsigned 32-bit thread id. Widened to 64 bits its failure value is
// 4294967295, not -1, so RSH_ERROR would not match.
constexpr LONG_PTR kAttachFailed = static_cast<LONG_PTR>(0xFFFFFFFFu);

// Such a value serves for comparison and names no real window. The tests set the field back to
// null before they end.
HWND FakeWindow(ULONG_PTR value) { return reinterpret_cast<HWND>(value); }

// Asks for a harmless option. WSAENOTSOCK says that the value no longer names a socket, while any
// other error does not count as closed. Ask soon after the close, since the system may give the
// value to a new socket, and while the socket library is still started.
bool SocketIsClosed(SOCKET s) {
    int type = 0;
    int length = sizeof(type);
    return ::getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == SOCKET_ERROR &&
           ::WSAGetLastError() == WSAENOTSOCK;
}

using SessionTableTest = SessionTest;

TEST_F(SessionTableTest, NewSessionIsSetUpForTheCallingThread) {
    const HCLIENT handle = NewSession();
    ASSERT_EQ(handle, rsh::g_frame.handleBase);
    const rsh::ClientSession& s = SessionOf(handle);

    EXPECT_EQ(s.handle, handle);
    EXPECT_EQ(s.slot, 0u);
    EXPECT_EQ(s.ownerThreadId, GetCurrentThreadId());
    EXPECT_EQ(s.command.socket, INVALID_SOCKET);
    EXPECT_EQ(s.timeout, RSH_TIMEOUT);
    EXPECT_EQ(s.status.load(), RSH_STATUS_UNUSED);
    EXPECT_EQ(s.notifyWindow, nullptr);
    EXPECT_EQ(s.eventWindow, nullptr);
    EXPECT_EQ(s.options, 0u);
    EXPECT_EQ(s.blocking.load(), 0);
    EXPECT_EQ(s.cancelCount.load(), 0u);
    EXPECT_EQ(s.connected, 0);
    EXPECT_EQ(s.hostName[0], '\0');
    EXPECT_EQ(s.secondName[0], '\0');
    EXPECT_EQ(rsh::g_sessions.sessionCapacity, 256u) << "the first session creates 256 slots";
}

TEST_F(SessionTableTest, HandlesFollowTheLowestFreeSlot) {
    const DWORD base = rsh::g_frame.handleBase;
    const HCLIENT first = NewSession();
    const HCLIENT second = NewSession();
    const HCLIENT third = NewSession();
    EXPECT_EQ(first, base);
    EXPECT_EQ(second, base + 1);
    EXPECT_EQ(third, base + 2);
    EXPECT_EQ(SessionOf(third).slot, 2u);

    // Released in the reverse of slot order. Handing slots out again in order of release would
    // return second first and fail the next check.
    rsh::ReleaseSession(second);
    rsh::ReleaseSession(first);
    EXPECT_EQ(NewSession(), first) << "a released value is reused, lowest slot first";
    EXPECT_EQ(NewSession(), second);
    EXPECT_EQ(NewSession(), base + 3);
}

TEST_F(SessionTableTest, LowestFreeSlotIsFoundPastSessionsStillInUse) {
    const DWORD base = rsh::g_frame.handleBase;
    std::vector<HCLIENT> handles;
    for (int i = 0; i < 5; ++i) {
        handles.push_back(NewSession());
    }
    rsh::ReleaseSession(handles[3]);
    rsh::ReleaseSession(handles[1]);
    // Slots 0 to 4 are taken and then 3 and 1 are released. The next sessions get 1 and 3, and
    // then 5, the first slot that was never used.
    EXPECT_EQ(NewSession(), base + 1);
    EXPECT_EQ(NewSession(), base + 3) << "slot 2 is still in use";
    EXPECT_EQ(NewSession(), base + 5);
}

TEST_F(SessionTableTest, TableGrowsBy256Slots) {
    const DWORD base = rsh::g_frame.handleBase;
    std::vector<HCLIENT> handles;
    for (int i = 0; i < 256; ++i) {
        handles.push_back(NewSession());
    }
    // 256 sessions fill slots 0 to 255 exactly, and the table has not grown yet. The next session
    // needs slot 256 and brings the capacity to 512.
    EXPECT_EQ(rsh::g_sessions.sessionCapacity, 256u);

    const HCLIENT grown = NewSession();
    EXPECT_EQ(grown, base + 256u);
    EXPECT_EQ(rsh::g_sessions.sessionCapacity, 512u);
    handles.push_back(grown);

    // Growth keeps every earlier session where it was.
    std::set<HCLIENT> distinct(handles.begin(), handles.end());
    EXPECT_EQ(distinct.size(), 257u);
    for (size_t i = 0; i < handles.size(); ++i) {
        // Handles are still base plus slot across the growth, so handles given out earlier keep
        // their meaning.
        ASSERT_EQ(handles[i], base + i);
        ASSERT_NE(rshtest::RecordOf(handles[i]), nullptr) << i;
        ASSERT_EQ(SessionOf(handles[i]).slot, i);
    }

    for (HCLIENT handle : handles) {
        rsh::ReleaseSession(handle);
    }
    EXPECT_EQ(rsh::g_sessions.sessionCapacity, 512u) << "the table never shrinks before shutdown";
    // With all sessions gone, the search starts again at slot 0 of the grown table.
    EXPECT_EQ(NewSession(), base);
}

TEST_F(SessionTableTest, UpperHalfOfTheHandleIsIgnored) {
    const HCLIENT handle = NewSession();
    rsh::ClientSession* session = &SessionOf(handle);
    for (ULONGLONG upper : {0x1ull, 0xDEADBEEFull, 0xFFFFFFFFull}) {
        // The handle fits in 32 bits, so upper 1 only adds 0x100000000 to it. With upper
        // 0xFFFFFFFF the value still differs from INVALID_CLIENT, because its low half is a valid
        // handle.
        const HCLIENT decorated = handle | (upper << 32);
        SCOPED_TRACE(testing::Message() << std::hex << decorated);
        RshSetLastError(kSentinelError);
        EXPECT_EQ(rshtest::RecordOf(decorated), session);
        EXPECT_EQ(rshtest::RecordOfAnyThread(decorated), session);
        // Attaching with 0 from the owner's own thread returns the previous owner, which is the
        // same thread, and so leaves the ownership as it was.
        EXPECT_EQ(RshAttachThread(decorated, 0), GetCurrentThreadId());
        EXPECT_EQ(RshGetTimeout(decorated), RSH_TIMEOUT);
        EXPECT_EQ(RshGetLastError(), kSentinelError);
    }
    // The release has to ignore the upper half just like the lookups, or the session would stay
    // open.
    rsh::ReleaseSession(handle | (0xABCDull << 32));
    EXPECT_FALSE(IsOpen(handle));
}

// Values that name no session: the failure value and vmErrorInvalidHandle
// from every lookup, and no effect from a release.
TEST_F(SessionTableTest, HandlesOfNoSessionAreRefusedByEveryLookup) {
    const DWORD base = rsh::g_frame.handleBase;
    const HCLIENT live = NewSession();
    const HCLIENT released = NewSession();
    rsh::ReleaseSession(released);
    const HCLIENT refused[] = {
        INVALID_CLIENT, 0, base - 1ull, base + 5ull /* free slot */, base + 256ull /* past the table */,
        0xFFFFFFFFull, released,
    };
    for (HCLIENT handle : refused) {
        SCOPED_TRACE(testing::Message() << std::hex << handle);
        EXPECT_TRUE(FailedWith(Observe([&] { return rshtest::RecordOf(handle); }), kNoSession, kInvalidHandle));
        EXPECT_TRUE(
            FailedWith(Observe([&] { return rshtest::RecordOfAnyThread(handle); }), kNoSession, kInvalidHandle));
        EXPECT_TRUE(FailedWith(Observe([&] { return RshAttachThread(handle, 0); }), kAttachFailed, kInvalidHandle));
        // Refused with a thread id as well as with 0, so the handle is checked whichever form is
        // used.
        EXPECT_TRUE(FailedWith(Observe([&] { return RshAttachThread(handle, 1234); }), kAttachFailed, kInvalidHandle));
        // ReleaseSession returns nothing. The unchanged sentinel is how the test sees that a
        // release of an unknown handle reports no error.
        RshSetLastError(kSentinelError);
        rsh::ReleaseSession(handle);
        EXPECT_TRUE(LastErrorIs(kSentinelError));
    }
    EXPECT_TRUE(IsOpen(live));
    EXPECT_FALSE(IsOpen(released));
}

TEST_F(SessionTableTest, SuccessfulLookupsLeaveTheLastErrorAlone) {
    RshSetLastError(kSentinelError);
    const HCLIENT handle = NewSession();
    rsh::ClientSession& session = SessionOf(handle);
    // A made-up socket value, good for lookups only. It is taken off again at the end of the test.
    rsh::SetSessionSocket(session, 0x4242);
    session.notifyWindow = FakeWindow(0x10010);

    EXPECT_TRUE(SucceededWith(Observe([&] { return rshtest::RecordOf(handle); }),
                              reinterpret_cast<LONG_PTR>(&session)));
    EXPECT_TRUE(SucceededWith(Observe([&] { return rshtest::RecordOfAnyThread(handle); }),
                              reinterpret_cast<LONG_PTR>(&session)));
    EXPECT_TRUE(SucceededWith(Observe([&] { return rshtest::RecordOfSocket(0x4242); }),
                              reinterpret_cast<LONG_PTR>(&session)));
    EXPECT_TRUE(SucceededWith(Observe([&] { return rshtest::SessionOnWindow(FakeWindow(0x10010)); }),
                              static_cast<LONG_PTR>(handle)));
    EXPECT_TRUE(SucceededWith(Observe([&] { return RshAttachThread(handle, 0); }),
                              static_cast<LONG_PTR>(GetCurrentThreadId())));
    // Slot 0 is in use, so the new session gets slot 1 and with it the next handle value.
    EXPECT_TRUE(SucceededWith(Observe([&] { return rsh::AllocateSession(); }),
                              static_cast<LONG_PTR>(handle + 1)));

    // A release closes the session's socket, so the made-up value must be gone before the session
    // ends.
    rsh::SetSessionSocket(session, INVALID_SOCKET);
    session.notifyWindow = nullptr;
}

TEST_F(SessionTableTest, ReleaseKeepsTheCallersLastError) {
    const HCLIENT handle = NewSession();
    // Makes the second name non-empty, so the release has something to wipe.
    SessionOf(handle).secondName[0] = 'p';
    RshSetLastError(vmErrorConnectionRefused);  // as a failing connect leaves it
    SetLastError(ERROR_ACCESS_DENIED);          // the release sets it again

    rsh::ReleaseSession(handle);

    EXPECT_FALSE(IsOpen(handle));
    // RshSetLastError was given the plain code, but reading it back yields the full value that
    // ErrorId builds.
    EXPECT_TRUE(LastErrorIs(ErrorId(vmErrorConnectionRefused)));

    // The value 0 must survive too: a release may not leave an error where there was none.
    RshSetLastError(0);
    rsh::ReleaseSession(NewSession());
    EXPECT_TRUE(LastErrorIs(0));
}

// An unconnected socket makes the orderly close fail on the way; the
// caller's error must survive that as well.
TEST_F(SessionTableTest, ReleaseClosesTheSocketAndKeepsTheCallersLastError) {
    const HCLIENT handle = NewSession();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    // From here on the session owns the socket and the test must not close it. The release does
    // that.
    rsh::SetSessionSocket(SessionOf(handle), s);
    RshSetLastError(vmErrorOperationTimeout);

    rsh::ReleaseSession(handle);

    EXPECT_TRUE(LastErrorIs(ErrorId(vmErrorOperationTimeout)));
    EXPECT_FALSE(IsOpen(handle));
    EXPECT_TRUE(SocketIsClosed(s));
}

TEST_F(SessionTableTest, OnlyTheOwnerThreadMayUseOrReleaseASession) {
    const HCLIENT handle = NewSession();
    rsh::ClientSession* session = &SessionOf(handle);
    OtherThread other;
    Outcome lookup, anyThread, release;
    bool openAfterRelease = false;
    ASSERT_TRUE(other.Run([&] {
        // RecordOf applies the owner rule and RecordOfAnyThread does not. Running both on the same
        // handle separates "not yours" from "not there".
        lookup = Observe([&] { return rshtest::RecordOf(handle); });
        anyThread = Observe([&] { return rshtest::RecordOfAnyThread(handle); });
        RshSetLastError(kSentinelError);
        rsh::ReleaseSession(handle);
        // The release has no result to observe, so just the last error is filled in. The other
        // fields of this outcome are not checked.
        release.lastError = RshGetLastError();
        // RecordOf would give null on this thread even for an open session, so the check needs the
        // lookup without the owner rule.
        openAfterRelease = rshtest::RecordOfAnyThread(handle) != nullptr;
    }));

    EXPECT_TRUE(FailedWith(lookup, kNoSession, kNotOwner));
    EXPECT_TRUE(SucceededWith(anyThread, reinterpret_cast<LONG_PTR>(session)));
    EXPECT_TRUE(openAfterRelease) << "a release by another thread must leave the session open";
    EXPECT_EQ(release.lastError, kSentinelError) << "a refused release sets no error";
    EXPECT_EQ(rshtest::RecordOf(handle), session) << "still usable by its owner";
}

TEST_F(SessionTableTest, AttachThreadWithZeroTakesTheSessionOver) {
    const HCLIENT handle = NewSession();
    rsh::ClientSession* session = &SessionOf(handle);
    OtherThread other;
    Outcome attach, lookupAfter;
    ASSERT_TRUE(other.Run([&] {
        attach = Observe([&] { return RshAttachThread(handle, 0); });
        lookupAfter = Observe([&] { return rshtest::RecordOf(handle); });
    }));

    // The result is the previous owner. These checks run on the test's thread, so
    // GetCurrentThreadId names the thread that created the session.
    EXPECT_TRUE(SucceededWith(attach, static_cast<LONG_PTR>(GetCurrentThreadId())));
    EXPECT_TRUE(SucceededWith(lookupAfter, reinterpret_cast<LONG_PTR>(session)));
    EXPECT_EQ(session->ownerThreadId, other.id());
    EXPECT_TRUE(FailedWith(Observe([&] { return rshtest::RecordOf(handle); }), kNoSession, kNotOwner));

    // And back: no owner check stands in the way of taking it back either.
    EXPECT_EQ(RshAttachThread(handle, 0), other.id());
    EXPECT_EQ(rshtest::RecordOf(handle), session);
}

TEST_F(SessionTableTest, AttachThreadHandsTheSessionToTheGivenThread) {
    const HCLIENT handle = NewSession();
    OtherThread other;

    EXPECT_TRUE(SucceededWith(Observe([&] { return RshAttachThread(handle, other.id()); }),
                              static_cast<LONG_PTR>(GetCurrentThreadId())));
    // The former owner loses access at once, although it made the change itself.
    EXPECT_TRUE(FailedWith(Observe([&] { return rshtest::RecordOf(handle); }), kNoSession, kNotOwner));

    bool usable = false;
    bool openAfterRelease = true;
    ASSERT_TRUE(other.Run([&] {
        usable = rshtest::RecordOf(handle) != nullptr;
        rsh::ReleaseSession(handle);
        // Null from this lookup means that the session is gone, not merely that it belongs to
        // somebody else.
        openAfterRelease = rshtest::RecordOfAnyThread(handle) != nullptr;
    }));
    EXPECT_TRUE(usable);
    EXPECT_FALSE(openAfterRelease) << "the new owner may release it";

    EXPECT_TRUE(FailedWith(Observe([&] { return RshAttachThread(handle, 0); }), kAttachFailed, kInvalidHandle));
}

TEST_F(SessionTableTest, AttachThreadStoresAnyThreadIdUnchecked) {
    const HCLIENT handle = NewSession();
    constexpr DWORD kNoSuchThread = 0xFFFF0001u;

    EXPECT_EQ(RshAttachThread(handle, kNoSuchThread), GetCurrentThreadId());
    // SessionOf still reaches the record although the calling thread no longer owns it, which lets
    // tests inspect and repair a foreign session.
    EXPECT_EQ(SessionOf(handle).ownerThreadId, kNoSuchThread);
    EXPECT_TRUE(FailedWith(Observe([&] { return rshtest::RecordOf(handle); }), kNoSession, kNotOwner));
    // Returns the stored id as the previous owner and makes this thread the owner again.
    EXPECT_EQ(RshAttachThread(handle, 0), kNoSuchThread);
}

TEST_F(SessionTableTest, FreeThreadOptionLiftsTheOwnerCheck) {
    const HCLIENT handle = NewSession();
    rsh::ClientSession* session = &SessionOf(handle);
    session->options = RSH_OPTION_FREETHREAD;
    rsh::SetSessionSocket(*session, 0x7070);
    OtherThread other;
    Outcome lookup, bySocket, timeout;
    ASSERT_TRUE(other.Run([&] {
        lookup = Observe([&] { return rshtest::RecordOf(handle); });
        // The lookup by socket follows the same owner rule as the one by handle, so the option has
        // to open both.
        bySocket = Observe([&] { return rshtest::RecordOfSocket(0x7070); });
        timeout = Observe([&] { return RshGetTimeout(handle); });
    }));
    EXPECT_TRUE(SucceededWith(lookup, reinterpret_cast<LONG_PTR>(session)));
    EXPECT_TRUE(SucceededWith(bySocket, reinterpret_cast<LONG_PTR>(session)));
    EXPECT_TRUE(SucceededWith(timeout, RSH_TIMEOUT));

    // Taken off before the release below, which would otherwise be given a made-up socket to
    // close.
    rsh::SetSessionSocket(*session, INVALID_SOCKET);
    Outcome release;
    bool openAfterRelease = true;
    ASSERT_TRUE(other.Run([&] {
        RshSetLastError(kSentinelError);
        rsh::ReleaseSession(handle);
        release.lastError = RshGetLastError();
        openAfterRelease = rshtest::RecordOfAnyThread(handle) != nullptr;
    }));
    EXPECT_FALSE(openAfterRelease);
    EXPECT_EQ(release.lastError, kSentinelError);
}

TEST_F(SessionTableTest, LookupBySocketComparesAll64BitsAndChecksTheFirstMatch) {
    const HCLIENT first = NewSession();
    const HCLIENT second = NewSession();
    const HCLIENT third = NewSession();
    // 0x100000111 and 0x111 agree in their low 32 bits. A comparison cut to 32 bits would answer
    // 0x111 with the first session, which sits in the lower slot.
    rsh::SetSessionSocket(SessionOf(first), 0x100000111ull);
    rsh::SetSessionSocket(SessionOf(second), 0x111);
    rsh::SetSessionSocket(SessionOf(third), 0x222);

    EXPECT_EQ(rshtest::RecordOfSocket(0x111), &SessionOf(second));
    EXPECT_EQ(rshtest::RecordOfSocket(0x100000111ull), &SessionOf(first));
    EXPECT_TRUE(FailedWith(Observe([&] { return rshtest::RecordOfSocket(0x333); }), kNoSession, kInvalidHandle));

    // The first match decides, even when a later session of this thread has
    // the same socket.
    rsh::SetSessionSocket(SessionOf(second), 0x222);
    SessionOf(second).ownerThreadId = 0xFFFF0001u;
    EXPECT_TRUE(FailedWith(Observe([&] { return rshtest::RecordOfSocket(0x222); }), kNoSession, kNotOwner));
    // With the owner check lifted the same record is returned, although its owner is still another
    // thread.
    SessionOf(second).options = RSH_OPTION_FREETHREAD;
    EXPECT_EQ(rshtest::RecordOfSocket(0x222), &SessionOf(second));

    for (HCLIENT handle : {first, second, third}) {
        rsh::SetSessionSocket(SessionOf(handle), INVALID_SOCKET);
        // Gives second back to this thread, so no session is left with an owner that does not
        // exist.
        SessionOf(handle).ownerThreadId = GetCurrentThreadId();
    }
}

// The socket index must give the scan's answer through growth, reassignment,
// sharing and release, with thousands of sessions.
TEST_F(SessionTableTest, LookupBySocketFollowsEveryAssignmentAndRelease) {
    constexpr int kSessions = 3000;
    // Distinct values in steps of 4: session 0 gets 4096, session 1 gets 4100, and so on.
    auto fakeSocket = [](int i) { return static_cast<SOCKET>(0x1000 + 4 * i); };
    std::vector<HCLIENT> handles;
    for (int i = 0; i < kSessions; ++i) {
        handles.push_back(NewSession());
        rsh::SetSessionSocket(SessionOf(handles.back()), fakeSocket(i));
    }
    for (int i = 0; i < kSessions; ++i) {
        ASSERT_EQ(rshtest::RecordOfSocket(fakeSocket(i)), &SessionOf(handles[i])) << i;
    }
    // Release every third session, move every third + 1 to a new value.
    for (int i = 0; i < kSessions; i += 3) {
        rsh::ReleaseSession(handles[i]);
        // The last i is 2997, so i + 1 stays inside the 3000 sessions. The new values start at
        // fakeSocket(3000), above those given out at first, so a moved session cannot collide with
        // another.
        rsh::SetSessionSocket(SessionOf(handles[i + 1]), fakeSocket(kSessions + i));
    }
    for (int i = 0; i < kSessions; ++i) {
        SCOPED_TRACE(i);
        if (i % 3 == 0) {
            EXPECT_TRUE(FailedWith(Observe([&] { return rshtest::RecordOfSocket(fakeSocket(i)); }), kNoSession,
                                   kInvalidHandle));
        } else if (i % 3 == 1) {
            // The old value of a moved session must find nothing. An entry left behind in the
            // index would still lead to the record.
            EXPECT_TRUE(FailedWith(Observe([&] { return rshtest::RecordOfSocket(fakeSocket(i)); }), kNoSession,
                                   kInvalidHandle));
            // The move used the index of the released neighbour, which is i - 1. Session 4 was
            // moved along with i = 3 and now has fakeSocket(3003), which is 3000 + 4 - 1.
            EXPECT_EQ(rshtest::RecordOfSocket(fakeSocket(kSessions + i - 1)), &SessionOf(handles[i]));
        } else {
            EXPECT_EQ(rshtest::RecordOfSocket(fakeSocket(i)), &SessionOf(handles[i]));
        }
    }
    // A value shared by two sessions answers with the lower slot, and with
    // the other one once the lower lets it go.
    rsh::SetSessionSocket(SessionOf(handles[1]), fakeSocket(2));
    EXPECT_EQ(rshtest::RecordOfSocket(fakeSocket(2)), &SessionOf(handles[1]));
    rsh::SetSessionSocket(SessionOf(handles[1]), INVALID_SOCKET);
    // The index has to remember the second holder of a shared value. If it kept one session per
    // value, this lookup would find nothing.
    EXPECT_EQ(rshtest::RecordOfSocket(fakeSocket(2)), &SessionOf(handles[2]));
    for (int i = 0; i < kSessions; ++i) {
        // Every third session was released above, and its handle no longer leads to a record.
        if (i % 3 != 0) {
            rsh::SetSessionSocket(SessionOf(handles[i]), INVALID_SOCKET);
        }
    }
}

// A call that holds the session keeps the record (and its socket) alive
// across a release by another thread, and learns that it was released.
TEST_F(SessionTableTest, PinnedSessionOutlivesItsRelease) {
    const HCLIENT handle = NewSession();
    // Owned applies the owner rule once, when the pin is taken. From then on the pin gives access
    // to the record without a new lookup.
    rsh::SessionPin pin = rsh::SessionPin::Owned(handle);
    ASSERT_TRUE(pin);
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    rsh::SetSessionSocket(*pin, s);
    // Needed so that the other thread's release is accepted and not ignored as a foreign one.
    pin->options = RSH_OPTION_FREETHREAD;

    OtherThread other;
    ASSERT_TRUE(other.Run([&] { rsh::ReleaseSession(handle); }));
    EXPECT_FALSE(IsOpen(handle));
    EXPECT_TRUE(pin.released());
    // The release took the session out of the table, but the record still owns its socket, so a
    // call in progress does not see the socket vanish.
    EXPECT_FALSE(SocketIsClosed(s));
    // Does more than answer: it also sets the invalid-handle error checked on the next line, so a
    // call that notices the release can simply return.
    EXPECT_FALSE(pin.StillUsable());
    EXPECT_EQ(RshGetLastError(), kInvalidHandle);

    // The slot is free for a new session while the old record lives on.
    const HCLIENT next = NewSession();
    EXPECT_EQ(next, handle);
    // The handle value is the same but the record is another one. Code that holds a pin must go on
    // using the pin, since a new lookup by handle would reach the new session.
    EXPECT_NE(&SessionOf(next), pin.get());

    // Drops the last hold on the record, and with that its socket is closed.
    pin.Reset();
    EXPECT_TRUE(SocketIsClosed(s));
}

TEST_F(SessionTableTest, LookupByWindowFindsOnlySessionsOfTheCallingThread) {
    const HWND window = FakeWindow(0x10010);
    const HCLIENT foreign = NewSession();
    const HCLIENT unbound = NewSession();
    const HCLIENT own = NewSession();
    // The foreign session has the lower slot and the same window, so a search that stopped at the
    // first match would return it.
    SessionOf(foreign).notifyWindow = window;
    SessionOf(foreign).ownerThreadId = 0xFFFF0001u;
    SessionOf(foreign).options = RSH_OPTION_FREETHREAD;  // plays no part here
    SessionOf(own).notifyWindow = window;
    (void)unbound;

    // Sessions of other threads are passed over here. In the lookup by socket, a foreign first
    // match ends the search with an error.
    EXPECT_EQ(rshtest::SessionOnWindow(window), own);
    EXPECT_EQ(rshtest::SessionOnWindow(FakeWindow(0x20020)), INVALID_CLIENT);
    SessionOf(own).notifyWindow = nullptr;
    EXPECT_EQ(rshtest::SessionOnWindow(window), INVALID_CLIENT);

    // The window and the owner are put back before the fixture cleans up.
    SessionOf(foreign).notifyWindow = nullptr;
    SessionOf(foreign).ownerThreadId = GetCurrentThreadId();
}

// The password must not outlive its session in freed memory. The record's
// memory is read only where the system reports it committed and readable.
TEST_F(SessionTableTest, ReleaseWipesTheSecondName) {
    static const char kPassword[] = "pw-5fd1c9e2-secret";
    const HCLIENT handle = NewSession();
    rsh::ClientSession& session = SessionOf(handle);
    // Copies the terminating zero as well. The comparison at the end covers the same number of
    // bytes.
    std::memcpy(session.secondName, kPassword, sizeof(kPassword));
    // The address is taken now, because the handle leads to no record after the release. The
    // volatile type makes the compiler perform the later reads from memory.
    const auto* where = reinterpret_cast<const volatile char*>(session.secondName);

    rsh::ReleaseSession(handle);

    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(const_cast<const char*>(where), &info, sizeof(info)), 0u);
    // The heap may have given the page back to the system, and reading it would then fault. In
    // that case nothing can be checked, so the test is skipped rather than passed.
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_READWRITE | PAGE_READONLY)) == 0 ||
        (info.Protect & PAGE_GUARD) != 0) {
        GTEST_SKIP() << "the freed record is no longer readable";
    }
    char left[sizeof(kPassword)];
    // Copied byte by byte through the volatile pointer, since memcmp does not take volatile
    // memory.
    for (size_t i = 0; i < sizeof(left); ++i) {
        left[i] = where[i];
    }
    EXPECT_NE(std::memcmp(left, kPassword, sizeof(kPassword)), 0) << "the password is still in freed memory";
}

TEST_F(SessionTableTest, LastUninitializeReleasesSessionsOfEveryThread) {
    OtherThread other;
    HCLIENT foreign[2] = {INVALID_CLIENT, INVALID_CLIENT};
    ASSERT_TRUE(other.Run([&] {
        // Allocated on the other thread, which makes that thread the owner. A release under the
        // owner rule from the test's thread would skip both sessions.
        foreign[0] = rsh::AllocateSession();
        foreign[1] = rsh::AllocateSession();
    }));
    ASSERT_NE(foreign[0], INVALID_CLIENT);
    ASSERT_NE(foreign[1], INVALID_CLIENT);
    EXPECT_EQ(SessionOf(foreign[0]).ownerThreadId, other.id());
    // A socket shows whether the foreign session was really released, not
    // just forgotten with the table. The test's own start keeps the socket
    // library usable after the library has stopped it.
    WSADATA wsaData;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsaData), 0);
    // Balances the WSAStartup above when the test ends, also when an ASSERT returns early. It is
    // declared after the start has succeeded, so a failed start is not balanced.
    struct Cleanup {
        ~Cleanup() { ::WSACleanup(); }
    } cleanup;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    rsh::SetSessionSocket(SessionOf(foreign[1]), s);
    const HCLIENT own = NewSession();
    const HCLIENT handed = NewSession();
    // Owned by a thread that does not exist, so no owner could ever release this session itself.
    // The shutdown has to do it.
    RshAttachThread(handed, 0xFFFF0001u);
    RshSetLastError(kSentinelError);

    // Ends the initialization made by the fixture. As the last one, it releases the sessions
    // without regard to their owners.
    RshUninitialize();

    EXPECT_EQ(RshGetLastError(), kSentinelError);
    EXPECT_EQ(rsh::g_sessions.sessionTable, nullptr);
    EXPECT_EQ(rsh::g_sessions.sessionCapacity, 0u);
    EXPECT_TRUE(SocketIsClosed(s));
    for (HCLIENT handle : {foreign[0], foreign[1], own, handed}) {
        SCOPED_TRACE(handle);
        // With the table gone a lookup still has to fail in the usual way, instead of reading
        // through the null table pointer.
        EXPECT_TRUE(FailedWith(Observe([&] { return rshtest::RecordOfAnyThread(handle); }), kNoSession,
                               kInvalidHandle));
    }
}

TEST_F(SessionTableTest, SessionsNeedAnActiveInitialization) {
    RshUninitialize();

    // Allocation reports that the library is not initialized, while lookups after shutdown report
    // an invalid handle. Its failure value is INVALID_CLIENT, all 64 bits set, and not 0 as with
    // the lookups.
    EXPECT_TRUE(FailedWith(Observe([] { return rsh::AllocateSession(); }), static_cast<LONG_PTR>(INVALID_CLIENT),
                           ErrorId(vmErrorNetworkNotInitialized)));
}

}  // namespace
