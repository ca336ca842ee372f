#include "stream/stream_wait.h"

#include "net/socket_ops.h"

namespace rsh {

bool WaitForSocket(SOCKET s, WaitFor direction, const timeval* limit) {
    fd_set set;
    SocketSetOnly(set, s);
    // Reads watch the read set only: urgent data would put the socket in an
    // exception set, yet is never delivered by an ordinary receive.
    fd_set* readSet = direction == WaitFor::kRead ? &set : nullptr;
    fd_set* writeSet = direction == WaitFor::kWrite ? &set : nullptr;
    return SocketSelect(readSet, writeSet, nullptr, limit) == 1;
}

const timeval* SessionLimit(long seconds, timeval& storage) {
    if (seconds == 0) {
        return nullptr;
    }
    storage.tv_sec = seconds > 0 ? seconds : 0;
    storage.tv_usec = 0;
    return &storage;
}

}  // namespace rsh
