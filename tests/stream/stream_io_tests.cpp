// RshRead, RshWrite and the readiness queries on a connected session.
#include <gtest/gtest.h>

#include "session_access.h"
#include "byte_pattern.h"
#include "client_helpers.h"
#include "library_environment.h"
#include "scripted_server.h"
#include "session/session_table.h"
#include "socket_call_counter.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace rshtest;
using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------- reading

using Read = ServedTest;

// The server sends three bytes and closes, so the reads must deliver "abc" and then 0. The extra
// read at the end shows that 0 is a lasting answer: a second read past the end neither fails nor
// waits.
TEST_F(Read, ReturnsZeroAtEndOfStreamAndLeavesTheSessionIdle) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("abc").close(), 5));
    ReadResult r = ReadUntilEnd(handle(), 10000);
    EXPECT_EQ(r.data, "abc");
    EXPECT_EQ(r.last, 0);
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
    EXPECT_EQ(RshIsBlocking(handle()), FALSE);
    char buffer[8];
    EXPECT_EQ(RshRead(handle(), buffer, sizeof buffer), 0) << "end of stream stays end of stream";
}

TEST_F(Read, ReturnsAtMostTheBufferSize) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("0123456789").hold(), 5));
    DWORD avail = 0;
    Deadline deadline(5000);
    // Waits until all ten bytes are pending, because TCP may deliver them in pieces. Without this
    // the second read below could return fewer than six bytes. The query only counts and takes
    // nothing, so asking again is harmless.
    while (avail < 10 && !deadline.expired()) {
        RshIsReadable(handle(), 1, &avail);
    }
    ASSERT_EQ(avail, 10u);
    char buffer[64] = {};
    // The first read takes 4 of the 10 pending bytes. The next offers 64 bytes of room but gets
    // the 6 that are left, so a read returns what is there rather than waiting to fill its buffer.
    ASSERT_EQ(RshRead(handle(), buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    ASSERT_EQ(RshRead(handle(), buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "456789");
}

TEST_F(Read, OneByteBufferTakesTheStreamByteByByte) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("xyz").close(), 5));
    ReadResult r = ReadUntilEnd(handle(), 5000, 1);
    EXPECT_EQ(r.data, "xyz");
    // Three bytes through a one-byte buffer take three reads that return data. The last read,
    // which returns 0, is not in this count.
    EXPECT_EQ(r.reads, 3);
}

TEST_F(Read, TimesOutThenReadsLaterData) {
    // The data comes after 2.5 s but the session gives up after 1 s, so the first read must fail
    // with about 1.5 s still to go.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().pause(2500).send("late").hold(), 1));
    char buffer[16];
    auto start = Clock::now();
    EXPECT_EQ(RshRead(handle(), buffer, sizeof buffer), RSH_ERROR);
    ExpectTimedOut(ElapsedMs(start), 800, 5000);
    EXPECT_EQ(RshIsBlocking(handle()), FALSE);
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
    EXPECT_EQ(RshIsConnected(handle()), TRUE) << "a time-out does not end the connection";
    // The longer limit lets the next read outlast the rest of the server's pause. With the 1 s
    // limit it could time out again before "late" is sent.
    ASSERT_EQ(RshSetTimeout(handle(), 10), 0);
    EXPECT_EQ(ReadCount(handle(), 4, 10000).data, "late");
}

TEST_F(Read, ZeroTimeoutWaitsWithoutLimit) {
    // The server answers after 2.5 s, well past the 1 s the session started with;
    // it closes 8 s later so that a wait that never ends still ends the test.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().pause(2500).send("x").hold(8000), 1));
    // Zero means no limit here, not an immediate return, and RshGetTimeout must give the zero back
    // unchanged.
    ASSERT_EQ(RshSetTimeout(handle(), 0), 0);
    EXPECT_EQ(RshGetTimeout(handle()), 0);
    char buffer[4];
    auto start = Clock::now();
    EXPECT_EQ(RshRead(handle(), buffer, sizeof buffer), 1) << DescribeLastError();
    long long elapsed = ElapsedMs(start);
    // The clock starts after the connect, when part of the 2.5 s pause may already be over, so the
    // lower bound is less than 2500. It still lies above 1000, so a read that kept the old 1 s
    // limit would not pass.
    EXPECT_GE(elapsed, 1500);
    EXPECT_LT(elapsed, 8000);
}

TEST_F(Read, CancelMadeBeforeTheReadDoesNotEndIt) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().hold(), 1));
    ASSERT_EQ(RshCancel(handle()), 0);
    char buffer[4];
    EXPECT_EQ(RshRead(handle(), buffer, sizeof buffer), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationTimeout));
    rsh::ClientSession* session = rshtest::RecordOf(handle());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->blocking.load(), 0);
}

TEST_F(Read, SessionWithoutSocketIsConnectionClosed) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().hold(), 5));
    rsh::ClientSession* session = rshtest::RecordOf(handle());
    ASSERT_NE(session, nullptr);
    // Take the socket away for a moment, as a session whose socket is gone.
    const SOCKET saved = session->command.socket;
    session->command.socket = INVALID_SOCKET;
    char buffer[4];
    RshSetLastError(0);
    int read = RshRead(handle(), buffer, sizeof buffer);
    DWORD readError = RshGetLastError();
    RshSetLastError(0);
    int written = RshWrite(handle(), "x", 1);
    DWORD writeError = RshGetLastError();
    RshSetLastError(0);
    BOOL readable = RshIsReadable(handle(), 0, nullptr);
    DWORD readableError = RshGetLastError();
    session->command.socket = saved;
    EXPECT_EQ(read, RSH_ERROR);
    EXPECT_EQ(readError, RSH_ERROR_ID(vmErrorConnectionClosed));
    EXPECT_EQ(written, RSH_ERROR);
    EXPECT_EQ(writeError, RSH_ERROR_ID(vmErrorConnectionClosed));
    EXPECT_EQ(readable, FALSE);
    EXPECT_EQ(readableError, 0u) << "not readable is no error";
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
}

// ---------------------------------------------------------------- writing

using Write = ServedTest;

TEST_F(Write, SendsTheBytesAndLeavesTheSessionIdle) {
    // The server answers "ok" only after it has read 11 bytes, so the arrival of "ok" proves that
    // the whole text got there.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().readBytes(11).send("ok").hold(), 5));
    EXPECT_EQ(RshWrite(handle(), "hello world", 11), 11);
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
    EXPECT_EQ(ReadCount(handle(), 2, 5000).data, "ok");
    // Must come after the read of "ok". Checked earlier, the server might not have received
    // everything yet.
    EXPECT_EQ(server().connection().received, "hello world");
}

TEST_F(Write, SixtyFourMebibytesThroughAnEchoServerArriveIntact) {
    // 64 shifted left by 20 is 67,108,864 bytes, far more than socket buffers hold. Writing and
    // reading must therefore overlap: if one thread wrote everything first, the unread echo would
    // fill the buffers and bring both sides to a halt.
    const size_t total = size_t(64) << 20;
    ScriptedServer server(Accepting().echo(120000).close());
    ASSERT_TRUE(server.listening());
    // Free-threaded: a writer thread and this reader share the session.
    Client client(Rexec(server, 20, RSH_OPTION_FREETHREAD));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    const HCLIENT h = client.get();

    std::atomic<bool> writeFailed{false};
    std::atomic<uint64_t> written{0};
    std::atomic<int> partialWrites{0};
    std::thread writer([&] {
        // A chunk is 262,144 bytes, so the whole transfer is 256 chunks.
        std::vector<uint8_t> chunk(size_t(1) << 18);
        uint64_t offset = 0;
        while (offset < total) {
            size_t n = std::min(chunk.size(), total - static_cast<size_t>(offset));
            // The pattern depends on the offset in the whole stream, not in the chunk, so lost,
            // repeated or swapped blocks show up as a mismatch on the reading side.
            FillPattern(offset, chunk.data(), n);
            size_t done = 0;
            // RshWrite may take fewer bytes than offered. If it takes 100,000 of 262,144, the next
            // round offers the remaining 162,144 from where it stopped.
            while (done < n) {
                int sent = RshWrite(h, chunk.data() + done, static_cast<int>(n - done));
                // Zero counts as a failure too, since a write that makes no progress would keep
                // this loop going forever.
                if (sent <= 0) {
                    writeFailed = true;
                    return;
                }
                if (static_cast<size_t>(sent) < n - done) ++partialWrites;
                done += static_cast<size_t>(sent);
            }
            offset += n;
            // Updated only once a chunk is completely sent, so after a failure it holds the end of
            // the last whole chunk.
            written = offset;
        }
    });

    std::vector<uint8_t> buffer(size_t(1) << 16);
    uint64_t received = 0;
    // SIZE_MAX stands for "no mismatch", both here and in what FirstPatternMismatch returns.
    size_t mismatch = SIZE_MAX;
    int lastResult = 0;
    Deadline deadline(90000);
    // The deadline is looked at only between reads. A single read that gets no data is ended by
    // the session's own 20 s limit.
    while (received < total && !deadline.expired()) {
        lastResult = RshRead(h, buffer.data(), static_cast<int>(buffer.size()));
        if (lastResult <= 0) break;
        size_t at = FirstPatternMismatch(received, buffer.data(), static_cast<size_t>(lastResult));
        if (at != SIZE_MAX) {
            // Turns the position in this buffer into one in the stream: with 65,536 bytes already
            // checked, a wrong byte at index 10 is reported as 65,546.
            mismatch = static_cast<size_t>(received) + at;
            break;
        }
        received += static_cast<uint64_t>(lastResult);
    }
    // Saved at once, before the join and the checks, so that the failure message shows the error
    // of the last read.
    DWORD readError = RshGetLastError();
    // The writer must have ended before its counters are final. The join also comes before the
    // ASSERT below, because returning from the test with the thread still joinable would terminate
    // the process.
    writer.join();
    EXPECT_FALSE(writeFailed.load());
    EXPECT_EQ(written.load(), total);
    EXPECT_EQ(mismatch, SIZE_MAX) << "first wrong byte at offset " << mismatch;
    EXPECT_EQ(received, total) << "last RshRead " << lastResult << ", error 0x" << std::hex << readError;
    // Partial writes are allowed, so their number is recorded with the test result and not
    // checked.
    RecordProperty("partial_writes", partialWrites.load());
    // The client gives up the session before the wait for the server. The server's byte count is
    // read only after its script has finished.
    client.reset();
    ASSERT_TRUE(server.waitFinished(10000));
    EXPECT_EQ(server.connection().bytesReceived, total);
}

// ---------------------------------------------------------------- readiness

using Readable = ServedTest;

TEST_F(Readable, ReportsThePendingByteCount) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("12345").hold(), 5));
    DWORD avail = 99;
    Deadline deadline(5000);
    while (!deadline.expired()) {
        // Set to 99 again before every query, so a call that leaves the count untouched cannot
        // pass on an earlier value.
        avail = 99;
        ASSERT_EQ(RshIsReadable(handle(), 2, &avail), TRUE);
        // The first answers may count fewer than five bytes if they arrive in pieces. The loop
        // asks again until all five are pending or the deadline passes.
        if (avail == 5) break;
        Sleep(20);
    }
    EXPECT_EQ(avail, 5u);
    EXPECT_EQ(RshIsReadable(handle(), 0, nullptr), TRUE) << "a NULL count is allowed";
    // The queries consumed nothing: all five bytes are still there to read.
    EXPECT_EQ(ReadCount(handle(), 5, 5000).data, "12345");
}

TEST_F(Readable, WithoutDataWaitsBrieflyAndAnswersZero) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().hold(), 5));
    RshSetLastError(0);
    DWORD avail = 99;
    auto start = Clock::now();
    // Even with a time-out of 0 the call waits for a moment before it says no, hence a lower bound
    // on the elapsed time as well as an upper one.
    EXPECT_EQ(RshIsReadable(handle(), 0, &avail), FALSE);
    long long elapsed = ElapsedMs(start);
    EXPECT_EQ(avail, 0u);
    EXPECT_GE(elapsed, 10) << "about 15 ms of waiting";
    EXPECT_LT(elapsed, 1000);
    EXPECT_EQ(RshGetLastError(), 0u) << "not being readable is no error";
    start = Clock::now();
    // With a time-out of 1 the call waits about a second. The bound of 800 ms leaves room for
    // coarse timers.
    EXPECT_EQ(RshIsReadable(handle(), 1, &avail), FALSE);
    elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 800);
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
}

TEST_F(Readable, AfterCloseAnswersReadableWithNothingAvailable) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().close(), 5));
    // Waiting for the script to finish makes sure that the server has closed before the query is
    // made.
    ASSERT_TRUE(server().waitFinished(5000));
    DWORD avail = 99;
    // A closed stream counts as readable because a read would return at once. TRUE with a count of
    // 0 therefore means the end of the stream, while FALSE with 0 means that nothing has come yet.
    EXPECT_EQ(RshIsReadable(handle(), 2, &avail), TRUE);
    EXPECT_EQ(avail, 0u);
    char buffer[4];
    EXPECT_EQ(RshRead(handle(), buffer, sizeof buffer), 0);
}

using Writable = ServedTest;

TEST_F(Writable, ConnectedSocketIsWritableAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().hold(), 5));
    auto start = Clock::now();
    EXPECT_EQ(RshIsWritable(handle(), 0), TRUE);
    EXPECT_EQ(RshIsWritable(handle(), 2), TRUE);
    // Covers both queries together. The second allows 2 s, so staying under 1 s shows that it
    // returns as soon as the socket is writable.
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
}

// ---------------------------------------------------------------- blocking state

using Blocking = ServedTest;

TEST_F(Blocking, IsReportedToOtherThreadsDuringARead) {
    // The pause keeps the read waiting for up to 1.5 s, which gives the watcher, polling every 5
    // ms, ample time to catch it.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().pause(1500).send("z").hold(), 10, RSH_OPTION_FREETHREAD));
    const HCLIENT h = handle();
    EXPECT_EQ(RshIsBlocking(h), FALSE);

    std::atomic<bool> done{false};
    std::atomic<bool> sawBlocking{false};
    // -1 marks "never seen", so a watcher that missed the read cannot pass with a default value.
    std::atomic<int> statusSeen{-1};
    std::atomic<BOOL> readableSeen{-1};
    std::atomic<DWORD> readableError{0};
    std::thread watcher([&] {
        Deadline deadline(5000);
        // The done flag stops the watcher if the read ends before it was ever seen blocking.
        while (!done && !deadline.expired()) {
            if (RshIsBlocking(h)) {
                statusSeen = RshGetStatus(h);
                // The query is refused at once rather than queued behind the read. Its FALSE comes
                // with an error, unlike the FALSE for no data, so the last error is fetched right
                // after it.
                readableSeen = RshIsReadable(h, 0, nullptr);
                readableError = RshGetLastError();
                sawBlocking = true;
                return;
            }
            Sleep(5);
        }
    });
    char buffer[4];
    int n = RshRead(h, buffer, sizeof buffer);
    done = true;
    watcher.join();
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(sawBlocking.load());
    EXPECT_EQ(statusSeen.load(), RSH_STATUS_READ);
    EXPECT_EQ(readableSeen.load(), FALSE) << "another call is blocking on the session";
    EXPECT_EQ(readableError.load(), RSH_ERROR_ID(vmErrorOperationInProgress));
    EXPECT_EQ(RshIsBlocking(h), FALSE);
    EXPECT_EQ(RshGetStatus(h), RSH_STATUS_IDLE);
}

TEST_F(Blocking, OtherThreadsAreRefusedWithoutFreeThreading) {
    // Started without RSH_OPTION_FREETHREAD, so only the thread that opened the session may use
    // it.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().hold(), 5));
    int n = 0;
    DWORD error = 0;
    std::thread other([&] {
        char buffer[4];
        n = RshRead(handle(), buffer, sizeof buffer);
        // Fetched on the thread that made the failing call, straight after it.
        error = RshGetLastError();
    });
    // n and error are plain variables. The join is what makes it correct to read them here.
    other.join();
    EXPECT_EQ(n, RSH_ERROR);
    EXPECT_EQ(error, RSH_ERROR_ID(vmErrorNotHandleOwner));
}

// ---------------------------------------------------------------- waiting reads

using WaitingRead = ServedTest;

// A blocking read that must wait does so inside its receive: no select
// before it, and no second call after it.
TEST_F(WaitingRead, IsOneReceiveWithoutASelect) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().pause(300).send("late").hold(), 5));
    // The counting begins after the connect, so the socket calls made while connecting are not
    // included.
    SocketStandIns swap;
    SocketCallCounter calls;
    char buffer[16];
    ASSERT_EQ(RshRead(handle(), buffer, sizeof buffer), 4) << DescribeLastError();
    EXPECT_EQ(std::string(buffer, 4), "late");
    EXPECT_EQ(calls.selects(), 0);
    EXPECT_EQ(calls.receives(), 1);
    // One call in total also rules out counted calls that are neither a select nor a receive.
    EXPECT_EQ(calls.total(), 1);
}

// Two threads of a free-threaded session read at once: one waits in the
// session's receive, the other with select. Each gets a byte of its own and
// none is lost or doubled.
TEST_F(WaitingRead, TwoReadersAtOnceShareTheBytes) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().pause(500).send("ab").hold(), 5, RSH_OPTION_FREETHREAD));
    const HCLIENT h = handle();
    std::atomic<int> counts[2] = {0, 0};
    char bytes[2] = {};
    // Each reader has a one-byte buffer of its own, so neither can take both bytes and leave the
    // other waiting.
    auto read = [&](int i) { counts[i] = RshRead(h, &bytes[i], 1); };
    std::thread first(read, 0);
    std::thread second(read, 1);
    first.join();
    second.join();
    EXPECT_EQ(counts[0].load(), 1);
    EXPECT_EQ(counts[1].load(), 1);
    std::string got(bytes, 2);
    // Which thread gets which byte is not fixed, so "ba" is as good as "ab". After sorting, a
    // doubled byte would show as "aa" or "bb" and still fail.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, "ab");
    EXPECT_EQ(RshGetStatus(h), RSH_STATUS_IDLE);
}

// ---------------------------------------------------------------- release during a wait

// One thread releases a free-threaded session while another waits in RshRead
// on it; a new session then takes the same handle (and perhaps the same
// socket value) and its server sends data. The waiting read must end without
// that data, which stays for the new session.
TEST(Release, WaitingReadNeverReturnsTheNextSessionsData) {
    ScriptedServer first(Accepting().hold());
    ScriptedServer second(Accepting().send("secret").hold());
    ASSERT_TRUE(first.listening() && second.listening());
    // Kept as a bare handle because the test releases it itself, and the same value soon belongs
    // to the next session.
    const HCLIENT h = Rexec(first, 10, RSH_OPTION_FREETHREAD);
    ASSERT_NE(h, INVALID_CLIENT) << DescribeLastError();

    std::atomic<int> result{0};
    std::atomic<DWORD> error{0};
    std::string stolen;
    std::thread reader([&] {
        char buffer[64];
        const int n = RshRead(h, buffer, sizeof buffer);
        error = RshGetLastError();
        if (n > 0) stolen.assign(buffer, static_cast<size_t>(n));
        result = n;
    });
    // The release must hit a read that is already waiting. If it came first, the read would merely
    // find a stale handle and the test would prove nothing.
    Deadline deadline(5000);
    while (!RshIsBlocking(h) && !deadline.expired()) Sleep(5);
    ASSERT_TRUE(RshIsBlocking(h));
    EXPECT_EQ(RshDisconnect(h), 0);
    // Free-threaded too, so that nothing but the release keeps the reader
    // away from the new session.
    Client next(Rexec(second, 10, RSH_OPTION_FREETHREAD));
    // Only noted here, so that the reader is joined before the check can leave the test.
    const bool connected = next.valid();
    reader.join();
    ASSERT_TRUE(connected) << DescribeLastError();
    // Without the same handle value the reader could not mix up the two sessions, so the checks
    // after this one depend on it.
    EXPECT_EQ(next.get(), h) << "the new session takes the released handle";
    EXPECT_EQ(result.load(), RSH_ERROR);
    // The handle value names a live session again by now, yet the read must report it as invalid,
    // because the session it started on is gone.
    EXPECT_EQ(error.load(), RSH_ERROR_ID(vmErrorInvalidHandle));
    EXPECT_EQ(stolen, "") << "the waiting read returned the new session's data";
    EXPECT_EQ(ReadCount(next.get(), 6, 5000).data, "secret");
}

// ---------------------------------------------------------------- argument checks

using Arguments = ServedTest;

TEST_F(Arguments, ReadAndWriteCheckBufferThenSize) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().hold(), 5));
    const HCLIENT h = handle();
    char buffer[8];
    // Evaluated one at a time so that each last error is read right after its call.
    auto check = [&](const char* what, auto call, DWORD code) {
        // Starting from 0 proves that the expected code was set by this very call.
        RshSetLastError(0);
        EXPECT_EQ(call(), RSH_ERROR) << what;
        EXPECT_TRUE(LastErrorIs(code)) << what;
        EXPECT_EQ(RshGetStatus(h), RSH_STATUS_IDLE) << what << ": argument failures touch nothing";
    };
    // Both arguments are wrong here, and the error names the buffer, so the buffer is checked
    // before the size.
    check("read NULL buffer, size 0", [&] { return RshRead(h, nullptr, 0); }, vmErrorInvalidBuffer);
    check("read NULL buffer, size 8", [&] { return RshRead(h, nullptr, 8); }, vmErrorInvalidBuffer);
    check("read NULL buffer, size -1", [&] { return RshRead(h, nullptr, -1); }, vmErrorInvalidBuffer);
    check("read size 0", [&] { return RshRead(h, buffer, 0); }, vmErrorBufferTooSmall);
    // A negative size gets the same error as size 0.
    check("read size -5", [&] { return RshRead(h, buffer, -5); }, vmErrorBufferTooSmall);
    check("write NULL buffer, size 0", [&] { return RshWrite(h, nullptr, 0); }, vmErrorInvalidBuffer);
    check("write NULL buffer, size 8", [&] { return RshWrite(h, nullptr, 8); }, vmErrorInvalidBuffer);
    check("write size 0", [&] { return RshWrite(h, "x", 0); }, vmErrorBufferTooSmall);
    check("write size -1", [&] { return RshWrite(h, "x", -1); }, vmErrorBufferTooSmall);
}

TEST_F(Arguments, InvalidHandlesAreRefused) {
    char buffer[8];
    DWORD avail = 7;
    // No session is opened. The last value has bits above the low 32 and would shrink to 1 if a
    // handle were cut to 32 bits.
    for (HCLIENT bad : {INVALID_CLIENT, HCLIENT{0}, HCLIENT{12345}, HCLIENT{0x7fffffff00000001ull}}) {
        RshSetLastError(0);
        EXPECT_EQ(RshRead(bad, buffer, sizeof buffer), RSH_ERROR);
        EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
        RshSetLastError(0);
        // Handle, buffer and size are all wrong. With the test above, this fixes the order of the
        // checks: handle, then buffer, then size.
        EXPECT_EQ(RshRead(bad, nullptr, 0), RSH_ERROR) << "the handle is checked first";
        EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
        RshSetLastError(0);
        EXPECT_EQ(RshWrite(bad, "x", 1), RSH_ERROR);
        EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
        RshSetLastError(0);
        // Unlike a plain "no data", this FALSE does set the last error.
        EXPECT_EQ(RshIsReadable(bad, 0, &avail), FALSE);
        EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
        RshSetLastError(0);
        EXPECT_EQ(RshIsWritable(bad, 0), FALSE);
        EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
    }
}

}  // namespace
