// Asynchronous connections against the scripted loopback server: the
// connect completes in the window procedure, the handshake runs there, and
// the connection's life arrives as events through a real message loop.
#include <gtest/gtest.h>

#include "client_helpers.h"
#include "dead_ends.h"
#include "library_environment.h"
#include "scripted_server.h"
#include "window_test_support.h"

#include <string>

using namespace rshtest;
using namespace std::string_literals;

namespace {

constexpr int kPumpMs = 10000;

HCLIENT AsyncRexec(const std::string& address, uint16_t port, HWND window, int timeout = 5) {
    return RshAsyncExecuteA(address.c_str(), port, timeout, 0, "user", "password", "command", window, kEventMessage);
}

bool PumpUntilEvent(const EventLog& log, Seen::By by, UINT event, int ms = kPumpMs) {
    return PumpUntil([&] { return log.count(by, event) > 0; }, ms);
}

// Reads what a notification-mode session has now: never waits.
std::string ReadAvailable(HCLIENT h, int* last = nullptr, DWORD* lastError = nullptr) {
    std::string data;
    char buffer[4096];
    for (;;) {
        const int n = RshRead(h, buffer, sizeof buffer);
        if (last != nullptr) *last = n;
        if (lastError != nullptr) *lastError = RshGetLastError();
        if (n <= 0) return data;
        data.append(buffer, static_cast<size_t>(n));
    }
}

TEST(AsyncConnect, ReturnsAtOnceThenConnectsInTheWindowProcedure) {
    ScriptedServer server(Script().readRequest(4).accept().pause(200).send("output\n").close());
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    Client client(AsyncRexec(server.address(), server.port(), window.get()));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_CONNECT);
    EXPECT_EQ(RshIsConnected(client.get()), FALSE);
    ASSERT_EQ(RegisterAll(client.get(), log), 0);

    int statusAtConnect = -1;
    BOOL connectedAtConnect = FALSE;
    log.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        if (event == RSH_EVENT_CONNECT) {
            statusAtConnect = RshGetStatus(h);
            connectedAtConnect = RshIsConnected(h);
        }
    };
    ASSERT_TRUE(PumpUntilEvent(log, Seen::By::kWindow, RSH_EVENT_CONNECT)) << log.describe();
    const Seen* byCallback = log.first(Seen::By::kCallback, RSH_EVENT_CONNECT);
    ASSERT_NE(byCallback, nullptr);
    EXPECT_EQ(byCallback->error, 0u);
    EXPECT_EQ(statusAtConnect, RSH_STATUS_IDLE);
    EXPECT_EQ(connectedAtConnect, TRUE);
    EXPECT_EQ(server.items(), (std::vector<std::string>{"", "user", "password", "command"}));

    std::string output;
    ASSERT_TRUE(PumpUntil([&] {
        if (log.count(Seen::By::kCallback, RSH_EVENT_READ) > 0) output += ReadAvailable(client.get());
        return log.count(Seen::By::kCallback, RSH_EVENT_DISCONNECT) > 0;
    }, kPumpMs)) << log.describe();
    output += ReadAvailable(client.get());
    EXPECT_EQ(output, "output\n");
    std::printf("%s", log.describe().c_str());
}

}  // namespace
