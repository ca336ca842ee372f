// Leaks: thousands of connections that succeed, fail or time out, and the
// process's handles, sockets and private memory before and after each kind.
// They must come back to where they started.
//   leak_check.exe [--cycles N] [--failing N] [--timeouts N] [--async N]
// Prints one line per kind; exits 1 when a connection misbehaved or a figure
// did not come back (sockets exactly, handles within 8, memory within 2 MiB).
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "byte_pattern.h"
#include "dead_ends.h"
#include "scripted_server.h"
#include "stress_support.h"
#include "vmrshv11.h"

using namespace rshtest;
using namespace rshstress;

namespace {

// The library gets this as its own time limit. AsyncConnects waits three times as long for the
// event, 15000 ms, so that the library's limit can run out first and report its error.
constexpr int kLimitSeconds = 5;
constexpr size_t kOutputBytes = 1024;
// One-sided: 8 handles more than before still pass, 9 do not, and a drop passes whatever its size.
constexpr long kHandleSlack = 8;
constexpr double kMemorySlackBytes = 2.0 * 1024 * 1024;

struct Tally {
    long done = 0;
    long wrong = 0;       // a result other than the expected one
    std::string firstWrong;
    // Counts every call but keeps the text of the first one only. One connection can call it
    // twice, for a bad read and then a failed disconnect, so `wrong` may exceed `done`.
    void Wrong(const std::string& what) {
        if (wrong++ == 0) firstWrong = what;
    }
};

// Goes from false to true and is not set back, so one bad kind fails the whole run while the later
// kinds still get measured.
bool g_failed = false;

// Runs `body` between two measurements (the servers it creates included)
// and prints the figures.
template <class Body>
void Measure(const char* kind, long count, Body body) {
    const ProcessFigures before = MeasureProcess();
    const ULONGLONG start = GetTickCount64();
    Tally tally = body();
    const long long ms = ElapsedMs(start);
    // `body` has returned, so the servers, threads and windows local to it are already destroyed.
    // Anything they left behind shows up as a difference here.
    const ProcessFigures after = MeasureProcess();
    // The unsigned figures are made signed before subtracting: 100 handles after 103 must give -3,
    // not a huge number. Sockets have no slack, so a lower count fails as well.
    const bool back = after.sockets == before.sockets &&
                      static_cast<long>(after.handles) - static_cast<long>(before.handles) <= kHandleSlack &&
                      static_cast<double>(after.privateBytes) - static_cast<double>(before.privateBytes) <=
                          kMemorySlackBytes;
    // A run too short for the tick counter gives 0 ms, and the rate is then printed as 0.0 instead
    // of dividing by zero. 10000 connections in 20000 ms print as 500.0/s.
    std::printf("%-34s %6ld in %7.1f s (%7.1f/s), %ld wrong; %s; %s\n", kind, count, static_cast<double>(ms) / 1000.0,
                ms > 0 ? static_cast<double>(count) * 1000.0 / static_cast<double>(ms) : 0.0, tally.wrong,
                DescribeChange(before, after).c_str(), back ? "back to start" : "NOT BACK TO START");
    if (tally.wrong != 0) std::printf("    first wrong result: %s\n", tally.firstWrong.c_str());
    std::fflush(stdout);
    // Comparing `done` with `count` catches a body that left its loop early without recording a
    // wrong result.
    g_failed = g_failed || tally.wrong != 0 || tally.done != count || !back;
}

// Reads the library's last error itself, so call it straight after the failed call, before another
// library call can change that value. With a valid handle it returns `what` alone.
std::string Describe(const char* what, HCLIENT h) {
    return std::string(what) + (h == INVALID_CLIENT ? ": failed with " + ErrorName(CodeOf(RshGetLastError())) : "");
}

Tally Cycles(long count) {
    ScriptedServer server(Script().readRequest(4).accept().pattern(kOutputBytes),
                          ServerOptions().times(static_cast<int>(count)));
    Tally t;
    const std::string expected = PatternText(0, kOutputBytes);
    // `done` goes up in the loop header, so a connection abandoned with `continue` still counts as
    // done. It means attempted, not successful.
    for (long i = 0; i < count; ++i, ++t.done) {
        HCLIENT h = RshExecuteA(server.address().c_str(), server.port(), kLimitSeconds, 0, "user", "password", "cmd");
        if (h == INVALID_CLIENT) {
            t.Wrong(Describe("connect", h));
            continue;
        }
        std::string data;
        // One read may return less than the whole output, so the pieces are appended until a
        // result of 0 or below ends the loop.
        char buffer[4096];
        int n;
        while ((n = RshRead(h, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
        // A clean end is a last result of 0 with exactly the 1024 pattern bytes. A negative result
        // is wrong even when all the bytes had arrived.
        if (n < 0 || data != expected) t.Wrong("read " + std::to_string(data.size()) + " bytes, last result " + std::to_string(n));
        if (RshDisconnect(h) != 0) t.Wrong("disconnect failed");
    }
    return t;
}

Tally Failing(long count, bool refusedPort) {
    Tally t;
    ClosedPort closed;
    // Both targets are built whichever is used. With `refusedPort` set this server gets no
    // connections, so it is set up for one instead of `count`.
    ScriptedServer refusing(Script().readRequest(4).refuse(), ServerOptions().times(refusedPort ? 1 : static_cast<int>(count)));
    const std::string& address = refusedPort ? closed.address() : refusing.address();
    const uint16_t port = refusedPort ? closed.port() : refusing.port();
    // This is the bare code. RshGetLastError is compared with its RSH_ERROR_ID form below, while
    // Describe strips the value back to the bare code for printing.
    const DWORD expected = refusedPort ? vmErrorConnectionRefused : vmErrorAuthenticationFailed;
    for (long i = 0; i < count; ++i, ++t.done) {
        HCLIENT h = RshExecuteA(address.c_str(), port, kLimitSeconds, 0, "user", "password", "cmd");
        if (h != INVALID_CLIENT) {
            t.Wrong("connected");
            // Even an unwanted connection must be closed, or its handle would also appear as a
            // leak in the figures taken afterwards.
            RshDisconnect(h);
        } else if (RshGetLastError() != RSH_ERROR_ID(expected)) {
            t.Wrong(Describe("connect", h));
        }
    }
    return t;
}

// Silent server, 1 s limit, ten threads at a time.
Tally TimingOut(long count) {
    Tally t;
    SilentListener silent(SilentListener::Mode::Queueing);
    // Shared ticket counter: fetch_add returns the old value, so with `count` 100 the tickets 0 to
    // 99 each go to one thread. Each thread stops at its first ticket of 100 or more.
    std::atomic<long> next{0};
    std::atomic<long> wrong{0};
    std::vector<std::thread> threads;
    // Each attempt is expected to last its full 1 s limit, so 100 of them take about 10 s on ten
    // threads instead of 100 s on one.
    for (int k = 0; k < 10; ++k) {
        threads.emplace_back([&] {
            while (next.fetch_add(1) < count) {
                HCLIENT h = RshExecuteA(silent.address().c_str(), silent.port(), 1, 0, "user", "password", "cmd");
                if (h != INVALID_CLIENT) {
                    RshDisconnect(h);
                    ++wrong;
                } else if (RshGetLastError() != RSH_ERROR_ID(vmErrorOperationTimeout)) {
                    ++wrong;
                }
            }
        });
    }
    // The threads use `silent`, `next` and `wrong` by reference, so they must all end before
    // `wrong` is read and these locals go away.
    for (std::thread& thread : threads) thread.join();
    t.done = count;
    // Tally has no locking, so the workers touch only the atomic counter and one fixed text stands
    // for whichever failure came first.
    if (wrong > 0) {
        t.wrong = wrong;
        t.firstWrong = "a connect to the silent server did not time out";
    }
    return t;
}

// Calls the export without a null check, so the caller must first make sure that this build has
// it, as main does.
Tally AsyncConnects(long count) {
    Tally t;
    auto asyncConnect = OptionalExports::Get().asyncConnect;
    ScriptedServer server(Script().readRequest(4).accept().awaitClose(), ServerOptions().times(static_cast<int>(count)));
    // Created on the thread that later calls WaitConnect, because a window's messages reach only
    // its own thread's queue. One window serves all connections, which run one after another.
    EventWindow window;
    for (long i = 0; i < count; ++i, ++t.done) {
        HCLIENT h = asyncConnect(server.address().c_str(), server.port(), kLimitSeconds, 0, "user", "password", "cmd",
                                 nullptr, window.get(), EventWindow::kEventMessage);
        if (h == INVALID_CLIENT) {
            t.Wrong(Describe("asynchronous connect", h));
            continue;
        }
        DWORD error = 0;
        // `error` stays 0 when no event comes, so "error 0" in the message means the event was
        // missing.
        if (!window.WaitConnect(h, 3 * kLimitSeconds * 1000, &error) || error != 0) {
            t.Wrong("connect event missing or with error " + std::to_string(error));
        }
        if (RshDisconnect(h) != 0) t.Wrong("disconnect failed");
    }
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const long cycles = OptionValue(argc, argv, "--cycles", 10000);
    const long failing = OptionValue(argc, argv, "--failing", 10000);
    const long timeouts = OptionValue(argc, argv, "--timeouts", 100);
    const long asyncCount = OptionValue(argc, argv, "--async", 1000);
    if (!RshInitializeA(nullptr, 0)) {
        std::printf("RshInitializeA failed: 0x%08lx\n", static_cast<unsigned long>(RshGetLastError()));
        return 1;
    }
    // The first connections load and start what the process keeps for good
    // (the socket library's own state, thread pools): not a leak.
    Cycles(20);
    // The warm-up results are dropped: a wrong one does not fail the run. What matters is that the
    // growth they cause comes before the first measurement.
    Failing(5, true);
    TimingOut(2);

    {
        // The socket probe must see a socket that is there.
        const ProcessFigures without = MeasureProcess();
        Socket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        const ProcessFigures with = MeasureProcess();
        std::printf("Leak check: handles are the values GetHandleInformation accepts, sockets those that getsockopt\n"
                    "accepts too (one socket opened for the check: %+ld handles, %+ld sockets).\n",
                    static_cast<long>(with.handles) - static_cast<long>(without.handles), with.sockets - without.sockets);
        // If getsockopt recognised no sockets, each kind would show 0 -> 0 and seem to pass. A
        // difference other than exactly 1 therefore fails the run.
        g_failed = g_failed || with.sockets - without.sockets != 1;
    }
    Measure("connect/execute/read/disconnect", cycles, [&] { return Cycles(cycles); });
    Measure("failing connect, refused port", failing, [&] { return Failing(failing, true); });
    Measure("failing connect, refusal byte", failing, [&] { return Failing(failing, false); });
    Measure("time-out against a silent server", timeouts, [&] { return TimingOut(timeouts); });
    if (OptionalExports::Get().asyncConnect != nullptr) {
        // A warm-up of its own, because the first event window registers a window class and the
        // first asynchronous connect may start things that the blocking ones did not.
        AsyncConnects(5);
        Measure("asynchronous connect with events", asyncCount, [&] { return AsyncConnects(asyncCount); });
    } else {
        std::printf("%-34s pending: this build has no RshAsyncConnectA\n", "asynchronous connect with events");
    }
    RshUninitialize();
    std::printf("%s\n", g_failed ? "FAILED" : "passed");
    return g_failed ? 1 : 0;
}
