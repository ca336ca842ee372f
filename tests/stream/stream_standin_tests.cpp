// RshWrite and RshRead where the loopback stack under Wine never goes on its
// own: a socket that stays unwritable, a peer that leaves less room than a
// write asks for (Wine takes 16 MiB at once), and a transfer that would block
// right after its wait said ready. Stand-ins replace the socket library
// entries concerned.
#include <gtest/gtest.h>

#include "session_access.h"
#include "client_helpers.h"
#include "library_environment.h"
#include "net_test_support.h"
#include "scripted_server.h"
#include "session/session_table.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace rshtest;

namespace {

rsh::SocketApi g_real;

class StreamStandIn : public ServedTest {
protected:
    // These reads wait with select, as those of sessions that take urgent
    // data and a free-threaded session's second reader do: without the
    // overlapped receive every blocking read goes that way.
    void SetUp() override {
        g_real = swap_.saved();
        rsh::g_socketApi.WSARecv = nullptr;
    }
    rshtest::SocketStandIns swap_;
};

// ---------------------------------------------------------------- time-out

int g_sends = 0;

// A send buffer that never drains: write waits run their whole time.
int WSAAPI NeverWritable(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const PTIMEVAL limit) {
    if (writeSet == nullptr) {
        return g_real.select(count, readSet, writeSet, exceptSet, limit);
    }
    Sleep(limit != nullptr ? static_cast<DWORD>(limit->tv_sec * 1000 + limit->tv_usec / 1000) : 100);
    writeSet->fd_count = 0;
    return 0;
}

// ... and a send that finds no room.
int WSAAPI FullSend(SOCKET, const char*, int, int) {
    ++g_sends;
    g_real.WSASetLastError(WSAEWOULDBLOCK);
    return SOCKET_ERROR;
}

TEST_F(StreamStandIn, WriteTimesOutAndLeavesTheSessionIdle) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().readBytes(1).send("k").hold(), 1));
    const HCLIENT h = handle();
    g_sends = 0;
    rsh::g_socketApi.send = FullSend;
    rsh::g_socketApi.select = NeverWritable;

    auto start = Clock::now();
    EXPECT_EQ(RshWrite(h, "x", 1), RSH_ERROR);
    ExpectTimedOut(ElapsedMs(start), 800, 5000);
    EXPECT_EQ(g_sends, 1) << "one try while room was likely, nothing after a wait that ran out";
    EXPECT_EQ(RshIsBlocking(h), FALSE);
    EXPECT_EQ(RshGetStatus(h), RSH_STATUS_IDLE);
    EXPECT_EQ(RshIsConnected(h), TRUE) << "a time-out does not end the connection";

    rsh::g_socketApi.select = g_real.select;
    rsh::g_socketApi.send = g_real.send;
    EXPECT_EQ(RshWrite(h, "x", 1), 1) << DescribeLastError();
    EXPECT_EQ(ReadCount(h, 1, 5000).data, "k");
}

// ---------------------------------------------------------------- failed wait

// select itself fails: the call ends with the socket library's error at
// once, not with a time-out after its limit.
int WSAAPI FailingSelect(int, fd_set*, fd_set*, fd_set*, const PTIMEVAL) {
    g_real.WSASetLastError(WSAENETDOWN);
    return SOCKET_ERROR;
}

TEST_F(StreamStandIn, FailedWaitReportsTheSocketErrorNotATimeOut) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().hold(), 3));
    const HCLIENT h = handle();
    rsh::g_socketApi.send = FullSend;
    rsh::g_socketApi.select = FailingSelect;
    char buffer[8];
    const struct {
        const char* name;
        std::function<int()> call;
    } cases[] = {
        {"read", [&] { return RshRead(h, buffer, sizeof buffer); }},
        {"write", [&] { return RshWrite(h, "x", 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        EXPECT_EQ(c.call(), RSH_ERROR);
        EXPECT_TRUE(LastErrorIs(WSAENETDOWN));
        EXPECT_LT(ElapsedMs(start), 1500);
        EXPECT_EQ(RshIsBlocking(h), FALSE);
        EXPECT_EQ(RshGetStatus(h), RSH_STATUS_IDLE);
    }
}

// ---------------------------------------------------------------- bounded send

// A peer that reads nothing leaves room for kRoom bytes. A non-blocking send
// takes what fits; a blocking one would wait for the peer to read the rest,
// past any time limit (on Windows; Wine takes it all at once).
constexpr int kRoom = 65536;

struct PeerModel {
    std::map<SOCKET, bool> nonBlocking;
    int blockingOverflows = 0;
} g_peer;

int WSAAPI TrackedIoctl(SOCKET s, long command, u_long* argument) {
    const int result = g_real.ioctlsocket(s, command, argument);
    if (result == 0 && command == static_cast<long>(FIONBIO)) {
        g_peer.nonBlocking[s] = *argument != 0;
    }
    return result;
}

int WSAAPI WindowedSend(SOCKET s, const char* buffer, int length, int flags) {
    if (length <= kRoom) {
        return g_real.send(s, buffer, length, flags);
    }
    if (!g_peer.nonBlocking[s]) {
        ++g_peer.blockingOverflows;
    }
    return g_real.send(s, buffer, kRoom, flags);
}

TEST_F(StreamStandIn, LargeWriteTakesWhatFitsInsteadOfBlocking) {
    g_peer = PeerModel{};
    rsh::g_socketApi.ioctlsocket = TrackedIoctl;
    rsh::g_socketApi.send = WindowedSend;
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().hold(), 2));
    const HCLIENT h = handle();

    const std::vector<char> data(size_t(16) << 20, 'x');
    auto start = Clock::now();
    const int sent = RshWrite(h, data.data(), static_cast<int>(data.size()));
    EXPECT_LT(ElapsedMs(start), 2000);
    EXPECT_EQ(sent, kRoom) << DescribeLastError();
    EXPECT_EQ(g_peer.blockingOverflows, 0) << "a blocking send of more than fits waits until the peer reads";
    EXPECT_EQ(RshIsBlocking(h), FALSE);
    EXPECT_EQ(RshGetStatus(h), RSH_STATUS_IDLE);
}

// ---------------------------------------------------------------- lost races

// Another thread of a free-threaded session can take the data or the room
// that a wait saw: the transfer then would block. The call waits again
// instead of failing with "would block" (or blocking, on a blocking socket).
int g_refusals = 0;
int g_waits = 0;

int WSAAPI CountedSelect(int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, const PTIMEVAL limit) {
    ++g_waits;
    return g_real.select(count, readSet, writeSet, exceptSet, limit);
}

bool Refuse() {
    if (g_refusals == 0) return false;
    --g_refusals;
    g_real.WSASetLastError(WSAEWOULDBLOCK);
    return true;
}

int WSAAPI RacedSend(SOCKET s, const char* buffer, int length, int flags) {
    return Refuse() ? SOCKET_ERROR : g_real.send(s, buffer, length, flags);
}

int WSAAPI RacedRecv(SOCKET s, char* buffer, int length, int flags) {
    return Refuse() ? SOCKET_ERROR : g_real.recv(s, buffer, length, flags);
}

TEST_F(StreamStandIn, TransferThatWouldBlockAfterItsWaitWaitsAgain) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().readBytes(5).send("reply").hold(), 5));
    const HCLIENT h = handle();
    rsh::g_socketApi.select = CountedSelect;
    rsh::g_socketApi.send = RacedSend;
    rsh::g_socketApi.recv = RacedRecv;

    // The write is tried first (the request went out whole), refused, then
    // refused again right after its wait.
    g_refusals = 2;
    g_waits = 0;
    RshSetLastError(0);
    EXPECT_EQ(RshWrite(h, "hello", 5), 5) << DescribeLastError();
    EXPECT_EQ(g_waits, 2);
    EXPECT_EQ(RshGetLastError(), 0u);

    ASSERT_TRUE(server().waitRequest());
    DWORD avail = 0;
    Deadline deadline(5000);
    while (avail < 5 && !deadline.expired()) RshIsReadable(h, 1, &avail);
    ASSERT_EQ(avail, 5u);
    // The verdict read waited first; the next read tries first.
    g_refusals = 2;
    g_waits = 0;
    char buffer[16] = {};
    EXPECT_EQ(RshRead(h, buffer, sizeof buffer), 5) << DescribeLastError();
    EXPECT_EQ(std::string(buffer, 5), "reply");
    EXPECT_EQ(g_waits, 2);
    EXPECT_EQ(RshGetLastError(), 0u);
    EXPECT_EQ(RshGetStatus(h), RSH_STATUS_IDLE);
}

// A socket library that will not keep an overlapped receive pending on a
// non-blocking socket (it says "would block" at once): the read waits with
// select instead and still gets its bytes.
int WSAAPI RefusingWSARecv(SOCKET, LPWSABUF, DWORD, LPDWORD, LPDWORD, LPWSAOVERLAPPED,
                           LPWSAOVERLAPPED_COMPLETION_ROUTINE) {
    g_real.WSASetLastError(WSAEWOULDBLOCK);
    return SOCKET_ERROR;
}

TEST_F(StreamStandIn, ReceiveThatWillNotStayPendingWaitsWithSelect) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().pause(300).send("late").hold(), 5));
    rsh::g_socketApi.WSARecv = RefusingWSARecv;
    rsh::g_socketApi.select = CountedSelect;
    g_waits = 0;
    char buffer[16];
    ASSERT_EQ(RshRead(handle(), buffer, sizeof buffer), 4) << DescribeLastError();
    EXPECT_EQ(std::string(buffer, 4), "late");
    EXPECT_GE(g_waits, 1);
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
}

// ... and one that never gets them still ends at its time limit.
TEST_F(StreamStandIn, TransferThatKeepsWouldBlockingEndsAtTheLimit) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("data").hold(), 1));
    const HCLIENT h = handle();
    rsh::g_socketApi.recv = RacedRecv;
    g_refusals = 1 << 30;
    char buffer[16];
    const auto start = Clock::now();
    EXPECT_EQ(RshRead(h, buffer, sizeof buffer), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(WSAETIMEDOUT));
    ExpectTimedOut(ElapsedMs(start), 800, 5000);
    EXPECT_EQ(RshGetStatus(h), RSH_STATUS_IDLE);
    g_refusals = 0;
    EXPECT_EQ(ReadCount(h, 4, 5000).data, "data");
}

}  // namespace
