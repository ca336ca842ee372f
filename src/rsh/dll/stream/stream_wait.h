// The timed readiness waits of the stream calls.
#pragma once

#include <winsock2.h>

#include "session/client_session.h"

namespace rsh {

// kConnect: a pending connect, in the write and the exception set.
// kReadOrUrgent: the read set and the exception set, for sessions that take
// urgent data (stream/urgent_data.h).
enum class WaitFor { kRead, kWrite, kConnect, kReadOrUrgent };

// kFailed: the wait itself failed (select reported an error).
// kUrgent: an urgent byte waits (kReadOrUrgent only; it wins over data).
// kPending: only between the slices of a wait (WaitInSlices).
enum class WaitOutcome { kReady, kNotReady, kCanceled, kReleased, kFailed, kUrgent, kPending };

// The longest single select of a session wait: a cancel request or a release
// by another thread ends the wait within about this time.
inline constexpr DWORD kWaitSliceMilliseconds = 100;

// The slices of a session wait of at most `timeoutSeconds` (0: no limit; a
// negative limit: one slice of no time). `waitSlice(milliseconds)` waits
// once and returns kPending to go on or the outcome that ends the wait;
// between slices a release of the session, a cancel request and the limit
// end it (kReleased, kCanceled, kNotReady).
template <typename SliceWait>
WaitOutcome WaitInSlices(const ClientSession& session, long timeoutSeconds, SliceWait waitSlice) {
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
        if (const WaitOutcome outcome = waitSlice(static_cast<DWORD>(slice)); outcome != WaitOutcome::kPending) {
            return outcome;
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

// Waits for the session's socket (read set or write set only), at most
// `timeoutSeconds` in all: 0 waits without a limit, a negative limit polls
// once. While nothing is ready the wait goes in slices, and ends early with
// kCanceled when cancelRequested is set or kReleased when the session has
// been released; data that is already there costs one select, as a plain
// wait would. A failed select ends the wait with kFailed, the socket
// library's error still pending for WaitFailure.
// For kConnect, `failed` tells whether the socket came back in the
// exception set (the connect failed).
WaitOutcome WaitForSession(const ClientSession& session, WaitFor direction, long timeoutSeconds,
                           bool* failed = nullptr);
// The same for another socket of the session (its second channel).
WaitOutcome WaitForSessionSocket(const ClientSession& session, SOCKET s, WaitFor direction, long timeoutSeconds,
                                 bool* failed = nullptr);

// The error a session wait that did not become ready ends its call with:
// vmErrorOperationCanceled, vmErrorInvalidHandle, vmErrorOperationTimeout, or
// for a failed wait the socket library's own error (call it right after the
// wait, before any other socket call).
DWORD WaitFailure(WaitOutcome outcome);

// Waits on one socket: ready only when select reports exactly that socket.
// `limit` null waits without a limit.
bool WaitForSocket(SOCKET s, WaitFor direction, const timeval* limit);

// A session time limit in seconds as a select limit: 0 means no limit (null);
// a negative limit polls once instead of handing select a negative time,
// which some socket libraries treat as "forever".
const timeval* SessionLimit(long seconds, timeval& storage);

}  // namespace rsh
