// Search throughput beside a plain read loop over the same stream: 64 MiB of
// listing-like output with a prompt marker every 64 KiB. Prints MiB/s of
// both and the socket calls each makes per marker; under Wine every socket
// call costs tens of microseconds, so the call count is the speed.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "counting_socket_api.h"
#include "loopback_peer.h"
#include "vmrshv11.h"

namespace {

constexpr size_t kBlock = 64u << 10;
constexpr size_t kTotal = 64u << 20;
constexpr size_t kMarkers = kTotal / kBlock;
constexpr int kRounds = 3;
const char kMarker[] = "\n[bench]$ ";

// One 64 KiB block: lines of a directory listing, then the marker.
std::string ListingBlock() {
    std::string block;
    const size_t body = kBlock - (sizeof(kMarker) - 1);
    for (int line = 0; block.size() < body; ++line) {
        char text[96];
        std::snprintf(text, sizeof text, "-rw-r--r-- 1 user group %8d Jan  1 00:00 file%05d.log\n", line * 37, line);
        block += text;
    }
    block.resize(body);
    block += kMarker;
    return block;
}

// Sends the 64 MiB stream, then ends it.
void SendStream(SOCKET s, const std::string& block) {
    for (size_t sent = 0; sent < kTotal; sent += kBlock) {
        for (size_t done = 0; done < kBlock;) {
            const int n = send(s, block.data() + done, static_cast<int>(kBlock - done), 0);
            if (n <= 0) {
                return;
            }
            done += static_cast<size_t>(n);
        }
    }
    shutdown(s, SD_SEND);
}

struct Run {
    size_t bytes = 0;
    size_t markers = 0;
    long calls = 0;
    double seconds = 0;
    bool intact = true;
};

// Connects to a fresh peer that sends the stream and times `consume(client,
// run)`, which reads it all and fills in bytes, markers and intact.
template <class Consume>
Run Measure(const std::string& block, Consume consume) {
    LoopbackPeer peer([&](SOCKET s) { SendStream(s, block); });
    Run run;
    const HCLIENT client = RshExecuteA("127.0.0.1", peer.port(), 20, 0, "user", "password", "ls -l");
    if (client == INVALID_CLIENT) {
        std::printf("connect failed: 0x%08lX\n", RshGetLastError());
        run.intact = false;
        return run;
    }
    g_calls = 0;
    const auto start = std::chrono::steady_clock::now();
    consume(client, run);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.calls = g_calls.load();
    RshDisconnect(client);
    return run;
}

Run ReadLoop(const std::string& block) {
    return Measure(block, [](HCLIENT client, Run& run) {
        std::vector<char> buffer(kBlock);
        for (;;) {
            const INT n = RshRead(client, buffer.data(), static_cast<INT>(buffer.size()));
            if (n <= 0) {
                run.intact = n == 0;
                break;
            }
            run.bytes += static_cast<size_t>(n);
        }
        run.markers = kMarkers;
    });
}

Run SearchLoop(const std::string& block) {
    return Measure(block, [&](HCLIENT client, Run& run) {
        while (run.bytes < kTotal) {
            HGLOBAL found = nullptr;
            DWORD length = 0;
            if (!RshSearchA(client, kMarker, &found, &length, 0)) {
                std::printf("search failed: 0x%08lX\n", RshGetLastError());
                run.intact = false;
                break;
            }
            const char* bytes = static_cast<const char*>(GlobalLock(found));
            // Each search must return exactly one block, marker included.
            run.intact = run.intact && length == kBlock && std::memcmp(bytes, block.data(), kBlock) == 0;
            GlobalUnlock(found);
            GlobalFree(found);
            if (length == 0) {
                break;
            }
            run.bytes += length;
            ++run.markers;
        }
    });
}

double MiBPerSecond(const Run& run) { return static_cast<double>(run.bytes) / (1u << 20) / run.seconds; }

void Print(const char* name, const Run& run) {
    std::printf("%-34s %8.1f MiB/s  %6.2f socket calls per marker  (%zu bytes, %zu markers, %.2f s)%s\n", name,
                MiBPerSecond(run), static_cast<double>(run.calls) / static_cast<double>(run.markers), run.bytes,
                run.markers, run.seconds, run.intact ? "" : "  DATA WRONG");
}

}  // namespace

int main() {
    if (!StartCountedLibrary()) {
        return 1;
    }

    const std::string block = ListingBlock();
    std::printf("64 MiB of listing output, marker \"\\n[bench]$ \" every 64 KiB; best of %d alternating runs\n",
                kRounds);
    // The machine's other load shows as noise: each loop keeps its best run.
    Run read;
    Run search;
    bool intact = true;
    for (int round = 0; round < kRounds; ++round) {
        const Run r = ReadLoop(block);
        const Run s = SearchLoop(block);
        intact = intact && r.intact && s.intact;
        if (round == 0 || r.seconds < read.seconds) {
            read = r;
        }
        if (round == 0 || s.seconds < search.seconds) {
            search = s;
        }
    }
    Print("RshRead loop (64 KiB buffer)", read);
    Print("RshSearchA per marker (handle)", search);
    std::printf("search / read throughput: %.2f\n", MiBPerSecond(search) / MiBPerSecond(read));

    RshUninitialize();
    return intact ? 0 : 1;
}
