// Scale: the session table with 1, 100, 1,000 and 10,000 live sessions, each
// holding a real socket. At each size it times allocation, lookup by handle,
// lookup by socket and release, in nanoseconds per operation; the costs
// should not grow with the number of sessions. A fresh allocation is mostly
// the heap's cost of a new zeroed record; allocating and releasing in pairs,
// with the memory reused, shows the table's own share. Needs a descriptor limit
// above 10,000 for the sockets (benchmarks/run-scale.sh raises it).
//   scale_bench.exe [--max N]
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "frame/library_state.h"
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

}  // namespace

int main(int argc, char** argv) {
    long maxSessions = 10000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--max") == 0) maxSessions = std::strtol(argv[i + 1], nullptr, 10);
    }
    rsh::ProcessAttach(GetModuleHandleA(nullptr));
    if (!RshInitializeA(nullptr, 0)) {
        std::printf("RshInitializeA failed\n");
        return 1;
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
