/*
 * Runs a one-client TCP exchange on a background thread, and separately holds a bound port on
 * which nothing listens. The constructor binds and listens before it starts the thread, so the
 * port is known and a client can connect as soon as construction returns. While the thread runs,
 * only Serve touches received_; Received joins the thread before copying it, so no lock is needed.
 */
#include "loopback_peer.h"

#include <algorithm>

namespace tracetest {
namespace {

constexpr DWORD kPeerDeadlineMs = 10000;

bool WaitReadable(SOCKET s, DWORD deadline) {
    const DWORD now = GetTickCount();
    // The signed difference stays right when the tick counter wraps: with now at 0xFFFFFFF0 and
    // deadline at 0x10, it gives 32 ms left.
    if (static_cast<LONG>(deadline - now) <= 0) {
        return false;
    }
    const DWORD left = deadline - now;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval timeout{static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
    return select(0, &set, nullptr, nullptr, &timeout) == 1;
}

sockaddr_in BindLoopback(SOCKET s) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reads back. A failed bind
    // returns a zeroed address, so callers can test for port 0.
    address.sin_port = 0;
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return {};
    }
    int length = sizeof(address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return address;
}

}  // namespace

LoopbackPeer::LoopbackPeer(int requestTerminators, std::string reply)
    : terminators_(requestTerminators), reply_(std::move(reply)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET) {
        return;
    }
    address_ = BindLoopback(listener_);
    if (address_.sin_port == 0 || listen(listener_, 1) != 0) {
        closesocket(listener_);
        listener_ = INVALID_SOCKET;
        return;
    }
    // Started last, once the listener is ready. If setup fails there is no thread to join, and
    // Received returns an empty string at once.
    thread_ = std::thread([this] { Serve(); });
}

LoopbackPeer::~LoopbackPeer() {
    if (thread_.joinable()) {
        // Serve uses listener_, so the thread must end before the socket is closed.
        thread_.join();
    }
    if (listener_ != INVALID_SOCKET) {
        closesocket(listener_);
    }
    WSACleanup();
}

unsigned short LoopbackPeer::port() const { return ntohs(address_.sin_port); }

std::string LoopbackPeer::Received() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return received_;
}

void LoopbackPeer::Serve() {
    // One deadline covers the accept and all reads, so a slow client cannot restart the wait with
    // each piece it sends.
    const DWORD deadline = GetTickCount() + kPeerDeadlineMs;
    if (!WaitReadable(listener_, deadline)) {
        return;
    }
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) {
        return;
    }
    char buffer[4096];
    bool answered = false;
    for (;;) {
        if (!answered) {
            // Counting over everything received lets a request arrive in pieces: with two
            // terminators expected, one NUL in each of two reads triggers the reply after the
            // second.
            const auto nuls = std::count(received_.begin(), received_.end(), '\0');
            if ((terminators_ == 0 && !received_.empty()) || (terminators_ > 0 && nuls >= terminators_)) {
                send(client, reply_.data(), static_cast<int>(reply_.size()), 0);
                // Closes only the sending half: the client sees the end of the reply, while the
                // loop goes on collecting what it still sends.
                shutdown(client, SD_SEND);
                answered = true;
            }
        }
        if (!WaitReadable(client, deadline)) {
            break;
        }
        const int got = recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            break;
        }
        received_.append(buffer, static_cast<size_t>(got));
    }
    closesocket(client);
}

ClosedPort::ClosedPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ != INVALID_SOCKET) {
        address_ = BindLoopback(socket_);
    }
}

ClosedPort::~ClosedPort() {
    if (socket_ != INVALID_SOCKET) {
        closesocket(socket_);
    }
    WSACleanup();
}

unsigned short ClosedPort::port() const { return ntohs(address_.sin_port); }

void LimitReceiveWait(SOCKET s, int milliseconds) {
    DWORD value = static_cast<DWORD>(milliseconds);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof(value));
}

}  // namespace tracetest
