// Thin RAII and deadline helpers over ws2_32 for the test servers and for
// raw client sockets in tests. Every wait here is bounded.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace rshtest {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// Keeps ws2_32 started for its lifetime (WSAStartup/WSACleanup are counted).
class WinsockScope {
public:
    WinsockScope();
    ~WinsockScope();
    WinsockScope(const WinsockScope&) = delete;
    WinsockScope& operator=(const WinsockScope&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

class Deadline {
public:
    explicit Deadline(int ms) : end_(Clock::now() + Millis(ms)) {}
    bool expired() const { return Clock::now() >= end_; }
    // Never negative; capped so that waits stay short enough to notice a stop.
    int remainingMs(int cap = 1 << 30) const;

private:
    Clock::time_point end_;
};

// Owns one SOCKET; closes it on destruction.
class Socket {
public:
    Socket() = default;
    explicit Socket(SOCKET s) : s_(s) {}
    ~Socket() { reset(); }
    Socket(Socket&& other) noexcept : s_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    SOCKET get() const { return s_; }
    bool valid() const { return s_ != INVALID_SOCKET; }
    SOCKET release();
    void reset(SOCKET s = INVALID_SOCKET);

private:
    SOCKET s_ = INVALID_SOCKET;
};

sockaddr_in MakeAddress(const std::string& ip, uint16_t port);
std::string AddressText(const sockaddr_in& address);
// Either family.
std::string AddressText(const sockaddr_storage& address);
uint16_t PortOf(const sockaddr_storage& address);

// Local port (host order) a socket is bound to, 0 when unknown.
uint16_t LocalPort(SOCKET s);

bool SetNonBlocking(SOCKET s, bool on);
void SetNoDelay(SOCKET s);

// 1 ready, 0 time passed, -1 select failed.
int WaitReadable(SOCKET s, int ms);
int WaitWritable(SOCKET s, int ms);
int WaitException(SOCKET s, int ms);

// Blocking-style helpers for a client socket (blocking or not), bounded by ms.
// ConnectTo returns 0 or the WSA error code (WSAETIMEDOUT when time ran out).
int ConnectTo(SOCKET s, const std::string& ip, uint16_t port, int ms);
bool SendAll(SOCKET s, std::string_view data, int ms);
// Reads until `count` bytes, end of stream, an error or the deadline.
// Returns what was read; *status gets 1 complete, 0 end of stream, -1 error
// (*error = WSA code), -2 time passed.
std::string RecvExactly(SOCKET s, size_t count, int ms, int* status = nullptr, int* error = nullptr);
// Reads until end of stream, an error or the deadline.
std::string RecvUntilClose(SOCKET s, int ms, int* status = nullptr, int* error = nullptr);

// Wine reports a connection reset that a wait noticed first as an orderly
// end of stream on the next receive (the following send does fail with
// WSAECONNRESET); tests that look at resets need to know where they run.
bool RunningUnderWine();

// Sends an abortive close (RST): SO_LINGER {1, 0}, then closesocket.
void ResetAndClose(Socket& s);

}  // namespace rshtest
