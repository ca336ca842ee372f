// Peers that do unusual things on the stream: urgent data, resets, bytes
// trickling in one at a time, and bytes that mean nothing.
#include <gtest/gtest.h>

#include "byte_pattern.h"
#include "client_helpers.h"
#include "library_environment.h"
#include "scripted_server.h"

#include <string>

using namespace rshtest;
using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------- urgent data

struct UrgentCase {
    const char* name;
    Script script;
    std::string expected;  // the ordinary bytes, all of them, in order
};

// GoogleTest prints parameters with this operator. Without it a failing case would be shown as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const UrgentCase& c) { return os << c.name; }

// The cases put the urgent byte 0x80 at different places, and the expected text always leaves it
// out. In the bulk case the second half of the pattern starts at offset 100,000, so both halves
// join into PatternText(0, 200000).
const UrgentCase kUrgentCases[] = {
    {"BetweenData", Accepting().send("before-").pause(100).urgent(0x80).pause(100).send("after").close(),
     "before-after"},
    {"BetweenDataWithoutPauses", Accepting().send("one,").urgent(0x80).send("two").close(), "one,two"},
    {"RightBehindTheVerdict", Accepting().urgent(0x80).send("payload").close(), "payload"},
    {"RightBehindTheVerdictThenLater", Accepting().urgent(0x80).pause(200).send("late payload").close(),
     "late payload"},
    {"InsideABulkStream",
     Accepting().send(PatternText(0, 100000)).urgent(0x80).send(PatternText(100000, 100000)).close(),
     PatternText(0, 200000)},
    {"BeforeTheEnd", Accepting().send("last words").urgent(0x80).pause(100).close(), "last words"},
};

// Carries only the parameter; each test builds its own server and client from it.
class Urgent : public ::testing::TestWithParam<UrgentCase> {};

TEST_P(Urgent, NeverAppearsAndOrdinaryBytesAllArrive) {
    const UrgentCase& c = GetParam();
    ScriptedServer server(c.script);
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ReadResult r = ReadUntilEnd(client.get(), 15000);
    EXPECT_EQ(r.last, 0) << "error " << std::hex << r.lastError;
    // The size is compared on its own because a single urgent byte slipping into the data shows
    // here as one too many.
    EXPECT_EQ(r.data.size(), c.expected.size());
    // Compared inside EXPECT_TRUE so that a failure prints at most 200 bytes instead of two texts
    // of up to 200,000.
    EXPECT_TRUE(r.data == c.expected) << "got " << Printable(r.data.substr(0, 200));
    EXPECT_FALSE(r.timedOut);
}

// GoogleTest needs names that are unique within the suite and made of letters, digits and
// underscores, so new cases must keep to that.
INSTANTIATE_TEST_SUITE_P(Placements, Urgent, ::testing::ValuesIn(kUrgentCases), CaseName());

using UrgentOnly = ServedTest;

TEST_F(UrgentOnly, ReadTimesOutAndLaterDataStillArrives) {
    // The 0.3 s sleep and the 1 s time-out end about 1.3 s in, well before the ordinary data at
    // 2.5 s.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().urgent(0x80).pause(2500).send("ordinary").close(), 1));
    Sleep(300);  // the urgent byte is pending now
    char buffer[32];
    auto start = Clock::now();
    // The pending urgent byte must neither satisfy the read nor cut its wait short.
    EXPECT_EQ(RshRead(handle(), buffer, sizeof buffer), RSH_ERROR);
    ExpectTimedOut(ElapsedMs(start), 800, 5000);
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
    ASSERT_EQ(RshSetTimeout(handle(), 10), 0);
    ReadResult r = ReadUntilEnd(handle(), 15000);
    EXPECT_EQ(r.data, "ordinary");
    EXPECT_EQ(r.last, 0);
}

TEST_F(UrgentOnly, IsNotCountedAsReadable) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().urgent(0x80).hold(), 5));
    // Gives the urgent byte time to arrive. Otherwise the query could answer FALSE simply because
    // nothing was there yet.
    Sleep(300);
    DWORD avail = 99;
    EXPECT_EQ(RshIsReadable(handle(), 1, &avail), FALSE);
    EXPECT_EQ(avail, 0u);
}

using UrgentBehindVerdict = ServedTest;

TEST_F(UrgentBehindVerdict, ConnectionSucceeds) {
    // The urgent byte follows the verdict directly, so it may already be there while the client is
    // still connecting.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().urgent(0x80).hold(), 5));
    EXPECT_EQ(RshIsConnected(handle()), TRUE);
}

// ---------------------------------------------------------------- resets

using Reset = ServedTest;

TEST_F(Reset, MidStreamEndsTheReadsAndFailsTheNextWrite) {
    // The pause lets the client read "partial" first, since a reset can discard data that is still
    // unread.
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send("partial").pause(300).reset(), 5));
    ReadResult r = ReadUntilEnd(handle(), 10000);
    EXPECT_EQ(r.data, "partial");
    if (RunningUnderWine() && r.last == 0) {
        // Wine hands the reset to the wait, and the receive then sees the
        // end of the stream; the reset shows on the next send.
        RecordProperty("reset_read_as", "end of stream (Wine)");
    } else {
        EXPECT_EQ(r.last, RSH_ERROR);
        EXPECT_EQ(r.lastError, RSH_ERROR_ID(vmErrorConnectionReset)) << std::hex << r.lastError;
    }
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
    // Whichever way the reads ended, the write must report the reset.
    EXPECT_EQ(RshWrite(handle(), "x", 1), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorConnectionReset));
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
}

TEST_F(Reset, WhileTheClientWaitsInARead) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().pause(800).reset(), 5));
    char buffer[8];
    auto start = Clock::now();
    int n = RshRead(handle(), buffer, sizeof buffer);
    // 4 s is below the session's 5 s limit, so a read that merely timed out cannot pass.
    EXPECT_LT(ElapsedMs(start), 4000) << "the reset must end the wait";
    if (!(RunningUnderWine() && n == 0)) {
        EXPECT_EQ(n, RSH_ERROR);
        EXPECT_TRUE(LastErrorIs(vmErrorConnectionReset));
    }
}

// ---------------------------------------------------------------- slow and odd peers

using Drip = ServedTest;

TEST_F(Drip, EveryByteArrives) {
    const std::string text = "one byte at a time\n";
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().drip(text, 25).close(), 5));
    ReadResult r = ReadUntilEnd(handle(), 15000);
    EXPECT_EQ(r.data, text);
    EXPECT_EQ(r.last, 0);
    // Only "more than one", because TCP may join several of the 19 bytes into one read.
    EXPECT_GT(r.reads, 1);
}

TEST_F(Drip, VerdictItselfMayTrickle) {
    // Verdict alone, a pause, then the output byte by byte.
    ASSERT_NO_FATAL_FAILURE(Start(Script().readRequest(4).drip("\0out"s, 150).close(), 5));
    // The leading zero byte is the verdict and is used up by the connect, so only "out" is left to
    // read.
    EXPECT_EQ(ReadUntilEnd(handle(), 10000).data, "out");
}

TEST_F(Drip, RefusalTextMayTrickle) {
    // The hex escape ends at "n", which is no hex digit, so the first byte is 1. The server then
    // holds the connection open, so the refusal does not depend on a close.
    ScriptedServer server(Script().readRequest(4).drip("\x01no", 150).hold(3000));
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(Rexec(server, 5), INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(vmErrorAuthenticationFailed));
}

using Garbage = ServedTest;

TEST_F(Garbage, AfterTheVerdictIsJustData) {
    // The s suffix keeps the zero bytes, at which a plain literal would end. The text contains 0
    // and 1, which would decide the verdict if they came first.
    std::string garbage = "\x00\xff\x01Permission denied.\n\x00\x80\x7f"s;
    // The counter is an int because a char could not reach 256. The loop appends every byte value
    // once.
    for (int k = 0; k < 256; ++k) garbage.push_back(static_cast<char>(k));
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().send(garbage).close(), 5));
    ReadResult r = ReadUntilEnd(handle(), 10000);
    EXPECT_TRUE(r.data == garbage) << Printable(r.data);
    EXPECT_EQ(r.last, 0);
}

TEST_F(Garbage, VerdictBeforeTheRequestIsStillTheVerdict) {
    // A server that answers at once, before reading anything.
    ASSERT_NO_FATAL_FAILURE(Start(Script().send("\0early"s).readRequest(4).close(), 5));
    EXPECT_EQ(ReadUntilEnd(handle(), 10000).data, "early");
    // The request is complete only when the script has finished, since this server reads it after
    // sending its answer.
    ASSERT_TRUE(server().waitFinished(5000));
    // Four fields, each ended by a zero byte, the first of them empty. This is what readRequest(4)
    // waits for.
    EXPECT_EQ(server().request(), "\0user\0password\0command\0"s);
}

TEST_F(Garbage, BinaryVerdictIsARefusal) {
    // The first byte decides: 0x80 is not zero, so the connect is refused, and the zeros after it
    // change nothing.
    ScriptedServer server(Script().readRequest(4).send("\x80\x00\x00\xff"s).close());
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(Rexec(server, 5), INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(vmErrorAuthenticationFailed));
}

}  // namespace
