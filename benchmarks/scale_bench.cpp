// Scale: the session table with 1, 100, 1,000 and 10,000 live sessions, each
// holding a real socket. At each size it times allocation, lookup by handle,
// lookup by socket and release, in nanoseconds per operation; the costs
// should not grow with the number of sessions. A fresh allocation is mostly
// the heap's cost of a new zeroed record; allocating and releasing in pairs,
// with the memory reused, shows the table's own share. Needs a descriptor limit
// above 10,000 for the sockets (benchmarks/run-scale.sh raises it).
//   scale_bench.exe [--max N]
// With --poll, windowless sessions (RSH_OPTION_NOWAIT) in one RshPoll set
// against a local server (benchmarks/scale_server.py, which run-scale.sh
// --poll starts): the cost of one RshPoll round with 10, 100, 1,000 and
// 10,000 sessions, all of them ready, per ready session; then of a round in
// which 10 of them are ready.
//   scale_bench.exe --poll PORT ADDRESS... [--max N]
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/library_state.h"
#include "session/client_session.h"
#include "session/session_table.h"
#include "vmrshv11.h"

namespace {

constexpr int kExtraSessions = 1000;
constexpr int kLookups = 20000;

struct Live {
    HCLIENT handle;
    SOCKET socket;
};

double NowNs() {
    static const double kTicksPerNs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart) / 1e9;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / kTicksPerNs;
}

bool AddSession(std::vector<Live>& live) {
    const HCLIENT h = rsh::AllocateSession();
    if (h == INVALID_CLIENT) {
        std::printf("allocation failed at %zu sessions: 0x%08lx\n", live.size(),
                    static_cast<unsigned long>(RshGetLastError()));
        return false;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        std::printf("socket %zu failed with %d: raise the descriptor limit (benchmarks/run-scale.sh)\n", live.size(),
                    WSAGetLastError());
        rsh::ReleaseSession(h);
        return false;
    }
    rsh::SetSessionSocket(*rsh::SessionPin::Owned(h).get(), s);
    live.push_back({h, s});
    return true;
}

// One row: the costs at the present population.
bool MeasureAt(std::vector<Live>& live, std::mt19937& random) {
    const size_t population = live.size();

    std::vector<HCLIENT> extra(kExtraSessions);
    double start = NowNs();
    for (HCLIENT& h : extra) h = rsh::AllocateSession();
    const double allocateNs = (NowNs() - start) / kExtraSessions;

    std::vector<size_t> picks(kLookups);
    for (size_t& p : picks) p = random() % population;
    size_t misses = 0;
    start = NowNs();
    for (size_t p : picks) misses += rsh::SessionPin::Owned(live[p].handle).get() == nullptr;
    const double byHandleNs = (NowNs() - start) / kLookups;

    start = NowNs();
    for (size_t p : picks) {
        rsh::ClientSession* s = rsh::SessionPin::BySocket(live[p].socket).get();
        misses += s == nullptr || s->handle != live[p].handle;
    }
    const double bySocketNs = (NowNs() - start) / kLookups;

    // The extra sessions have no socket: this is the table's own cost.
    start = NowNs();
    for (HCLIENT h : extra) rsh::ReleaseSession(h);
    const double releaseNs = (NowNs() - start) / kExtraSessions;

    // Allocation and release in pairs: the record's memory comes back from
    // the heap at once, so this is the table's share of an allocation (the
    // search for the lowest free slot).
    start = NowNs();
    for (int k = 0; k < kExtraSessions; ++k) rsh::ReleaseSession(rsh::AllocateSession());
    const double pairNs = (NowNs() - start) / kExtraSessions;

    std::printf("| %6zu | %10.0f | %10.0f | %10.0f | %10.0f | %10.0f |\n", population, allocateNs, pairNs, byHandleNs,
                bySocketNs, releaseNs);
    if (misses != 0) std::printf("  %zu lookups found no session or the wrong one\n", misses);
    return misses == 0;
}

// Polls `items` until each has reported `event` (READ: once its byte has
// come); false when `ms` pass first or a session fails.
bool PollUntilAll(std::vector<RSH_POLLITEM>& items, DWORD event, int ms) {
    std::vector<bool> seen(items.size(), false);
    size_t left = items.size();
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    std::vector<RSH_POLLITEM> round;
    std::vector<size_t> index;
    while (left > 0 && GetTickCount64() < end) {
        round.clear();
        index.clear();
        for (size_t k = 0; k < items.size(); ++k) {
            if (!seen[k]) {
                round.push_back({items[k].hClient, event, 0, 0});
                index.push_back(k);
            }
        }
        if (RshPoll(round.data(), static_cast<INT>(round.size()), 1000) == RSH_ERROR) {
            std::printf("RshPoll failed: %lu\n", static_cast<unsigned long>(RshGetLastError() & 0xFFFF));
            return false;
        }
        for (size_t k = 0; k < round.size(); ++k) {
            if ((round[k].dwRevents & event) != 0) {
                if (event == RSH_EVENT_CONNECT && round[k].dwError != 0) {
                    std::printf("session %zu failed to connect: %lu\n", index[k],
                                static_cast<unsigned long>(round[k].dwError & 0xFFFF));
                    return false;
                }
                seen[index[k]] = true;
                --left;
            }
        }
    }
    if (left > 0) std::printf("%zu sessions did not report in time\n", left);
    return left == 0;
}

// Nanoseconds of one RshPoll round over the first `n` items that only
// looks, the median of several; `expected` is the count it must return.
double RoundNs(std::vector<RSH_POLLITEM>& items, size_t n, int expected) {
    const int rounds = n >= 10000 ? 21 : n >= 1000 ? 101 : 1001;
    std::vector<double> times;
    RshPoll(items.data(), static_cast<INT>(n), 0);  // the thread's arrays grown once
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < n; ++k) items[k].dwEvents = RSH_EVENT_READ;
        const double start = NowNs();
        const int got = RshPoll(items.data(), static_cast<INT>(n), 0);
        times.push_back(NowNs() - start);
        if (got != expected) {
            std::printf("  a round reported %d of %zu, not %d\n", got, n, expected);
            return -1;
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The same round as WSAPoll alone over the sessions' sockets: the share of
// Wine's socket layer in a round.
double WsaPollNs(const std::vector<RSH_POLLITEM>& items, size_t n, int expected) {
    std::vector<WSAPOLLFD> sockets(n);
    for (size_t k = 0; k < n; ++k) {
        sockets[k].fd = rsh::SessionPin::Owned(items[k].hClient)->command.socket;
        sockets[k].events = POLLRDNORM;
    }
    const int rounds = n >= 10000 ? 21 : n >= 1000 ? 101 : 1001;
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const double start = NowNs();
        const int got = WSAPoll(sockets.data(), static_cast<ULONG>(n), 0);
        times.push_back(NowNs() - start);
        if (got != expected) {
            std::printf("  WSAPoll reported %d of %zu, not %d\n", got, n, expected);
            return -1;
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int PollScale(long maxSessions, const char* port, const std::vector<const char*>& addresses) {
    const size_t total = static_cast<size_t>(maxSessions);
    std::vector<RSH_POLLITEM> items;
    double start = NowNs();
    for (size_t i = 0; i < total; ++i) {
        const HCLIENT h = RshAsyncExecuteA(addresses[i % addresses.size()], std::atoi(port), 120, RSH_OPTION_NOWAIT,
                                           "user", "password", "ready", nullptr, 0);
        if (h == INVALID_CLIENT) {
            std::printf("session %zu: %lu (raise the descriptor limit: benchmarks/run-scale.sh)\n", i,
                        static_cast<unsigned long>(RshGetLastError() & 0xFFFF));
            return 1;
        }
        items.push_back({h, 0, 0, 0});
    }
    const double openNs = NowNs() - start;
    start = NowNs();
    bool ok = PollUntilAll(items, RSH_EVENT_CONNECT, 180000) && PollUntilAll(items, RSH_EVENT_READ, 60000);
    const double connectNs = NowNs() - start;
    if (ok) {
        std::printf("%zu windowless sessions over %zu server addresses: opened in %.0f ms, connected and each with\n"
                    "a byte waiting after %.0f ms of RshPoll rounds.\n\n",
                    total, addresses.size(), openNs / 1e6, connectNs / 1e6);
        std::printf("One RshPoll round (limit 0, RSH_EVENT_READ) over N sessions, median, and WSAPoll alone\n"
                    "over the same sockets (Wine's share):\n\n"
                    "| N | all ready: round | per ready session | WSAPoll alone, per socket | 10 ready: round "
                    "| per session in the set | WSAPoll alone, per socket |\n"
                    "|---|---|---|---|---|---|---|\n");
        std::vector<double> allReady;
        std::vector<double> wsaAllReady;
        for (const size_t n : {size_t{10}, size_t{100}, size_t{1000}, size_t{10000}}) {
            if (n > total) break;
            allReady.push_back(RoundNs(items, n, static_cast<int>(n)));
            wsaAllReady.push_back(WsaPollNs(items, n, static_cast<int>(n)));
        }
        // All but the first ten read their byte: nothing waits for them.
        char byte;
        for (size_t k = 10; k < total; ++k) ok = ok && RshRead(items[k].hClient, &byte, 1) == 1;
        size_t row = 0;
        for (const size_t n : {size_t{10}, size_t{100}, size_t{1000}, size_t{10000}}) {
            if (n > total) break;
            const double tenReady = RoundNs(items, n, 10);
            const double wsaTenReady = WsaPollNs(items, n, 10);
            const double count = static_cast<double>(n);
            std::printf("| %5zu | %10.0f ns | %7.0f ns | %7.0f ns | %10.0f ns | %7.0f ns | %7.0f ns |\n", n,
                        allReady[row], allReady[row] / count, wsaAllReady[row] / count, tenReady, tenReady / count,
                        wsaTenReady / count);
            ok = ok && allReady[row] > 0 && tenReady > 0 && wsaAllReady[row] > 0 && wsaTenReady > 0;
            ++row;
        }
    }
    start = NowNs();
    for (const RSH_POLLITEM& item : items) RshDisconnect(item.hClient);
    std::printf("\nreleasing the %zu sessions: %.0f ns each\n", items.size(),
                (NowNs() - start) / static_cast<double>(items.size()));
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    long maxSessions = 10000;
    const char* pollPort = nullptr;
    std::vector<const char*> pollAddresses;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--max") == 0 && i + 1 < argc) {
            maxSessions = std::strtol(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--poll") == 0 && i + 1 < argc) {
            pollPort = argv[++i];
        } else if (pollPort != nullptr) {
            pollAddresses.push_back(argv[i]);
        }
    }
    rsh::ProcessAttach(GetModuleHandleA(nullptr));
    if (!RshInitializeA(nullptr, 0)) {
        std::printf("RshInitializeA failed\n");
        return 1;
    }
    if (pollPort != nullptr) {
        if (pollAddresses.empty()) {
            std::printf("--poll PORT needs the server's addresses\n");
            return 2;
        }
        const int result = PollScale(maxSessions, pollPort, pollAddresses);
        RshUninitialize();
        return result;
    }
    std::printf("Session table at scale: nanoseconds per operation with N live sessions, each with a socket;\n"
                "allocation and release of %d more sessions, %d lookups of random live sessions.\n\n",
                kExtraSessions, kLookups);
    std::printf("| live N | allocate | allocate + release, memory reused | by handle | by socket | release |\n"
                "|---|---|---|---|---|---|\n");
    std::mt19937 random(42);
    std::vector<Live> live;
    bool ok = true;
    for (const long target : {1L, 100L, 1000L, 10000L}) {
        if (target > maxSessions) break;
        while (static_cast<long>(live.size()) < target && ok) ok = AddSession(live);
        if (!ok || !MeasureAt(live, random)) {
            ok = false;
            break;
        }
    }
    const double start = NowNs();
    for (const Live& l : live) rsh::ReleaseSession(l.handle);
    std::printf("\nreleasing the %zu live sessions, sockets closed: %.0f ns each\n", live.size(),
                live.empty() ? 0.0 : (NowNs() - start) / static_cast<double>(live.size()));
    RshUninitialize();
    return ok ? 0 : 1;
}
