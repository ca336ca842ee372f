// A one-connection peer on 127.0.0.1 for the trace tests: it accepts one
// client, reads until the client's request is complete (a given number of
// NUL bytes, or any data when that number is 0), answers, closes its sending
// side, and reads until the client closes. Every wait it makes is bounded.
//
// Also a port where nothing listens, for refused connections.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <string>
#include <thread>

namespace tracetest {

class LoopbackPeer {
public:
    LoopbackPeer(int requestTerminators, std::string reply);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    bool ok() const { return listener_ != INVALID_SOCKET; }
    const sockaddr_in& address() const { return address_; }
    unsigned short port() const;
    // Waits (bounded) for the peer to finish and returns what it read.
    std::string Received();

private:
    void Serve();

    int terminators_;
    std::string reply_;
    SOCKET listener_ = INVALID_SOCKET;
    sockaddr_in address_{};
    std::string received_;
    std::thread thread_;
};

// A loopback port bound by a socket that does not listen: connecting to it
// is refused.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    const sockaddr_in& address() const { return address_; }
    unsigned short port() const;

private:
    SOCKET socket_ = INVALID_SOCKET;
    sockaddr_in address_{};
};

// Gives a socket a receive time limit so that a test never waits forever.
void LimitReceiveWait(SOCKET s, int milliseconds);

}  // namespace tracetest
