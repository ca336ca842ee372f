// Peers that never answer: an address where nothing listens (connections
// are refused) and a listener that never accepts.
#pragma once

#include "test_socket.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rshtest {

// Holds a loopback address and port bound by a socket that does not listen,
// so nothing else can listen there while it lives and a connection attempt
// is answered with a reset (connection refused).
class ClosedPort {
public:
    explicit ClosedPort(std::string address = {}, uint16_t port = 0);
    bool ok() const { return socket_.valid(); }
    const std::string& address() const { return address_; }
    uint16_t port() const { return port_; }

private:
    WinsockScope winsock_;
    std::string address_;
    uint16_t port_ = 0;
    Socket socket_;
};

// A listener that never accepts.
//  - Queueing: the system completes connections into the accept queue, so a
//    client connects, sends its request and then hears nothing.
//  - Saturated: the accept queue is filled first, so further connection
//    attempts get no answer at all and the client's connect wait runs out.
class SilentListener {
public:
    enum class Mode { Queueing, Saturated };
    explicit SilentListener(Mode mode, std::string address = {}, uint16_t port = 0);
    bool ok() const { return ok_; }
    const std::string& address() const { return address_; }
    uint16_t port() const { return port_; }
    // Saturated mode: how many connections fill the queue.
    size_t fillers() const { return fillers_.size(); }

private:
    WinsockScope winsock_;
    std::string address_;
    uint16_t port_ = 0;
    bool ok_ = false;
    Socket listener_;
    std::vector<Socket> fillers_;
};

}  // namespace rshtest
