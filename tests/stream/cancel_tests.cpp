// RshCancel from another thread ends the wait of RshRead, RshWrite and
// RshSearchA on that session with vmErrorOperationCanceled, loses no byte,
// and a request made while nothing waits is not carried over.
#include <gtest/gtest.h>

#include "byte_pattern.h"
#include "client_helpers.h"
#include "dead_ends.h"
#include "library_environment.h"
#include "scripted_server.h"
#include "search_helpers.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace rshtest;

namespace {

// Generous for a loaded machine: the wait itself ends within about 100 ms.
constexpr long long kCancelBoundMs = 1500;

// Waits until the owner thread is inside a blocking call of `status`, then
// a little longer so that it is asleep in its wait, and cancels.
Clock::time_point CancelWhenWaiting(HCLIENT h, int status, int settleMs = 300) {
    Deadline deadline(10000);
    while (!(RshIsBlocking(h) && RshGetStatus(h) == status) && !deadline.expired()) {
        Sleep(5);
    }
    EXPECT_TRUE(RshIsBlocking(h)) << "the operation never started waiting";
    Sleep(static_cast<DWORD>(settleMs));
    const auto at = Clock::now();
    EXPECT_EQ(RshCancel(h), 0);
    return at;
}

long long MsSince(Clock::time_point since, Clock::time_point until) {
    return std::chrono::duration_cast<Millis>(until - since).count();
}

using Cancel = ServedTest;

TEST_F(Cancel, EndsAReadWithoutLimitAndLaterDataStillArrives) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().pause(2500).send("late").hold(), 5));
    ASSERT_EQ(RshSetTimeout(handle(), 0), 0);
    Clock::time_point canceledAt;
    std::thread canceler([&] { canceledAt = CancelWhenWaiting(handle(), RSH_STATUS_READ); });
    char buffer[16];
    const int read = RshRead(handle(), buffer, sizeof buffer);
    const DWORD error = RshGetLastError();
    const auto endedAt = Clock::now();
    canceler.join();
    EXPECT_EQ(read, RSH_ERROR);
    EXPECT_EQ(error, RSH_ERROR_ID(vmErrorOperationCanceled));
    EXPECT_LT(MsSince(canceledAt, endedAt), kCancelBoundMs);
    EXPECT_EQ(RshIsBlocking(handle()), FALSE);
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
    EXPECT_TRUE(RshIsConnected(handle()));
    ASSERT_EQ(RshSetTimeout(handle(), 10), 0);
    EXPECT_EQ(ReadCount(handle(), 4, 10000).data, "late");
}

TEST_F(Cancel, EndsAWriteThatWaitsForRoom) {
    // The server reads nothing, so the buffers fill and the writes wait.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().pause(30000), 5));
    ASSERT_EQ(RshSetTimeout(handle(), 0), 0);
    // Small writes: each fits into the room a writable socket has, so the
    // only place a write waits is the library's wait for room.
    const std::vector<char> chunk(4096, 'w');
    std::atomic<bool> done{false};
    Clock::time_point canceledAt;
    std::thread canceler([&] {
        // A write that has not returned for 500 ms is waiting for room.
        for (Deadline deadline(20000); !done && !deadline.expired();) {
            if (RshGetStatus(handle()) == RSH_STATUS_WRITE) {
                Sleep(500);
                if (!done && RshGetStatus(handle()) == RSH_STATUS_WRITE) {
                    canceledAt = Clock::now();
                    EXPECT_EQ(RshCancel(handle()), 0);
                    return;
                }
            }
            Sleep(2);
        }
    });
    int written = 0;
    DWORD error = 0;
    long long total = 0;
    for (Deadline deadline(25000); !deadline.expired();) {
        written = RshWrite(handle(), chunk.data(), static_cast<int>(chunk.size()));
        if (written <= 0) {
            error = RshGetLastError();
            break;
        }
        total += written;
    }
    const auto endedAt = Clock::now();
    done = true;
    canceler.join();
    EXPECT_EQ(written, RSH_ERROR);
    EXPECT_EQ(error, RSH_ERROR_ID(vmErrorOperationCanceled));
    EXPECT_LT(MsSince(canceledAt, endedAt), kCancelBoundMs);
    EXPECT_GT(total, 0);
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
}

TEST_F(Cancel, EndsASearchAndKeepsItsBytes) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("prefix").pause(2500).send("$tail").hold(), 5));
    ASSERT_EQ(RshSetTimeout(handle(), 0), 0);
    Clock::time_point canceledAt;
    std::thread canceler([&] { canceledAt = CancelWhenWaiting(handle(), RSH_STATUS_READ, 600); });
    SearchResult r = SearchToHandle(handle(), "$");
    const auto endedAt = Clock::now();
    canceler.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, RSH_ERROR_ID(vmErrorOperationCanceled));
    EXPECT_LT(MsSince(canceledAt, endedAt), kCancelBoundMs);
    EXPECT_EQ(RshIsBlocking(handle()), FALSE);
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
    ASSERT_EQ(RshSetTimeout(handle(), 10), 0);
    SearchResult again = SearchToHandle(handle(), "$");
    ASSERT_TRUE(again.ok) << DescribeLastError();
    EXPECT_EQ(again.bytes, "prefix$") << "the canceled search's bytes come first";
    EXPECT_EQ(ReadCount(handle(), 4, 5000).data, "tail");
}

TEST_F(Cancel, EndsASearchWhoseOutputNeverPauses) {
    // Output keeps coming and never holds the marker: the search never has
    // to wait, yet a cancel ends it, and every byte it read is kept.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().pattern(uint64_t{1} << 32), 5));
    Clock::time_point canceledAt;
    std::thread canceler([&] { canceledAt = CancelWhenWaiting(handle(), RSH_STATUS_READ); });
    SearchResult r = SearchToHandle(handle(), "not in the pattern");
    const auto endedAt = Clock::now();
    canceler.join();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, RSH_ERROR_ID(vmErrorOperationCanceled));
    EXPECT_LT(MsSince(canceledAt, endedAt), kCancelBoundMs);
    DWORD kept = 0;
    ASSERT_TRUE(RshIsReadable(handle(), 0, &kept));
    EXPECT_GT(kept, 0u);
    const std::string first = ReadCount(handle(), 65536, 10000).data;
    ASSERT_EQ(first.size(), 65536u);
    EXPECT_EQ(FirstPatternMismatch(0, reinterpret_cast<const uint8_t*>(first.data()), first.size()), SIZE_MAX)
        << "the kept bytes come first, from the stream's start";
}

TEST_F(Cancel, RequestWhileIdleIsNotCarriedOver) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("now").pause(600).send("later").pause(600).send("$").hold(), 5));

    ASSERT_EQ(RshCancel(handle()), 0);
    EXPECT_EQ(ReadCount(handle(), 3, 5000).data, "now");

    // Also when the next call has to wait for its data.
    ASSERT_EQ(RshCancel(handle()), 0);
    EXPECT_EQ(ReadCount(handle(), 5, 5000).data, "later");

    ASSERT_EQ(RshCancel(handle()), 0);
    SearchResult r = SearchToHandle(handle(), "$");
    EXPECT_TRUE(r.ok) << DescribeLastError();
    EXPECT_EQ(r.bytes, "$");

    ASSERT_EQ(RshCancel(handle()), 0);
    EXPECT_EQ(RshWrite(handle(), "x", 1), 1);
}

TEST_F(Cancel, CancelOfAnotherSessionLeavesThisOneWaiting) {
    ScriptedServer quiet(Accepting().pause(1200).send("ok").hold());
    ScriptedServer other(Accepting().hold());
    ASSERT_TRUE(quiet.listening());
    ASSERT_TRUE(other.listening());
    Client waiting(Rexec(quiet, 5));
    Client canceled(Rexec(other, 5));
    ASSERT_TRUE(waiting.valid() && canceled.valid()) << DescribeLastError();
    std::thread canceler([&] {
        Sleep(300);
        RshCancel(canceled.get());
    });
    EXPECT_EQ(ReadCount(waiting.get(), 2, 5000).data, "ok");
    canceler.join();
}

// Two calls wait on one free-threaded session, each on its own thread: one
// cancel ends both, and a call that starts after it is not ended by it.
struct TwoWaitersCase {
    const char* name;
    bool secondOnStderr;  // else both read the command's stream
};

class CancelTwoWaiters : public ::testing::TestWithParam<TwoWaitersCase> {};

TEST_P(CancelTwoWaiters, OneCancelEndsBothAndNoneThatStartsLater) {
    const TwoWaitersCase& c = GetParam();
    ScriptedServer server(Script().readRequest(4).connectBack({}, 0).accept().hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 0, RSH_OPTION_STDERR | RSH_OPTION_FREETHREAD));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    const HCLIENT h = client.get();

    struct Outcome {
        int result = 0;
        DWORD error = 0;
        Clock::time_point endedAt;
    };
    Outcome first, second;
    auto waiter = [h](Outcome& out, bool stderrChannel) {
        char buffer[64];
        out.result = stderrChannel ? RshReadStderr(h, buffer, sizeof buffer) : RshRead(h, buffer, sizeof buffer);
        out.error = RshGetLastError();
        out.endedAt = Clock::now();
    };
    std::thread one(waiter, std::ref(first), false);
    std::thread two(waiter, std::ref(second), c.secondOnStderr);
    Sleep(600);  // both are asleep in their waits
    const auto canceledAt = Clock::now();
    ASSERT_EQ(RshCancel(h), 0);
    one.join();
    two.join();
    for (const Outcome* o : {&first, &second}) {
        EXPECT_EQ(o->result, RSH_ERROR);
        EXPECT_EQ(o->error, RSH_ERROR_ID(vmErrorOperationCanceled));
        EXPECT_LT(MsSince(canceledAt, o->endedAt), kCancelBoundMs);
    }

    // Later calls have seen that request already: they end at their limit.
    ASSERT_EQ(RshSetTimeout(h, 1), 0);
    char buffer[8];
    auto start = Clock::now();
    EXPECT_EQ(RshRead(h, buffer, sizeof buffer), RSH_ERROR);
    ExpectTimedOut(ElapsedMs(start), 800, 5000);
    start = Clock::now();
    EXPECT_EQ(RshReadStderr(h, buffer, sizeof buffer), RSH_ERROR);
    ExpectTimedOut(ElapsedMs(start), 800, 5000);
}

INSTANTIATE_TEST_SUITE_P(Pairs, CancelTwoWaiters,
                         ::testing::Values(TwoWaitersCase{"ReadAndStderrRead", true},
                                           TwoWaitersCase{"TwoReads", false}),
                         CaseName());

// A connection being made has no handle yet for the caller, but another
// thread that knows it (the table hands out the lowest free slot) may cancel
// it: the connect wait and the wait for the verdict both end with
// vmErrorOperationCanceled, and the handshake's own sends do not erase the
// request.
struct ConnectCancelCase {
    const char* name;
    enum class Peer { kNoAnswer, kNoVerdict } peer;
    int status;  // while the call waits
};

class CancelConnect : public ::testing::TestWithParam<ConnectCancelCase> {};

TEST_P(CancelConnect, EndsTheWaitWithCanceled) {
    const ConnectCancelCase& c = GetParam();
    SilentListener silent(SilentListener::Mode::Saturated);
    ScriptedServer verdictless(Script().readRequest(4).hold());
    ASSERT_TRUE(silent.ok());
    ASSERT_TRUE(verdictless.listening());
    const bool noAnswer = c.peer == ConnectCancelCase::Peer::kNoAnswer;
    const std::string address = noAnswer ? silent.address() : verdictless.address();
    const uint16_t port = noAnswer ? silent.port() : verdictless.port();

    // The handle the connection will get: the slot just released.
    ScriptedServer earlier(Accepting().hold());
    ASSERT_TRUE(earlier.listening());
    const HCLIENT next = Rexec(earlier, 5);
    ASSERT_NE(next, INVALID_CLIENT) << DescribeLastError();
    ASSERT_EQ(RshDisconnect(next), 0);

    Clock::time_point canceledAt;
    std::thread canceler([&] {
        if (!noAnswer) {
            EXPECT_TRUE(verdictless.waitRequest(0, 10000));
        }
        canceledAt = CancelWhenWaiting(next, c.status);
    });
    const HCLIENT h = RshExecuteA(address.c_str(), port, 20, 0, "user", "password", "command");
    const DWORD error = RshGetLastError();
    const auto endedAt = Clock::now();
    canceler.join();
    Client client(h);
    EXPECT_EQ(h, INVALID_CLIENT);
    EXPECT_EQ(error, RSH_ERROR_ID(vmErrorOperationCanceled));
    EXPECT_LT(MsSince(canceledAt, endedAt), kCancelBoundMs);
    EXPECT_EQ(RshGetStatus(next), RSH_ERROR) << "a connection that failed leaves no session";
}

INSTANTIATE_TEST_SUITE_P(
    Waits, CancelConnect,
    ::testing::Values(ConnectCancelCase{"ConnectWait", ConnectCancelCase::Peer::kNoAnswer, RSH_STATUS_CONNECT},
                      ConnectCancelCase{"VerdictWait", ConnectCancelCase::Peer::kNoVerdict, RSH_STATUS_READ}),
    CaseName());

}  // namespace
