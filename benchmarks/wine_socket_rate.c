/* What Wine's server lets socket calls cost: THREADS threads each make
   ITERATIONS rounds of socket, setsockopt (SO_REUSEADDR), ioctlsocket
   (FIONBIO) and closesocket, calls that each take the server one or two
   requests (eight a round: the socket's open_file_object, ioctl and select;
   an ioctl and a select for each option; the close). One thread shows the
   latency of a request; several show the server's ceiling, as it is one
   thread whatever the client runs. fanout_bench.sh prints both.

   wine_socket_rate.exe THREADS ITERATIONS
   prints: threads T: C calls in M ms: U us per call, R us per server request */
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#define REQUESTS_PER_ROUND 8
#define CALLS_PER_ROUND 4
#define MAX_THREADS 64

static int g_iterations;

static DWORD WINAPI Rounds(void *unused) {
    (void)unused;
    for (int i = 0; i < g_iterations; ++i) {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const int one = 1;
        u_long nonBlocking = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, (const char *)&one, sizeof one);
        ioctlsocket(s, FIONBIO, &nonBlocking);
        closesocket(s);
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3 || atoi(argv[1]) < 1 || atoi(argv[1]) > MAX_THREADS || atoi(argv[2]) < 1) {
        fprintf(stderr, "usage: wine_socket_rate THREADS(1-%d) ITERATIONS\n", MAX_THREADS);
        return 2;
    }
    const int threads = atoi(argv[1]);
    g_iterations = atoi(argv[2]);
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        fprintf(stderr, "WSAStartup failed\n");
        return 1;
    }
    HANDLE handles[MAX_THREADS];
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int t = 0; t < threads; ++t) {
        handles[t] = CreateThread(NULL, 0, Rounds, NULL, 0, NULL);
        if (handles[t] == NULL) {
            fprintf(stderr, "CreateThread failed\n");
            return 1;
        }
    }
    WaitForMultipleObjects((DWORD)threads, handles, TRUE, INFINITE);
    QueryPerformanceCounter(&end);
    const double ms = (double)(end.QuadPart - start.QuadPart) * 1000.0 / (double)frequency.QuadPart;
    const double rounds = (double)threads * g_iterations;
    printf("threads %d: %.0f calls in %.1f ms: %.1f us per call, %.1f us per server request\n", threads,
           rounds * CALLS_PER_ROUND, ms, ms * 1000.0 / (rounds * CALLS_PER_ROUND),
           ms * 1000.0 / (rounds * REQUESTS_PER_ROUND));
    return 0;
}
