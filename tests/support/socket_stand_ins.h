// The one way tests stand in for socket library functions: while a
// SocketStandIns lives, the test replaces entries of the library's bound
// table (rsh::g_socketApi) freely; the whole table is restored when it ends.
// Stand-in functions reach the real ones through saved(), or through Real()
// when they are plain functions without the object at hand.
#pragma once

#include "net/socket_api.h"

namespace rshtest {

class SocketStandIns {
public:
    SocketStandIns() : saved_(rsh::g_socketApi) { RealTable() = saved_; }
    // Starts from `replacement` instead of the bound table.
    explicit SocketStandIns(const rsh::SocketApi& replacement) : SocketStandIns() { rsh::g_socketApi = replacement; }
    ~SocketStandIns() { rsh::g_socketApi = saved_; }
    SocketStandIns(const SocketStandIns&) = delete;
    SocketStandIns& operator=(const SocketStandIns&) = delete;

    // The table as it was when this object began.
    const rsh::SocketApi& saved() const { return saved_; }
    // The table as it was when the latest SocketStandIns began.
    static const rsh::SocketApi& Real() { return RealTable(); }

private:
    static rsh::SocketApi& RealTable() {
        static rsh::SocketApi table;
        return table;
    }
    rsh::SocketApi saved_;
};

}  // namespace rshtest
