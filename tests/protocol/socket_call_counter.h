// Counts the library's socket calls while it lives, by putting counting
// stand-ins in front of the bound socket library (the scripted server calls
// ws2_32 directly and is not counted).
#pragma once

#include "net/socket_api.h"

#include <atomic>

namespace rshtest {

// Saves the bound socket table, then replaces four of its entries with lambdas that raise an
// atomic count and forward to the saved entry. The lambdas capture nothing, so the counts and the
// saved table are function-local statics shared by all instances. Only one instance may live at a
// time: a second would save the first one's lambdas as the real calls, and they would then forward
// to themselves without end.
class SocketCallCounter {
public:
    SocketCallCounter() {
        real() = rsh::g_socketApi;
        counts().reset();
        rsh::g_socketApi.select = [](int n, fd_set* r, fd_set* w, fd_set* e, const PTIMEVAL t) {
            ++counts().select;
            return real().select(n, r, w, e, t);
        };
        rsh::g_socketApi.recv = [](SOCKET s, char* b, int l, int f) {
            // MSG_PEEK is tested first, so a call with both flags counts as a peek and not as
            // urgent; each call raises exactly one count.
            ++((f & MSG_PEEK) != 0 ? counts().peek : (f & MSG_OOB) != 0 ? counts().urgent : counts().recv);
            return real().recv(s, b, l, f);
        };
        rsh::g_socketApi.send = [](SOCKET s, const char* b, int l, int f) {
            ++counts().send;
            return real().send(s, b, l, f);
        };
        rsh::g_socketApi.ioctlsocket = [](SOCKET s, long c, u_long* a) {
            ++counts().ioctl;
            return real().ioctlsocket(s, c, a);
        };
    }
    ~SocketCallCounter() {
        rsh::g_socketApi.select = real().select;
        rsh::g_socketApi.recv = real().recv;
        rsh::g_socketApi.send = real().send;
        rsh::g_socketApi.ioctlsocket = real().ioctlsocket;
    }
    SocketCallCounter(const SocketCallCounter&) = delete;
    SocketCallCounter& operator=(const SocketCallCounter&) = delete;

    long selects() const { return counts().select; }
    long peeks() const { return counts().peek; }
    long receives() const { return counts().recv; }
    long urgentReceives() const { return counts().urgent; }
    // Loads the six counts one after another, so the sum is exact only while no other thread makes
    // socket calls.
    long total() const {
        const Counts& c = counts();
        return c.select + c.peek + c.recv + c.urgent + c.send + c.ioctl;
    }
    void clear() { counts().reset(); }

private:
    struct Counts {
        std::atomic<long> select{0}, peek{0}, recv{0}, urgent{0}, send{0}, ioctl{0};
        void reset() { select = peek = recv = urgent = send = ioctl = 0; }
    };
    static Counts& counts() {
        static Counts c;
        return c;
    }
    static rsh::SocketApi& real() {
        static rsh::SocketApi api;
        return api;
    }
};

}  // namespace rshtest
