// The two client extensions against the scripted server: RshEndInput (the
// remote command reads end of file, its output still arrives) and the
// server's own refusal text (RshGetServerMessageA/W).
#include <gtest/gtest.h>

#include "session_access.h"
#include "client_helpers.h"
#include "library_environment.h"
#include "events/notify_window.h"
#include "scripted_server.h"
#include "socket_call_counter.h"
#include "session/session_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

using namespace rshtest;
using namespace std::string_literals;

namespace {

// ---------------------------------------------------------------- RshEndInput

// The server echoes until it reads end of file, then answers: the answer can
// only come after the half-close, and it can still be read.
using EndInput = ServedTest;

TEST_F(EndInput, RemoteReadsEndOfFileAndOutputStillArrives) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().echo(10000).send("eof seen\n").close(), 5));

    ASSERT_TRUE(WriteAll(handle(), "a\nb\n", 4));
    RshSetLastError(0);
    EXPECT_EQ(RshEndInput(handle()), 0);
    EXPECT_EQ(RshGetLastError(), 0u) << "success leaves the last error alone";
    ReadResult r = ReadUntilEnd(handle(), 10000);
    EXPECT_EQ(r.data, "a\nb\neof seen\n");
    EXPECT_EQ(r.last, 0) << DescribeLastError();
    EXPECT_TRUE(server().waitFinished(5000));
    EXPECT_TRUE(server().peerClosed());
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
}

TEST_F(EndInput, WritesAfterItFailWithConnectionShutdownAndReadsGoOn) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().awaitClose(10000).send("late output\n").close(), 5));

    ASSERT_EQ(RshEndInput(handle()), 0);
    EXPECT_EQ(RshWrite(handle(), "x", 1), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorConnectionShutdown));
    EXPECT_EQ(GetLastError(), RshGetLastError());
    EXPECT_EQ(RshGetStatus(handle()), RSH_STATUS_IDLE);
    // A second end of input changes nothing.
    EXPECT_EQ(RshEndInput(handle()), 0);

    ReadResult r = ReadUntilEnd(handle(), 10000);
    EXPECT_EQ(r.data, "late output\n");
    EXPECT_EQ(r.last, 0) << DescribeLastError();
    EXPECT_EQ(server().connection().bytesReceived, 0u) << "nothing of the failed write reached the server";
}

// The close knows what the session did: a connection whose input was ended
// is closed without a second shutdown, and no session socket is asked
// whether it listens. The peer still sees exactly one end of our input.
TEST_F(EndInput, CloseMakesNoSecondShutdownAndAsksNothing) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().awaitClose(10000).send("bye\n").close(), 5));
    SocketCallCounter calls;
    ASSERT_EQ(RshEndInput(handle()), 0);
    EXPECT_EQ(ReadUntilEnd(handle(), 10000).data, "bye\n");
    calls.clear();
    client().reset();
    EXPECT_EQ(calls.shutdowns(), 0);
    EXPECT_EQ(calls.optionQueries(), 0);
    EXPECT_TRUE(server().waitFinished(5000));
    EXPECT_TRUE(server().peerClosed());
}

TEST_F(EndInput, CloseWithoutItShutsTheSendingSideFirst) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().awaitClose(10000).close(), 5));
    SocketCallCounter calls;
    client().reset();
    EXPECT_EQ(calls.shutdowns(), 1);
    EXPECT_EQ(calls.optionQueries(), 0);
    EXPECT_TRUE(server().waitFinished(5000));
    EXPECT_TRUE(server().peerClosed()) << "an orderly end, not a reset";
}

TEST_F(EndInput, UnknownAndReleasedHandlesAreInvalid) {
    RshSetLastError(0);
    EXPECT_EQ(RshEndInput(INVALID_CLIENT), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
    EXPECT_EQ(RshEndInput(0x7FFF0000), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));

    ScriptedServer server(Accepting().hold());
    ASSERT_TRUE(server.listening());
    HCLIENT h = Rexec(server, 5);
    ASSERT_NE(h, INVALID_CLIENT) << DescribeLastError();
    ASSERT_EQ(RshDisconnect(h), 0);
    EXPECT_EQ(RshEndInput(h), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
}

TEST_F(EndInput, SessionWithoutSocketIsClosed) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().hold(), 5));
    rsh::ClientSession* session = rshtest::RecordOf(handle());
    ASSERT_NE(session, nullptr);
    const SOCKET s = session->command.socket;
    session->command.socket = INVALID_SOCKET;
    EXPECT_EQ(RshEndInput(handle()), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorConnectionClosed));
    session->command.socket = s;
}

TEST_F(EndInput, OnlyTheOwnerUnlessFreeThreaded) {
    struct Case {
        DWORD options;
        INT result;
        DWORD error;
    };
    const Case cases[] = {{0, RSH_ERROR, RSH_ERROR_ID(vmErrorNotHandleOwner)}, {RSH_OPTION_FREETHREAD, 0, 0}};
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(Start(Accepting().awaitClose(10000).close(), 5, c.options));
        INT result = 99;
        DWORD error = 99;
        std::thread other([&] {
            RshSetLastError(0);
            result = RshEndInput(handle());
            error = RshGetLastError();
        });
        other.join();
        EXPECT_EQ(result, c.result) << "options " << c.options;
        EXPECT_EQ(error, c.error) << "options " << c.options;
        // The owner's half-close is seen by the server whichever thread asked.
        if (c.result != 0) {
            EXPECT_FALSE(server().waitPeerClosed(0, 200));
            EXPECT_EQ(RshEndInput(handle()), 0);
        }
        EXPECT_TRUE(server().waitPeerClosed(0, 5000));
    }
}

// In notification mode the socket does not block: the half-close makes no
// wait and leaves the session in that mode.
TEST_F(EndInput, InNotificationMode) {
    // The window comes first: a program's first window can take seconds
    // under Wine, and the server's wait for the half-close must not run
    // meanwhile.
    HWND window = CreateWindowA("STATIC", "notify", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().awaitClose(10000).send("done\n").close(), 5));
    ASSERT_EQ(rshtest::SetNotificationMode(handle(), window, rsh::kNotifyMessage), 0) << DescribeLastError();

    auto start = Clock::now();
    EXPECT_EQ(RshEndInput(handle()), 0) << DescribeLastError();
    EXPECT_LT(ElapsedMs(start), 1000);
    rsh::ClientSession* session = rshtest::RecordOf(handle());
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->notifyWindow, window);
    EXPECT_TRUE(server().waitPeerClosed(0, 5000)) << server().connection();

    ASSERT_EQ(rshtest::SetNotificationMode(handle(), nullptr, 0), 0) << DescribeLastError();
    const ReadResult r = ReadUntilEnd(handle(), 10000);
    EXPECT_EQ(r.data, "done\n") << "last read " << r.last << ", error " << r.lastError << ", timed out "
                                << r.timedOut << "; " << server().connection();
    client().reset();
    DestroyWindow(window);
}

// ---------------------------------------------------------------- server message

std::string MessageA() {
    char text[256];
    const INT n = RshGetServerMessageA(text, sizeof text);
    EXPECT_EQ(n, static_cast<INT>(std::strlen(text)));
    return text;
}

struct MessageCase {
    const char* name;
    std::string reply;    // verdict flag and text as the server sends them
    std::string message;  // what the thread keeps
};

std::ostream& operator<<(std::ostream& os, const MessageCase& c) { return os << c.name; }

const MessageCase kMessages[] = {
    {"RshdLf", "\x01Permission denied.\n", "Permission denied."},
    {"RlogindCrLf", "\x01rlogind: Permission denied.\r\n", "rlogind: Permission denied."},
    {"FlagTwo", "\x02password too long\n", "password too long"},
    {"TextEndsAtNul", "\xffgarbage\x00\x01\x02"s, "garbage"},
    {"NoLineEnd", "\x01Login incorrect", "Login incorrect"},
    {"InnerLineEndsStay", "\x01line one\nline two\n\n", "line one\nline two"},
    {"LongTextKeepsWhatOneReadTakes", "\x01" + std::string(400, 'x') + "\n", std::string(127, 'x')},
    {"FlagWithoutText", "\x01", ""},
};

class ServerMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ServerMessage, RefusalTextIsKeptWithoutItsLineEnd) {
    const MessageCase& c = GetParam();
    ScriptedServer server(Script().readRequest(4).send(c.reply).close());
    ASSERT_TRUE(server.listening());
    EXPECT_EQ(Rexec(server, 5), INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(vmErrorAuthenticationFailed)) << "the handshake's result does not change";
    const DWORD error = RshGetLastError();
    EXPECT_EQ(MessageA(), c.message);
    EXPECT_EQ(RshGetServerMessageA(nullptr, 0), static_cast<INT>(c.message.size()));
    EXPECT_EQ(RshGetLastError(), error) << "reading the text keeps the last error";
    EXPECT_EQ(GetLastError(), error);
}

INSTANTIATE_TEST_SUITE_P(Replies, ServerMessage, ::testing::ValuesIn(kMessages), CaseName());

// A refusal from the server under test, leaving "Permission denied." behind.
void Refused(const char* text = "\x01Permission denied.\n") {
    ScriptedServer server(Script().readRequest(4).send(text).close());
    ASSERT_TRUE(server.listening());
    ASSERT_EQ(Rexec(server, 5), INVALID_CLIENT);
}

using ServerMessageA = ServedTest;

TEST_F(ServerMessageA, BufferConventionsFollowTheErrorStrings) {
    Refused();
    const std::string expected = "Permission denied.";  // 18 characters
    char text[64];

    std::memset(text, '#', sizeof text);
    EXPECT_EQ(RshGetServerMessageA(text, 19), 18);
    EXPECT_EQ(std::string(text), expected);

    std::memset(text, '#', sizeof text);
    EXPECT_EQ(RshGetServerMessageA(text, 18), 0) << "no room for the terminator: nothing";
    EXPECT_EQ(text[0], '\0');

    std::memset(text, '#', sizeof text);
    EXPECT_EQ(RshGetServerMessageA(text, 0), 0);
    EXPECT_EQ(RshGetServerMessageA(text, -1), 0);
    EXPECT_EQ(text[0], '#') << "no capacity: nothing written";

    EXPECT_EQ(RshGetServerMessageA(nullptr, 0), 18) << "the length without a buffer";
    EXPECT_EQ(RshGetServerMessageA(nullptr, -5), 18);
}

TEST(ServerMessageW, ConvertsFromUtf8WithTheWideConventions) {
    Refused("\x01Zugriff f\xc3\xbcr M\xc3\xbcller verweigert\n");  // 31 bytes, 29 characters
    const std::wstring expected = L"Zugriff f\u00fcr M\u00fcller verweigert";
    WCHAR text[64];

    EXPECT_EQ(RshGetServerMessageW(text, 64), 29);
    EXPECT_EQ(std::wstring(text), expected);
    EXPECT_EQ(RshGetServerMessageW(nullptr, 0), 31) << "without a buffer: the length of the 8-bit text";

    // The capacity is checked against the 8-bit text first.
    std::fill(std::begin(text), std::end(text), L'#');
    EXPECT_EQ(RshGetServerMessageW(text, 31), 0);
    EXPECT_EQ(text[0], L'\0');
    EXPECT_EQ(RshGetServerMessageW(text, 32), 29);
    EXPECT_EQ(std::wstring(text), expected);

    std::fill(std::begin(text), std::end(text), L'#');
    EXPECT_EQ(RshGetServerMessageW(text, 0), 0);
    EXPECT_EQ(text[0], L'#');
}

TEST_F(ServerMessageA, NewConnectStartsWithoutText) {
    Refused();
    ASSERT_EQ(MessageA(), "Permission denied.");

    // Even a connect that fails on its arguments clears it, whichever entry.
    EXPECT_EQ(RshConnectA("", 512, 5, 0, "user", "password", "command", nullptr), INVALID_CLIENT);
    EXPECT_EQ(RshGetServerMessageA(nullptr, 0), 0);
    Refused();
    EXPECT_EQ(RshExecuteA("", 0, 5, 0, "user", "password", "command"), INVALID_CLIENT);
    EXPECT_EQ(RshGetServerMessageA(nullptr, 0), 0);
    Refused();
    EXPECT_EQ(RshLoginA("host", 0, 5, 0, "", "vt100"), INVALID_CLIENT);
    EXPECT_EQ(RshGetServerMessageA(nullptr, 0), 0);

    Refused();
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().hold(), 5));
    EXPECT_EQ(MessageA(), "");

    // A refusal whose text never comes keeps nothing either.
    Refused();
    ScriptedServer silent(Script().readRequest(4).send("\x01").hold());
    ASSERT_TRUE(silent.listening());
    EXPECT_EQ(Rexec(silent, 1), INVALID_CLIENT);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationTimeout));
    EXPECT_EQ(MessageA(), "");
}

TEST_F(ServerMessageA, KeptPerThread) {
    Refused();
    INT other = -1;
    std::thread reader([&] { other = RshGetServerMessageA(nullptr, 0); });
    reader.join();
    EXPECT_EQ(other, 0) << "another thread has no text";
    EXPECT_EQ(MessageA(), "Permission denied.");

    std::thread refused([] { Refused("\x01other thread\n"); });
    refused.join();
    EXPECT_EQ(MessageA(), "Permission denied.") << "another thread's refusal is its own";
}

// The session's own text: none for a session whose server accepted, even
// while the thread keeps another connect's refusal; a handle that names no
// session has none either.
TEST_F(ServerMessageA, SessionKeepsOnlyItsOwnConnectsText) {
    ASSERT_NO_FATAL_FAILURE(Start(Accepting().hold(), 5));
    Refused();
    ASSERT_EQ(MessageA(), "Permission denied.");
    char text[64] = "#";
    EXPECT_EQ(RshGetServerMessageExA(handle(), text, sizeof text), 0);
    EXPECT_EQ(text[0], '\0');
    WCHAR wide[64] = L"#";
    EXPECT_EQ(RshGetServerMessageExW(handle(), wide, 64), 0);
    EXPECT_EQ(RshGetServerMessageExA(static_cast<HCLIENT>(0x7777), text, sizeof text), 0);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidHandle));
}

}  // namespace
