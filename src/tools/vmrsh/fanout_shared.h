// What the polling threads of one fan-out share: the next host to start,
// each host's outcome, what stops the run, and the standard streams with
// what is gathered for the end (--group, --sort, the hints). Each thread
// builds its output in batches of whole lines of its own and hands them
// over here, so that lines of different hosts never mix.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fanout.h"
#include "output_groups.h"
#include "std_streams.h"

namespace fanout {

enum class Outcome : unsigned char { kPending, kRunning, kSucceeded, kFailed };

// Why a run ends before its hosts have: the first reason given stays.
enum class Stop : int {
    kNone,
    kWaitFailed,   // RshPoll failed on a thread
    kInterrupted,  // Ctrl+C twice: the commands get SIGINT
    kReaderGone,   // standard output's reader went: the commands get SIGPIPE
};

class Shared {
public:
    explicit Shared(const FanOutSettings& settings);
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    const FanOutSettings& settings() const { return s_; }

    // The next host to start, marked as running; false when none is left
    // or the run is stopping.
    bool ClaimHost(size_t& host);
    // Hosts not yet claimed.
    size_t NotStarted() const;
    void Record(size_t host, bool failed, int exitStatus);
    Outcome OutcomeOf(size_t host) const { return outcome_[host].load(std::memory_order_acquire); }
    int ExitStatusOf(size_t host) const { return exitStatus_[host]; }

    void RequestStop(Stop why);
    Stop stop() const { return static_cast<Stop>(stop_.load(std::memory_order_acquire)); }

    // Writes and clears both batches; a gone reader of standard output
    // stops the run.
    void Publish(std::string& out, std::string& err);
    void AddHint(const std::string& hint);
    void AddGroup(size_t host, std::string output);
    void AddSorted(size_t host, std::string lines);
    // After every thread has ended: --group's and --sort's output.
    void WriteGathered();
    std::vector<std::string> TakeHints() { return std::move(hints_); }

private:
    const FanOutSettings& s_;
    std::atomic<size_t> next_{0};
    std::unique_ptr<std::atomic<Outcome>[]> outcome_;
    std::vector<int> exitStatus_;  // each host's, written by the thread that ran it
    std::atomic<int> stop_{static_cast<int>(Stop::kNone)};
    std::mutex lock_;  // the streams and what is gathered
    StandardOutput stdout_{STD_OUTPUT_HANDLE};
    StandardOutput stderr_{STD_ERROR_HANDLE};
    std::vector<std::string> hints_;  // each once, said at the end
    OutputGroups groups_;
    std::vector<std::pair<size_t, std::string>> sortedOutput_;  // --sort: host, its lines
};

}  // namespace fanout
