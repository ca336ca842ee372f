// The timed readiness waits of the stream calls.
#pragma once

#include <winsock2.h>

#include "session/client_session.h"
#include "stream/operation_clock.h"

namespace rsh {

// kConnect: a pending connect, in the write and the exception set.
// kReadOrUrgent: the read set and the exception set, for sessions that take
// urgent data (stream/urgent_data.h); kReadUrgentOrRoom also the write set,
// for such a read while a control message waits for room to go out.
enum class WaitFor { kRead, kWrite, kConnect, kReadOrUrgent, kReadUrgentOrRoom };

// kFailed: the wait itself failed (select reported an error).
// kUrgent: an urgent byte waits (kReadOrUrgent and kReadUrgentOrRoom only;
// it wins over data). kRoom: only the send buffer has room
// (kReadUrgentOrRoom only; data wins over it).
// kPending: only between the slices of a wait (WaitInSlices).
enum class WaitOutcome { kReady, kNotReady, kCanceled, kReleased, kFailed, kUrgent, kRoom, kPending };

// The longest single select of a session wait: a cancel request or a release
// by another thread ends the wait within about this time.
inline constexpr DWORD kWaitSliceMilliseconds = 100;

// The slices of a session wait bounded by `clock` (stream/operation_clock.h).
// `waitSlice(milliseconds)` waits once and returns kPending to go on or the
// outcome that ends the wait; between slices a release of the session, a
// cancel request made since the operation began and the end of the limit
// end it (kReleased, kCanceled, kNotReady). A limit that has run out, or a
// single look, still makes one slice of no time.
template <typename SliceWait>
WaitOutcome WaitInSlices(const ClientSession& session, const OperationClock& clock, SliceWait waitSlice) {
    for (;;) {
        ULONGLONG slice = kWaitSliceMilliseconds;
        if (!clock.Unlimited()) {
            const ULONGLONG left = clock.MillisecondsLeft();
            slice = left < slice ? left : slice;
        }
        if (const WaitOutcome outcome = waitSlice(static_cast<DWORD>(slice)); outcome != WaitOutcome::kPending) {
            return outcome;
        }
        if (session.released.load() != 0) {
            return WaitOutcome::kReleased;
        }
        if (clock.Canceled(session)) {
            return WaitOutcome::kCanceled;
        }
        if (clock.RunOut()) {
            return WaitOutcome::kNotReady;
        }
    }
}

// Waits for one of the session's sockets within what is left of `clock`.
// While nothing is ready the wait goes in slices, and ends early with
// kCanceled after a cancel request or kReleased when the session has been
// released; data that is already there costs one select, as a plain wait
// would. A failed select ends the wait with kFailed, the socket
// library's error still pending for WaitFailure.
// For kConnect, `failed` tells whether the socket came back in the
// exception set (the connect failed).
WaitOutcome WaitForSessionSocket(const ClientSession& session, SOCKET s, WaitFor direction,
                                 const OperationClock& clock, bool* failed = nullptr);
// The same for the command's socket.
inline WaitOutcome WaitForSession(const ClientSession& session, WaitFor direction, const OperationClock& clock,
                                  bool* failed = nullptr) {
    return WaitForSessionSocket(session, session.command.socket, direction, clock, failed);
}

// The error (a message id) a session wait that did not become ready ends its
// call with: vmErrorOperationCanceled, vmErrorInvalidHandle,
// vmErrorOperationTimeout, or for a failed wait the socket library's own
// error (call it right after the wait, before any other socket call).
DWORD WaitFailure(WaitOutcome outcome);

// Waits on one socket: ready only when select reports exactly that socket.
// `limit` null waits without a limit.
bool WaitForSocket(SOCKET s, WaitFor direction, const timeval* limit);

// A session time limit in seconds as a select limit: 0 means no limit (null);
// a negative limit polls once instead of handing select a negative time,
// which some socket libraries treat as "forever".
const timeval* SessionLimit(long seconds, timeval& storage);

}  // namespace rsh
