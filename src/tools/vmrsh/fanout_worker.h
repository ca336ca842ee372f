// One polling thread of a fan-out: up to `slots` sessions of its own,
// opened without a window and driven by RshPoll, the next host claimed as
// soon as one of its sessions ends. Sessions belong to the thread that
// opened them, so a thread's sessions are only ever touched by it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "fanout_shared.h"
#include "line_prefixer.h"
#include "vmrshv11.h"

namespace fanout {

class Worker {
public:
    Worker(Shared& shared, int slots);
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Until every host is claimed and its own have ended, or the run stops.
    void Run();
    // CreateThread's entry: runs the Worker it is given.
    static DWORD WINAPI ThreadMain(void* worker);

private:
    struct HostRun {
        size_t host = 0;
        HCLIENT client = INVALID_CLIENT;
        bool connected = false;
        bool outEnded = false;
        bool errEnded = false;
        ULONGLONG started = 0;
        ULONGLONG lastActivity = 0;
        LinePrefixer out;
        LinePrefixer err;
        std::string collected;  // --group: the whole output; --sort: its prefixed lines
        HANDLE outFile = INVALID_HANDLE_VALUE;  // --outdir
        HANDLE errFile = INVALID_HANDLE_VALUE;  // --errdir
    };

    void StartHosts();
    void StartOne(size_t host);
    // The poll set: each running host, with what it still waits for.
    void GatherItems();
    void OnReport(HostRun& run, const RSH_POLLITEM& item);
    void OnConnect(HostRun& run, DWORD error, bool timedOut);
    // `closeError`: the error the close notification came with (0: none).
    void ReadOutput(HostRun& run, bool toTheEnd, DWORD closeError);
    // False when the host ended on the way (its standard error failed).
    bool ReadStderr(HostRun& run, bool toTheEnd, DWORD closeError = 0);
    void DeliverOutput(HostRun& run, const char* data, size_t size);
    void MaybeFinish(HostRun& run);
    void Finish(HostRun& run, bool failed, const std::string& why, const std::string& hint = std::string());
    std::string ConnectHint(const std::string& host, DWORD error) const;
    void OnClock();
    // The run stops: the commands of this thread's connected hosts hear why.
    void OnStop(Stop why);

    Shared& shared_;
    const FanOutSettings& s_;
    std::vector<RSH_POLLITEM> items_;  // reused each round
    std::vector<HostRun*> itemRuns_;   // the host of each item
    std::vector<std::unique_ptr<HostRun>> slots_;  // reused
    std::vector<HostRun*> free_;
    std::unordered_map<HCLIENT, HostRun*> running_;
    bool stopped_ = false;
    ULONGLONG lastClock_ = 0;
    std::string outBatch_;
    std::string errBatch_;
    std::unique_ptr<char[]> buffer_;
};

}  // namespace fanout
