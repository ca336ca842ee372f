// One blocking operation of a session as its waits see it: when it began,
// the limit it has, and which cancel requests it has seen already. The one
// owner of "what is left of this limit": every wait of the library that a
// session's limit bounds asks it, never its own tick arithmetic.
#pragma once

#include <windows.h>

#include "session/client_session.h"

namespace rsh {

class OperationClock {
public:
    // `seconds`: 0 for no limit, a negative limit for a single look.
    static OperationClock Begin(const ClientSession& session, LONG seconds) {
        return OperationClock(GetTickCount64(), seconds, session.cancelCount.load());
    }
    static OperationClock Begin(const ClientSession& session) { return Begin(session, session.timeout); }
    // A limit that began earlier, at the tick count `started` (a wait that
    // goes on where an earlier call left it); cancels made before now are
    // not its business.
    static OperationClock Since(const ClientSession& session, ULONGLONG started, LONG seconds) {
        return OperationClock(started, seconds, session.cancelCount.load());
    }

    // The same operation (the cancels it has seen) with its limit counted
    // afresh from now: for operations whose every wait has the whole limit.
    OperationClock Restarted() const { return OperationClock(GetTickCount64(), seconds_, cancelMark_); }

    // A cancel request came after the operation began.
    bool Canceled(const ClientSession& session) const { return session.cancelCount.load() != cancelMark_; }

    bool Unlimited() const { return seconds_ == 0; }
    LONG seconds() const { return seconds_; }
    ULONGLONG started() const { return started_; }

    // Milliseconds left of the limit (0 once it ran out, or for a look);
    // meaningless without a limit.
    ULONGLONG MillisecondsLeft() const {
        if (seconds_ <= 0) {
            return 0;
        }
        const ULONGLONG limit = static_cast<ULONGLONG>(seconds_) * 1000u;
        const ULONGLONG elapsed = GetTickCount64() - started_;
        return elapsed < limit ? limit - elapsed : 0;
    }
    bool RunOut() const { return !Unlimited() && MillisecondsLeft() == 0; }

private:
    OperationClock(ULONGLONG started, LONG seconds, ULONG cancelMark)
        : started_(started), seconds_(seconds), cancelMark_(cancelMark) {}

    ULONGLONG started_;
    LONG seconds_;
    ULONG cancelMark_;
};

}  // namespace rsh
