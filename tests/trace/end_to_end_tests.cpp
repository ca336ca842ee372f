// The shipped trace library reached through the remote-command library:
// tracing enabled with RshEnableTraceA, real loopback socket calls made by
// the library's socket operations, and the trace file read back.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "loopback_peer.h"
#include "net/socket_ops.h"
#include "trace/trace_bridge.h"
#include "trace_test_paths.h"
#include "vmrshv11.h"

using namespace tracetest;

namespace {

// Upper bound in milliseconds for the event wait in the overlapped receive test; Connected also
// hands it to LimitReceiveWait for the sockets it opens.
constexpr int kReceiveLimitMs = 5000;

// Puts RshInitializeA and RshUninitialize around each test. Enabling the trace is left to the test
// body, because file name and flags differ from test to test.
class EndToEnd : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RshInitializeA(nullptr, 0)); }
    void TearDown() override {
        // A failed ASSERT leaves the test body before its own RshDisableTrace, so open levels are
        // undone here while the library is still initialized. The loop ends only because
        // RshDisableTrace lowers traceCount.
        while (rsh::g_traceBridge.traceCount.load() > 0) {
            RshDisableTrace();
        }
        RshUninitialize();
    }
};

// Gives the decimal form in which socket numbers appear in the trace lines, so expected texts can
// be put together from a live handle.
std::string Sock(SOCKET s) { return std::to_string(static_cast<unsigned long long>(s)); }

// Opens and connects through the rsh functions, since those calls are what produce the socket and
// connect lines. On success the caller owns the socket and must close it; on failure it is already
// closed and INVALID_SOCKET comes back.
SOCKET Connected(const LoopbackPeer& peer) {
    const SOCKET s = rsh::SocketCreate(AF_INET);
    if (s == INVALID_SOCKET) {
        return s;
    }
    LimitReceiveWait(s, kReceiveLimitMs);
    if (rsh::SocketConnect(s, reinterpret_cast<const sockaddr*>(&peer.address()), sizeof(sockaddr_in)) != 0) {
        rsh::SocketClose(s);
        return INVALID_SOCKET;
    }
    return s;
}

// Sends, reads the answer and the peer's close, and tries a refused
// connection: one of each kind of line.
struct Exchange {
    // Both sockets are closed by the time RunExchange returns, so these numbers serve only to
    // build expected lines. If the first connection fails, s stays INVALID_SOCKET and refused and
    // refusedError keep their defaults, which is why the tests check s first.
    SOCKET s = INVALID_SOCKET;
    SOCKET refused = INVALID_SOCKET;
    unsigned short port = 0;
    unsigned short closedPort = 0;
    int refusedError = 0;
};

// Makes the calls in a fixed order that the expected lists repeat: socket, connect, send, two
// receives and close on the first socket, then socket, refused connect and close on the second.
// Most results are ignored here because the tests judge them by the trace lines.
Exchange RunExchange(const std::string& request, const std::string& reply) {
    Exchange x;
    LoopbackPeer peer(1, reply);
    ClosedPort closed;
    x.port = peer.port();
    x.closedPort = closed.port();
    x.s = Connected(peer);
    if (x.s == INVALID_SOCKET) {
        return x;
    }
    rsh::SocketSend(x.s, request.data(), static_cast<int>(request.size()));
    char buffer[64];
    rsh::SocketReceive(x.s, buffer, sizeof(buffer));
    // The first receive takes the reply, and this one meets the peer's close and returns 0. That 0
    // is the source of the WARN recv line, so without this call two tests would miss a line they
    // expect.
    rsh::SocketReceive(x.s, buffer, sizeof(buffer));
    rsh::SocketClose(x.s);
    peer.Received();

    x.refused = rsh::SocketCreate(AF_INET);
    rsh::SocketConnect(x.refused, reinterpret_cast<const sockaddr*>(&closed.address()), sizeof(sockaddr_in));
    // Has to be read straight after the connect, because the SocketClose that follows may replace
    // the thread's last error. It also shows that writing the trace line left the error as the
    // connect set it.
    x.refusedError = static_cast<int>(GetLastError());
    rsh::SocketClose(x.refused);
    return x;
}

// The level keeps its padding to five characters, as in "INFO " or "ERROR".
struct Line {
    std::string level;
    std::string text;
};

// Returns the well-formed lines written by the calling process and thread. Anything else, such as
// a hex dump line or a line from another thread, goes to unmatched if the caller passed a vector
// and is dropped otherwise.
std::vector<Line> TraceLines(const std::string& path, std::vector<std::string>* unmatched = nullptr) {
    static const std::regex pattern(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} pid=(\d+) tid=(\d+) (TRACE|INFO |WARN |ERROR) (.*)$)");
    const std::string ids =
        std::to_string(GetCurrentProcessId()) + "/" + std::to_string(GetCurrentThreadId());
    std::vector<Line> lines;
    for (const std::string& raw : ReadLines(path)) {
        std::smatch m;
        // Process and thread id are joined with a slash before comparing, so 12 and 34 cannot be
        // confused with 1 and 234.
        if (std::regex_match(raw, m, pattern) && m[1].str() + "/" + m[2].str() == ids) {
            lines.push_back({m[3].str(), m[4].str()});
        } else if (unmatched != nullptr) {
            unmatched->push_back(raw);
        }
    }
    return lines;
}

// Adds one space after the padded level, so "INFO " gives two spaces before the call and "ERROR"
// gives one. The expected strings in the tests are spaced accordingly.
std::vector<std::string> Texts(const std::vector<Line>& lines) {
    std::vector<std::string> texts;
    for (const Line& line : lines) {
        texts.push_back(line.level + " " + line.text);
    }
    return texts;
}

// The lines of the socket calls alone, without the start and stop lines.
std::vector<std::string> CallTexts(const std::string& path) {
    std::vector<std::string> calls;
    for (const std::string& text : Texts(TraceLines(path))) {
        // With start position 0, rfind can only match at the beginning, which makes this a prefix
        // test.
        if (text.rfind("TRACE", 0) != 0) {
            calls.push_back(text);
        }
    }
    return calls;
}

// The line of the exchange's refused connection.
std::string RefusedConnectText(const Exchange& x) {
    // The addrlen of 16 is sizeof(sockaddr_in), and -1 is SOCKET_ERROR as the connect returned it.
    return "ERROR connect(s=" + Sock(x.refused) + ", addr=127.0.0.1:" + std::to_string(x.closedPort) +
           ", addrlen=16) = -1, error 10061 WSAECONNREFUSED";
}

// Joins the lines one below the other for the message of a failed expectation.
std::string Dump(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& text : texts) {
        all += text + "\n";
    }
    return all;
}

}  // namespace

TEST_F(EndToEnd, EveryCallGetsOneLineWithItsArgumentsAndResult) {
    const std::string path = FreshTempPath("e2e-lines");
    ASSERT_EQ(RshEnableTraceA(path.c_str(), TRACE_INFO), 1);
    // The length is given explicitly because a string built from the bare literal would stop at
    // the zero byte. The six bytes are five letters and the zero, hence len=6 in the send line.
    const Exchange x = RunExchange(std::string("hello\0", 6), "world");
    ASSERT_NE(x.s, INVALID_SOCKET);
    EXPECT_EQ(x.refusedError, WSAECONNREFUSED) << "tracing must not change the socket error";
    EXPECT_EQ(RshDisableTrace(), 1);

    std::vector<std::string> unmatched;
    // Without the hex dump flag every line must carry the prefix, and only this thread makes
    // calls, so any line left over is an error.
    const std::vector<std::string> texts = Texts(TraceLines(path, &unmatched));
    EXPECT_TRUE(unmatched.empty()) << Dump(unmatched);
    const std::string s = Sock(x.s);
    const std::string r = Sock(x.refused);
    // The receives ask for 64 bytes, the size of the buffer in RunExchange. The first gets the 5
    // bytes of "world", the second gets 0 and is therefore a warning.
    const std::vector<std::string> expected = {
        "INFO  socket(family=AF_INET, type=SOCK_STREAM, protocol=IPPROTO_TCP) = " + s,
        "INFO  connect(s=" + s + ", addr=127.0.0.1:" + std::to_string(x.port) + ", addrlen=16) = 0",
        "INFO  send(s=" + s + ", len=6, flags=0) = 6",
        "INFO  recv(s=" + s + ", len=64, flags=0) = 5",
        "WARN  recv(s=" + s + ", len=64, flags=0) = 0 (no data: connection closed by the peer)",
        "INFO  closesocket(s=" + s + ") = 0",
        "INFO  socket(family=AF_INET, type=SOCK_STREAM, protocol=IPPROTO_TCP) = " + r,
        RefusedConnectText(x),
        "INFO  closesocket(s=" + r + ") = 0",
    };
    // Must stop the test when lines are missing: front, back and the range from begin + 1 to end -
    // 1 below need at least the start and the stop line.
    ASSERT_GE(texts.size(), 2u) << Dump(texts);
    // Compared as a prefix only, because the start line goes on after the version with the process
    // name.
    EXPECT_EQ(texts.front().rfind("TRACE start level=1 flags=0x00000000 (INFO) library=VMTRCV11 11.0.2218", 0), 0u)
        << texts.front();
    EXPECT_EQ(texts.back(), "TRACE stop");
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end() - 1), expected) << Dump(texts);
}

// A read that waits inside an overlapped receive is one recv line with its
// result; one given up with nothing received is the end of a wait, and no
// line, as a wait that runs out is none.
TEST_F(EndToEnd, WaitingReceiveIsOneRecvLineAndAnAbandonedOneNone) {
    const std::string path = FreshTempPath("e2e-overlapped");
    ASSERT_EQ(RshEnableTraceA(path.c_str(), TRACE_INFO), 1);
    LoopbackPeer peer(1, "world");
    const SOCKET s = Connected(peer);
    ASSERT_NE(s, INVALID_SOCKET);
    // A manual-reset event, not signaled at first. Both receives of this test use it, one after
    // the other.
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = event;
    char buffer[64];
    int count = 0;
    // Nothing is sent yet, so nothing can arrive: the receive stays pending.
    ASSERT_EQ(rsh::SocketReceiveStart(s, buffer, sizeof buffer, &overlapped, count), rsh::ReceiveStart::kPending);
    // This only asks for the cancellation. The operation may still be using overlapped and buffer
    // until its result has been fetched below, so neither may be reused before that.
    CancelIoEx(reinterpret_cast<HANDLE>(s), &overlapped);
    EXPECT_EQ(rsh::SocketReceiveResult(s, buffer, sizeof buffer, &overlapped, true), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSA_OPERATION_ABORTED);

    rsh::SocketSend(s, "hello\0", 6);
    // The structure still holds the outcome of the cancelled receive, so it is cleared for the
    // next one, and the event has to be set again because clearing removes it.
    overlapped = WSAOVERLAPPED{};
    overlapped.hEvent = event;
    // The answer may already be there, in which case the start call itself fills count and the
    // wait is skipped. Both ways must end with the same count and a single recv line.
    if (rsh::SocketReceiveStart(s, buffer, sizeof buffer, &overlapped, count) == rsh::ReceiveStart::kPending) {
        ASSERT_EQ(WaitForSingleObject(event, kReceiveLimitMs), WAIT_OBJECT_0);
        count = rsh::SocketReceiveResult(s, buffer, sizeof buffer, &overlapped, false);
    }
    EXPECT_EQ(count, 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    rsh::SocketClose(s);
    CloseHandle(event);
    peer.Received();
    EXPECT_EQ(RshDisableTrace(), 1);

    // There is one recv line, from the second receive; the cancelled one would have shown up
    // between connect and send.
    const std::vector<std::string> expected = {
        "INFO  socket(family=AF_INET, type=SOCK_STREAM, protocol=IPPROTO_TCP) = " + Sock(s),
        "INFO  connect(s=" + Sock(s) + ", addr=127.0.0.1:" + std::to_string(peer.port()) + ", addrlen=16) = 0",
        "INFO  send(s=" + Sock(s) + ", len=6, flags=0) = 6",
        "INFO  recv(s=" + Sock(s) + ", len=64, flags=0) = 5",
        "INFO  closesocket(s=" + Sock(s) + ") = 0",
    };
    EXPECT_EQ(CallTexts(path), expected) << Dump(CallTexts(path));
}

TEST_F(EndToEnd, HexDumpShowsTheBytesBothWays) {
    const std::string path = FreshTempPath("e2e-hexdump");
    ASSERT_EQ(RshEnableTraceA(path.c_str(), TRACE_HEXDUMP), 1);
    const Exchange x = RunExchange(std::string("ABCxyz\0", 7), "world");
    ASSERT_NE(x.s, INVALID_SOCKET);
    EXPECT_EQ(RshDisableTrace(), 1);
    const std::string text = ReadWholeFile(path);
    // The request is seven bytes, 41 to 7a and the closing zero. The zero is printed as 00 in the
    // hex column and as a dot in the text column, which is why the next check looks for "ABCxyz."
    // with the line end.
    EXPECT_NE(text.find("    0000  41 42 43 78 79 7a 00 "), std::string::npos) << text;
    EXPECT_NE(text.find("ABCxyz.\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    0000  77 6f 72 6c 64 "), std::string::npos) << text;
    EXPECT_NE(text.find("world\r\n"), std::string::npos) << text;
}

TEST_F(EndToEnd, ErrorFlagKeepsOnlyFailedCalls) {
    const std::string path = FreshTempPath("e2e-errors");
    ASSERT_EQ(RshEnableTraceA(path.c_str(), TRACE_ERROR), 1);
    const Exchange x = RunExchange(std::string("x\0", 2), "y");
    ASSERT_NE(x.s, INVALID_SOCKET);
    EXPECT_EQ(RshDisableTrace(), 1);
    // Of the nine call lines an exchange can give, only the refused connect is an error. The
    // receive that returned 0 is a warning and is left out as well.
    EXPECT_EQ(CallTexts(path), std::vector<std::string>{RefusedConnectText(x)});
}

TEST_F(EndToEnd, WarningFlagAddsWarnings) {
    const std::string path = FreshTempPath("e2e-warnings");
    ASSERT_EQ(RshEnableTraceA(path.c_str(), TRACE_WARNING), 1);
    const Exchange x = RunExchange(std::string("x\0", 2), "y");
    ASSERT_NE(x.s, INVALID_SOCKET);
    EXPECT_EQ(RshDisableTrace(), 1);
    // The order follows RunExchange, which finishes with the first socket before it tries the
    // refused connection.
    const std::vector<std::string> expected = {
        "WARN  recv(s=" + Sock(x.s) + ", len=64, flags=0) = 0 (no data: connection closed by the peer)",
        RefusedConnectText(x),
    };
    EXPECT_EQ(CallTexts(path), expected);
}

TEST_F(EndToEnd, PasswordNeverReachesTheFile) {
    // Runs once with the bytes dumped and once without, since the name could leak through the dump
    // or through the text of the call line.
    for (const DWORD flags : {static_cast<DWORD>(TRACE_HEXDUMP), static_cast<DWORD>(TRACE_INFO)}) {
        SCOPED_TRACE(flags);
        const std::string path = FreshTempPath("e2e-password-" + std::to_string(flags));
        ASSERT_EQ(RshEnableTraceA(path.c_str(), flags), 1);
        LoopbackPeer peer(4, std::string("\0", 1));
        ASSERT_TRUE(peer.ok());
        const SOCKET s = Connected(peer);
        ASSERT_NE(s, INVALID_SOCKET);
        // "\0" "user\0" "s3cret\0" "ls\0", cut across the items.
        for (const std::string& piece : {std::string("\0us", 3), std::string("er\0s3", 5), std::string("cr", 2),
                                         std::string("et\0l", 4), std::string("s\0", 2)}) {
            // The pieces of 3, 5, 2, 4 and 2 bytes make up the 16 bytes of the request. The second
            // name is spread over the middle three as "s3", "cr" and "et", so it never starts and
            // ends within one call.
            ASSERT_EQ(rsh::SocketSend(s, piece.data(), static_cast<int>(piece.size())),
                      static_cast<int>(piece.size()));
        }
        char answer[8];
        EXPECT_EQ(rsh::SocketReceive(s, answer, sizeof(answer)), 1);
        rsh::SocketClose(s);
        // The peer must still get the whole request: bytes are withheld from the file, not from
        // the connection.
        EXPECT_EQ(peer.Received(), std::string("\0user\0s3cret\0ls\0", 16));
        EXPECT_EQ(RshDisableTrace(), 1);

        const std::string text = ReadWholeFile(path);
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        // In a dump the name would appear as hex pairs, so each two-byte part is searched for in
        // that form too: 73 33 is "s3", 63 72 is "cr" and 65 74 is "et".
        EXPECT_EQ(text.find("73 33"), std::string::npos) << text;
        EXPECT_EQ(text.find("63 72"), std::string::npos) << text;
        EXPECT_EQ(text.find("65 74"), std::string::npos) << text;
        EXPECT_NE(text.find("(second name: 6 bytes, not recorded)"), std::string::npos) << text;
        if (flags == TRACE_HEXDUMP) {
            // One note for each of the three pieces that carry two bytes of the name. The offsets
            // below count within the piece: in "et", zero, "l" the note covers 0 and 1, so the
            // visible bytes start at 0002.
            EXPECT_EQ(CountOf(text, "[2 bytes of the second name not recorded]"), 3u) << text;
            EXPECT_NE(text.find("    0000  00 75 73 "), std::string::npos) << text;  // the user name is shown
            EXPECT_NE(text.find("    0002  00 6c "), std::string::npos) << text;     // and the command
        }
    }
}

TEST_F(EndToEnd, ProcessFlagPutsTheProcessIdIntoTheFileName) {
    const std::string pid = std::to_string(GetCurrentProcessId());
    const std::string given = TempFolder() + "\\vmtrc-test-e2e-process.log";
    const std::string made = TempFolder() + "\\vmtrc-test-e2e-process." + pid + ".log";
    // Both names are removed first, so the existence checks below speak only about this run.
    DeleteFileA(given.c_str());
    DeleteFileA(made.c_str());
    ASSERT_EQ(RshEnableTraceA(given.c_str(), TRACE_PROCESS), 1);
    const SOCKET s = rsh::SocketCreate(AF_INET);
    rsh::SocketClose(s);
    EXPECT_EQ(RshDisableTrace(), 1);
    EXPECT_FALSE(FileExists(given));
    ASSERT_TRUE(FileExists(made));
    EXPECT_NE(ReadWholeFile(made).find("closesocket(s=" + Sock(s) + ") = 0"), std::string::npos);
    DeleteFileA(made.c_str());
}

// Two levels are opened. RshUninitialize takes away the inner one, so the later calls go to the
// outer file, the first RshDisableTrace returns 1 for that level and the second returns 0 because
// none is left.
TEST_F(EndToEnd, UninitializeUndoesOneLevelAndRecordingGoesOn) {
    const std::string outer = FreshTempPath("e2e-outer");
    const std::string inner = FreshTempPath("e2e-inner");
    ASSERT_EQ(RshEnableTraceA(outer.c_str(), TRACE_INFO), 1);
    ASSERT_EQ(RshEnableTraceA(inner.c_str(), TRACE_INFO), 1);
    RshUninitialize();  // undoes the inner level; the outer file records again
    // Balances the RshUninitialize above, since TearDown will call it once more.
    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    const SOCKET s = rsh::SocketCreate(AF_INET);
    rsh::SocketClose(s);
    EXPECT_EQ(RshDisableTrace(), 1);
    EXPECT_EQ(RshDisableTrace(), 0);
    EXPECT_NE(ReadWholeFile(outer).find("closesocket(s=" + Sock(s) + ") = 0"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(inner).find("closesocket("), std::string::npos);
}
