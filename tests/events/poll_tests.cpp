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

#include <cstdio>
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
