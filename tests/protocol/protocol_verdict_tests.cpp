// What the server's answer to the request does to the connection: accepted,
// refused, silent, closed or reset, and servers that cannot be reached.
#include <gtest/gtest.h>

#include "session_access.h"
#include "client_helpers.h"
#include "dead_ends.h"
#include "library_environment.h"
#include "loopback_address.h"
#include "protocol/handshake.h"
#include "scripted_server.h"

#include <string>

using namespace rshtest;
using namespace std::string_literals;

namespace {

// RshConnectA to a listener that never completes the connection runs into
// the time-out of `timeout` seconds.
void ConnectTimesOut(SilentListener::Mode mode, int timeout, long long minMs, long long maxMs) {
    SilentListener silent(mode);
    ASSERT_TRUE(silent.ok());
    // The clock starts once the listener stands, so minMs and maxMs bracket the connect call
    // alone. The callers put the lower bound a little under the time-out, 1600 ms for 2 s, and the
    // upper one far above it, so a slow machine does not fail the test.
    auto start = Clock::now();
    EXPECT_EQ(RshConnectA(silent.address().c_str(), silent.port(), timeout, 0, "u", "pw", "id", nullptr),
              INVALID_CLIENT);
    ExpectTimedOut(ElapsedMs(start), minMs, maxMs);
}

// ---------------------------------------------------------------- accepted

TEST(Verdict, AcceptedLeavesNoVerdictByteInTheStream) {
    // The pause parts the verdict from the payload, so the two do not arrive as one piece. A
    // verdict byte left in the stream would show up as a NUL in front of the payload.
    ScriptedServer server(Script().readRequest(4).accept().pause(100).send("payload\n").hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    char buffer[64] = {};
    int n = RshRead(client.get(), buffer, sizeof buffer);
    // A count of zero or below becomes an empty string, so a failed read shows as a mismatch; a
    // negative count cast to size_t would ask for a huge string instead.
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "payload\n");
}

TEST(Verdict, AcceptedTogetherWithOutputLeavesOnlyTheOutput) {
    // Verdict and output in one send: the handshake must take one byte only.
    ScriptedServer server(Script().readRequest(4).send("\0first line\nsecond line\n"s).close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ReadResult r = ReadUntilEnd(client.get(), 10000);
    EXPECT_EQ(r.data, "first line\nsecond line\n");
    // 0 is the end of the stream: the output ended with the server's close and not with an error.
    EXPECT_EQ(r.last, 0);
}

TEST(Verdict, AcceptedSessionIsConnectedIdleAndKeepsItsTimeout) {
    ScriptedServer server(Script().readRequest(4).accept().hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 7));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_EQ(RshIsConnected(client.get()), TRUE);
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_IDLE);
    // The handshake has to wait for the verdict, but that waiting must be over by the time the
    // handle is returned.
    EXPECT_EQ(RshIsBlocking(client.get()), FALSE);
    EXPECT_EQ(RshGetTimeout(client.get()), 7);
}

// A time-out of 0 in the connect call is replaced before the session stores it, so the session
// reports RSH_TIMEOUT and not the 0 it was given.
TEST(Verdict, ZeroTimeoutSelectsTheDefault) {
    ScriptedServer server(Script().readRequest(4).accept().hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 0));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_EQ(RshGetTimeout(client.get()), RSH_TIMEOUT);
}

TEST(Verdict, LargeTimeoutIsKeptUncapped) {
    ScriptedServer server(Script().readRequest(4).accept().hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 900));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_EQ(RshGetTimeout(client.get()), 900);
}

TEST(Verdict, SecondHandshakeIsRefusedAndSendsNothing) {
    ScriptedServer server(Script().readRequest(4).accept().hold());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    // Runs the handshake directly on a session that has already passed it. It must fail on the
    // session's state, before a byte goes out.
    EXPECT_FALSE(rshtest::RunHandshake(client.get()));
    EXPECT_TRUE(LastErrorIs(vmErrorAlreadyAuthenticated));
    // Gives a wrongly repeated request time to arrive. The count leaves out the request that
    // readRequest(4) took, so 0 means that nothing followed it.
    Sleep(200);
    EXPECT_EQ(server.connection().bytesReceived, 0u);
    EXPECT_EQ(RshIsConnected(client.get()), TRUE);
}

TEST(Verdict, AcceptedThenCloseReadsEndOfStream) {
    ScriptedServer server(Script().readRequest(4).accept().close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    char buffer[16];
    // The orderly close after the verdict is a normal end, so the read returns 0 and not
    // RSH_ERROR, and the status stays idle.
    EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), 0);
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_IDLE);
}

// ---------------------------------------------------------------- refused

struct RefusalCase {
    const char* name;
    std::string reply;  // flag byte and text
    // False leaves the connection open after the reply, so the library has to recognise the
    // refusal without an end of stream to help it.
    bool closeAfter;
};

std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.name; }

// Each nonzero flag is a refusal, not 1 alone. FlagFF has no newline, so the text need not end in
// one, and it holds a NUL: the s suffix keeps the bytes from there on, which a plain literal would
// lose.
const RefusalCase kRefusals[] = {
    {"PermissionDenied", "\x01Permission denied.\n", false},
    {"PermissionDeniedThenClose", "\x01Permission denied.\n", true},
    {"FlagTwo", "\x02no\n", false},
    {"FlagFF", "\xffgarbage\x00\x01\x02"s, false},
    {"TextLongerThanOneRead", "\x01" + std::string(400, 'x') + "\n", false},
    {"FlagThenCloseWithoutText", "\x01", true},
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, FailsAuthenticationAndReleasesTheConnection) {
    const RefusalCase& c = GetParam();
    // The last step depends on the case and has to be added before the server is constructed,
    // because the server takes the script there.
    Script script = Script().readRequest(4).send(c.reply);
    if (c.closeAfter) {
        script.close();
    } else {
        script.hold();
    }
    ScriptedServer server(script);
    ASSERT_TRUE(server.listening());
    auto start = Clock::now();
    HCLIENT h = Rexec(server, 5);
    EXPECT_EQ(h, INVALID_CLIENT);
    // Only a failing case gets here; releasing the unexpected session keeps it from lasting into
    // the cases that follow.
    if (h != INVALID_CLIENT) RshDisconnect(h);
    EXPECT_TRUE(LastErrorIs(vmErrorAuthenticationFailed));
    // 4000 ms lies below the 5 s time-out, so a library that waited for more text after the
    // refusal would fail here.
    EXPECT_LT(ElapsedMs(start), 4000) << "the refusal must not wait for the time-out";
    if (!c.closeAfter) {
        // Checked only while the server keeps its own end open: then the close it sees can come
        // from nobody but the library.
        EXPECT_TRUE(server.waitPeerClosed(0, 3000)) << "the library must close the refused connection";
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, Refusal, ::testing::ValuesIn(kRefusals), CaseName());

// The flag byte alone does not complete a refusal. The library goes on waiting for text, so
// silence ends in a time-out, while a close at the same point, as in FlagThenCloseWithoutText,
// ends in a failed authentication.
TEST(Verdict, RefusalThenSilenceTimesOut) {
    ScriptedServer server(Script().readRequest(4).send("\x01").hold());
    ASSERT_TRUE(server.listening());
    auto start = Clock::now();
    EXPECT_EQ(Rexec(server, 1), INVALID_CLIENT);
    ExpectTimedOut(ElapsedMs(start), 800, 6000);
    EXPECT_TRUE(server.waitPeerClosed(0, 3000));
}

// ---------------------------------------------------------------- no verdict

TEST(Verdict, CloseBeforeVerdictIsConnectionClosed) {
    // The server reads the request before it closes. Closing a socket with unread input can send a
    // reset, which would be reported as a different error.
    ScriptedServer server(Script().readRequest(4).close());
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(Rexec(server, 5), INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(vmErrorConnectionClosed));
}

TEST(Verdict, CloseRightAfterAcceptIsConnectionClosed) {
    // The server closes without reading: the request may still be on its way.
    ScriptedServer server(Script().pause(50).close());
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(Rexec(server, 5), INVALID_CLIENT);
    // Which of the three errors comes up depends on timing: the library may see the close first,
    // or its request may reach a socket that is already gone and be answered with a reset.
    DWORD e = RshGetLastError();
    EXPECT_TRUE(e == RSH_ERROR_ID(vmErrorConnectionClosed) || e == RSH_ERROR_ID(vmErrorConnectionReset) ||
                e == RSH_ERROR_ID(vmErrorConnectionAborted))
        << DescribeLastError();
}

TEST(Verdict, ResetBeforeVerdictFails) {
    ScriptedServer server(Script().readRequest(4).reset());
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(Rexec(server, 5), INVALID_CLIENT);
    // A reset noticed by the wait reads as an end of stream under Wine.
    if (RunningUnderWine() && RshGetLastError() == RSH_ERROR_ID(vmErrorConnectionClosed)) return;
    EXPECT_TRUE(LastErrorIs(vmErrorConnectionReset));
}

TEST(Verdict, SilentServerTimesOutAfterTheLimit) {
    ScriptedServer server(Script().readRequest(4).hold());
    ASSERT_TRUE(server.listening());
    auto start = Clock::now();
    EXPECT_EQ(Rexec(server, 2), INVALID_CLIENT);
    ExpectTimedOut(ElapsedMs(start), 1600, 8000);
    EXPECT_TRUE(server.waitPeerClosed(0, 3000)) << "the library must close the timed-out connection";
}

TEST(Verdict, ListenerThatNeverAcceptsTimesOut) {
    ConnectTimesOut(SilentListener::Mode::Queueing, 1, 800, 6000);
}

TEST(Connect, UnansweredConnectTimesOutAfterTheLimit) {
    ConnectTimesOut(SilentListener::Mode::Saturated, 2, 1600, 8000);
}

TEST(Connect, NothingListeningIsRefused) {
    ClosedPort closed;
    ASSERT_TRUE(closed.ok());
    // A closed port answers with a refusal, so the call must end on that answer, in under 4 s, and
    // not run into its time-out of 5 s.
    auto start = Clock::now();
    EXPECT_EQ(RshConnectA(closed.address().c_str(), closed.port(), 5, 0, "u", "pw", "id", nullptr), INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(vmErrorConnectionRefused));
    EXPECT_LT(ElapsedMs(start), 4000);
}

// Port 0 names no port, so each call has to pick one itself. The calls with a password, with a
// null password and for a login are tried in turn, and the error must be the refusal each time.
TEST(Connect, RefusedOnEachServicePort) {
    const std::string host = FreshLoopbackAddress();
    EXPECT_EQ(RshExecuteA(host.c_str(), 0, 5, 0, "u", "pw", "id"), INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(vmErrorConnectionRefused));
    EXPECT_EQ(RshExecuteA(host.c_str(), 0, 5, 0, "u", nullptr, "id"), INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(vmErrorConnectionRefused));
    EXPECT_EQ(RshLoginA(host.c_str(), 0, 5, 0, "u", nullptr), INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(vmErrorConnectionRefused));
}

TEST(Connect, FailedConnectionsLeaveNoSessionBehind) {
    // Each failure releases its session: a following connection still works
    // and the library shuts down cleanly at the end of the program.
    const std::string host = FreshLoopbackAddress();
    // The failures are repeated so that a session left behind by each would add up. There is no
    // handle to release, since a failed call returns INVALID_CLIENT.
    for (int k = 0; k < 20; ++k) {
        ASSERT_EQ(RshExecuteA(host.c_str(), 0, 5, 0, "u", "pw", "id"), INVALID_CLIENT);
    }
    ScriptedServer server(Script().readRequest(4).accept().send("ok").close());
    ASSERT_TRUE(server.listening());
    Client client(Rexec(server, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_EQ(ReadUntilEnd(client.get(), 5000).data, "ok");
}

TEST(Connect, DisconnectInvalidatesTheHandleAndClosesTheStream) {
    ScriptedServer server(Script().readRequest(4).accept().hold());
    ASSERT_TRUE(server.listening());
    // Held as a plain handle and not in a Client, because the test disconnects it itself and then
    // goes on using the dead value.
    HCLIENT h = Rexec(server, 5);
    ASSERT_NE(h, INVALID_CLIENT) << DescribeLastError();
    EXPECT_EQ(RshDisconnect(h), 0);
    EXPECT_TRUE(server.waitPeerClosed(0, 3000));
    char buffer[4];
    // The value of a released handle must be refused as such, and not reach the closed socket or
    // read as an end of stream.
    EXPECT_EQ(RshRead(h, buffer, sizeof buffer), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
}

}  // namespace
