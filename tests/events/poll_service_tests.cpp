// A service's use of the windowless interface, black-box through the DLL:
// 200 sessions (rexec and rsh, standard error apart) driven from one thread
// with RshPoll and 20 from four threads with event handles and
// WaitForMultipleObjects, every byte of both streams checked; a silent
// server and a refused host in a set of answering ones; RshCancel ending a
// waiting poll; a session released inside the poll loop; rlogin's window
// size request handled inside RshPoll. The program links no window system,
// and at its end the library has not loaded one either.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "byte_pattern.h"
#include "dead_ends.h"
#include "scripted_server.h"
#include "vmrshv11.h"
#include "vmrsherr.h"

using namespace rshtest;

namespace {

// Starts the library for the program, and checks at its end that nothing
// the program did loaded user32.
class ServiceEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(RshInitializeA(nullptr, 0)); }
    void TearDown() override {
        RshUninitialize();
        EXPECT_EQ(GetModuleHandleW(L"user32.dll"), nullptr) << "the window system was loaded";
    }
};
[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ServiceEnvironment);

constexpr DWORD kWouldBlock = RSH_ERROR_ID(vmErrorOperationWouldBlock);
constexpr size_t kOutputBytes = 48 * 1024;
constexpr size_t kStderrBytes = 3 * 1024;

enum class Protocol { kRexec, kRsh };

uint64_t OutputOffset(size_t i) { return i * 1000003u; }
uint64_t StderrOffset(size_t i) { return i * 1000003u + 500000u; }

// One stream of a session, checked against the pattern as it comes.
struct PatternStream {
    uint64_t offset = 0;
    size_t got = 0;
    bool ended = false;
    std::string failure;

    void take(const char* data, int n) {
        if (failure.empty()) {
            const size_t bad = FirstPatternMismatch(offset + got, reinterpret_cast<const uint8_t*>(data),
                                                    static_cast<size_t>(n));
            if (bad != SIZE_MAX) {
                failure = "wrong byte at " + std::to_string(got + bad);
            }
        }
        got += static_cast<size_t>(n);
    }
};

using ReadFunction = INT(RSHAPI*)(HCLIENT, LPVOID, INT);

// Reads what is there without waiting; false when the read failed.
bool Drain(HCLIENT h, ReadFunction read, PatternStream& stream) {
    char buffer[16384];
    for (;;) {
        const int n = read(h, buffer, sizeof buffer);
        if (n > 0) {
            stream.take(buffer, n);
            continue;
        }
        if (n == 0) {
            stream.ended = true;
            return true;
        }
        if (RshGetLastError() == kWouldBlock) {
            return true;
        }
        stream.failure = "read failed with " + std::to_string(RshGetLastError() & 0xFFFF);
        stream.ended = true;
        return false;
    }
}

// A scripted server that answers one session: standard error, then the
// output, each a stretch of the pattern of its own.
std::unique_ptr<ScriptedServer> PatternServer(size_t i, Protocol protocol) {
    const uint16_t backFrom = protocol == Protocol::kRsh ? Script::kReservedSourcePort : 0;
    return std::make_unique<ScriptedServer>(Script()
                                                .readRequest(4)
                                                .connectBack({}, backFrom)
                                                .accept()
                                                .sendStderr(PatternText(StderrOffset(i), kStderrBytes))
                                                .pattern(kOutputBytes, OutputOffset(i))
                                                .closeStderr()
                                                .close());
}

HCLIENT OpenNoWait(const ScriptedServer& server, Protocol protocol, int limit = 20) {
    const DWORD options = RSH_OPTION_NOWAIT | RSH_OPTION_STDERR;
    if (protocol == Protocol::kRsh) {
        return RshAsyncConnectA(server.address().c_str(), server.port(), limit, options | RSH_OPTION_RESERVEDPORT,
                                "local", "remote", "command", nullptr, nullptr, 0);
    }
    return RshAsyncExecuteA(server.address().c_str(), server.port(), limit, options, "user", "password", "command",
                            nullptr, 0);
}

// One session of a service's set, as a service keeps it.
struct Job {
    size_t index = 0;
    HCLIENT handle = INVALID_CLIENT;
    bool connected = false;
    bool done = false;
    PatternStream out;
    PatternStream err;
    std::string failure;

    DWORD wanted() const {
        if (!connected) {
            return RSH_EVENT_CONNECT;
        }
        DWORD events = 0;
        if (!out.ended) {
            events |= RSH_EVENT_READ | RSH_EVENT_DISCONNECT;
        }
        if (!err.ended) {
            events |= RSH_EVENT_STDERR;
        }
        return events;
    }

    // Acts on what RshPoll reported; releases the session once both
    // streams have ended.
    void act(const RSH_POLLITEM& item) {
        if ((item.dwRevents & RSH_EVENT_CONNECT) != 0) {
            if (item.dwError != 0) {
                failure = "connect failed with " + std::to_string(item.dwError & 0xFFFF);
                finish();
                return;
            }
            connected = true;
        }
        if ((item.dwRevents & (RSH_EVENT_READ | RSH_EVENT_DISCONNECT)) != 0 && !out.ended) {
            Drain(handle, RshRead, out);
        }
        if ((item.dwRevents & RSH_EVENT_STDERR) != 0 && !err.ended) {
            Drain(handle, RshReadStderr, err);
        }
        if (connected && out.ended && err.ended) {
            finish();
        }
    }

    void finish() {
        RshDisconnect(handle);
        handle = INVALID_CLIENT;
        done = true;
    }

    // Empty when the session delivered both streams whole.
    std::string verdict() const {
        std::ostringstream s;
        if (!done) s << "not done; ";
        if (!failure.empty()) s << failure << "; ";
        if (!out.failure.empty() || out.got != kOutputBytes) s << "output " << out.got << " " << out.failure << "; ";
        if (!err.failure.empty() || err.got != kStderrBytes) s << "stderr " << err.got << " " << err.failure << "; ";
        return s.str();
    }
};

std::vector<Job> StartJobs(const std::vector<std::unique_ptr<ScriptedServer>>& servers, size_t first,
                           size_t count, Protocol (*protocolOf)(size_t)) {
    std::vector<Job> jobs(count);
    for (size_t k = 0; k < count; ++k) {
        Job& job = jobs[k];
        job.index = first + k;
        job.out.offset = OutputOffset(job.index);
        job.err.offset = StderrOffset(job.index);
        job.handle = OpenNoWait(*servers[job.index], protocolOf(job.index));
        if (job.handle == INVALID_CLIENT) {
            job.failure = "open failed with " + std::to_string(RshGetLastError() & 0xFFFF);
            job.done = true;
        }
    }
    return jobs;
}

Protocol Alternating(size_t i) { return i % 2 == 0 ? Protocol::kRexec : Protocol::kRsh; }

// The service's loop: one RshPoll over every session still running.
void RunWithPoll(std::vector<Job>& jobs, int ms) {
    std::vector<RSH_POLLITEM> items;
    std::vector<Job*> owners;
    Deadline deadline(ms);
    while (!deadline.expired()) {
        items.clear();
        owners.clear();
        for (Job& job : jobs) {
            if (!job.done) {
                items.push_back({job.handle, job.wanted(), 0, 0});
                owners.push_back(&job);
            }
        }
        if (items.empty()) {
            return;
        }
        const int n = RshPoll(items.data(), static_cast<INT>(items.size()), 1000);
        ASSERT_NE(n, RSH_ERROR) << "RshPoll failed with " << (RshGetLastError() & 0xFFFF);
        for (size_t k = 0; k < items.size() && n > 0; ++k) {
            if (items[k].dwRevents != 0) {
                owners[k]->act(items[k]);
            }
        }
    }
}

void ExpectAllWhole(const std::vector<Job>& jobs) {
    for (const Job& job : jobs) {
        EXPECT_EQ(job.verdict(), "") << "session " << job.index;
    }
}

TEST(PollService, TwoHundredSessionsFromOneThread) {
    constexpr size_t kSessions = 200;
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    for (size_t i = 0; i < kSessions; ++i) {
        servers.push_back(PatternServer(i, Alternating(i)));
        ASSERT_TRUE(servers.back()->listening()) << i;
    }
    std::vector<Job> jobs = StartJobs(servers, 0, kSessions, Alternating);
    RunWithPoll(jobs, 120000);
    ExpectAllWhole(jobs);
}

// Each thread owns its sessions and waits on their events; RshPoll with no
// wait then says what happened to the ones that are signalled.
TEST(PollService, FourThreadsWaitOnEventHandles) {
    constexpr size_t kThreads = 4;
    constexpr size_t kPerThread = 5;
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    for (size_t i = 0; i < kThreads * kPerThread; ++i) {
        servers.push_back(PatternServer(i, Alternating(i)));
        ASSERT_TRUE(servers.back()->listening()) << i;
    }
    std::vector<std::vector<Job>> results(kThreads);
    std::vector<std::string> threadFailures(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<Job> jobs = StartJobs(servers, t * kPerThread, kPerThread, Alternating);
            Deadline deadline(60000);
            while (!deadline.expired()) {
                std::vector<HANDLE> events;
                std::vector<Job*> running;
                for (Job& job : jobs) {
                    if (!job.done) {
                        const HANDLE event = RshGetEventHandle(job.handle);
                        if (event == nullptr) {
                            threadFailures[t] = "no event handle";
                            return;
                        }
                        events.push_back(event);
                        running.push_back(&job);
                    }
                }
                if (running.empty()) {
                    break;
                }
                // The exchanges' deadlines set no event: the wait is bounded.
                const DWORD woke =
                    WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, 1000);
                if (woke == WAIT_FAILED) {
                    threadFailures[t] = "the wait failed";
                    return;
                }
                std::vector<RSH_POLLITEM> items;
                std::vector<Job*> owners;
                for (size_t k = 0; k < running.size(); ++k) {
                    if (woke == WAIT_TIMEOUT || WaitForSingleObject(events[k], 0) == WAIT_OBJECT_0) {
                        items.push_back({running[k]->handle, running[k]->wanted(), 0, 0});
                        owners.push_back(running[k]);
                    }
                }
                if (RshPoll(items.data(), static_cast<INT>(items.size()), 0) == RSH_ERROR) {
                    threadFailures[t] = "RshPoll failed with " + std::to_string(RshGetLastError() & 0xFFFF);
                    return;
                }
                for (size_t k = 0; k < items.size(); ++k) {
                    if (items[k].dwRevents != 0) {
                        owners[k]->act(items[k]);
                    }
                }
            }
            for (Job& job : jobs) {
                if (!job.done) {
                    RshDisconnect(job.handle);
                }
            }
            results[t] = std::move(jobs);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t t = 0; t < kThreads; ++t) {
        EXPECT_EQ(threadFailures[t], "") << "thread " << t;
        ASSERT_EQ(results[t].size(), kPerThread);
        ExpectAllWhole(results[t]);
    }
}

// Threads that poll and end, one after another: each thread's arrays go
// with it, and the heap stays whole (a poll's per-thread state torn down
// after its storage had gone once damaged it at the first thread's end).
TEST(PollService, ThreadsThatPolledEndCleanly) {
    ScriptedServer server(Script().readRequest(4).accept().send("x").hold(10000), ServerOptions().times(1));
    ASSERT_TRUE(server.listening());
    for (int round = 0; round < 16; ++round) {
        std::thread([&] {
            RSH_POLLITEM none{};
            EXPECT_EQ(RshPoll(&none, 0, 0), 0);
            const HCLIENT h = RshAsyncExecuteA(server.address().c_str(), server.port(), 5, RSH_OPTION_NOWAIT,
                                               "user", "password", "command", nullptr, 0);
            RSH_POLLITEM item{h, RSH_EVENT_CONNECT, 0, 0};
            EXPECT_NE(RshPoll(&item, 1, 0), RSH_ERROR);
            RshDisconnect(h);
            std::vector<std::string> churn(64, std::string(512, 'c'));  // the heap in use after the poll
        }).join();
    }
    void* block = HeapAlloc(GetProcessHeap(), 0, 4096);
    EXPECT_NE(block, nullptr);
    HeapFree(GetProcessHeap(), 0, block);
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

constexpr DWORD kAll = RSH_EVENT_CONNECT | RSH_EVENT_READ | RSH_EVENT_DISCONNECT | RSH_EVENT_TIMEOUT;

// A silent server and a refused host among twenty answering servers in one
// set: the refusal is reported on CONNECT with its error, every answering
// session is whole before the silent one's limit ends it.
TEST(PollService, SilentAndRefusedHostsHoldNoOne) {
    constexpr size_t kAnswering = 20;
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    for (size_t i = 0; i < kAnswering; ++i) {
        servers.push_back(PatternServer(i, Alternating(i)));
        ASSERT_TRUE(servers.back()->listening());
    }
    SilentListener silent(SilentListener::Mode::Queueing);
    ClosedPort closed;
    ASSERT_TRUE(silent.ok() && closed.ok());
    std::vector<Job> jobs = StartJobs(servers, 0, kAnswering, Alternating);
    const HCLIENT quiet = RshAsyncExecuteA(silent.address().c_str(), silent.port(), 3, RSH_OPTION_NOWAIT, "user",
                                           "password", "command", nullptr, 0);
    const HCLIENT refused = RshAsyncExecuteA(closed.address().c_str(), closed.port(), 20, RSH_OPTION_NOWAIT,
                                             "user", "password", "command", nullptr, 0);
    ASSERT_NE(quiet, INVALID_CLIENT);
    ASSERT_NE(refused, INVALID_CLIENT);

    RSH_POLLITEM quietItem{quiet, kAll, 0, 0};
    RSH_POLLITEM refusedItem{refused, kAll, 0, 0};
    bool quietEnded = false;
    bool refusedEnded = false;
    bool answeringDoneFirst = false;
    std::vector<RSH_POLLITEM> items;
    Deadline deadline(60000);
    while (!quietEnded && !deadline.expired()) {
        items.clear();
        std::vector<Job*> owners;
        for (Job& job : jobs) {
            if (!job.done) {
                items.push_back({job.handle, job.wanted(), 0, 0});
                owners.push_back(&job);
            }
        }
        const size_t answering = items.size();
        items.push_back({quiet, kAll & ~RSH_EVENT_DISCONNECT, 0, 0});
        if (!refusedEnded) {
            items.push_back({refused, kAll & ~RSH_EVENT_DISCONNECT, 0, 0});
        }
        ASSERT_NE(RshPoll(items.data(), static_cast<INT>(items.size()), 1000), RSH_ERROR);
        for (size_t k = 0; k < answering; ++k) {
            if (items[k].dwRevents != 0) {
                owners[k]->act(items[k]);
            }
        }
        if ((items[answering].dwRevents & RSH_EVENT_CONNECT) != 0) {
            quietItem = items[answering];
            quietEnded = true;
            answeringDoneFirst = answering == 0;
        }
        if (!refusedEnded && (items[answering + 1].dwRevents & RSH_EVENT_CONNECT) != 0) {
            refusedItem = items[answering + 1];
            refusedEnded = true;
        }
    }
    ExpectAllWhole(jobs);
    EXPECT_TRUE(answeringDoneFirst) << "the silent server held up the others";
    ASSERT_TRUE(quietEnded);
    EXPECT_EQ(quietItem.dwError, static_cast<DWORD>(RSH_ERROR_ID(vmErrorOperationTimeout)));
    EXPECT_NE(quietItem.dwRevents & RSH_EVENT_TIMEOUT, 0u);
    ASSERT_TRUE(refusedEnded);
    EXPECT_EQ(refusedItem.dwError, static_cast<DWORD>(RSH_ERROR_ID(vmErrorConnectionRefused)));
    EXPECT_EQ(refusedItem.dwRevents & RSH_EVENT_TIMEOUT, 0u);
    // A failed session stays ended: later polls report its end with its error.
    RSH_POLLITEM after{refused, kAll, 0, 0};
    EXPECT_EQ(RshPoll(&after, 1, 0), 1);
    EXPECT_EQ(after.dwRevents, static_cast<DWORD>(RSH_EVENT_DISCONNECT));
    EXPECT_EQ(after.dwError, static_cast<DWORD>(RSH_ERROR_ID(vmErrorConnectionRefused)));
    RshDisconnect(quiet);
    RshDisconnect(refused);
}

// RshCancel from another thread ends a poll that waits on connected
// sessions and a pending exchange alike, long before its limit.
TEST(PollService, CancelEndsAWaitingPoll) {
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    for (int i = 0; i < 5; ++i) {
        servers.push_back(std::make_unique<ScriptedServer>(Script().readRequest(4).accept().hold(30000)));
        ASSERT_TRUE(servers.back()->listening());
    }
    SilentListener silent(SilentListener::Mode::Queueing);
    ASSERT_TRUE(silent.ok());
    std::vector<HCLIENT> handles;
    for (const auto& server : servers) {
        handles.push_back(RshAsyncExecuteA(server->address().c_str(), server->port(), 30, RSH_OPTION_NOWAIT, "user",
                                           "password", "command", nullptr, 0));
        ASSERT_NE(handles.back(), INVALID_CLIENT);
    }
    // The connected ones first, so that the poll below waits on streams.
    for (HCLIENT h : handles) {
        RSH_POLLITEM item{h, RSH_EVENT_CONNECT, 0, 0};
        Deadline deadline(10000);
        while (item.dwRevents == 0 && !deadline.expired()) {
            ASSERT_NE(RshPoll(&item, 1, 200), RSH_ERROR);
        }
        ASSERT_NE(item.dwRevents & RSH_EVENT_CONNECT, 0u);
        ASSERT_EQ(item.dwError, 0u);
    }
    handles.push_back(RshAsyncExecuteA(silent.address().c_str(), silent.port(), 30, RSH_OPTION_NOWAIT, "user",
                                       "password", "command", nullptr, 0));
    ASSERT_NE(handles.back(), INVALID_CLIENT);

    struct Case {
        const char* what;
        size_t canceled;
    };
    for (const Case& c : {Case{"a connected session", 2}, Case{"the pending exchange", 5}}) {
        SCOPED_TRACE(c.what);
        std::vector<RSH_POLLITEM> items;
        for (HCLIENT h : handles) {
            items.push_back({h, RSH_EVENT_READ | RSH_EVENT_CONNECT, 0, 0});
        }
        std::thread canceler([&] {
            Sleep(300);
            RshCancel(handles[c.canceled]);
        });
        // A limit the test never reaches: only the cancel ends the wait.
        const int n = RshPoll(items.data(), static_cast<INT>(items.size()), 20000);
        const DWORD error = RshGetLastError();
        canceler.join();
        EXPECT_EQ(n, RSH_ERROR);
        EXPECT_EQ(error, static_cast<DWORD>(RSH_ERROR_ID(vmErrorOperationCanceled)));
    }
    // A poll that starts later is not ended by the cancels.
    RSH_POLLITEM item{handles[0], RSH_EVENT_READ, 0, 0};
    EXPECT_EQ(RshPoll(&item, 1, 200), 0) << (RshGetLastError() & 0xFFFF);
    for (HCLIENT h : handles) {
        RshDisconnect(h);
    }
}

// The loop releases a session as soon as it reports, in the middle of a
// round's items; its item then reports that the handle names no session,
// and the others run to their end. A pending exchange released inside the
// loop goes the same way.
TEST(PollService, SessionReleasedInsideThePollLoop) {
    constexpr size_t kSessions = 8;
    constexpr size_t kReleased = 3;
    std::vector<std::unique_ptr<ScriptedServer>> servers;
    for (size_t i = 0; i < kSessions; ++i) {
        servers.push_back(PatternServer(i, Protocol::kRexec));
        ASSERT_TRUE(servers.back()->listening());
    }
    SilentListener silent(SilentListener::Mode::Queueing);
    ASSERT_TRUE(silent.ok());
    std::vector<Job> jobs = StartJobs(servers, 0, kSessions, [](size_t) { return Protocol::kRexec; });
    const HCLIENT pending = RshAsyncExecuteA(silent.address().c_str(), silent.port(), 30, RSH_OPTION_NOWAIT, "user",
                                             "password", "command", nullptr, 0);
    ASSERT_NE(pending, INVALID_CLIENT);
    const HCLIENT releasedHandle = jobs[kReleased].handle;
    bool releasedOnce = false;
    bool pendingReleased = false;
    bool reportedGone = false;
    bool pendingReportedGone = false;
    Deadline deadline(60000);
    while (!deadline.expired()) {
        std::vector<RSH_POLLITEM> items;
        std::vector<Job*> owners;
        for (Job& job : jobs) {
            if (!job.done || (&job == &jobs[kReleased] && !reportedGone)) {
                items.push_back({job.done ? releasedHandle : job.handle, job.done ? kAll : job.wanted(), 0, 0});
                owners.push_back(&job);
            }
        }
        if (!pendingReportedGone) {
            items.push_back({pending, kAll, 0, 0});
            owners.push_back(nullptr);
        }
        if (items.empty()) {
            break;
        }
        ASSERT_NE(RshPoll(items.data(), static_cast<INT>(items.size()), 1000), RSH_ERROR);
        for (size_t k = 0; k < items.size(); ++k) {
            Job* job = owners[k];
            const RSH_POLLITEM& item = items[k];
            if (job == nullptr) {
                if (pendingReleased) {
                    EXPECT_EQ(item.dwRevents, static_cast<DWORD>(RSH_EVENT_DISCONNECT));
                    EXPECT_EQ(item.dwError, static_cast<DWORD>(RSH_ERROR_ID(vmErrorInvalidHandle)));
                    pendingReportedGone = true;
                } else if (releasedOnce) {
                    EXPECT_EQ(item.dwRevents, 0u) << "the silent server answered";
                    ASSERT_EQ(RshDisconnect(pending), 0);
                    pendingReleased = true;
                }
                continue;
            }
            if (job->done) {
                // Released in an earlier round.
                EXPECT_EQ(item.dwRevents, static_cast<DWORD>(RSH_EVENT_DISCONNECT));
                EXPECT_EQ(item.dwError, static_cast<DWORD>(RSH_ERROR_ID(vmErrorInvalidHandle)));
                reportedGone = true;
            } else if (job == &jobs[kReleased] && item.dwRevents != 0) {
                ASSERT_EQ(RshDisconnect(job->handle), 0);
                job->done = true;
                releasedOnce = true;
            } else if (item.dwRevents != 0) {
                job->act(item);
            }
        }
    }
    EXPECT_TRUE(reportedGone);
    EXPECT_TRUE(pendingReportedGone);
    for (size_t i = 0; i < kSessions; ++i) {
        if (i != kReleased) {
            EXPECT_EQ(jobs[i].verdict(), "") << "session " << i;
        }
    }
}

// After its exchange inside RshPoll a windowless session is in no blocking
// call (the exchange's steps once left it marked as in one, and every call
// that looks at that failed with "in progress"). A file copy is a
// conversation that waits for the other side: a session that never waits
// refuses it, as notification mode does, and sends nothing.
TEST(PollService, AfterItsExchangeNoCallIsInProgressAndCopiesAreRefused) {
    ScriptedServer server(Script().readRequest(4).accept().send(std::string("\0", 1)).hold(5000));
    ASSERT_TRUE(server.listening());
    const HCLIENT h = RshAsyncExecuteA(server.address().c_str(), server.port(), 10, RSH_OPTION_NOWAIT, "user",
                                       "password", "rcp -f x", nullptr, 0);
    ASSERT_NE(h, INVALID_CLIENT);
    RSH_POLLITEM item{h, RSH_EVENT_CONNECT, 0, 0};
    Deadline deadline(10000);
    while (item.dwRevents == 0 && !deadline.expired()) {
        ASSERT_NE(RshPoll(&item, 1, 200), RSH_ERROR);
    }
    ASSERT_NE(item.dwRevents & RSH_EVENT_CONNECT, 0u);
    ASSERT_EQ(item.dwError, 0u);
    // No call of the session waits once its exchange is over inside RshPoll.
    EXPECT_FALSE(RshIsBlocking(h));
    DWORD available = 0;
    EXPECT_TRUE(RshIsReadable(h, 0, &available)) << (RshGetLastError() & 0xFFFF);
    EXPECT_EQ(available, 1u) << "the server's one byte";
    char folder[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
    EXPECT_EQ(RshCopyFromA(h, folder, 1, 0, nullptr, 0), RSH_ERROR);
    EXPECT_EQ(RshGetLastError(), static_cast<DWORD>(RSH_ERROR_ID(vmErrorOperationNotSupported)));
    EXPECT_EQ(RshCopyToA(h, "missing-file\0", 0, nullptr, 0), RSH_ERROR);
    EXPECT_EQ(RshGetLastError(), static_cast<DWORD>(RSH_ERROR_ID(vmErrorOperationNotSupported)));
    Sleep(200);
    EXPECT_EQ(server.connection().bytesReceived, 0u) << "a copy sent something";
    RshDisconnect(h);
}

// rlogin without a window: the server's request for the window size
// (urgent 0x80) is answered inside RshPoll, and the control byte never
// shows in the output.
TEST(PollService, RloginWindowSizeRequestIsAnsweredInsidePoll) {
    const std::string sizeMessage = std::string("\xFF\xFFss\x00\x28\x00\x64\x00\x00\x00\x00", 12);
    ScriptedServer server(Script()
                              .readRequest(4)
                              .accept()
                              .send("before ")
                              .pause(200)
                              .urgent(0x80)
                              .readBytes(12)
                              .send("after")
                              .pause(200)
                              .close());
    ASSERT_TRUE(server.listening());
    const HCLIENT h = RshAsyncLoginA(server.address().c_str(), server.port(), 10, RSH_OPTION_NOWAIT, "user",
                                     "vt100/38400", nullptr, 0);
    ASSERT_NE(h, INVALID_CLIENT) << (RshGetLastError() & 0xFFFF);
    ASSERT_EQ(RshSetWindowSize(h, 40, 100, 0, 0), 0) << (RshGetLastError() & 0xFFFF);
    bool connected = false;
    bool ended = false;
    std::string output;
    Deadline deadline(20000);
    while (!ended && !deadline.expired()) {
        const DWORD events = connected ? RSH_EVENT_READ | RSH_EVENT_DISCONNECT : RSH_EVENT_CONNECT;
        RSH_POLLITEM item{h, events, 0, 0};
        ASSERT_NE(RshPoll(&item, 1, 1000), RSH_ERROR);
        if ((item.dwRevents & RSH_EVENT_CONNECT) != 0) {
            ASSERT_EQ(item.dwError, 0u);
            connected = true;
        }
        if ((item.dwRevents & (RSH_EVENT_READ | RSH_EVENT_DISCONNECT)) != 0) {
            char buffer[256];
            int n;
            while ((n = RshRead(h, buffer, sizeof buffer)) > 0) {
                output.append(buffer, static_cast<size_t>(n));
            }
            ended = n == 0;
            if (n == RSH_ERROR) {
                ASSERT_EQ(RshGetLastError(), kWouldBlock);
            }
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(output, "before after");
    ASSERT_TRUE(server.waitFinished(5000));
    EXPECT_EQ(server.connection().received, sizeMessage) << server.connection();
    RshDisconnect(h);
}

}  // namespace
