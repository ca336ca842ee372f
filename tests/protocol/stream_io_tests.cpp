// RshRead, RshWrite and the readiness queries on a connected session.
#include <gtest/gtest.h>

#include "session_access.h"
#include "byte_pattern.h"
#include "client_helpers.h"
#include "library_environment.h"
#include "scripted_server.h"
#include "session/session_table.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace rshtest;
using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------- reading

TEST(Read, ReturnsZeroAtEndOfStreamAndLeavesTheSessionIdle) {
    ScriptedServer server(Accepting().send("abc").close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // r.last is the result that ended the loop: 0 means the server's close was seen, where
    // RSH_ERROR would mean a time-out or a broken connection.
    ReadResult r = ReadUntilEnd(client.get(), 10000);
    EXPECT_EQ(r.data, "abc");
    EXPECT_EQ(r.last, 0);
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_IDLE);
    EXPECT_EQ(RshIsBlocking(client.get()), FALSE);
    char buffer[8];
    EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), 0) << "end of stream stays end of stream";
}

TEST(Read, ReturnsAtMostTheBufferSize) {
    ScriptedServer server(Accepting().send("0123456789").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    DWORD avail = 0;
    Deadline deadline(5000);
    // TCP may deliver the ten bytes in pieces. Polling until all are pending makes the two reads
    // below predictable: 4 bytes, then the remaining 6.
    while (avail < 10 && !deadline.expired()) {
        RshIsReadable(client.get(), 1, &avail);
    }
    ASSERT_EQ(avail, 10u);
    char buffer[64] = {};
    ASSERT_EQ(RshRead(client.get(), buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // The server holds the connection open and sends no more, so a read that tried to fill all 64
    // bytes would time out. It has to return the 6 bytes that are there.
    ASSERT_EQ(RshRead(client.get(), buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "456789");
}

TEST(Read, OneByteBufferTakesTheStreamByteByByte) {
    ScriptedServer server(Accepting().send("xyz").close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ReadResult r = ReadUntilEnd(client.get(), 5000, 1);
    EXPECT_EQ(r.data, "xyz");
    // Three bytes give a count of 3, so the final read that returns 0 is not part of r.reads.
    EXPECT_EQ(r.reads, 3);
}

TEST(Read, TimesOutThenReadsLaterData) {
    // The data comes 2.5 s after the server accepts, but the session waits only 1 s, so the first
    // read gives up about 1.5 s too early.
    ScriptedServer server(Accepting().pause(2500).send("late").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 1));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    char buffer[16];
    auto start = Clock::now();
    EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), RSH_ERROR);
    ExpectTimedOut(ElapsedMs(start), 800, 5000);
    EXPECT_EQ(RshIsBlocking(client.get()), FALSE);
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_IDLE);
    EXPECT_EQ(RshIsConnected(client.get()), TRUE) << "a time-out does not end the connection";
    // The data may still be more than 1 s away. With the old limit the second read could time out
    // as well, so the limit is raised before it.
    ASSERT_EQ(RshSetTimeout(client.get(), 10), 0);
    EXPECT_EQ(ReadCount(client.get(), 4, 10000).data, "late");
}

TEST(Read, ZeroTimeoutWaitsWithoutLimit) {
    // The server answers after 2.5 s, well past the 1 s the session started with;
    // it closes 8 s later so that a wait that never ends still ends the test.
    ScriptedServer server(Accepting().pause(2500).send("x").hold(8000));
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 1));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // Replaces the 1 s limit after the connection is made. If the old limit still applied, the
    // read would fail before the byte arrives at 2.5 s.
    ASSERT_EQ(RshSetTimeout(client.get(), 0), 0);
    EXPECT_EQ(RshGetTimeout(client.get()), 0);
    char buffer[4];
    auto start = Clock::now();
    EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), 1) << DescribeLastError();
    long long elapsed = ElapsedMs(start);
    // The server's pause may have begun before the clock started, so less than 2.5 s can be
    // measured. 1500 allows for 1 s of that and is still longer than the old 1 s limit.
    EXPECT_GE(elapsed, 1500);
    EXPECT_LT(elapsed, 8000);
}

TEST(Read, TimeOutClearsACancelRequest) {
    ScriptedServer server(Accepting().hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 1));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // The request is made while no call is waiting. The read below must still run its full second
    // and report a time-out, and must leave no request behind for a later call.
    ASSERT_EQ(RshCancel(client.get()), 0);
    char buffer[4];
    EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationTimeout));
    // The flags are looked up in the session record itself, to see that the time-out path reset
    // both the request and the blocking mark.
    rsh::ClientSession* session = rshtest::RecordOf(client.get());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->cancelRequested.load(), 0);
    EXPECT_EQ(session->blocking.load(), 0);
}

TEST(Read, SessionWithoutSocketIsConnectionClosed) {
    ScriptedServer server(Accepting().hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    rsh::ClientSession* session = rshtest::RecordOf(client.get());
    ASSERT_NE(session, nullptr);
    // Take the socket away for a moment, as a session whose socket is gone.
    const SOCKET saved = session->socket;
    session->socket = INVALID_SOCKET;
    char buffer[4];
    // Cleared before each of the three calls, so that the code read afterwards belongs to that
    // call. For RshIsReadable the 0 must survive, which could not be told from a leftover error
    // otherwise.
    RshSetLastError(0);
    int read = RshRead(client.get(), buffer, sizeof buffer);
    DWORD readError = RshGetLastError();
    RshSetLastError(0);
    int written = RshWrite(client.get(), "x", 1);
    DWORD writeError = RshGetLastError();
    RshSetLastError(0);
    BOOL readable = RshIsReadable(client.get(), 0, nullptr);
    DWORD readableError = RshGetLastError();
    // Put back before anything is checked, so that the status query and the release of the client
    // work on the real socket again. The results were kept in locals for this reason.
    session->socket = saved;
    EXPECT_EQ(read, RSH_ERROR);
    EXPECT_EQ(readError, RSH_ERROR_ID(vmErrorConnectionClosed));
    EXPECT_EQ(written, RSH_ERROR);
    EXPECT_EQ(writeError, RSH_ERROR_ID(vmErrorConnectionClosed));
    EXPECT_EQ(readable, FALSE);
    EXPECT_EQ(readableError, 0u) << "not readable is no error";
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_IDLE);
}

// ---------------------------------------------------------------- writing

TEST(Write, SendsTheBytesAndLeavesTheSessionIdle) {
    // The script answers only after it has read 11 bytes, the length of "hello world". Once the
    // client has "ok", the server must already have the whole text, so its record can be compared
    // without another wait.
    ScriptedServer server(Accepting().readBytes(11).send("ok").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_EQ(RshWrite(client.get(), "hello world", 11), 11);
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_IDLE);
    EXPECT_EQ(ReadCount(client.get(), 2, 5000).data, "ok");
    EXPECT_EQ(server.connection().received, "hello world");
}

TEST(Write, SixtyFourMebibytesThroughAnEchoServerArriveIntact) {
    // 64 * 1,048,576 = 67,108,864 bytes, which the writer sends as 256 chunks of 262,144 bytes.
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
    // Writing needs its own thread. The server sends back what it receives, so if nobody read
    // meanwhile, the socket buffers would fill in both directions and RshWrite would stall.
    std::thread writer([&] {
        std::vector<uint8_t> chunk(size_t(1) << 18);
        uint64_t offset = 0;
        while (offset < total) {
            size_t n = std::min(chunk.size(), total - static_cast<size_t>(offset));
            // The pattern depends on the offset in the whole stream, not in the chunk. The reader
            // can therefore check pieces of any size knowing only how much it has received.
            FillPattern(offset, chunk.data(), n);
            size_t done = 0;
            // RshWrite may take fewer bytes than offered. If it takes 100,000 of 262,144, one
            // partial write is counted and the next call offers the remaining 162,144 from where
            // it stopped.
            while (done < n) {
                int sent = RshWrite(h, chunk.data() + done, static_cast<int>(n - done));
                if (sent <= 0) {
                    writeFailed = true;
                    return;
                }
                if (static_cast<size_t>(sent) < n - done) ++partialWrites;
                done += static_cast<size_t>(sent);
            }
            // Moves on only when the whole chunk was accepted, so written equals total only if no
            // byte was left out.
            offset += n;
            written = offset;
        }
    });

    std::vector<uint8_t> buffer(size_t(1) << 16);
    uint64_t received = 0;
    size_t mismatch = SIZE_MAX;
    int lastResult = 0;
    Deadline deadline(90000);
    while (received < total && !deadline.expired()) {
        lastResult = RshRead(h, buffer.data(), static_cast<int>(buffer.size()));
        // Both 0 and RSH_ERROR end the loop, since this early neither is expected; received then
        // falls short of total and the check below prints the last result.
        if (lastResult <= 0) break;
        size_t at = FirstPatternMismatch(received, buffer.data(), static_cast<size_t>(lastResult));
        if (at != SIZE_MAX) {
            // at counts from the start of this piece, so the bytes received before it are added:
            // 131,072 received and at = 10 give stream offset 131,082. SIZE_MAX stands for no
            // mismatch.
            mismatch = static_cast<size_t>(received) + at;
            break;
        }
        received += static_cast<uint64_t>(lastResult);
    }
    // Fetched directly after the loop, before another call on this thread can change it.
    DWORD readError = RshGetLastError();
    // The thread uses locals of this test by reference, so it must have ended before they are
    // judged or go out of scope.
    writer.join();
    EXPECT_FALSE(writeFailed.load());
    EXPECT_EQ(written.load(), total);
    EXPECT_EQ(mismatch, SIZE_MAX) << "first wrong byte at offset " << mismatch;
    EXPECT_EQ(received, total) << "last RshRead " << lastResult << ", error 0x" << std::hex << readError;
    // Recorded but not checked: how often a write is split depends on buffering, and any number is
    // correct as long as the bytes arrive intact.
    RecordProperty("partial_writes", partialWrites.load());
    client.reset();
    // The server's byte count is compared only after its script has ended, when it can no longer
    // grow.
    ASSERT_TRUE(server.waitFinished(10000));
    EXPECT_EQ(server.connection().bytesReceived, total);
}

// ---------------------------------------------------------------- readiness

TEST(Readable, ReportsThePendingByteCount) {
    ScriptedServer server(Accepting().send("12345").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    DWORD avail = 99;
    Deadline deadline(5000);
    while (!deadline.expired()) {
        // Set to 99 on each pass, so that a 5 must come from this call. TRUE may come with fewer
        // bytes when the data arrives in pieces, hence the repeat until all five are pending.
        avail = 99;
        ASSERT_EQ(RshIsReadable(client.get(), 2, &avail), TRUE);
        if (avail == 5) break;
        Sleep(20);
    }
    EXPECT_EQ(avail, 5u);
    EXPECT_EQ(RshIsReadable(client.get(), 0, nullptr), TRUE) << "a NULL count is allowed";
    // All five bytes are still there, which shows that the queries above only looked at the data
    // and took none of it.
    EXPECT_EQ(ReadCount(client.get(), 5, 5000).data, "12345");
}

TEST(Readable, WithoutDataWaitsBrieflyAndAnswersZero) {
    ScriptedServer server(Accepting().hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    RshSetLastError(0);
    // 99 is a value the query would not give here, so finding 0 afterwards proves that the count
    // is written even when the answer is FALSE.
    DWORD avail = 99;
    auto start = Clock::now();
    EXPECT_EQ(RshIsReadable(client.get(), 0, &avail), FALSE);
    long long elapsed = ElapsedMs(start);
    EXPECT_EQ(avail, 0u);
    EXPECT_GE(elapsed, 10) << "about 15 ms of waiting";
    EXPECT_LT(elapsed, 1000);
    EXPECT_EQ(RshGetLastError(), 0u) << "not being readable is no error";
    start = Clock::now();
    EXPECT_EQ(RshIsReadable(client.get(), 1, &avail), FALSE);
    elapsed = ElapsedMs(start);
    // The time-out argument is in seconds: 1 means about 1000 ms, and the bounds leave room for a
    // coarse timer and a busy machine.
    EXPECT_GE(elapsed, 800);
    EXPECT_LT(elapsed, 5000);
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_IDLE);
}

TEST(Readable, AfterCloseAnswersReadableWithNothingAvailable) {
    ScriptedServer server(Accepting().close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // Waits for the server to finish first, so that the query meets a connection that is already
    // closed and not one that is merely quiet.
    ASSERT_TRUE(server.waitFinished(5000));
    DWORD avail = 99;
    // At end of stream a receive returns at once, so the socket counts as readable. TRUE with a
    // count of 0 thus means closed, while FALSE with 0 means that no data has come yet.
    EXPECT_EQ(RshIsReadable(client.get(), 2, &avail), TRUE);
    EXPECT_EQ(avail, 0u);
    char buffer[4];
    EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), 0);
}

TEST(Writable, ConnectedSocketIsWritableAtOnce) {
    ScriptedServer server(Accepting().hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    auto start = Clock::now();
    EXPECT_EQ(RshIsWritable(client.get(), 0), TRUE);
    EXPECT_EQ(RshIsWritable(client.get(), 2), TRUE);
    // The bound covers both calls, so it also shows that the 2 s limit of the second one was not
    // waited out.
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_IDLE);
}

// ---------------------------------------------------------------- blocking state

TEST(Blocking, IsReportedToOtherThreadsDuringARead) {
    // The read blocks for most of this 1.5 s, which leaves the watcher, polling every 5 ms, plenty
    // of chances to see it.
    ScriptedServer server(Accepting().pause(1500).send("z").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 10, RSH_OPTION_FREETHREAD));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    const HCLIENT h = client.get();
    EXPECT_EQ(RshIsBlocking(h), FALSE);

    std::atomic<bool> done{false};
    std::atomic<bool> sawBlocking{false};
    std::atomic<int> statusSeen{-1};
    // -1 is neither TRUE nor FALSE, so the check below fails if the watcher never stored an
    // answer.
    std::atomic<BOOL> readableSeen{-1};
    std::atomic<DWORD> readableError{0};
    std::thread watcher([&] {
        Deadline deadline(5000);
        while (!done && !deadline.expired()) {
            if (RshIsBlocking(h)) {
                statusSeen = RshGetStatus(h);
                readableSeen = RshIsReadable(h, 0, nullptr);
                // Taken on the watcher's own thread, right after the refused call. Being refused
                // must not disturb the waiting read, which still has to return its one byte.
                readableError = RshGetLastError();
                sawBlocking = true;
                return;
            }
            Sleep(5);
        }
    });
    char buffer[4];
    int n = RshRead(h, buffer, sizeof buffer);
    // Stops the watcher if the read returned without ever being seen as blocking; its own 5 s
    // limit would end it otherwise.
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

TEST(Blocking, OtherThreadsAreRefusedWithoutFreeThreading) {
    ScriptedServer server(Accepting().hold());
    ASSERT_TRUE(server.listening());
    // Opened without RSH_OPTION_FREETHREAD, so the session belongs to the thread that runs this
    // test and the thread below is a stranger to it.
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    int n = 0;
    DWORD error = 0;
    std::thread other([&] {
        char buffer[4];
        n = RshRead(client.get(), buffer, sizeof buffer);
        // Read on the thread that made the call. Plain variables are enough here, because join()
        // makes these writes visible before they are checked.
        error = RshGetLastError();
    });
    other.join();
    EXPECT_EQ(n, RSH_ERROR);
    EXPECT_EQ(error, RSH_ERROR_ID(vmErrorNotHandleOwner));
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
    // Kept as a plain handle, since the test releases it by hand and the same value then names the
    // next session.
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
    // The release has to hit a read that is already waiting. A reader that started later would
    // call on a dead handle or, worse for the test, rightfully read from the new session.
    Deadline deadline(5000);
    while (!RshIsBlocking(h) && !deadline.expired()) Sleep(5);
    ASSERT_TRUE(RshIsBlocking(h));
    EXPECT_EQ(RshDisconnect(h), 0);
    // Free-threaded too, so that nothing but the release keeps the reader
    // away from the new session.
    Client next(Rexec(second, 10, RSH_OPTION_FREETHREAD));
    // Only noted here and asserted after join(): a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the process.
    const bool connected = next.valid();
    reader.join();
    ASSERT_TRUE(connected) << DescribeLastError();
    // This makes the case a real one. The old handle value is valid again, so the reader cannot
    // learn of the release just by asking whether its handle exists.
    EXPECT_EQ(next.get(), h) << "the new session takes the released handle";
    EXPECT_EQ(result.load(), RSH_ERROR);
    EXPECT_EQ(error.load(), RSH_ERROR_ID(vmErrorInvalidHandle));
    EXPECT_EQ(stolen, "") << "the waiting read returned the new session's data";
    EXPECT_EQ(ReadCount(next.get(), 6, 5000).data, "secret");
}

// ---------------------------------------------------------------- argument checks

TEST(Arguments, ReadAndWriteCheckBufferThenSize) {
    ScriptedServer server(Accepting().hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    const HCLIENT h = client.get();
    char buffer[8];
    // Evaluated one at a time so that each last error is read right after its call.
    auto check = [&](const char* what, auto call, DWORD code) {
        RshSetLastError(0);
        EXPECT_EQ(call(), RSH_ERROR) << what;
        EXPECT_TRUE(LastErrorIs(code)) << what;
        EXPECT_EQ(RshGetStatus(h), RSH_STATUS_IDLE) << what << ": argument failures touch nothing";
    };
    // The pointer is judged before the size: with NULL, the sizes 0, 8 and -1 all give
    // vmErrorInvalidBuffer. The size matters only once there is a buffer, and then 0 and negative
    // values share one code.
    check("read NULL buffer, size 0", [&] { return RshRead(h, nullptr, 0); }, vmErrorInvalidBuffer);
    check("read NULL buffer, size 8", [&] { return RshRead(h, nullptr, 8); }, vmErrorInvalidBuffer);
    check("read NULL buffer, size -1", [&] { return RshRead(h, nullptr, -1); }, vmErrorInvalidBuffer);
    check("read size 0", [&] { return RshRead(h, buffer, 0); }, vmErrorBufferTooSmall);
    check("read size -5", [&] { return RshRead(h, buffer, -5); }, vmErrorBufferTooSmall);
    check("write NULL buffer, size 0", [&] { return RshWrite(h, nullptr, 0); }, vmErrorInvalidBuffer);
    check("write NULL buffer, size 8", [&] { return RshWrite(h, nullptr, 8); }, vmErrorInvalidBuffer);
    check("write size 0", [&] { return RshWrite(h, "x", 0); }, vmErrorBufferTooSmall);
    check("write size -1", [&] { return RshWrite(h, "x", -1); }, vmErrorBufferTooSmall);
}

TEST(Arguments, InvalidHandlesAreRefused) {
    char buffer[8];
    DWORD avail = 7;
    // The last value has bits above the low 32. A lookup that used only the low half would search
    // for handle 1 instead of refusing it.
    for (HCLIENT bad : {INVALID_CLIENT, HCLIENT{0}, HCLIENT{12345}, HCLIENT{0x7fffffff00000001ull}}) {
        RshSetLastError(0);
        EXPECT_EQ(RshRead(bad, buffer, sizeof buffer), RSH_ERROR);
        EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
        RshSetLastError(0);
        EXPECT_EQ(RshRead(bad, nullptr, 0), RSH_ERROR) << "the handle is checked first";
        EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
        RshSetLastError(0);
        EXPECT_EQ(RshWrite(bad, "x", 1), RSH_ERROR);
        EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
        RshSetLastError(0);
        // FALSE alone does not tell a bad handle from a quiet connection. The last error does: it
        // is set here and stays 0 when there is merely nothing to read.
        EXPECT_EQ(RshIsReadable(bad, 0, &avail), FALSE);
        EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
        RshSetLastError(0);
        EXPECT_EQ(RshIsWritable(bad, 0), FALSE);
        EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
    }
}

}  // namespace
