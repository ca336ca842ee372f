// The fan-out: the hosts spread over polling threads (fanout_worker.h),
// Ctrl+C taken on the console's own thread, the summary at the end.
//
// Under Wine each socket call is a round trip to Wine's server, and one
// thread waits for each in turn; several threads keep the server busy while
// others wait, and the hosts' exchanges overlap as they do with pdsh's
// threads.
#include "fanout.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fanout_shared.h"
#include "fanout_worker.h"
#include "host_list.h"

namespace fanout {
namespace {

constexpr int kInterruptedExit = 130;
// What a Unix shell reports for a command killed by SIGPIPE (128 + 13), as
// the single-host mode ends when the reader of its output went away.
constexpr int kReaderGoneExit = 141;
constexpr ULONGLONG kDoubleInterruptMs = 1000;
// -S: a host without a status of its own (it failed, or its status did not
// arrive) counts as vmrsh's own failure does with --status.
constexpr int kFailedHostStatus = 255;
constexpr int kReservedPorts = 1023 - 513 + 1;
// A thread is worth its start from this many hosts on. Wine's server is one
// thread: from about eight polling threads on it is busy all the time, and
// more threads only cost memory (measured over 64 and 200 hosts: 4 threads
// 250 ms, 8 237 ms, 15 236 ms, at 12, 16 and 23 MB).
constexpr size_t kHostsPerThread = 8;
constexpr int kMaxThreads = 8;
static_assert(kMaxThreads <= MAXIMUM_WAIT_OBJECTS, "one wait takes every thread's end");

int Processors() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

// One thread per processor at most, and no more than the sessions allowed
// at once or the hosts can keep busy. VMRSH_POLL_THREADS sets the count
// (for measurements and tests), within the same bounds but the processors'.
int ThreadCount(size_t hosts, int fanout) {
    int threads = static_cast<int>(std::min<size_t>((hosts + kHostsPerThread - 1) / kHostsPerThread,
                                                    static_cast<size_t>(Processors())));
    if (const char* given = std::getenv("VMRSH_POLL_THREADS"); given != nullptr && std::atoi(given) > 0) {
        threads = std::atoi(given);
    }
    threads = std::min({threads, fanout, static_cast<int>(std::max<size_t>(hosts, 1)), kMaxThreads});
    return std::max(threads, 1);
}

class Run {
public:
    explicit Run(const FanOutSettings& settings) : s_(settings), shared_(settings) {}

    int Go();

private:
    static BOOL WINAPI ConsoleHandler(DWORD type);
    void OnInterrupt();
    void Summarize();
    int ExitCode() const;

    const FanOutSettings& s_;
    Shared shared_;
    // Each press runs on a thread of its own, which two quick presses may
    // overlap.
    std::atomic<ULONGLONG> lastInterrupt_{0};
    std::string errBatch_;

    // The run Ctrl+C and Ctrl+Break go to, pressed on the console's thread.
    static std::atomic<Run*> current_;
};

std::atomic<Run*> Run::current_{nullptr};

BOOL WINAPI Run::ConsoleHandler(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    if (Run* run = current_.load(); run != nullptr) {
        run->OnInterrupt();
    }
    return TRUE;
}

int Run::Go() {
    const size_t hosts = s_.hosts.size();
    const int slots = static_cast<int>(std::min<size_t>(static_cast<size_t>(s_.fanout), hosts));
    const int threads = ThreadCount(hosts, slots);
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < threads; ++i) {
        workers.push_back(std::make_unique<Worker>(shared_, slots / threads + (i < slots % threads ? 1 : 0)));
    }
    current_.store(this);
    SetConsoleCtrlHandler(ConsoleHandler, TRUE);
    // The first share runs on this thread; the others each on a thread of
    // their own. A thread that cannot start leaves its hosts to the others.
    std::vector<HANDLE> started;
    for (int i = 1; i < threads; ++i) {
        if (const HANDLE thread = CreateThread(nullptr, 0, Worker::ThreadMain, workers[i].get(), 0, nullptr)) {
            started.push_back(thread);
        }
    }
    workers[0]->Run();
    if (!started.empty()) {
        WaitForMultipleObjects(static_cast<DWORD>(started.size()), started.data(), TRUE, INFINITE);
    }
    for (const HANDLE thread : started) {
        CloseHandle(thread);
    }
    SetConsoleCtrlHandler(ConsoleHandler, FALSE);
    current_.store(nullptr);
    workers.clear();
    shared_.WriteGathered();
    // A run whose reader went away ends quietly, as one host's does.
    if (shared_.stop() != Stop::kReaderGone) {
        Summarize();
    }
    std::string none;
    shared_.Publish(none, errBatch_);
    return ExitCode();
}

// On a thread the console starts for each press: the first Ctrl+C says
// where the run stands, a second within a second stops it (each polling
// thread signals its own commands).
void Run::OnInterrupt() {
    const ULONGLONG now = GetTickCount64();
    std::vector<std::string> names;
    for (size_t i = 0; i < s_.hosts.size(); ++i) {
        if (shared_.OutcomeOf(i) == Outcome::kRunning) {
            names.push_back(s_.hosts[i]);
        }
    }
    std::string out;
    std::string err;
    const ULONGLONG last = lastInterrupt_.exchange(now);
    if (last != 0 && now - last <= kDoubleInterruptMs) {
        if (shared_.stop() != Stop::kNone) {
            return;
        }
        err = "vmrsh: interrupted; signalled the command on " + std::to_string(names.size()) + " host(s)\n";
        shared_.Publish(out, err);
        shared_.RequestStop(Stop::kInterrupted);
        return;
    }
    err = "vmrsh: still running on " + std::to_string(names.size()) + " host(s): " +
          hostlist::CompactHostList(names) + "; " + std::to_string(shared_.NotStarted()) +
          " not started (Ctrl+C again within a second to stop)\n";
    shared_.Publish(out, err);
}

void Run::Summarize() {
    std::vector<std::string> failed;
    std::vector<std::string> nonZero;
    std::vector<std::string> notRun;
    for (size_t i = 0; i < s_.hosts.size(); ++i) {
        if (shared_.OutcomeOf(i) == Outcome::kFailed) {
            failed.push_back(s_.hosts[i]);
        } else if (shared_.OutcomeOf(i) != Outcome::kSucceeded) {
            notRun.push_back(s_.hosts[i]);
        } else if (s_.status && shared_.ExitStatusOf(i) != 0) {
            nonZero.push_back(s_.hosts[i]);
        }
    }
    const std::string total = std::to_string(s_.hosts.size());
    if (!failed.empty()) {
        errBatch_ += "vmrsh: failed on " + std::to_string(failed.size()) + " of " + total +
                     " hosts: " + hostlist::CompactHostList(failed) + "\n";
    }
    if (!nonZero.empty()) {
        errBatch_ += "vmrsh: non-zero exit on " + std::to_string(nonZero.size()) + " of " + total +
                     " hosts: " + hostlist::CompactHostList(nonZero) + "\n";
    }
    if (!notRun.empty()) {
        errBatch_ += "vmrsh: not finished on " + std::to_string(notRun.size()) + " of " + total +
                     " hosts: " + hostlist::CompactHostList(notRun) + "\n";
    }
    for (const std::string& hint : shared_.TakeHints()) {
        errBatch_ += "vmrsh: hint: " + hint + "\n";
    }
}

int Run::ExitCode() const {
    switch (shared_.stop()) {
    case Stop::kWaitFailed:
    case Stop::kInterrupted:
        return kInterruptedExit;
    case Stop::kReaderGone:
        return kReaderGoneExit;
    case Stop::kNone:
        break;
    }
    if (s_.largestStatus) {
        int largest = 0;
        for (size_t i = 0; i < s_.hosts.size(); ++i) {
            const int status = shared_.OutcomeOf(i) == Outcome::kSucceeded && shared_.ExitStatusOf(i) >= 0 ? shared_.ExitStatusOf(i)
                                                                                         : kFailedHostStatus;
            largest = std::max(largest, status);
        }
        return largest;
    }
    for (size_t i = 0; i < s_.hosts.size(); ++i) {
        if (shared_.OutcomeOf(i) != Outcome::kSucceeded || (s_.status && shared_.ExitStatusOf(i) != 0)) {
            return 1;
        }
    }
    return 0;
}

}  // namespace
}  // namespace fanout

int MaxRshFanOut(bool stderrApart) { return stderrApart ? fanout::kReservedPorts / 2 : fanout::kReservedPorts; }

int RunFanOut(const FanOutSettings& settings) {
    auto run = std::make_unique<fanout::Run>(settings);
    return run->Go();
}
