/*
 * Gives the tests owning sockets and Winsock calls bounded by time. ConnectTo makes the socket
 * non-blocking for the connect and blocking again afterwards; SendAll and the receive helpers then
 * wait with select in short slices and check a Deadline between them. Failures come back as return
 * values or through optional out parameters, never as test assertions.
 */
#include "test_socket.h"

#include <algorithm>

namespace rshtest {

WinsockScope::WinsockScope() {
    WSADATA data{};
    ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockScope::~WinsockScope() {
    // WSACleanup must balance a successful WSAStartup only; an unmatched call could end Winsock
    // for another user in the process.
    if (ok_) WSACleanup();
}

// Never negative and never above `cap`: with a cap of 50, 1200 ms left gives 50, 30 left gives 30,
// and a passed deadline gives 0, which makes select poll.
int Deadline::remainingMs(int cap) const {
    auto left = std::chrono::duration_cast<Millis>(end_ - Clock::now()).count();
    if (left < 0) left = 0;
    return static_cast<int>(std::min<long long>(left, cap));
}

Socket& Socket::operator=(Socket&& other) noexcept {
    // release() empties `other` before reset() closes the socket held here, so each handle keeps
    // exactly one owner.
    if (this != &other) reset(other.release());
    return *this;
}

SOCKET Socket::release() {
    SOCKET s = s_;
    s_ = INVALID_SOCKET;
    return s;
}

// Closes the held socket and takes ownership of `s`. Do not pass the handle already held: it would
// be closed and then kept.
void Socket::reset(SOCKET s) {
    if (s_ != INVALID_SOCKET) closesocket(s_);
    s_ = s;
}

sockaddr_in MakeAddress(const std::string& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

std::string AddressText(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

std::string AddressText(const sockaddr_storage& address) {
    if (address.ss_family != AF_INET6) return AddressText(reinterpret_cast<const sockaddr_in&>(address));
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return text;
}

uint16_t PortOf(const sockaddr_storage& address) {
    // The port sits at the same place in both families' layouts.
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

uint16_t LocalPort(SOCKET s) {
    sockaddr_in a{};
    int len = sizeof a;
    // 0 stands for failure, such as a socket not yet bound; a bound TCP socket has a nonzero port.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

bool SetNonBlocking(SOCKET s, bool on) {
    u_long value = on ? 1 : 0;
    return ioctlsocket(s, FIONBIO, &value) == 0;
}

void SetNoDelay(SOCKET s) {
    BOOL on = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

namespace {

int WaitOn(SOCKET s, int ms, int which) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // Splits milliseconds into seconds and microseconds: 1500 becomes {1, 500000}. Winsock ignores
    // select's first argument.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    int r = select(0, which == 0 ? &set : nullptr, which == 1 ? &set : nullptr,
                   which == 2 ? &set : nullptr, &tv);
    if (r < 0) return -1;
    return r > 0 ? 1 : 0;
}

}  // namespace

int WaitReadable(SOCKET s, int ms) { return WaitOn(s, ms, 0); }
int WaitWritable(SOCKET s, int ms) { return WaitOn(s, ms, 1); }
int WaitException(SOCKET s, int ms) { return WaitOn(s, ms, 2); }

int ConnectTo(SOCKET s, const std::string& ip, uint16_t port, int ms) {
    sockaddr_in a = MakeAddress(ip, port);
    // A blocking connect would wait as long as the system likes; non-blocking, it returns
    // WSAEWOULDBLOCK and select below applies the limit.
    SetNonBlocking(s, true);
    int result = 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK) {
            result = err;
        } else {
            fd_set w, e;
            FD_ZERO(&w);
            FD_ZERO(&e);
            FD_SET(s, &w);
            // Winsock reports a failed connect in the exception set, not the write set; without
            // this a refusal would look like a timeout.
            FD_SET(s, &e);
            timeval tv{ms / 1000, (ms % 1000) * 1000};
            int r = select(0, nullptr, &w, &e, &tv);
            if (r == 0) {
                result = WSAETIMEDOUT;
            } else if (r < 0) {
                result = WSAGetLastError();
            } else if (FD_ISSET(s, &e)) {
                int soError = 0;
                int len = sizeof soError;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
                // Falls back to a nonzero code, because a result of 0 would tell the caller that
                // the connect succeeded.
                result = soError != 0 ? soError : WSAECONNREFUSED;
            }
        }
    }
    SetNonBlocking(s, false);
    return result;
}

bool SendAll(SOCKET s, std::string_view data, int ms) {
    Deadline deadline(ms);
    size_t done = 0;
    while (done < data.size()) {
        if (WaitWritable(s, deadline.remainingMs(50)) < 0) return false;
        int chunk = static_cast<int>(std::min<size_t>(data.size() - done, 1 << 16));
        int n = send(s, data.data() + done, chunk, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
            return false;
        }
        // Checked only while bytes remain, so a last send that finishes late still counts as
        // success.
        if (done < data.size() && deadline.expired()) return false;
    }
    return true;
}

namespace {

std::string RecvLoop(SOCKET s, size_t count, int ms, int* status, int* error) {
    Deadline deadline(ms);
    std::string out;
    // The status if nothing below changes it: -2 for a passed deadline. Otherwise it is -1 for an
    // error, 0 for an orderly close and 1 when `count` bytes arrived. Bytes received before any of
    // these are still returned.
    int st = -2;
    if (error) *error = 0;
    char buffer[65536];
    while (out.size() < count) {
        int w = WaitReadable(s, deadline.remainingMs(50));
        if (w < 0) {
            st = -1;
            if (error) *error = WSAGetLastError();
            break;
        }
        if (w == 0) {
            if (deadline.expired()) break;
            continue;
        }
        int want = static_cast<int>(std::min<size_t>(count - out.size(), sizeof buffer));
        int n = recv(s, buffer, want, 0);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            st = 0;
            break;
        } else {
            int err = WSAGetLastError();
            if (err == WSAEWOULDBLOCK) continue;
            st = -1;
            if (error) *error = err;
            break;
        }
    }
    // SIZE_MAX means "until the close" and can never report 1. A count of 0 skips the loop and
    // reports 1 at once.
    if (out.size() >= count && count != SIZE_MAX) st = 1;
    if (status) *status = st;
    return out;
}

}  // namespace

std::string RecvExactly(SOCKET s, size_t count, int ms, int* status, int* error) {
    return RecvLoop(s, count, ms, status, error);
}

std::string RecvUntilClose(SOCKET s, int ms, int* status, int* error) {
    return RecvLoop(s, SIZE_MAX, ms, status, error);
}

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void ResetAndClose(Socket& s) {
    if (!s.valid()) return;
    // Lingering on with a time of 0 makes closesocket send a reset and drop unsent data instead of
    // closing in order, so it must be set before the close.
    linger l{1, 0};
    setsockopt(s.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    s.reset();
}

}  // namespace rshtest
