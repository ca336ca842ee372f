// RshSearchA on a session in notification mode: it waits in blocking mode
// with the window's notifications off, goes back to notification mode, and
// bytes it kept announce themselves with a read notification.
#include <gtest/gtest.h>

#include "client_helpers.h"
#include "library_environment.h"
#include "scripted_server.h"
#include "search_helpers.h"
#include "window_test_support.h"

#include <string>

using namespace rshtest;

namespace {

constexpr int kPumpMs = 10000;

// An asynchronous rexec session on `window`, connected, its callbacks
// recording into `log`, and the notifications of the connect dispatched.
HCLIENT ConnectedAsync(const ScriptedServer& server, TestWindow& window, EventLog& log, int timeout) {
    const HCLIENT h = RshAsyncExecuteA(server.address().c_str(), server.port(), timeout, 0, "user", "password",
                                       "command", window.get(), kEventMessage);
    if (h == INVALID_CLIENT) {
        return h;
    }
    EXPECT_EQ(RegisterAll(h, log), 0);
    EXPECT_TRUE(PumpUntil([&] { return log.count(Seen::By::kCallback, RSH_EVENT_CONNECT) > 0; }, kPumpMs))
        << log.describe();
    PumpFor(100);
    return h;
}

TEST(SearchNotify, HearsNothingWhileSearchingAndEventsAgainAfterwards) {
    ScriptedServer server(Accepting().pause(1500).send("motd\nhost$ ").pause(1500).send("after").hold());
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    Client client(ConnectedAsync(server, window, log, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(log.count(Seen::By::kCallback, RSH_EVENT_READ), 0u) << log.describe();

    SearchResult r = SearchToHandle(client.get(), "$ ");
    ASSERT_TRUE(r.ok) << DescribeLastError();
    EXPECT_EQ(r.bytes, "motd\nhost$ ");

    // The bytes the search read were never announced: no read event comes
    // before the server sends more.
    PumpFor(400);
    EXPECT_EQ(log.count(Seen::By::kCallback, RSH_EVENT_READ), 0u) << log.describe();
    // Back in notification mode: a read with nothing there does not wait.
    char buffer[16];
    EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(WSAEWOULDBLOCK));

    ASSERT_TRUE(PumpUntil([&] { return log.count(Seen::By::kCallback, RSH_EVENT_READ) > 0; }, kPumpMs))
        << log.describe();
    ASSERT_EQ(RshRead(client.get(), buffer, sizeof buffer), 5) << DescribeLastError();
    EXPECT_EQ(std::string(buffer, 5), "after");
}

TEST(SearchNotify, KeptBytesAnnounceThemselvesUntilReadToTheEnd) {
    ScriptedServer server(Accepting().pause(300).send("partial").hold());
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    Client client(ConnectedAsync(server, window, log, 1));
    ASSERT_TRUE(client.valid()) << DescribeLastError();

    SearchResult r = SearchToHandle(client.get(), "$ ");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, RSH_ERROR_ID(vmErrorOperationTimeout));
    DWORD avail = 0;
    EXPECT_TRUE(RshIsReadable(client.get(), 0, &avail));
    EXPECT_EQ(avail, 7u);

    // Each read event takes three bytes; the rest is announced again, as the
    // socket library does for bytes left in a socket.
    std::string got;
    log.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        if (event == RSH_EVENT_READ) {
            char buffer[3];
            const int n = RshRead(h, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<size_t>(n));
        }
    };
    EXPECT_TRUE(PumpUntil([&] { return got.size() >= 7; }, kPumpMs)) << log.describe();
    EXPECT_EQ(got, "partial");
    EXPECT_GE(log.count(Seen::By::kCallback, RSH_EVENT_READ), 3u);
}

TEST(SearchNotify, FromInsideAnEventCallbackIsRefusedBeforeReadingAnything) {
    ScriptedServer server(Accepting().pause(300).send("x$y").hold());
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    Client client(ConnectedAsync(server, window, log, 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();

    BOOL searched = TRUE;
    DWORD searchError = 0;
    bool called = false;
    log.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        if (event == RSH_EVENT_READ && !called) {
            called = true;
            HGLOBAL block = nullptr;
            searched = RshSearchA(h, "$", &block, nullptr, 0);
            searchError = RshGetLastError();
        }
    };
    ASSERT_TRUE(PumpUntil([&] { return called; }, kPumpMs)) << log.describe();
    EXPECT_FALSE(searched);
    EXPECT_EQ(searchError, RSH_ERROR_ID(vmErrorOperationInProgress));
    log.onCallback = nullptr;

    // Outside the callback the search works, and took nothing before.
    SearchResult r = SearchToHandle(client.get(), "$");
    ASSERT_TRUE(r.ok) << DescribeLastError();
    EXPECT_EQ(r.bytes, "x$");
}

}  // namespace

TEST(SearchNotify, KeptBytesAnnounceThemselvesWhenEventsAreEnabledLater) {
    ScriptedServer server(Accepting().pause(300).send("partial").hold());
    ASSERT_TRUE(server.listening());
    Client client(RshExecuteA(server.address().c_str(), server.port(), 1, 0, "user", "password", "command"));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    SearchResult r = SearchToHandle(client.get(), "$ ");
    ASSERT_FALSE(r.ok);

    // The bytes are no longer in the socket: the socket library has nothing
    // to report, so entering notification mode must announce them.
    EventLog log;
    TestWindow window(&log);
    std::string got;
    log.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        if (event == RSH_EVENT_READ) {
            char buffer[16];
            const int n = RshRead(h, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, static_cast<size_t>(n));
        }
    };
    ASSERT_EQ(RshEnableEvents(client.get(), window.get(), kEventMessage), 0) << DescribeLastError();
    ASSERT_EQ(RegisterAll(client.get(), log), 0);
    EXPECT_TRUE(PumpUntil([&] { return got == "partial"; }, kPumpMs)) << log.describe();
}
