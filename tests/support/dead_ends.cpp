#include "dead_ends.h"

#include "loopback_address.h"

#include <utility>

namespace rshtest {

ClosedPort::ClosedPort(std::string address, uint16_t port)
    : address_(address.empty() ? FreshLoopbackAddress() : std::move(address)) {
    Socket s(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in a = MakeAddress(address_, port);
    if (!s.valid() || bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    port_ = LocalPort(s.get());
    socket_ = std::move(s);
}

SilentListener::SilentListener(Mode mode, std::string address, uint16_t port)
    : address_(address.empty() ? FreshLoopbackAddress() : std::move(address)) {
    listener_.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in a = MakeAddress(address_, port);
    int backlog = mode == Mode::Saturated ? 0 : 8;
    if (!listener_.valid() || bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_.get(), backlog) != 0) {
        return;
    }
    port_ = LocalPort(listener_.get());
    if (mode == Mode::Saturated) {
        // Connect until an attempt stays unanswered: from then on the queue
        // is full and the system drops new connection requests.
        for (int k = 0; k < 64; ++k) {
            Socket filler(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
            if (!filler.valid()) return;
            int result = ConnectTo(filler.get(), address_, port_, 300);
            if (result == WSAETIMEDOUT) {
                ok_ = true;
                return;  // the unanswered attempt is dropped; it would only retry
            }
            if (result != 0) return;
            fillers_.push_back(std::move(filler));
        }
        return;
    }
    ok_ = true;
}

}  // namespace rshtest
