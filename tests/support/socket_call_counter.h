// Counts the library's socket calls while it lives, by putting counting
// stand-ins in front of the bound socket library (the scripted server calls
// ws2_32 directly and is not counted).
#pragma once

#include "socket_stand_ins.h"

#include <atomic>

namespace rshtest {

// The counting lambdas capture nothing, because the table holds plain function pointers. The
// counts are therefore static and shared by all objects of this class, so use one at a time.
class SocketCallCounter {
public:
    SocketCallCounter() {
        // The static counts outlive each object; without the reset a new counter would start with
        // an earlier one's numbers.
        counts().reset();
        rsh::g_socketApi.select = [](int n, fd_set* r, fd_set* w, fd_set* e, const PTIMEVAL t) {
            ++counts().select;
            // Real() is the table as the latest SocketStandIns found it. Begin no other one while
            // this counter lives: Real() would then return these lambdas, and each would call
            // itself without end.
            return SocketStandIns::Real().select(n, r, w, e, t);
        };
        rsh::g_socketApi.recv = [](SOCKET s, char* b, int l, int f) {
            // Each call counts once, and MSG_PEEK is tested first: a peek at urgent data counts as
            // a peek, not as an urgent receive.
            ++((f & MSG_PEEK) != 0 ? counts().peek : (f & MSG_OOB) != 0 ? counts().urgent : counts().recv);
            return SocketStandIns::Real().recv(s, b, l, f);
        };
        // A blocking read that waits is one overlapped receive.
        rsh::g_socketApi.WSARecv = [](SOCKET s, LPWSABUF b, DWORD n, LPDWORD got, LPDWORD f, LPWSAOVERLAPPED o,
                                      LPWSAOVERLAPPED_COMPLETION_ROUTINE r) {
            // Shares the counter of plain recv, whatever the flags, so receives() covers both ways
            // of reading.
            ++counts().recv;
            return SocketStandIns::Real().WSARecv(s, b, n, got, f, o, r);
        };
        rsh::g_socketApi.send = [](SOCKET s, const char* b, int l, int f) {
            ++counts().send;
            return SocketStandIns::Real().send(s, b, l, f);
        };
        rsh::g_socketApi.ioctlsocket = [](SOCKET s, long c, u_long* a) {
            ++counts().ioctl;
            return SocketStandIns::Real().ioctlsocket(s, c, a);
        };
        rsh::g_socketApi.shutdown = [](SOCKET s, int how) {
            ++counts().shutdown;
            return SocketStandIns::Real().shutdown(s, how);
        };
        rsh::g_socketApi.getsockopt = [](SOCKET s, int level, int option, char* value, int* length) {
            ++counts().getOption;
            return SocketStandIns::Real().getsockopt(s, level, option, value, length);
        };
        rsh::g_socketApi.WSAAsyncSelect = [](SOCKET s, HWND w, u_int m, long e) {
            ++counts().asyncSelect;
            return SocketStandIns::Real().WSAAsyncSelect(s, w, m, e);
        };
    }
    SocketCallCounter(const SocketCallCounter&) = delete;
    SocketCallCounter& operator=(const SocketCallCounter&) = delete;

    long selects() const { return counts().select; }
    long peeks() const { return counts().peek; }
    long receives() const { return counts().recv; }
    long sends() const { return counts().send; }
    long urgentReceives() const { return counts().urgent; }
    long ioctls() const { return counts().ioctl; }
    long asyncSelects() const { return counts().asyncSelect; }
    long shutdowns() const { return counts().shutdown; }
    long optionQueries() const { return counts().getOption; }
    // Adds up separate atomic reads, so a call made meanwhile on another thread may or may not be
    // included.
    long total() const {
        const Counts& c = counts();
        return c.select + c.peek + c.recv + c.urgent + c.send + c.ioctl + c.asyncSelect + c.shutdown + c.getOption;
    }
    void clear() { counts().reset(); }

private:
    struct Counts {
        // Atomic, so that calls from several threads are counted without loss.
        std::atomic<long> select{0}, peek{0}, recv{0}, urgent{0}, send{0}, ioctl{0}, asyncSelect{0}, shutdown{0},
            getOption{0};
        void reset() { select = peek = recv = urgent = send = ioctl = asyncSelect = shutdown = getOption = 0; }
    };
    static Counts& counts() {
        static Counts c;
        return c;
    }
    // Its destructor puts the saved table back, which also takes the counting lambdas out.
    SocketStandIns standIns_;  // constructed before the body puts the counters in
};

}  // namespace rshtest
