#include "stream/stream_wait.h"

#include "net/socket_ops.h"

namespace rsh {

namespace {

int SelectOne(SOCKET s, WaitFor direction, const timeval* limit) {
    fd_set set;
    SocketSetOnly(set, s);
    // Reads watch the read set only: urgent data would put the socket in an
    // exception set, yet is never delivered by an ordinary receive.
    fd_set* readSet = direction == WaitFor::kRead ? &set : nullptr;
    fd_set* writeSet = direction == WaitFor::kWrite ? &set : nullptr;
    return SocketSelect(readSet, writeSet, nullptr, limit);
}

}  // namespace

bool WaitForSocket(SOCKET s, WaitFor direction, const timeval* limit) {
    return SelectOne(s, direction, limit) == 1;
}

WaitOutcome WaitForSession(const ClientSession& session, WaitFor direction, long timeoutSeconds) {
    const bool unlimited = timeoutSeconds == 0;
    const ULONGLONG limit = timeoutSeconds > 0 ? static_cast<ULONGLONG>(timeoutSeconds) * 1000u : 0;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        ULONGLONG slice = kWaitSliceMilliseconds;
        if (!unlimited) {
            const ULONGLONG elapsed = GetTickCount64() - start;
            const ULONGLONG remaining = elapsed < limit ? limit - elapsed : 0;
            slice = remaining < slice ? remaining : slice;
        }
        const timeval wait{0, static_cast<long>(slice * 1000u)};
        const int ready = SelectOne(session.socket, direction, &wait);
        if (ready == 1) {
            return WaitOutcome::kReady;
        }
        if (ready != 0) {
            return WaitOutcome::kNotReady;
        }
        if (session.released.load() != 0) {
            return WaitOutcome::kReleased;
        }
        if (session.cancelRequested.load() != 0) {
            return WaitOutcome::kCanceled;
        }
        if (!unlimited && GetTickCount64() - start >= limit) {
            return WaitOutcome::kNotReady;
        }
    }
}

DWORD WaitFailure(WaitOutcome outcome) {
    switch (outcome) {
    case WaitOutcome::kCanceled:
        return vmErrorOperationCanceled;
    case WaitOutcome::kReleased:
        return vmErrorInvalidHandle;
    default:
        return vmErrorOperationTimeout;
    }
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
