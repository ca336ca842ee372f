// Concurrency: worker threads open sessions, send each one bytes that no
// other session carries, read them back through the scripted server's echo
// and disconnect; meanwhile other threads call RshIsBlocking, RshGetStatus
// and RshCancel on the workers' free-threaded sessions, release
// free-threaded sessions that another thread is reading, and take sessions
// over with RshAttachThread.
//   concurrency_stress.exe [--threads N] [--sessions N] [--bytes N] [--releases N] [--deadline S]
// Prints sessions per second, failures by error and what the other threads
// saw. Exits 1 when a byte of one session reached another or a session
// failed for a reason other than a cancel, 2 when the run did not end in
// time (a deadlock).
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "byte_pattern.h"
#include "scripted_server.h"
#include "stress_support.h"
#include "vmrshv11.h"

using namespace rshtest;
using namespace rshstress;

namespace {

constexpr int kLimitSeconds = 10;
// The sessions released under a reader: short, so that a library whose waits
// do not notice the release still ends each round within this limit.
constexpr int kReleasedLimitSeconds = 3;
// Every tenth session of a worker is handed to the receiving thread.
constexpr int kHandOverEvery = 10;

struct Counts {
    std::mutex lock;
    std::map<std::string, long> byOutcome;
    void Add(const std::string& outcome) {
        std::lock_guard<std::mutex> guard(lock);
        ++byOutcome[outcome];
    }
};

Counts g_sessions;       // worker and hand-over sessions
Counts g_releases;       // what a read saw when another thread released its session
std::atomic<long> g_crossTalk{0};
std::atomic<long> g_pokes{0};
std::atomic<long> g_cancels{0};
std::atomic<bool> g_workersDone{false};
std::atomic<long> g_workersLeft{0};
std::atomic<int> g_releaseRound{0};
std::atomic<long long> g_longestReleasedReadMs{0};
std::atomic<long long> g_totalReleasedReadMs{0};
std::atomic<long long> g_longestDisconnectMs{0};

std::string FailureName() { return "failed: " + ErrorName(CodeOf(RshGetLastError())); }

// Writes the session's own bytes and reads them back: "ok", "failed: <error>"
// or "CROSS-TALK" when anything else came back.
std::string EchoCheck(HCLIENT h, uint64_t offset, size_t count) {
    const std::string mine = PatternText(offset, count);
    size_t sent = 0;
    while (sent < count) {
        const int n = RshWrite(h, mine.data() + sent, static_cast<int>(count - sent));
        if (n <= 0) return FailureName();
        sent += static_cast<size_t>(n);
    }
    std::string back;
    char buffer[4096];
    while (back.size() < count) {
        const int n = RshRead(h, buffer, static_cast<int>(std::min(sizeof buffer, count - back.size())));
        if (n < 0) return FailureName();
        if (n == 0) return "failed: stream ended early";
        back.append(buffer, static_cast<size_t>(n));
        if (back.compare(0, back.size(), mine, 0, back.size()) != 0) {
            ++g_crossTalk;
            return "CROSS-TALK";
        }
    }
    return "ok";
}

// The receiving end of RshAttachThread: takes sessions over and finishes them.
class Receiver {
public:
    Receiver() : thread_([this] { Run(); }) {}
    ~Receiver() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    DWORD threadId() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return id_ != 0; });
        return id_;
    }
    // Hands a session to this thread and waits until it is finished.
    void HandOver(HCLIENT h, uint64_t offset, size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        work_.push_back({h, offset, count});
        changed_.notify_all();
        const long target = ++submitted_;
        changed_.wait(guard, [&] { return finished_ >= target; });
    }

private:
    struct Item {
        HCLIENT h;
        uint64_t offset;
        size_t count;
    };
    void Run() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            id_ = GetCurrentThreadId();
        }
        changed_.notify_all();
        for (;;) {
            Item item{};
            {
                std::unique_lock<std::mutex> guard(lock_);
                changed_.wait(guard, [&] { return stop_ || !work_.empty(); });
                if (work_.empty()) return;
                item = work_.front();
                work_.pop_front();
            }
            g_sessions.Add("handed over: " + EchoCheck(item.h, item.offset, item.count));
            if (RshDisconnect(item.h) != 0) g_sessions.Add("handed over: disconnect " + FailureName());
            {
                std::lock_guard<std::mutex> guard(lock_);
                ++finished_;
            }
            changed_.notify_all();
        }
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Item> work_;
    long submitted_ = 0;
    long finished_ = 0;
    DWORD id_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

void Worker(int index, int sessions, size_t bytes, std::atomic<HCLIENT>& current, Receiver& receiver) {
    ScriptedServer server(Script().readRequest(4).accept().echo(), ServerOptions().times(sessions));
    for (int i = 0; i < sessions; ++i) {
        const bool handOver = i % kHandOverEvery == kHandOverEvery - 1;
        const uint64_t offset = (static_cast<uint64_t>(index) << 40) + (static_cast<uint64_t>(i) << 20);
        HCLIENT h = RshExecuteA(server.address().c_str(), server.port(), kLimitSeconds,
                                handOver ? 0 : RSH_OPTION_FREETHREAD, "user", "password", "echo");
        if (h == INVALID_CLIENT) {
            g_sessions.Add("connect " + FailureName());
            continue;
        }
        if (handOver) {
            const DWORD previous = RshAttachThread(h, receiver.threadId());
            if (previous != GetCurrentThreadId()) g_sessions.Add("RshAttachThread returned a wrong owner");
            // Once handed over, the session is no longer this thread's.
            if (RshGetTimeout(h) != RSH_ERROR || CodeOf(RshGetLastError()) != vmErrorNotHandleOwner) {
                g_sessions.Add("handed-over session still usable by its old owner");
            }
            receiver.HandOver(h, offset, bytes);
            continue;
        }
        current = h;
        g_sessions.Add(EchoCheck(h, offset, bytes));
        current = INVALID_CLIENT;
        if (RshDisconnect(h) != 0) g_sessions.Add("disconnect " + FailureName());
    }
    --g_workersLeft;
}

// Calls the three any-thread functions on whatever session a worker has.
void Poker(std::vector<std::atomic<HCLIENT>>& current, unsigned seed) {
    std::mt19937 random(seed);
    while (!g_workersDone) {
        const HCLIENT h = current[random() % current.size()];
        if (h == INVALID_CLIENT) {
            Sleep(0);
            continue;
        }
        RshIsBlocking(h);
        RshGetStatus(h);
        if (random() % 64 == 0) {
            RshCancel(h);
            ++g_cancels;
        }
        ++g_pokes;
        Sleep(0);
    }
}

// Releases free-threaded sessions while another thread reads them. Their
// server never sends a byte, so whatever such a read returns came from
// another session.
void Releaser(int rounds) {
    ScriptedServer silent(Script().readRequest(4).accept().awaitClose(60000), ServerOptions().times(rounds));
    std::mt19937 random(7);
    for (int round = 0; round < rounds; ++round) {
        g_releaseRound = round;
        HCLIENT h = RshExecuteA(silent.address().c_str(), silent.port(), kReleasedLimitSeconds,
                                RSH_OPTION_FREETHREAD, "user", "password", "silent");
        if (h == INVALID_CLIENT) {
            g_releases.Add("connect " + FailureName());
            continue;
        }
        std::atomic<bool> reading{false};
        std::thread reader([&] {
            char buffer[256];
            reading = true;
            const int n = RshRead(h, buffer, sizeof buffer);
            if (n > 0) {
                ++g_crossTalk;
                g_releases.Add("CROSS-TALK: a released session's read returned bytes");
            } else {
                g_releases.Add(n == 0 ? "read ended (0)" : "read " + FailureName());
            }
        });
        // Release only once the read is inside the library (waiting): a read
        // that began after the release would use a stale handle, which the
        // next session may already have taken over.
        while (!reading) Sleep(0);
        const ULONGLONG waitStart = GetTickCount64();
        while (RshIsBlocking(h) == 0 && ElapsedMs(waitStart) < 2000) Sleep(1);
        Sleep(5 + random() % 40);
        const ULONGLONG released = GetTickCount64();
        if (RshDisconnect(h) != 0) g_releases.Add("disconnect " + FailureName());
        const long long disconnectMs = ElapsedMs(released);
        reader.join();
        const long long ms = ElapsedMs(released);
        g_totalReleasedReadMs += ms;
        if (disconnectMs > g_longestDisconnectMs) g_longestDisconnectMs = disconnectMs;
        if (ms > g_longestReleasedReadMs) g_longestReleasedReadMs = ms;
    }
}

void Print(const char* title, Counts& counts) {
    std::printf("%s\n", title);
    for (const auto& [outcome, n] : counts.byOutcome) std::printf("    %-58s %8ld\n", outcome.c_str(), n);
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = static_cast<int>(OptionValue(argc, argv, "--threads", 16));
    const int sessions = static_cast<int>(OptionValue(argc, argv, "--sessions", 500));
    const size_t bytes = static_cast<size_t>(OptionValue(argc, argv, "--bytes", 2048));
    const int releases = static_cast<int>(OptionValue(argc, argv, "--releases", 200));
    const long deadline = OptionValue(argc, argv, "--deadline", 900);
    if (!RshInitializeA(nullptr, 0)) {
        std::printf("RshInitializeA failed: 0x%08lx\n", static_cast<unsigned long>(RshGetLastError()));
        return 1;
    }
    // A hang anywhere (a deadlock) ends the run with its own exit status.
    std::thread([deadline] {
        Sleep(static_cast<DWORD>(deadline) * 1000);
        std::printf("DEADLOCK? the run did not end within %ld s (%ld workers left, release round %d)\n", deadline,
                    g_workersLeft.load(), g_releaseRound.load());
        std::fflush(stdout);
        ExitProcess(2);
    }).detach();

    std::vector<std::atomic<HCLIENT>> current(static_cast<size_t>(threads));
    for (auto& c : current) c = INVALID_CLIENT;
    Receiver receiver;
    const ULONGLONG start = GetTickCount64();
    std::vector<std::thread> pokers;
    for (unsigned k = 0; k < 2; ++k) pokers.emplace_back(Poker, std::ref(current), 11 + k);
    std::thread releaser(Releaser, releases);
    std::vector<std::thread> workers;
    g_workersLeft = threads;
    for (int w = 0; w < threads; ++w) {
        workers.emplace_back(Worker, w, sessions, bytes, std::ref(current[static_cast<size_t>(w)]), std::ref(receiver));
    }
    for (std::thread& t : workers) t.join();
    const long long ms = ElapsedMs(start);
    releaser.join();
    g_workersDone = true;
    for (std::thread& t : pokers) t.join();

    const long total = static_cast<long>(threads) * sessions;
    std::printf("Concurrency: %d threads x %d sessions (%zu bytes echoed each), every tenth handed over with\n"
                "RshAttachThread; 2 threads calling RshIsBlocking/RshGetStatus (and RshCancel one time in 64),\n"
                "1 thread releasing free-threaded sessions that another thread is reading (%d times).\n",
                threads, sessions, bytes, releases);
    std::printf("%ld sessions in %.1f s: %.1f sessions/s\n", total, static_cast<double>(ms) / 1000.0,
                ms > 0 ? static_cast<double>(total) * 1000.0 / static_cast<double>(ms) : 0.0);
    Print("sessions by outcome:", g_sessions);
    std::printf("any-thread calls: %ld rounds of RshIsBlocking + RshGetStatus, %ld RshCancel\n", g_pokes.load(),
                g_cancels.load());
    Print("reads whose session another thread released:", g_releases);
    std::printf("    those reads ended %.0f ms after the release on average, %lld ms at the longest (limit %d s);\n"
                "    the longest RshDisconnect itself took %lld ms\n",
                releases > 0 ? static_cast<double>(g_totalReleasedReadMs.load()) / releases : 0.0,
                g_longestReleasedReadMs.load(), kReleasedLimitSeconds, g_longestDisconnectMs.load());
    std::printf("bytes of one session seen by another: %ld\n", g_crossTalk.load());

    long unexpected = 0;
    for (const auto& [outcome, n] : g_sessions.byOutcome) {
        const bool fine = outcome == "ok" || outcome == "handed over: ok" ||
                          outcome.find("vmErrorOperationCanceled") != std::string::npos;
        if (!fine) unexpected += n;
    }
    RshUninitialize();
    const bool failed = g_crossTalk != 0 || unexpected != 0;
    std::printf("%s\n", failed ? "FAILED" : "passed");
    std::fflush(stdout);
    return failed ? 1 : 0;
}
