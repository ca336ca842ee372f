// Asynchronous connections against the scripted loopback server: the
// connect completes in the window procedure, the handshake runs there, and
// the connection's life arrives as events through a real message loop.
#include <gtest/gtest.h>

#include "session_access.h"
#include "client_helpers.h"
#include "dead_ends.h"
#include "loopback_address.h"
#include "library_environment.h"
#include "scripted_server.h"
#include "socket_call_counter.h"
#include "socket_stand_ins.h"
#include "session/session_table.h"
#include "window_test_support.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Threads that connect in notification mode and then end: each thread's
// answer clock goes with the thread, and the heap stays whole.
TEST(AsyncConnect, ThreadsThatExchangedEndCleanly) {
    for (int round = 0; round < 8; ++round) {
        ScriptedServer server(Script().readRequest(4).accept().hold(3000));
        ASSERT_TRUE(server.listening());
        bool connected = false;
        std::thread worker([&] {
            EventLog log;
            TestWindow window(&log);
            Client client(AsyncRexec(server.address(), server.port(), window.get()));
            if (!client.valid()) {
                return;
            }
            RegisterAll(client.get(), log);
            connected = PumpUntilEvent(log, Seen::By::kCallback, RSH_EVENT_CONNECT) &&
                        log.first(Seen::By::kCallback, RSH_EVENT_CONNECT)->error == 0;
            client.reset();
            PumpFor(50);
        });
        worker.join();
        EXPECT_TRUE(connected) << "round " << round;
    }
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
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
    // Every event reached the callback first and the window right after it.
    ASSERT_EQ(log.seen.size() % 2, 0u) << log.describe();
    for (size_t i = 0; i < log.seen.size(); i += 2) {
        EXPECT_EQ(log.seen[i].by, Seen::By::kCallback) << log.describe();
        EXPECT_EQ(log.seen[i + 1].by, Seen::By::kWindow) << log.describe();
        EXPECT_EQ(log.seen[i + 1].event, log.seen[i].event) << log.describe();
        EXPECT_EQ(log.seen[i + 1].handle, client.get());
    }
    EXPECT_GE(log.count(Seen::By::kCallback, RSH_EVENT_WRITE), 1u) << log.describe();
}

// The exchange runs in the window procedure with the notifications left on:
// one registration when the connect starts, none switched off and on again
// around the request or the answer, and no mode change of the socket; the
// request is one send.
TEST(AsyncConnect, ExchangeInTheWindowProcedureLeavesTheNotificationsOn) {
    ScriptedServer server(Script().readRequest(4).accept().send("output\n").hold());
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    SocketCallCounter counter;
    Client client(AsyncRexec(server.address(), server.port(), window.get()));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RegisterAll(client.get(), log), 0);
    ASSERT_TRUE(PumpUntilEvent(log, Seen::By::kWindow, RSH_EVENT_CONNECT)) << log.describe();
    EXPECT_EQ(log.first(Seen::By::kCallback, RSH_EVENT_CONNECT)->error, 0u);
    EXPECT_EQ(counter.asyncSelects(), 1);
    EXPECT_EQ(counter.ioctls(), 0);
    EXPECT_EQ(counter.sends(), 1);
    // The application still hears that it may write, and reads the output.
    ASSERT_TRUE(PumpUntilEvent(log, Seen::By::kCallback, RSH_EVENT_WRITE)) << log.describe();
    std::string output;
    ASSERT_TRUE(PumpUntil([&] {
        output += ReadAvailable(client.get());
        return output.size() >= 7;
    }, kPumpMs));
    EXPECT_EQ(output, "output\n");
}

TEST(AsyncConnect, ReadWithNothingThereFailsAtOnceWithWouldBlock) {
    ScriptedServer server(Script().readRequest(4).accept().hold());
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    Client client(AsyncRexec(server.address(), server.port(), window.get(), 20));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_TRUE(PumpUntilEvent(log, Seen::By::kWindow, RSH_EVENT_CONNECT)) << log.describe();
    char buffer[16];
    const auto start = Clock::now();
    EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(WSAEWOULDBLOCK));
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_EQ(RshWrite(client.get(), "x", 1), 1);
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_IDLE);
}

// A connection that is not made, or a request that is not accepted, ends in
// RSH_EVENT_CONNECT with the reason; the session stays unconnected for the
// application to disconnect.
struct FailedConnectCase {
    const char* name;
    enum class Peer { kClosedPort, kScript } peer;
    Script script;
    int timeout;
    DWORD code;
};

class AsyncConnectFails : public ::testing::TestWithParam<FailedConnectCase> {};

TEST_P(AsyncConnectFails, ConnectEventCarriesTheError) {
    const FailedConnectCase& c = GetParam();
    ClosedPort closed;
    ScriptedServer server(c.script);
    std::string address = c.peer == FailedConnectCase::Peer::kClosedPort ? closed.address() : server.address();
    uint16_t port = c.peer == FailedConnectCase::Peer::kClosedPort ? closed.port() : server.port();
    ASSERT_TRUE(closed.ok());
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    Client client(AsyncRexec(address, port, window.get(), c.timeout));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RegisterAll(client.get(), log), 0);
    ASSERT_TRUE(PumpUntilEvent(log, Seen::By::kWindow, RSH_EVENT_CONNECT)) << log.describe();
    const Seen* byCallback = log.first(Seen::By::kCallback, RSH_EVENT_CONNECT);
    const Seen* byWindow = log.first(Seen::By::kWindow, RSH_EVENT_CONNECT);
    ASSERT_NE(byCallback, nullptr);
    EXPECT_EQ(byCallback->error, RSH_ERROR_ID(c.code)) << log.describe();
    EXPECT_EQ(byCallback->lastError, RSH_ERROR_ID(c.code));
    EXPECT_EQ(byWindow->error, c.code);
    EXPECT_EQ(byWindow->lastError, RSH_ERROR_ID(c.code));
    EXPECT_EQ(RshIsConnected(client.get()), FALSE);
    EXPECT_NE(RshGetStatus(client.get()), RSH_ERROR);  // still a valid handle
    // Back in notification mode after a refused request too.
    EXPECT_EQ(rshtest::RecordOf(client.get())->notifyWindow, window.get());
    EXPECT_TRUE(window.subclassed());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsyncConnectFails,
    ::testing::Values(
        FailedConnectCase{"RefusedPort", FailedConnectCase::Peer::kClosedPort, Script(), 5, WSAECONNREFUSED},
        FailedConnectCase{"RefusalByte", FailedConnectCase::Peer::kScript, Script().readRequest(4).refuse().hold(2000),
                          5, vmErrorAuthenticationFailed},
        FailedConnectCase{"SilentServer", FailedConnectCase::Peer::kScript, Script().readRequest(4).hold(5000), 1,
                          vmErrorOperationTimeout},
        FailedConnectCase{"ClosedBeforeVerdict", FailedConnectCase::Peer::kScript, Script().readRequest(4).close(),
                          5, vmErrorConnectionClosed}),
    CaseName());

// ------------------------------------------- calls before the connect event

// Every call that moves bytes on the session's stream fails with `code`,
// and none of them changes what RshGetStatus says.
void ExpectStreamRefused(HCLIENT h, DWORD code) {
    const INT status = RshGetStatus(h);
    char buffer[16];
    DWORD length = sizeof buffer;
    const struct {
        const char* name;
        std::function<bool()> fails;
    } calls[] = {
        {"RshRead", [&] { return RshRead(h, buffer, sizeof buffer) == RSH_ERROR; }},
        {"RshWrite", [&] { return RshWrite(h, "early", 5) == RSH_ERROR; }},
        {"RshSearchA", [&] { return RshSearchA(h, "x", buffer, &length, 0) == FALSE; }},
        {"RshEndInput", [&] { return RshEndInput(h) == RSH_ERROR; }},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        const auto start = Clock::now();
        EXPECT_TRUE(call.fails());
        EXPECT_TRUE(LastErrorIs(code));
        EXPECT_LT(ElapsedMs(start), 1000) << "refused at once";
        EXPECT_EQ(RshGetStatus(h), status);
    }
}

// Until RSH_EVENT_CONNECT the socket carries the request and the answer:
// the stream calls fail with vmErrorNotConnected, send nothing ahead of the
// request and leave the session connecting, both before the connection is
// made and while the answer is awaited. Afterwards bytes written go out
// behind the request.
struct PendingPhase {
    const char* name;
    bool requestSent;
};

class CallsWhileConnecting : public ::testing::TestWithParam<PendingPhase> {};

TEST_P(CallsWhileConnecting, FailNotConnectedAndSendNothingAheadOfTheRequest) {
    ScriptedServer server(Script().readRequest(4).pause(600).accept().readBytes(5).send("done").hold(3000));
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    Client client(AsyncRexec(server.address(), server.port(), window.get(), 10));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RegisterAll(client.get(), log), 0);
    if (GetParam().requestSent) {
        ASSERT_TRUE(PumpUntil([&] { return server.waitRequest(0, 1); }, kPumpMs));
    }
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_CONNECT);
    ExpectStreamRefused(client.get(), vmErrorNotConnected);
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_CONNECT);
    EXPECT_FALSE(RshIsConnected(client.get()));

    ASSERT_TRUE(PumpUntilEvent(log, Seen::By::kCallback, RSH_EVENT_CONNECT)) << log.describe();
    EXPECT_EQ(log.first(Seen::By::kCallback, RSH_EVENT_CONNECT)->error, 0u) << log.describe();
    EXPECT_EQ(server.items(), (std::vector<std::string>{"", "user", "password", "command"}));
    EXPECT_EQ(RshWrite(client.get(), "hello", 5), 5) << DescribeLastError();
    std::string output;
    ASSERT_TRUE(PumpUntil([&] {
        output += ReadAvailable(client.get());
        return output.size() >= 4;
    }, kPumpMs)) << server.connection();
    EXPECT_EQ(output, "done");
    EXPECT_EQ(server.connection().received, "hello");
}

INSTANTIATE_TEST_SUITE_P(Phases, CallsWhileConnecting,
                         ::testing::Values(PendingPhase{"BeforeTheConnection", false},
                                           PendingPhase{"WhileTheAnswerIsAwaited", true}),
                         CaseName());

// After a connect that failed, the stream calls fail with its error, never
// as if the command had ended.
TEST_P(AsyncConnectFails, StreamCallsThenFailWithTheConnectsError) {
    const FailedConnectCase& c = GetParam();
    ClosedPort closed;
    ScriptedServer server(c.script);
    const bool closedPort = c.peer == FailedConnectCase::Peer::kClosedPort;
    ASSERT_TRUE(closed.ok() && server.listening());
    EventLog log;
    TestWindow window(&log);
    Client client(AsyncRexec(closedPort ? closed.address() : server.address(),
                             closedPort ? closed.port() : server.port(), window.get(), c.timeout));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RegisterAll(client.get(), log), 0);
    ASSERT_TRUE(PumpUntilEvent(log, Seen::By::kWindow, RSH_EVENT_CONNECT)) << log.describe();
    ExpectStreamRefused(client.get(), c.code);
}

// Connected to a server that resets after the request was accepted and the
// client wrote one byte.
class ResetAfterWrite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.listening());
        client_ = AsyncRexec(server_.address(), server_.port(), window_.get());
        ASSERT_TRUE(client_.valid()) << DescribeLastError();
        ASSERT_EQ(RegisterAll(client_.get(), log_), 0);
        ASSERT_TRUE(PumpUntilEvent(log_, Seen::By::kWindow, RSH_EVENT_CONNECT)) << log_.describe();
    }
    // The first FD_CLOSE notification that reached the window's own
    // procedure (every notification is passed on after the library).
    const TestWindow::Message* CloseNotification() const {
        for (const auto& m : window_.messages) {
            if (m.message == kSocketNotification && LOWORD(m.lParam) == FD_CLOSE) return &m;
        }
        return nullptr;
    }
    // Wine reports a reset with error 10054 only in some states; whatever
    // the notification carried is what both receivers must be given.
    void ExpectDisconnectErrorAsNotified() const {
        const TestWindow::Message* notified = CloseNotification();
        ASSERT_NE(notified, nullptr);
        const WORD code = HIWORD(notified->lParam);
        if (code != 0) {
            EXPECT_EQ(code, WSAECONNRESET);
        }
        const Seen* byCallback = log_.first(Seen::By::kCallback, RSH_EVENT_DISCONNECT);
        const Seen* byWindow = log_.first(Seen::By::kWindow, RSH_EVENT_DISCONNECT);
        ASSERT_NE(byCallback, nullptr);
        ASSERT_NE(byWindow, nullptr);
        EXPECT_EQ(byCallback->error, code != 0 ? RSH_ERROR_ID(code) : 0u) << log_.describe();
        EXPECT_EQ(byWindow->error, code);
        EXPECT_EQ(byWindow->lParam, static_cast<LPARAM>(MAKELONG(RSH_EVENT_DISCONNECT, code)));
    }
    void TriggerReset() {
        ASSERT_EQ(RshWrite(client_.get(), "x", 1), 1);
        ASSERT_TRUE(server_.waitFinished(kPumpMs));
    }

    ScriptedServer server_{Script().readRequest(4).accept().readBytes(1).reset()};
    EventLog log_;
    TestWindow window_{&log_};
    Client client_;
};

TEST_F(ResetAfterWrite, DisconnectCarriesTheErrorOfTheNotification) {
    TriggerReset();
    ASSERT_TRUE(PumpUntilEvent(log_, Seen::By::kWindow, RSH_EVENT_DISCONNECT)) << log_.describe();
    ExpectDisconnectErrorAsNotified();
}

TEST_F(ResetAfterWrite, ResetHeldWhileFrozenArrivesWithItsErrorAfterTheThaw) {
    ASSERT_EQ(RshFreezeEvents(client_.get(), TRUE), 0);
    const size_t before = log_.seen.size();
    TriggerReset();
    // The notification reaches the window's own procedure, but no event.
    ASSERT_TRUE(PumpUntil([&] { return CloseNotification() != nullptr; }, kPumpMs));
    PumpFor(100);
    EXPECT_EQ(log_.seen.size(), before) << log_.describe();

    ASSERT_EQ(RshFreezeEvents(client_.get(), FALSE), 0);
    ASSERT_TRUE(PumpUntilEvent(log_, Seen::By::kWindow, RSH_EVENT_DISCONNECT)) << log_.describe();
    ExpectDisconnectErrorAsNotified();
}

TEST_F(ResetAfterWrite, CallbackThatDisconnectsItsSessionEndsTheDelivery) {
    HCLIENT ended = INVALID_CLIENT;
    log_.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        if (event == RSH_EVENT_DISCONNECT) {
            EXPECT_EQ(RshDisconnect(h), 0);
            ended = h;
        }
    };
    TriggerReset();
    ASSERT_TRUE(PumpUntil([&] { return ended != INVALID_CLIENT; }, kPumpMs)) << log_.describe();
    client_ = INVALID_CLIENT;  // already released
    PumpFor(200);
    // The event window hears nothing of an event whose callback ended the
    // session, and the window is no longer subclassed.
    EXPECT_EQ(log_.count(Seen::By::kWindow, RSH_EVENT_DISCONNECT), 0u) << log_.describe();
    EXPECT_FALSE(window_.subclassed());
    EXPECT_EQ(RshGetStatus(ended), RSH_ERROR);
}

// Sessions of one thread exchange their requests side by side: a server
// that never answers holds up none of the others, whose connect events come
// while it is still waiting; its own comes at its limit, with the time-out.
// Reads before the answer find the session still connecting.
TEST(AsyncConnect, SilentServerHoldsUpNoOtherSessionOfTheThread) {
    ScriptedServer silent(Script().readRequest(4).hold(8000));
    ScriptedServer quick(Script().readRequest(4).accept().send("quick\n").close());
    ScriptedServer second(Script().readRequest(4).accept().send("second\n").close());
    ASSERT_TRUE(silent.listening() && quick.listening() && second.listening());
    EventLog log;
    TestWindow window(&log);
    Client slow(AsyncRexec(silent.address(), silent.port(), window.get(), 2));
    ASSERT_TRUE(slow.valid()) << DescribeLastError();
    ASSERT_EQ(RegisterAll(slow.get(), log), 0);
    ASSERT_TRUE(PumpUntil([&] { return silent.waitRequest(0, 1); }, kPumpMs))
        << "the request is sent on the connect notification";
    char buffer[16];
    EXPECT_EQ(RshRead(slow.get(), buffer, sizeof buffer), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorNotConnected));
    Client fast(AsyncRexec(quick.address(), quick.port(), window.get(), 2));
    Client other(AsyncRexec(second.address(), second.port(), window.get(), 2));
    ASSERT_TRUE(fast.valid() && other.valid()) << DescribeLastError();
    ASSERT_EQ(RegisterAll(fast.get(), log), 0);
    ASSERT_EQ(RegisterAll(other.get(), log), 0);
    auto connectOf = [&](HCLIENT h) -> const Seen* {
        for (const Seen& seen : log.seen) {
            if (seen.by == Seen::By::kCallback && seen.event == RSH_EVENT_CONNECT && seen.handle == h) return &seen;
        }
        return nullptr;
    };
    ASSERT_TRUE(PumpUntil([&] { return connectOf(slow.get()) != nullptr; }, kPumpMs)) << log.describe();
    // Both others were through before the silent one's limit ended it.
    std::vector<HCLIENT> order;
    for (const Seen& seen : log.seen) {
        if (seen.by == Seen::By::kCallback && seen.event == RSH_EVENT_CONNECT) order.push_back(seen.handle);
    }
    ASSERT_EQ(order.size(), 3u) << log.describe();
    EXPECT_EQ(order.back(), slow.get()) << log.describe();
    EXPECT_EQ(connectOf(fast.get())->error, 0u);
    EXPECT_EQ(connectOf(other.get())->error, 0u);
    EXPECT_EQ(connectOf(slow.get())->error, RSH_ERROR_ID(vmErrorOperationTimeout));
    EXPECT_EQ(connectOf(slow.get())->lastError, RSH_ERROR_ID(vmErrorOperationTimeout));
    EXPECT_TRUE(RshIsConnected(fast.get()));
    EXPECT_FALSE(RshIsConnected(slow.get()));
}

// The waits for answers of one thread share a timer. Each silent server
// still fails at its own limit, in order; a session whose answer came in
// before the timer's next firing never times out; and once no answer is
// awaited the thread is left with no timer.
TEST(AsyncConnect, SilentServersTimeOutEachAtItsOwnLimit) {
    ScriptedServer quick(Script().readRequest(4).accept().hold(6000));
    ScriptedServer silentTwo(Script().readRequest(4).hold(6000));
    ScriptedServer silentOne(Script().readRequest(4).hold(6000));
    ASSERT_TRUE(quick.listening() && silentTwo.listening() && silentOne.listening());
    EventLog log;
    TestWindow window(&log);
    const auto start = Clock::now();
    // The quick one's deadline is the earliest when the timer is first set.
    Client answered(AsyncRexec(quick.address(), quick.port(), window.get(), 1));
    Client two(AsyncRexec(silentTwo.address(), silentTwo.port(), window.get(), 2));
    Client one(AsyncRexec(silentOne.address(), silentOne.port(), window.get(), 1));
    ASSERT_TRUE(answered.valid() && two.valid() && one.valid()) << DescribeLastError();
    for (HCLIENT h : {answered.get(), two.get(), one.get()}) {
        ASSERT_EQ(RegisterAll(h, log), 0);
    }
    struct Ended {
        DWORD error = 0;
        long long atMs = -1;
    };
    auto connectOf = [&](HCLIENT h) -> const Seen* {
        for (const Seen& seen : log.seen) {
            if (seen.by == Seen::By::kCallback && seen.event == RSH_EVENT_CONNECT && seen.handle == h) return &seen;
        }
        return nullptr;
    };
    Ended endOne, endTwo;
    ASSERT_TRUE(PumpUntil([&] {
        if (endOne.atMs < 0 && connectOf(one.get()) != nullptr) endOne = {connectOf(one.get())->error, ElapsedMs(start)};
        if (endTwo.atMs < 0 && connectOf(two.get()) != nullptr) endTwo = {connectOf(two.get())->error, ElapsedMs(start)};
        return endOne.atMs >= 0 && endTwo.atMs >= 0;
    }, 8000)) << log.describe();
    EXPECT_EQ(endOne.error, RSH_ERROR_ID(vmErrorOperationTimeout));
    EXPECT_EQ(endTwo.error, RSH_ERROR_ID(vmErrorOperationTimeout));
    EXPECT_GE(endOne.atMs, 900);
    EXPECT_LT(endOne.atMs, 1900);
    EXPECT_GE(endTwo.atMs, 1900);
    EXPECT_LT(endTwo.atMs, 3500);
    // The answered session's only connect event is its success.
    size_t answeredConnects = 0;
    for (const Seen& seen : log.seen) {
        if (seen.by == Seen::By::kCallback && seen.event == RSH_EVENT_CONNECT && seen.handle == answered.get()) {
            ++answeredConnects;
            EXPECT_EQ(seen.error, 0u) << log.describe();
        }
    }
    EXPECT_EQ(answeredConnects, 1u) << log.describe();
    EXPECT_TRUE(RshIsConnected(answered.get()));
    // No thread timer is left behind.
    Sleep(50);
    MSG timer;
    EXPECT_FALSE(PeekMessageA(&timer, reinterpret_cast<HWND>(-1), WM_TIMER, WM_TIMER, PM_NOREMOVE));
}

TEST(AsyncConnect, SessionsOfTwoThreadsRunSideBySide) {
    constexpr int kThreads = 4;
    std::vector<ScriptedServer*> servers;
    for (int i = 0; i < kThreads; ++i) {
        servers.push_back(new ScriptedServer(Script().readRequest(4).accept().send("thread output\n").close()));
        ASSERT_TRUE(servers.back()->listening());
    }
    std::vector<std::string> outputs(kThreads);
    std::vector<DWORD> connectErrors(kThreads, 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            EventLog log;
            TestWindow window(&log);
            Client client(AsyncRexec(servers[i]->address(), servers[i]->port(), window.get()));
            if (!client.valid()) return;
            RegisterAll(client.get(), log);
            std::string output;
            PumpUntil([&] {
                output += ReadAvailable(client.get());
                return log.count(Seen::By::kWindow, RSH_EVENT_DISCONNECT) > 0;
            }, kPumpMs);
            output += ReadAvailable(client.get());
            outputs[i] = output;
            if (const Seen* s = log.first(Seen::By::kCallback, RSH_EVENT_CONNECT)) connectErrors[i] = s->error;
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(connectErrors[i], 0u) << "thread " << i;
        EXPECT_EQ(outputs[i], "thread output\n") << "thread " << i;
        delete servers[i];
    }
}

// ------------------------------------------------------- the second channel

HCLIENT AsyncRexecWithStderr(const ScriptedServer& server, HWND window, int timeout) {
    return RshAsyncExecuteA(server.address().c_str(), server.port(), timeout, RSH_OPTION_STDERR, "user", "password",
                            "command", window, kEventMessage);
}

// The connection back in notification mode, whatever the server does with
// it: nothing waits in the window procedure (no message takes long, so the
// thread's other windows and sessions go on), and the connect event says
// how it went, at once or at the limit.
struct ChannelCase {
    const char* name;
    Script (*script)(const std::string& otherAddress);
    int timeout;
    DWORD code;                 // of RSH_EVENT_CONNECT
    long long atLeastMs, atMostMs;
    const char* output;         // read on RSH_EVENT_READ after the connect
    const char* standardError;  // read on RSH_EVENT_STDERR
};
std::ostream& operator<<(std::ostream& os, const ChannelCase& c) { return os << c.name; }

class AsyncSecondChannel : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(AsyncSecondChannel, NothingWaitsInTheWindowProcedure) {
    const ChannelCase& c = GetParam();
    ScriptedServer server(c.script(FreshLoopbackAddress()));
    ASSERT_TRUE(server.listening());
    EventLog log;
    TestWindow window(&log);
    std::string output, standardError;
    log.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        char buffer[64];
        if (event == RSH_EVENT_READ) output += ReadAvailable(h);
        if (event == RSH_EVENT_STDERR) {
            const INT n = RshReadStderr(h, buffer, sizeof buffer);
            if (n > 0) standardError.append(buffer, static_cast<size_t>(n));
        }
    };
    const auto start = Clock::now();
    Client client(AsyncRexecWithStderr(server, window.get(), c.timeout));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    ASSERT_EQ(RegisterAll(client.get(), log, 0x3F | RSH_EVENT_STDERR), 0);
    long long longestDispatchMs = 0;
    ASSERT_TRUE(PumpUntil([&] { return log.count(Seen::By::kCallback, RSH_EVENT_CONNECT) > 0; }, kPumpMs,
                          &longestDispatchMs)) << log.describe() << "; " << server.connection();
    const long long connectMs = ElapsedMs(start);
    EXPECT_LT(longestDispatchMs, 1000) << "the window procedure waited";
    const Seen* connect = log.first(Seen::By::kCallback, RSH_EVENT_CONNECT);
    EXPECT_EQ(connect->error, c.code != 0 ? RSH_ERROR_ID(c.code) : 0u) << log.describe();
    EXPECT_GE(connectMs, c.atLeastMs);
    EXPECT_LT(connectMs, c.atMostMs);
    EXPECT_EQ(RshIsConnected(client.get()), c.code == 0);
    if (c.code != 0) {
        char buffer[8];
        EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), RSH_ERROR);
        EXPECT_TRUE(LastErrorIs(c.code));
        return;
    }
    // What came while the connection back was awaited is announced after
    // the connect event.
    EXPECT_TRUE(PumpUntil([&] { return output == c.output && standardError == c.standardError; }, kPumpMs,
                          &longestDispatchMs)) << "output " << output << ", standard error " << standardError;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, AsyncSecondChannel,
    ::testing::Values(
        ChannelCase{"AnswersFirstThenConnectsBack",
                    [](const std::string&) {
                        return Script().readRequest(4).accept().send("early\n").pause(300).connectBack({}, 0)
                            .pause(100).sendStderr("late\n").hold(3000);
                    },
                    10, 0, 250, 3000, "early\n", "late\n"},
        ChannelCase{"AnswersFirstNeverConnectsBack",
                    [](const std::string&) { return Script().readRequest(4).accept().hold(5000); }, 2,
                    vmErrorOperationTimeout, 1800, 3500, "", ""},
        ChannelCase{"ConnectsBackThenResetsIt",
                    [](const std::string&) {
                        return Script().readRequest(4).connectBack({}, 0).pause(200).resetStderr().hold(8000);
                    },
                    10, vmErrorConnectionReset, 0, 3000, "", ""},
        ChannelCase{"EndsTheChannelJustBeforeItAnswers",
                    [](const std::string&) {
                        return Script().readRequest(4).connectBack({}, 0).closeStderr().pause(300).accept()
                            .send("out\n").hold(3000);
                    },
                    10, 0, 250, 3000, "out\n", ""},
        ChannelCase{"AnswersFirstThenAnotherAddressConnectsBack",
                    [](const std::string& other) {
                        return Script().readRequest(4).accept().pause(200).connectBack(other, 0).hold(3000);
                    },
                    10, vmErrorConnectionFailed, 0, 3000, "", ""},
        ChannelCase{"RefusesAndSendsItsWordsLate",
                    [](const std::string&) {
                        return Script().readRequest(4).connectBack({}, 0).send("\x01").pause(3000)
                            .send("late words\n").hold(2000);
                    },
                    10, vmErrorAuthenticationFailed, 0, 2500, "", ""}),
    CaseName());

// Two servers on one thread, as a fan-out runs them: one answers and never
// connects back. The other's output flows meanwhile, and the first fails
// alone at its limit.
TEST(AsyncConnect, ServerThatNeverConnectsBackHoldsUpNoOtherSession) {
    ScriptedServer never(Script().readRequest(4).accept().hold(6000));
    ScriptedServer quick(Script().readRequest(4).connectBack({}, 0).accept().drip("one two three\n", 50).hold(6000));
    ASSERT_TRUE(never.listening() && quick.listening());
    EventLog log;
    TestWindow window(&log);
    Client stuck(AsyncRexecWithStderr(never, window.get(), 2));
    ASSERT_TRUE(stuck.valid()) << DescribeLastError();
    ASSERT_EQ(RegisterAll(stuck.get(), log), 0);
    ASSERT_TRUE(PumpUntil([&] { return never.waitRequest(0, 1); }, kPumpMs));
    PumpFor(100);  // its verdict is in: only the connection back is awaited
    Client flowing(AsyncRexecWithStderr(quick, window.get(), 2));
    ASSERT_TRUE(flowing.valid()) << DescribeLastError();
    ASSERT_EQ(RegisterAll(flowing.get(), log), 0);
    std::string output;
    bool stuckEnded = false;
    bool outputBeforeTheLimit = false;
    log.onCallback = [&](HCLIENT h, UINT event, DWORD) {
        if (h == flowing.get() && event == RSH_EVENT_READ) output += ReadAvailable(h);
        if (h == stuck.get() && event == RSH_EVENT_CONNECT) {
            stuckEnded = true;
            outputBeforeTheLimit = output == "one two three\n";
        }
    };
    long long longestDispatchMs = 0;
    ASSERT_TRUE(PumpUntil([&] { return stuckEnded; }, kPumpMs, &longestDispatchMs)) << log.describe();
    EXPECT_TRUE(outputBeforeTheLimit) << "output by the limit: " << output;
    EXPECT_LT(longestDispatchMs, 1000);
    EXPECT_EQ(RshGetLastError(), RSH_ERROR_ID(vmErrorOperationTimeout));
    EXPECT_FALSE(RshIsConnected(stuck.get()));
    EXPECT_TRUE(RshIsConnected(flowing.get()));
}

// ------------------------------------------------------- after a release

// Whether the system hands a closed socket's value to the next socket at
// once depends on what else the process freed meanwhile. To show the worst
// case every time, the library's socket() takes the wanted value whenever it
// is free.
SOCKET g_wantedSocket = INVALID_SOCKET;

SOCKET WSAAPI SameValueSocket(int family, int type, int protocol) {
    const rsh::SocketApi& real = SocketStandIns::Real();
    std::vector<SOCKET> others;
    SOCKET s = real.socket(family, type, protocol);
    while (s != INVALID_SOCKET && s != g_wantedSocket && others.size() < 256) {
        others.push_back(s);
        s = real.socket(family, type, protocol);
    }
    if (s != g_wantedSocket && !others.empty()) {
        if (s != INVALID_SOCKET) real.closesocket(s);
        s = others.front();
        others.erase(others.begin());
    }
    for (SOCKET other : others) real.closesocket(other);
    return s;
}

class SocketValueHunt {
public:
    SocketValueHunt() { rsh::g_socketApi.socket = SameValueSocket; }

private:
    SocketStandIns standIns_;
};

// A "reconnect" button: the application releases a session outside any
// callback while the socket library still has its notifications queued for
// the window, and at once opens a new session on the same window (which
// takes the released handle). The leftovers of the old session must not
// become events of the new one.
TEST(AsyncConnect, NotificationsQueuedForAReleasedSessionNeverReachTheNextOne) {
    ScriptedServer first(Script().readRequest(4).accept().send("last words\n").close());
    ScriptedServer second(Script().readRequest(4).accept().hold());
    ASSERT_TRUE(first.listening());
    ASSERT_TRUE(second.listening());
    EventLog log;
    TestWindow window(&log);
    const HCLIENT old = AsyncRexec(first.address(), first.port(), window.get());
    ASSERT_NE(old, INVALID_CLIENT) << DescribeLastError();
    ASSERT_EQ(RegisterAll(old, log), 0);
    ASSERT_TRUE(PumpUntilEvent(log, Seen::By::kCallback, RSH_EVENT_CONNECT)) << log.describe();
    // The output and the close arrive while nobody pumps: their
    // notifications wait in the queue.
    ASSERT_TRUE(first.waitFinished(kPumpMs));
    Sleep(300);
    g_wantedSocket = RecordOf(old)->command.socket;
    ASSERT_EQ(RshDisconnect(old), 0);

    const size_t before = log.seen.size();
    SocketValueHunt hunt;
    Client fresh(AsyncRexec(second.address(), second.port(), window.get()));
    ASSERT_TRUE(fresh.valid()) << DescribeLastError();
    EXPECT_EQ(fresh.get(), old) << "the released slot is taken again";
    ASSERT_EQ(RegisterAll(fresh.get(), log), 0);
    ASSERT_TRUE(PumpUntil([&] { return log.count(Seen::By::kWindow, RSH_EVENT_CONNECT) >= 2; }, kPumpMs))
        << log.describe();
    PumpFor(500);
    for (size_t i = before; i < log.seen.size(); ++i) {
        const Seen& s = log.seen[i];
        EXPECT_TRUE(s.event == RSH_EVENT_CONNECT || s.event == RSH_EVENT_WRITE)
            << "event " << s.event << " is not the new session's: " << log.describe();
        EXPECT_EQ(s.error, 0u) << log.describe();
    }
    EXPECT_EQ(RshIsConnected(fresh.get()), TRUE);
    // What the old connection left is gone with it: nothing to read.
    char buffer[16];
    EXPECT_EQ(RshRead(fresh.get(), buffer, sizeof buffer), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(WSAEWOULDBLOCK));
}

// The last RshUninitialize made by a callback, while the library still
// holds the callback's session: the session's socket is closed only after
// the callback returns, and the socket library must still be started then,
// or the close would hit whatever socket the application opened meanwhile
// under the same value.
TEST(AsyncConnect, LastUninitializeInsideACallbackClosesNoSocketOfTheApplication) {
    auto server = std::make_unique<ScriptedServer>(Script().readRequest(4).accept().send("data").hold());
    ASSERT_TRUE(server->listening());
    EventLog log;
    TestWindow window(&log);
    const HCLIENT h = AsyncRexec(server->address(), server->port(), window.get());
    ASSERT_NE(h, INVALID_CLIENT) << DescribeLastError();
    ASSERT_EQ(RegisterAll(h, log), 0);

    constexpr int kApplicationSockets = 16;
    std::vector<SOCKET> sockets;
    WSADATA data{};
    bool uninitialized = false;
    log.onCallback = [&](HCLIENT, UINT event, DWORD) {
        if (event != RSH_EVENT_READ || uninitialized) return;
        uninitialized = true;
        server.reset();  // no other socket user in the process but the library
        RshUninitialize();
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
        for (int i = 0; i < kApplicationSockets; ++i) sockets.push_back(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    };
    ASSERT_TRUE(PumpUntil([&] { return uninitialized; }, kPumpMs)) << log.describe();
    PumpFor(300);

    ASSERT_EQ(sockets.size(), static_cast<size_t>(kApplicationSockets));
    for (size_t i = 0; i < sockets.size(); ++i) {
        int type = 0;
        int size = sizeof type;
        EXPECT_EQ(getsockopt(sockets[i], SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size), 0)
            << "application socket " << i << " was closed: " << WSAGetLastError();
        closesocket(sockets[i]);
    }
    WSACleanup();
    EXPECT_EQ(RshGetStatus(h), RSH_ERROR);
    // The program's own initialization, which the callback ended, again.
    ASSERT_TRUE(RshInitializeA(nullptr, 0));
    ScriptedServer again(Script().readRequest(4).accept().send("again").close());
    ASSERT_TRUE(again.listening());
    Client client(RshExecuteA(again.address().c_str(), again.port(), 5, 0, "user", "password", "command"));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    char buffer[8];
    EXPECT_EQ(RshRead(client.get(), buffer, sizeof buffer), 5);
}

// ---------------------------------------------------------------- refusals

TEST(AsyncConnect, BadArgumentsAreRefusedAndLeaveNoWindowSubclassed) {
    TestWindow window;
    ForeignWindow foreign;
    const HWND destroyed = DestroyedWindow();
    const HWND w = window.get();
    const HWND bogus = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x00BADBAD));
    struct Case {
        const char* name;
        std::function<HCLIENT()> call;
        DWORD code;
    };
    const Case cases[] = {
        {"execute: null host", [&] { return RshAsyncExecuteA(nullptr, 0, 5, 0, "u", "p", "c", w, kEventMessage); },
         vmErrorInvalidHostName},
        {"execute: null user", [&] { return RshAsyncExecuteA("127.0.0.1", 0, 5, 0, nullptr, "p", "c", w, kEventMessage); },
         vmErrorInvalidUserName},
        {"execute: null command", [&] { return RshAsyncExecuteA("127.0.0.1", 0, 5, 0, "u", "p", nullptr, w, kEventMessage); },
         vmErrorInvalidCommand},
        {"login: null host", [&] { return RshAsyncLoginA(nullptr, 0, 5, 0, "u", nullptr, w, kEventMessage); },
         vmErrorInvalidHostName},
        {"login: null user", [&] { return RshAsyncLoginA("127.0.0.1", 0, 5, 0, nullptr, nullptr, w, kEventMessage); },
         vmErrorInvalidUserName},
        {"connect: null host",
         [&] { return RshAsyncConnectA(nullptr, 512, 5, 0, "u", "p", "c", nullptr, w, kEventMessage); },
         vmErrorInvalidHostName},
        {"connect: no password for rexec",
         [&] { return RshAsyncConnectA("127.0.0.1", 512, 5, 0, "u", nullptr, "c", nullptr, w, kEventMessage); },
         vmErrorInvalidPassword},
        {"not a window", [&] { return RshAsyncExecuteA("127.0.0.1", 0, 5, 0, "u", "p", "c", bogus, kEventMessage); },
         vmErrorInvalidParameter},
        {"destroyed window",
         [&] { return RshAsyncExecuteA("127.0.0.1", 0, 5, 0, "u", "p", "c", destroyed, kEventMessage); },
         vmErrorInvalidParameter},
        {"window of another thread",
         [&] { return RshAsyncExecuteA("127.0.0.1", 0, 5, 0, "u", "p", "c", foreign.get(), kEventMessage); },
         vmErrorNotHandleOwner},
        {"event message below WM_USER",
         [&] { return RshAsyncExecuteA("127.0.0.1", 0, 5, 0, "u", "p", "c", w, WM_USER - 1); },
         vmErrorInvalidParameter},
    };
    const WNDPROC foreignProcedure = foreign.procedure();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), INVALID_CLIENT);
        EXPECT_TRUE(LastErrorIs(c.code));
        EXPECT_FALSE(window.subclassed());
        EXPECT_EQ(foreign.procedure(), foreignProcedure);
    }
}

}  // namespace
