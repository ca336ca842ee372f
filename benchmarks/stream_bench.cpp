// Counts the socket calls the library makes per operation and measures
// stream throughput over loopback. Under Wine every socket call costs tens
// of microseconds, so the call count is the library's speed.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "counting_socket_api.h"
#include "loopback_peer.h"
#include "vmrshv11.h"

namespace {

// Echoes everything until the client closes.
void Echo(SOCKET s) {
    char buffer[65536];
    for (;;) {
        const int n = recv(s, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            break;
        }
        for (int done = 0; done < n;) {
            const int sent = send(s, buffer + done, n - done, 0);
            if (sent <= 0) {
                break;
            }
            done += sent;
        }
    }
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    if (!StartCountedLibrary()) {
        return 1;
    }

    LoopbackPeer peer(Echo);
    g_calls = 0;
    const auto connectStart = std::chrono::steady_clock::now();
    const HCLIENT client = RshExecuteA("127.0.0.1", peer.port(), 10, RSH_OPTION_FREETHREAD, "user", "password", "cat");
    const auto connectTime = std::chrono::steady_clock::now() - connectStart;
    if (client == INVALID_CLIENT) {
        std::printf("connect failed: 0x%08lX\n", RshGetLastError());
        return 1;
    }
    std::printf("connect + handshake: %ld socket calls, %.2f ms\n", g_calls.load(), Seconds(connectTime) * 1e3);

    // Small request/response round trips: one write and one read each.
    constexpr int kRounds = 2000;
    char small[64] = "ping";
    g_calls = 0;
    const auto roundStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) {
        RshWrite(client, small, 4);
        int got = 0;
        while (got < 4) {
            got += RshRead(client, small + got, 4 - got);
        }
    }
    const auto roundTime = std::chrono::steady_clock::now() - roundStart;
    std::printf("round trip (RshWrite 4 bytes + RshRead): %.2f socket calls, %.1f us each\n",
                static_cast<double>(g_calls.load()) / kRounds, Seconds(roundTime) * 1e6 / kRounds);

    // Bulk: 64 MiB out and back, writer and reader on two threads (the
    // session is free-threaded for that).
    constexpr size_t kTotal = 64u << 20;
    constexpr int kChunk = 65536;
    std::vector<char> out(kChunk, 'x');
    g_calls = 0;
    std::atomic<long> writeCalls{0};
    const auto bulkStart = std::chrono::steady_clock::now();
    std::thread writer([&] {
        size_t sent = 0;
        while (sent < kTotal) {
            const INT n = RshWrite(client, out.data(), kChunk);
            if (n <= 0) {
                break;
            }
            sent += static_cast<size_t>(n);
            ++writeCalls;
        }
    });
    std::vector<char> in(kChunk);
    size_t received = 0;
    long reads = 0;
    while (received < kTotal) {
        const INT n = RshRead(client, in.data(), kChunk);
        if (n <= 0) {
            break;
        }
        received += static_cast<size_t>(n);
        ++reads;
    }
    writer.join();
    const double bulkSeconds = Seconds(std::chrono::steady_clock::now() - bulkStart);
    std::printf("bulk 64 MiB echoed: %.1f MiB/s, %ld RshWrite + %ld RshRead calls, %.2f socket calls per call\n",
                static_cast<double>(received) / (1u << 20) / bulkSeconds, writeCalls.load(), reads,
                static_cast<double>(g_calls.load()) / static_cast<double>(writeCalls.load() + reads));

    RshDisconnect(client);
    RshUninitialize();
    return received == kTotal ? 0 : 1;
}
