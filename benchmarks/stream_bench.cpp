// Counts the socket calls the library makes per operation and sets its
// stream speed beside the least a program can do with the socket library
// alone over the same loopback peer: under Wine every socket call costs tens
// of microseconds, so the call count is the library's speed.
//
// Printed: connect + rexec handshake (socket calls, waits, time; also with
// the second channel), small
// round trips, and for "stream" (64 MiB echoed, writer and reader on two
// threads) and "write" (64 MiB to a peer that discards it) the time of the
// library, of a minimal plain-socket client and library/minimal. Each
// figure is the best of kRuns.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "counting_socket_api.h"
#include "loopback_peer.h"
#include "vmrshv11.h"

namespace {

constexpr size_t kTotal = 64u << 20;
constexpr int kChunk = 65536;
constexpr int kRuns = 3;

using Clock = std::chrono::steady_clock;
double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool SendAll(SOCKET s, const char* data, int length) {
    while (length > 0) {
        const int sent = send(s, data, length, 0);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        length -= sent;
    }
    return true;
}

// Echoes everything until the client closes.
void Echo(SOCKET s) {
    std::vector<char> buffer(kChunk);
    for (;;) {
        const int n = recv(s, buffer.data(), kChunk, 0);
        if (n <= 0 || !SendAll(s, buffer.data(), n)) {
            break;
        }
    }
}

// Reads and drops everything; one byte back at the end tells the client
// that all of it arrived.
void Sink(SOCKET s) {
    std::vector<char> buffer(kChunk);
    size_t got = 0;
    while (got < kTotal) {
        const int n = recv(s, buffer.data(), kChunk, 0);
        if (n <= 0) {
            return;
        }
        got += static_cast<size_t>(n);
    }
    send(s, "!", 1, 0);
}

// The two ways of moving bytes the runs compare.
struct Mover {
    std::function<int(char*, int)> read;
    std::function<int(const char*, int)> write;
};

// RshRead and RshWrite calls of the library runs, for socket calls per call.
std::atomic<long> g_libraryCalls{0};

Mover LibraryMover(HCLIENT client) {
    return {[client](char* b, int n) {
                ++g_libraryCalls;
                return RshRead(client, b, n);
            },
            [client](const char* b, int n) {
                ++g_libraryCalls;
                return RshWrite(client, b, n);
            }};
}

Mover SocketMover(SOCKET s) {
    return {[s](char* b, int n) { return recv(s, b, n, 0); }, [s](const char* b, int n) { return send(s, b, n, 0); }};
}

// 64 MiB out and back, the writer on its own thread.
double StreamRun(const Mover& m) {
    const std::vector<char> out(kChunk, 'x');
    const auto start = Clock::now();
    std::thread writer([&] {
        for (size_t sent = 0; sent < kTotal;) {
            const int n = m.write(out.data(), static_cast<int>(std::min<size_t>(kChunk, kTotal - sent)));
            if (n <= 0) {
                break;
            }
            sent += static_cast<size_t>(n);
        }
    });
    std::vector<char> in(kChunk);
    size_t received = 0;
    while (received < kTotal) {
        const int n = m.read(in.data(), kChunk);
        if (n <= 0) {
            std::printf("stream read ended after %zu bytes: %d, 0x%08lX\n", received, n, RshGetLastError());
            break;
        }
        received += static_cast<size_t>(n);
    }
    writer.join();
    return received == kTotal ? Seconds(Clock::now() - start) : -1;
}

// 64 MiB out, then the sink's one byte.
double WriteRun(const Mover& m) {
    const std::vector<char> out(kChunk, 'x');
    const auto start = Clock::now();
    for (size_t sent = 0; sent < kTotal;) {
        const int n = m.write(out.data(), static_cast<int>(std::min<size_t>(kChunk, kTotal - sent)));
        if (n <= 0) {
            return -1;
        }
        sent += static_cast<size_t>(n);
    }
    char done = 0;
    return m.read(&done, 1) == 1 ? Seconds(Clock::now() - start) : -1;
}

HCLIENT LibraryConnect(const LoopbackPeer& peer) {
    return RshExecuteA("127.0.0.1", peer.port(), 10, RSH_OPTION_FREETHREAD, "user", "password", "cat");
}

// What a program that knows its peer does at the least: a blocking socket,
// the request in one send, the verdict in one receive.
SOCKET MinimalConnect(const LoopbackPeer& peer) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(peer.port()));
    static const char request[] = "\0user\0password\0cat";
    char verdict = 1;
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !SendAll(s, request, sizeof request) || recv(s, &verdict, 1, 0) != 1 || verdict != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

struct Pair {
    double library = 1e9;
    double minimal = 1e9;
    double callsPerCall = 0;  // socket calls per RshRead/RshWrite, last library run
};

// Best of kRuns for both clients, each run on a fresh connection.
Pair Compare(void (*serve)(SOCKET), double (*run)(const Mover&)) {
    Pair best;
    for (int i = 0; i < kRuns; ++i) {
        {
            LoopbackPeer peer(serve);
            const HCLIENT client = LibraryConnect(peer);
            if (client == INVALID_CLIENT) {
                return {};
            }
            g_calls = 0;
            g_libraryCalls = 0;
            const double t = run(LibraryMover(client));
            best.callsPerCall = static_cast<double>(g_calls.load()) / static_cast<double>(g_libraryCalls.load());
            RshDisconnect(client);
            if (t > 0) best.library = std::min(best.library, t);
        }
        {
            LoopbackPeer peer(serve);
            const SOCKET s = MinimalConnect(peer);
            if (s == INVALID_SOCKET) {
                return {};
            }
            const double t = run(SocketMover(s));
            closesocket(s);
            if (t > 0) best.minimal = std::min(best.minimal, t);
        }
    }
    return best;
}

void PrintPair(const char* name, const Pair& p) {
    const double mib = static_cast<double>(kTotal) / (1u << 20);
    std::printf("%-7s library %.3f s (%.0f MiB/s, %.2f socket calls per call), minimal %.3f s (%.0f MiB/s), "
                "library/minimal %.2f (target <= 1.10)\n",
                name, p.library, mib / p.library, p.callsPerCall, p.minimal, mib / p.minimal, p.library / p.minimal);
}

}  // namespace

int main() {
    if (!StartCountedLibrary()) {
        return 1;
    }

    // Connect + rexec handshake: socket calls the trace would record.
    long calls = 1 << 30;
    long waits = 0;
    double connectMs = 1e9;
    double minimalMs = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        LoopbackPeer peer(Echo);
        g_calls = 0;
        g_waits = 0;
        const auto start = Clock::now();
        const HCLIENT client = LibraryConnect(peer);
        const double ms = Seconds(Clock::now() - start) * 1e3;
        if (client == INVALID_CLIENT) {
            std::printf("connect failed: 0x%08lX\n", RshGetLastError());
            return 1;
        }
        calls = std::min(calls, g_calls.load());
        waits = g_waits.load();
        connectMs = std::min(connectMs, ms);
        RshDisconnect(client);

        LoopbackPeer minimalPeer(Echo);
        const auto minimalStart = Clock::now();
        const SOCKET s = MinimalConnect(minimalPeer);
        minimalMs = std::min(minimalMs, Seconds(Clock::now() - minimalStart) * 1e3);
        closesocket(s);
    }
    std::printf("connect + rexec handshake: %ld socket calls (%ld waits; target <= 21), %.2f ms; minimal 4 calls, "
                "%.2f ms; library/minimal %.2f\n",
                calls, waits, connectMs, minimalMs, connectMs / minimalMs);

    // The same with the second channel: the listener, the server's
    // connection back and its checks on top.
    {
        long stderrCalls = 1 << 30;
        double stderrMs = 1e9;
        for (int i = 0; i < kRuns; ++i) {
            LoopbackPeer peer(Echo);
            g_calls = 0;
            const auto start = Clock::now();
            const HCLIENT client = RshExecuteA("127.0.0.1", peer.port(), 10, RSH_OPTION_FREETHREAD | RSH_OPTION_STDERR,
                                               "user", "password", "cat");
            const double ms = Seconds(Clock::now() - start) * 1e3;
            if (client == INVALID_CLIENT) {
                std::printf("connect with RSH_OPTION_STDERR failed: 0x%08lX\n", RshGetLastError());
                return 1;
            }
            stderrCalls = std::min(stderrCalls, g_calls.load());
            stderrMs = std::min(stderrMs, ms);
            RshDisconnect(client);
        }
        std::printf("connect + rexec handshake with RSH_OPTION_STDERR: %ld socket calls, %.2f ms\n", stderrCalls,
                    stderrMs);
    }

    // Small request/response round trips: one write and one read each.
    {
        LoopbackPeer peer(Echo);
        const HCLIENT client = LibraryConnect(peer);
        constexpr int kRounds = 2000;
        char small[64] = "ping";
        g_calls = 0;
        const auto roundStart = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            RshWrite(client, small, 4);
            for (int got = 0; got < 4;) {
                const int n = RshRead(client, small + got, 4 - got);
                if (n <= 0) break;
                got += n;
            }
        }
        const auto roundTime = Clock::now() - roundStart;
        std::printf("round trip (RshWrite 4 bytes + RshRead): %.2f socket calls, %.1f us each\n",
                    static_cast<double>(g_calls.load()) / kRounds, Seconds(roundTime) * 1e6 / kRounds);
        RshDisconnect(client);
    }

    // Bulk.
    const Pair stream = Compare(Echo, StreamRun);
    PrintPair("stream", stream);
    const Pair write = Compare(Sink, WriteRun);
    PrintPair("write", write);

    RshUninitialize();
    return stream.library < 1e9 && write.library < 1e9 ? 0 : 1;
}
