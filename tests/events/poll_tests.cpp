// Sessions without a window (RSH_OPTION_NOWAIT, RshPoll, RshGetEventHandle)
// against the scripted loopback server: the exchange goes on inside RshPoll,
// the streams are reported level-triggered, a silent server fails at its own
// limit without holding the others, and the calls made meanwhile behave as
// on a connection still being made.
#include <gtest/gtest.h>

#include "byte_pattern.h"
#include "client_helpers.h"
#include "dead_ends.h"
#include "library_environment.h"
#include "scripted_server.h"
#include "test_socket.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace rshtest;

namespace {

constexpr DWORD kAll = RSH_EVENT_CONNECT | RSH_EVENT_READ | RSH_EVENT_DISCONNECT | RSH_EVENT_STDERR |
                       RSH_EVENT_TIMEOUT;

HCLIENT NoWaitRexec(const std::string& address, uint16_t port, int timeout, DWORD more = 0) {
    return RshAsyncExecuteA(address.c_str(), port, timeout, RSH_OPTION_NOWAIT | more, "user", "password", "command",
                            nullptr, 0);
}

// Polls one session until `event` is reported or `ms` pass; the item as the
// last call left it.
RSH_POLLITEM PollFor(HCLIENT h, DWORD events, DWORD event, int ms = 10000) {
    RSH_POLLITEM item{h, events, 0, 0};
    Deadline deadline(ms);
    while (!deadline.expired()) {
        item.dwEvents = events;
        const int n = RshPoll(&item, 1, 100);
        if (n == RSH_ERROR || (item.dwRevents & event) != 0) {
            break;
        }
    }
    return item;
}

// Reads what a windowless session has now, never waiting.
std::string ReadNow(HCLIENT h, int* last = nullptr) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const int got = RshRead(h, buffer, sizeof buffer);
        if (last != nullptr) {
            *last = got;
        }
        if (got <= 0) {
            return out;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
}

TEST(Poll, ExchangeGoesOnInsidePollAndTheStreamIsReported) {
    ScriptedServer server(Script().readRequest(4).accept().pause(200).send("output\n").pause(200).close());
    ASSERT_TRUE(server.listening());
    Client client(NoWaitRexec(server.address(), server.port(), 5));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    EXPECT_EQ(RshGetStatus(client.get()), RSH_STATUS_CONNECT);
    char byte = 0;
    EXPECT_EQ(RshRead(client.get(), &byte, 1), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorNotConnected));
    EXPECT_EQ(RshWrite(client.get(), "x", 1), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorNotConnected));
    // The readiness tests say the same: the verdict is not output.
    Sleep(300);
    EXPECT_FALSE(RshIsReadable(client.get(), 0, nullptr));
    EXPECT_TRUE(LastErrorIs(vmErrorNotConnected));
    EXPECT_FALSE(RshIsWritable(client.get(), 0));
    EXPECT_TRUE(LastErrorIs(vmErrorNotConnected));

    RSH_POLLITEM item = PollFor(client.get(), kAll, RSH_EVENT_CONNECT);
    ASSERT_NE(item.dwRevents & RSH_EVENT_CONNECT, 0u) << DescribeLastError();
    EXPECT_EQ(item.dwError, 0u);
    EXPECT_TRUE(RshIsConnected(client.get()));
    EXPECT_EQ(server.connection().items.size(), 4u);

    // Nothing there yet: the read says so at once.
    EXPECT_EQ(RshRead(client.get(), &byte, 1), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(WSAEWOULDBLOCK));
    item = PollFor(client.get(), RSH_EVENT_READ | RSH_EVENT_DISCONNECT, RSH_EVENT_READ);
    ASSERT_NE(item.dwRevents & RSH_EVENT_READ, 0u);
    // Level-triggered: reported again while the bytes wait.
    RSH_POLLITEM again{client.get(), RSH_EVENT_READ, 0, 0};
    EXPECT_EQ(RshPoll(&again, 1, 0), 1);
    EXPECT_EQ(ReadNow(client.get()), "output\n");
    item = PollFor(client.get(), RSH_EVENT_READ | RSH_EVENT_DISCONNECT, RSH_EVENT_DISCONNECT);
    EXPECT_NE(item.dwRevents & RSH_EVENT_DISCONNECT, 0u);
    int last = -1;
    ReadNow(client.get(), &last);
    EXPECT_EQ(last, 0) << "the end reads as 0";
}

TEST(Poll, SecondChannelIsTakenInsidePoll) {
    ScriptedServer server(
        Script().readRequest(4).connectBack({}, 0).accept().sendStderr("warning\n").send("out\n").pause(300).close());
    ASSERT_TRUE(server.listening());
    Client client(NoWaitRexec(server.address(), server.port(), 5, RSH_OPTION_STDERR));
    ASSERT_TRUE(client.valid()) << DescribeLastError();
    RSH_POLLITEM item = PollFor(client.get(), kAll, RSH_EVENT_CONNECT);
    ASSERT_NE(item.dwRevents & RSH_EVENT_CONNECT, 0u);
    ASSERT_EQ(item.dwError, 0u) << item.dwError;
    item = PollFor(client.get(), RSH_EVENT_STDERR, RSH_EVENT_STDERR);
    ASSERT_NE(item.dwRevents & RSH_EVENT_STDERR, 0u);
    char buffer[64];
    const int got = RshReadStderr(client.get(), buffer, sizeof buffer);
    ASSERT_GT(got, 0) << DescribeLastError();
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "warning\n");
}

// Three sessions in one set: a silent server fails at its own limit, a
// refused one at once with its error, and the answered one is not held up.
TEST(Poll, EachSessionEndsAtItsOwnLimitWithoutHoldingTheOthers) {
    SilentListener silent(SilentListener::Mode::Queueing);
    ClosedPort closed;
    ScriptedServer server(Script().readRequest(4).accept().send("fine\n").hold(5000));
    ASSERT_TRUE(silent.ok() && closed.ok() && server.listening());
    Client quiet(NoWaitRexec(silent.address(), silent.port(), 1));
    Client refused(NoWaitRexec(closed.address(), closed.port(), 5));
    Client good(NoWaitRexec(server.address(), server.port(), 5));
    ASSERT_TRUE(quiet.valid() && refused.valid() && good.valid()) << DescribeLastError();

    RSH_POLLITEM items[3] = {{quiet.get(), kAll, 0, 0}, {refused.get(), kAll, 0, 0}, {good.get(), kAll, 0, 0}};
    const auto start = Clock::now();
    long long endedAt[3] = {-1, -1, -1};
    DWORD errors[3] = {0, 0, 0};
    DWORD seen[3] = {0, 0, 0};
    Deadline deadline(10000);
    while ((endedAt[0] < 0 || endedAt[1] < 0 || endedAt[2] < 0) && !deadline.expired()) {
        for (RSH_POLLITEM& item : items) {
            item.dwEvents = kAll & ~RSH_EVENT_DISCONNECT;
        }
        ASSERT_NE(RshPoll(items, 3, 200), RSH_ERROR) << DescribeLastError();
        for (int i = 0; i < 3; ++i) {
            seen[i] |= items[i].dwRevents;
            if ((items[i].dwRevents & RSH_EVENT_CONNECT) != 0 && endedAt[i] < 0) {
                endedAt[i] = ElapsedMs(start);
                errors[i] = items[i].dwError;
            }
        }
    }
    EXPECT_EQ(errors[0], RSH_ERROR_ID(vmErrorOperationTimeout));
    EXPECT_NE(seen[0] & RSH_EVENT_TIMEOUT, 0u);
    EXPECT_GE(endedAt[0], 900);
    EXPECT_LT(endedAt[0], 3000);
    EXPECT_EQ(errors[1], RSH_ERROR_ID(vmErrorConnectionRefused));
    EXPECT_LT(endedAt[1], 900) << "refused at once";
    EXPECT_EQ(errors[2], 0u);
    EXPECT_LT(endedAt[2], 900) << "the answered session is not held up";
    // A failed session stays ended, with its error.
    char byte;
    EXPECT_EQ(RshRead(quiet.get(), &byte, 1), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationTimeout));
}

TEST(Poll, CancelEndsAWaitingPoll) {
    ScriptedServer server(Script().readRequest(4).accept().hold(5000));
    ASSERT_TRUE(server.listening());
    Client client(NoWaitRexec(server.address(), server.port(), 5));
    ASSERT_TRUE(client.valid());
    ASSERT_NE(PollFor(client.get(), RSH_EVENT_CONNECT, RSH_EVENT_CONNECT).dwRevents & RSH_EVENT_CONNECT, 0u);
    std::thread canceler([&] {
        Sleep(300);
        RshCancel(client.get());
    });
    RSH_POLLITEM item{client.get(), RSH_EVENT_READ, 0, 0};
    const auto start = Clock::now();
    EXPECT_EQ(RshPoll(&item, 1, 5000), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorOperationCanceled));
    EXPECT_LT(ElapsedMs(start), 2000);
    canceler.join();
    // A poll that starts later is not ended by it.
    EXPECT_EQ(RshPoll(&item, 1, 200), 0);
}

TEST(Poll, ReleasedSessionIsReportedNotFatal) {
    ScriptedServer server(Script().readRequest(4).accept().hold(5000));
    ASSERT_TRUE(server.listening());
    const HCLIENT h = NoWaitRexec(server.address(), server.port(), 5);
    ASSERT_NE(h, INVALID_CLIENT);
    ASSERT_EQ(RshDisconnect(h), 0);
    RSH_POLLITEM item{h, kAll, 0, 0};
    EXPECT_EQ(RshPoll(&item, 1, 0), 1);
    EXPECT_EQ(item.dwRevents, static_cast<DWORD>(RSH_EVENT_DISCONNECT));
    EXPECT_EQ(item.dwError, RSH_ERROR_ID(vmErrorInvalidHandle));
}

TEST(Poll, RefusesSessionsWithAWindowAndBadArguments) {
    EXPECT_EQ(RshPoll(nullptr, 1, 0), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    RSH_POLLITEM none{};
    EXPECT_EQ(RshPoll(&none, 1, -2), RSH_ERROR);
    EXPECT_TRUE(LastErrorIs(vmErrorInvalidParameter));
    EXPECT_EQ(RshPoll(nullptr, 0, 0), 0) << "an empty set only looks";
}

TEST(EventHandle, IsSignalledWhenThereIsSomethingToReport) {
    ScriptedServer server(Script().readRequest(4).accept().pause(500).send("late\n").hold(5000));
    ASSERT_TRUE(server.listening());
    Client client(NoWaitRexec(server.address(), server.port(), 5));
    ASSERT_TRUE(client.valid());
    const HANDLE event = RshGetEventHandle(client.get());
    ASSERT_NE(event, nullptr) << DescribeLastError();
    EXPECT_EQ(RshGetEventHandle(client.get()), event) << "one event for the session's life";
    // The exchange: wait, then let RshPoll take its step.
    bool connected = false;
    Deadline deadline(10000);
    while (!connected && !deadline.expired()) {
        ASSERT_NE(WaitForSingleObject(event, 5000), WAIT_TIMEOUT);
        RSH_POLLITEM item{client.get(), RSH_EVENT_CONNECT, 0, 0};
        ASSERT_NE(RshPoll(&item, 1, 0), RSH_ERROR);
        connected = (item.dwRevents & RSH_EVENT_CONNECT) != 0;
    }
    ASSERT_TRUE(connected);
    // Nothing to report: a poll clears the event; the output sets it.
    RSH_POLLITEM item{client.get(), RSH_EVENT_READ, 0, 0};
    EXPECT_EQ(RshPoll(&item, 1, 0), 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(RshPoll(&item, 1, 0), 1);
    EXPECT_EQ(ReadNow(client.get()), "late\n");
}

// The trace records the windowless calls as it records every socket call.
TEST(PollTrace, RecordsThePollsAndTheEventBindings) {
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    const std::string path = std::string(folder) + "poll-trace-" + std::to_string(GetCurrentProcessId()) + ".log";
    ASSERT_EQ(RshEnableTraceA(path.c_str(), TRACE_INFO), 1) << DescribeLastError();
    {
        ScriptedServer server(Script().readRequest(4).accept().send("x").pause(200).close());
        ASSERT_TRUE(server.listening());
        Client client(NoWaitRexec(server.address(), server.port(), 5));
        ASSERT_TRUE(client.valid());
        ASSERT_NE(RshGetEventHandle(client.get()), nullptr);
        ASSERT_NE(PollFor(client.get(), kAll, RSH_EVENT_CONNECT).dwRevents & RSH_EVENT_CONNECT, 0u);
    }
    EXPECT_EQ(RshDisableTrace(), 1);
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, got);
        }
        std::fclose(file);
    }
    DeleteFileA(path.c_str());
    EXPECT_NE(text.find("WSAPoll(count="), std::string::npos) << text;
    EXPECT_NE(text.find("WSAEventSelect(s="), std::string::npos) << text;
    EXPECT_NE(text.find("WSAEnumNetworkEvents(s="), std::string::npos) << text;
    EXPECT_EQ(text.find("password"), std::string::npos) << "the rexec password stays withheld";
}

}  // namespace

// The end of a command that read no input: the caller ends its input
// before the server's close (its end of the connection then waits in
// TIME_WAIT) or after it (the server's does). A system that keeps no
// TIME_WAIT lets go of the caller's end at once, and Wine reports that end
// with an error bit but no socket error: a clean end, with all the output,
// never a reset.
TEST(Poll, CleanEndCarriesNoError) {
    for (const bool inputEndsFirst : {true, false}) {
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::string(inputEndsFirst ? "input ended first" : "server closed first") + ", round " +
                         std::to_string(round));
            ScriptedServer server(Script().readRequest(4).accept().send("out\n").pause(200).close());
            ASSERT_TRUE(server.listening());
            Client client(NoWaitRexec(server.address(), server.port(), 5));
            ASSERT_TRUE(client.valid()) << DescribeLastError();
            RSH_POLLITEM item = PollFor(client.get(), kAll, RSH_EVENT_CONNECT);
            ASSERT_NE(item.dwRevents & RSH_EVENT_CONNECT, 0u);
            ASSERT_EQ(item.dwError, 0u);
            if (!inputEndsFirst) {
                ASSERT_TRUE(server.waitFinished(5000));
                Sleep(100);  // the server's end has arrived
            }
            ASSERT_EQ(RshEndInput(client.get()), 0) << DescribeLastError();
            ASSERT_TRUE(server.waitFinished(5000));
            Sleep(100);  // both ends are through
            item = PollFor(client.get(), RSH_EVENT_READ | RSH_EVENT_DISCONNECT, RSH_EVENT_DISCONNECT);
            ASSERT_NE(item.dwRevents & RSH_EVENT_DISCONNECT, 0u);
            EXPECT_EQ(item.dwError, 0u) << item.dwError;
            int last = -1;
            EXPECT_EQ(ReadNow(client.get(), &last), "out\n");
            EXPECT_EQ(last, 0);
        }
    }
}

// ---------------------------------------------------------------------------
// The thread's shared listener for the connections back: windowless
// sessions of one thread to different servers name one port.

namespace shared {

struct HostRun {
    HCLIENT h = INVALID_CLIENT;
    std::string out;
    std::string err;
    bool connected = false;
    bool outEnded = false;
    bool errEnded = false;
    DWORD error = 0;
    bool done() const { return error != 0 || (outEnded && errEnded); }
};

void Drain(HostRun& r, bool stderrChannel) {
    char buffer[4096];
    for (;;) {
        const int got = stderrChannel ? RshReadStderr(r.h, buffer, sizeof buffer) : RshRead(r.h, buffer, sizeof buffer);
        if (got > 0) {
            (stderrChannel ? r.err : r.out).append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got == 0) {
            (stderrChannel ? r.errEnded : r.outEnded) = true;
        } else if (RshGetLastError() != RSH_ERROR_ID(vmErrorOperationWouldBlock)) {
            r.error = RshGetLastError();
        }
        return;
    }
}

// Polls the sessions together until each has ended (both streams read to
// their ends, or its connect failed) or `ms` pass.
void DriveAll(std::vector<HostRun>& runs, int ms = 10000) {
    Deadline deadline(ms);
    std::vector<RSH_POLLITEM> items;
    while (!deadline.expired()) {
        items.clear();
        for (const HostRun& r : runs) {
            if (!r.done()) {
                items.push_back({r.h, kAll, 0, 0});
            }
        }
        if (items.empty() || RshPoll(items.data(), static_cast<int>(items.size()), 100) == RSH_ERROR) {
            return;
        }
        for (const RSH_POLLITEM& item : items) {
            HostRun& r = *std::find_if(runs.begin(), runs.end(), [&](const HostRun& x) { return x.h == item.hClient; });
            if ((item.dwRevents & RSH_EVENT_CONNECT) != 0) {
                if (item.dwError != 0) {
                    r.error = item.dwError;
                    continue;
                }
                r.connected = true;
            }
            if (!r.connected) {
                continue;
            }
            if ((item.dwRevents & RSH_EVENT_STDERR) != 0 && !r.errEnded) {
                Drain(r, true);
            }
            if ((item.dwRevents & (RSH_EVENT_READ | RSH_EVENT_DISCONNECT)) != 0 && !r.outEnded) {
                Drain(r, false);
            }
        }
    }
}

HCLIENT NoWaitSession(bool rsh, const ScriptedServer& server, DWORD more = 0) {
    const DWORD options = RSH_OPTION_NOWAIT | RSH_OPTION_STDERR | more;
    return rsh ? RshAsyncConnectA(server.address().c_str(), server.port(), 5, options | RSH_OPTION_RESERVEDPORT,
                                  "local", "remote", "command", nullptr, nullptr, 0)
               : RshAsyncExecuteA(server.address().c_str(), server.port(), 5, options, "user", "password", "command",
                                  nullptr, 0);
}

// rshd connects back from a reserved port, rexecd from any.
uint16_t BackPort(bool rsh) { return rsh ? Script::kReservedSourcePort : 0; }

Script Answering(bool rsh, int i, int pauseMs = 0) {
    const std::string n = std::to_string(i);
    return Script()
        .readRequest(4)
        .pause(pauseMs)
        .connectBack({}, BackPort(rsh))
        .accept()
        .sendStderr("err " + n + "\n")
        .send("out " + n + "\n")
        .closeStderr()
        .close();
}

// Whether something listens on `port` of 127.0.0.1 (the shared listener
// hears every interface).
bool Listening(uint16_t port) {
    Socket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    return ConnectTo(probe.get(), "127.0.0.1", port, 2000) == 0;
}

// Polls `sessions` until each of `servers` has its request (the requests
// go out inside the poll), within `ms`.
void PollUntilRequested(std::vector<HCLIENT> sessions, std::vector<const ScriptedServer*> servers, int ms = 5000) {
    std::vector<RSH_POLLITEM> items;
    Deadline deadline(ms);
    const auto allRequested = [&] {
        return std::all_of(servers.begin(), servers.end(), [](const ScriptedServer* s) { return s->waitRequest(0, 10); });
    };
    while (!allRequested() && !deadline.expired()) {
        items.clear();
        for (const HCLIENT h : sessions) {
            items.push_back({h, kAll, 0, 0});
        }
        RshPoll(items.data(), static_cast<int>(items.size()), 10);
    }
}

class SharedListener : public ::testing::TestWithParam<bool> {};

// Five servers: every request names one port, every session gets its own
// standard error and output, and the listener is gone once none waits.
TEST_P(SharedListener, SessionsToDifferentServersNameOnePort) {
    const bool rsh = GetParam();
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    std::vector<HostRun> runs;
    for (int i = 0; i < 5; ++i) {
        servers.push_back(std::make_unique<ScriptedServer>(Answering(rsh, i)));
        ASSERT_TRUE(servers.back()->listening());
    }
    for (const auto& server : servers) {
        runs.push_back({});
        runs.back().h = NoWaitSession(rsh, *server);
        ASSERT_NE(runs.back().h, INVALID_CLIENT) << DescribeLastError();
    }
    DriveAll(runs);
    for (size_t i = 0; i < runs.size(); ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(runs[i].error, 0u) << i << ": " << servers[i]->connection();
        EXPECT_EQ(runs[i].out, "out " + n + "\n") << i;
        EXPECT_EQ(runs[i].err, "err " + n + "\n") << i;
        ASSERT_EQ(servers[i]->items().size(), 4u) << servers[i]->connection();
        EXPECT_EQ(servers[i]->items()[0], servers[0]->items()[0]) << "one port for all";
    }
    const int port = std::atoi(servers[0]->items()[0].c_str());
    for (const HostRun& r : runs) {
        RshDisconnect(r.h);
    }
    RSH_POLLITEM none{};
    RshPoll(&none, 0, 0);  // a poll's end closes what no session waits on
    EXPECT_FALSE(Listening(static_cast<uint16_t>(port))) << "the shared listener outlived its sessions";
}

// Two sessions to one server at once cannot share: their connections back
// could not be told apart.
TEST_P(SharedListener, TwoSessionsToOneServerNameTwoPorts) {
    const bool rsh = GetParam();
    ScriptedServer server(Answering(rsh, 7), ServerOptions().times(2));
    ASSERT_TRUE(server.listening());
    std::vector<HostRun> runs(2);
    for (HostRun& r : runs) {
        r.h = NoWaitSession(rsh, server);
        ASSERT_NE(r.h, INVALID_CLIENT) << DescribeLastError();
    }
    DriveAll(runs);
    for (const HostRun& r : runs) {
        EXPECT_EQ(r.error, 0u);
        EXPECT_EQ(r.out, "out 7\n");
        EXPECT_EQ(r.err, "err 7\n");
    }
    ASSERT_EQ(server.items(0).size(), 4u);
    ASSERT_EQ(server.items(1).size(), 4u);
    EXPECT_NE(server.items(0)[0], server.items(1)[0]);
    for (const HostRun& r : runs) {
        RshDisconnect(r.h);
    }
}

// A connection from an address no waiting session names is closed unread;
// an rsh server that connects back from a port anyone may take fails its
// own session (with where the connection came from), not the others.
TEST_P(SharedListener, OnlyTheWaitingSessionsServersGetIn) {
    const bool rsh = GetParam();
    ScriptedServer slow(Answering(rsh, 0, 600));
    ScriptedServer fast(Answering(rsh, 1));
    ScriptedServer untrusted(Script().readRequest(4).connectBack({}, 0).accept().send("never\n").hold(3000));
    ASSERT_TRUE(slow.listening() && fast.listening() && untrusted.listening());
    std::vector<HostRun> runs(rsh ? 3 : 2);
    runs[0].h = NoWaitSession(rsh, slow);
    runs[1].h = NoWaitSession(rsh, fast);
    if (rsh) {
        runs[2].h = NoWaitSession(rsh, untrusted);
    }
    for (const HostRun& r : runs) {
        ASSERT_NE(r.h, INVALID_CLIENT) << DescribeLastError();
    }
    // The requests go out inside the poll; then a stranger knocks.
    PollUntilRequested({runs[0].h}, {&slow});
    ASSERT_EQ(slow.items().size(), 4u);
    Socket stranger(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_EQ(ConnectTo(stranger.get(), "127.0.0.1", static_cast<uint16_t>(std::atoi(slow.items()[0].c_str())), 2000),
              0);
    DriveAll(runs);
    EXPECT_EQ(runs[0].error, 0u) << slow.connection();
    EXPECT_EQ(runs[0].out, "out 0\n");
    EXPECT_EQ(runs[0].err, "err 0\n");
    EXPECT_EQ(runs[1].error, 0u) << fast.connection();
    EXPECT_EQ(runs[1].out, "out 1\n");
    int status = 0;
    RecvUntilClose(stranger.get(), 3000, &status);
    EXPECT_NE(status, -2) << "the stranger's connection was left open";
    if (rsh) {
        EXPECT_EQ(runs[2].error, RSH_ERROR_ID(vmErrorConnectionFailed));
        char words[256] = "";
        RshGetServerMessageExA(runs[2].h, words, sizeof words);
        EXPECT_NE(std::string(words).find("connection back from " + untrusted.address() + " port"), std::string::npos)
            << words;
    }
    for (const HostRun& r : runs) {
        RshDisconnect(r.h);
    }
}

// A session released while its server has yet to connect back leaves the
// others their channels (its server's connection is closed unread); one
// whose caller waits on its event keeps a listener of its own.
TEST_P(SharedListener, ReleaseWhileWaitingAndTheEventHandle) {
    const bool rsh = GetParam();
    ScriptedServer released(Answering(rsh, 0, 800));
    ScriptedServer withEvent(Answering(rsh, 1));
    ScriptedServer plain(Answering(rsh, 2, 300));
    ASSERT_TRUE(released.listening() && withEvent.listening() && plain.listening());
    const HCLIENT gone = NoWaitSession(rsh, released);
    ASSERT_NE(gone, INVALID_CLIENT) << DescribeLastError();
    std::vector<HostRun> runs(2);
    runs[0].h = NoWaitSession(rsh, withEvent);
    ASSERT_NE(runs[0].h, INVALID_CLIENT) << DescribeLastError();
    ASSERT_NE(RshGetEventHandle(runs[0].h), nullptr);
    runs[1].h = NoWaitSession(rsh, plain);
    ASSERT_NE(runs[1].h, INVALID_CLIENT) << DescribeLastError();
    // Both requests out (naming one port), then the first session goes.
    PollUntilRequested({gone, runs[1].h}, {&released, &plain});
    RshDisconnect(gone);
    DriveAll(runs);
    EXPECT_EQ(runs[0].error, 0u) << withEvent.connection();
    EXPECT_EQ(runs[0].err, "err 1\n");
    EXPECT_EQ(runs[1].error, 0u) << plain.connection();
    EXPECT_EQ(runs[1].out, "out 2\n");
    EXPECT_EQ(runs[1].err, "err 2\n");
    ASSERT_EQ(released.items().size(), 4u);
    ASSERT_EQ(withEvent.items().size(), 4u);
    ASSERT_EQ(plain.items().size(), 4u);
    EXPECT_EQ(released.items()[0], plain.items()[0]) << "shared";
    EXPECT_NE(withEvent.items()[0], plain.items()[0]) << "the event's session listens on its own";
    for (const HostRun& r : runs) {
        RshDisconnect(r.h);
    }
}

// A session whose event is asked for after its request went out (it shares
// the listener) and whose server answers before it connects back: the
// connection back sets the session's event, so a waiter on it is woken.
TEST_P(SharedListener, EventAskedForLaterHearsTheConnectionBack) {
    const bool rsh = GetParam();
    ScriptedServer answersFirst(Script()
                                    .readRequest(4)
                                    .accept()
                                    .pause(600)
                                    .connectBack({}, BackPort(rsh))
                                    .pause(2000)
                                    .sendStderr("late\n")
                                    .send("out\n")
                                    .closeStderr()
                                    .close());
    ScriptedServer other(Answering(rsh, 1, 300));
    ASSERT_TRUE(answersFirst.listening() && other.listening());
    std::vector<HostRun> runs(2);
    runs[0].h = NoWaitSession(rsh, answersFirst);
    runs[1].h = NoWaitSession(rsh, other);
    ASSERT_NE(runs[0].h, INVALID_CLIENT) << DescribeLastError();
    ASSERT_NE(runs[1].h, INVALID_CLIENT) << DescribeLastError();
    PollUntilRequested({runs[0].h, runs[1].h}, {&answersFirst, &other});
    ASSERT_EQ(answersFirst.items().size(), 4u);
    ASSERT_EQ(other.items().size(), 4u);
    ASSERT_EQ(answersFirst.items()[0], other.items()[0]) << "shared";
    const HANDLE event = RshGetEventHandle(runs[0].h);
    ASSERT_NE(event, nullptr);
    // The verdict comes at once and is taken; then nothing but the
    // connection back (600 ms on) until 2 s after it: that connection must
    // set the event.
    Sleep(200);
    RSH_POLLITEM item{runs[0].h, RSH_EVENT_CONNECT, 0, 0};
    EXPECT_EQ(RshPoll(&item, 1, 0), 0) << "connected before its channel came";
    EXPECT_EQ(WaitForSingleObject(event, 1500), WAIT_OBJECT_0) << "the connection back did not set the event";
    DriveAll(runs);
    EXPECT_EQ(runs[0].error, 0u) << answersFirst.connection();
    EXPECT_EQ(runs[0].err, "late\n");
    EXPECT_EQ(runs[0].out, "out\n");
    EXPECT_EQ(runs[1].error, 0u) << other.connection();
    for (const HostRun& r : runs) {
        RshDisconnect(r.h);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedListener, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? std::string("Rsh") : std::string("Rexec");
                         });

}  // namespace shared
