#include "protocol/answer_clock.h"

#include <vector>

#include "frame/last_error.h"
#include "frame/thread_slot.h"
#include "protocol/handshake.h"

namespace rsh {
namespace {

struct PendingAnswer {
    HCLIENT handle;
    ULONGLONG deadline;
};

// This thread's waiting answers, and its one timer: armed for the earliest
// deadline when that one was armed, and killed when none is left. A deadline
// forgotten early leaves the timer as it is: it fires, finds nothing due and
// is armed again for what is left.
struct AnswerClock {
    std::vector<PendingAnswer> pending;
    UINT_PTR timer = 0;
    ULONGLONG firesAt = 0;
};
// Per thread (frame/thread_slot.h): a thread_local with a destructor would
// damage the heap when the thread ends.
ThreadSlot<AnswerClock> g_clocks;
AnswerClock g_spareClock;  // stands in when a thread's clock could not be made (no memory)

AnswerClock& ThreadClock() {
    AnswerClock* clock = g_clocks.Get();
    return clock != nullptr ? *clock : g_spareClock;
}

void CALLBACK AnswerClockProc(HWND, UINT, UINT_PTR, DWORD);

// Arms (or moves) the thread's timer for `deadline`.
void SetClock(ULONGLONG deadline, ULONGLONG now) {
    AnswerClock& t_clock = ThreadClock();
    ULONGLONG ms = deadline > now ? deadline - now : 0;
    // A timer fires no sooner than the minimum, nor later than the maximum
    // (a longer wait fires early, finds nothing due and is armed again).
    ms = ms < USER_TIMER_MINIMUM ? USER_TIMER_MINIMUM : ms;
    ms = ms > USER_TIMER_MAXIMUM ? USER_TIMER_MAXIMUM : ms;
    // A thread timer's id given again replaces that timer.
    const UINT_PTR timer = SetTimer(nullptr, t_clock.timer, static_cast<UINT>(ms), AnswerClockProc);
    if (timer != 0) {
        t_clock.timer = timer;
        t_clock.firesAt = deadline;
    }
}

void StopClockWhenIdle() {
    AnswerClock& t_clock = ThreadClock();
    if (t_clock.pending.empty() && t_clock.timer != 0) {
        KillTimer(nullptr, t_clock.timer);
        t_clock.timer = 0;
    }
}

// Takes one entry whose deadline has come; false when none has.
bool TakeDue(ULONGLONG now, PendingAnswer* due) {
    AnswerClock& t_clock = ThreadClock();
    auto& pending = t_clock.pending;
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].deadline <= now) {
            *due = pending[i];
            pending[i] = pending.back();
            pending.pop_back();
            return true;
        }
    }
    return false;
}

void CALLBACK AnswerClockProc(HWND, UINT, UINT_PTR, DWORD) {
    AnswerClock& t_clock = ThreadClock();
    const ULONGLONG now = GetTickCount64();
    t_clock.firesAt = 0;
    PendingAnswer due{};
    while (TakeDue(now, &due)) {
        // A session released meanwhile, or one whose exchange ended and
        // began again, is not this entry's.
        SessionPin pin = SessionPin::Owned(due.handle);
        if (pin && pin->answerPending && pin->answerDeadline == due.deadline) {
            pin->answerDeadline = 0;
            AnswerDeadlinePassed(pin);
        }
    }
    if (t_clock.pending.empty()) {
        StopClockWhenIdle();
        return;
    }
    ULONGLONG earliest = t_clock.pending.front().deadline;
    for (const PendingAnswer& entry : t_clock.pending) {
        earliest = entry.deadline < earliest ? entry.deadline : earliest;
    }
    SetClock(earliest, now);
}

}  // namespace

void AttachAnswerClocks() { g_clocks.Attach(); }

void ReleaseThreadAnswerClock() { g_clocks.ReleaseThread(); }

void DetachAnswerClocks() { g_clocks.Detach(); }

void ArmAnswerDeadline(ClientSession& session, ULONGLONG ms) {
    AnswerClock& t_clock = ThreadClock();
    const ULONGLONG now = GetTickCount64();
    const ULONGLONG deadline = now + ms;
    session.answerDeadline = deadline;
    // RshPoll looks at a windowless session's deadline itself: no timer, and
    // no window system.
    if (session.windowless) {
        return;
    }
    t_clock.pending.push_back(PendingAnswer{session.handle, deadline});
    // Inside the timer's own call the clock is armed again on its way out.
    if (t_clock.timer == 0 || (t_clock.firesAt != 0 && deadline < t_clock.firesAt)) {
        SetClock(deadline, now);
    }
}

void ArmAnswerDeadlineWithin(ClientSession& session, ULONGLONG ms) {
    if (session.answerDeadline != 0 && session.answerDeadline <= GetTickCount64() + ms) {
        return;
    }
    ForgetAnswerDeadline(session);
    ArmAnswerDeadline(session, ms);
}

void ForgetAnswerDeadline(ClientSession& session) {
    AnswerClock& t_clock = ThreadClock();
    if (session.answerDeadline == 0) {
        return;
    }
    if (session.windowless) {
        session.answerDeadline = 0;
        return;
    }
    auto& pending = t_clock.pending;
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].handle == session.handle && pending[i].deadline == session.answerDeadline) {
            pending[i] = pending.back();
            pending.pop_back();
            break;
        }
    }
    session.answerDeadline = 0;
    StopClockWhenIdle();
}

}  // namespace rsh
