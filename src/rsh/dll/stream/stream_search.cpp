// RshSearchA: reads a session's stream up to and including the first
// occurrence of a byte string and hands over everything it read.
//
// The stream is read in chunks, yet no byte behind the match is taken from
// it: a peek copies what waits in the socket into the session's lookahead,
// the matcher finds how far to go, and a receive then consumes exactly that
// many. The rest of the copy stays known, so the next search takes it with a
// receive alone, and a wait is made only when nothing is there. A search thus
// costs fewer socket calls than a loop of RshRead over the same bytes.
//
// Bytes taken before a failure (time-out, cancel, socket error) stay with the
// session and come first in the next RshRead or RshSearchA.
#include <algorithm>
#include <cstring>
#include <utility>

#include "events/notify_window.h"
#include "events/read_notification.h"
#include "events/read_notification.h"
#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "session/session_table.h"
#include "stream/exit_status_filter.h"
#include "stream/global_bytes.h"
#include "stream/search_matcher.h"
#include "stream/search_steps.h"
#include "stream/stream_wait.h"
#include "stream/urgent_data.h"

namespace rsh {

bool TakeKeptBytes(ClientSession& session, SearchMatcher& matcher, size_t limit, GlobalBytes& bytes) {
    bool taken = true;
    session.kept.Consume([&](const unsigned char* data, size_t size) -> size_t {
        const size_t count = matcher.Feed(data, std::min(size, RemainingOfLimit(limit, bytes.size())));
        if (!bytes.Append(data, count)) {
            matcher.Restart();  // nothing was taken
            taken = false;
            return 0;
        }
        return count;
    });
    return taken;
}

namespace {

// One peek copies no more than the socket can hold for us anyway.
constexpr size_t kPeekChunk = kReceiveBufferSize;

struct Outcome {
    bool failed = false;
    DWORD error = 0;      // the code to report; 0 when the socket library left none
    bool closed = false;  // the server closed the stream
    bool urgent = false;  // urgent data was acted on: look at the kept bytes again
};

Outcome Failure(DWORD error) { return {true, error, false}; }

Outcome SocketFailure() { return Failure(SocketErrorId()); }

bool Finished(const SearchMatcher& matcher, size_t limit, size_t count) {
    return matcher.found() || (limit != 0 && count >= limit);
}

// Takes from the socket the bytes its lookahead copy shows, as far as the
// matcher goes: they are there, so there is nothing to wait for.
Outcome ReceiveLookahead(ClientSession& session, SOCKET s, SearchMatcher& matcher, size_t limit, GlobalBytes& bytes) {
    Outcome outcome;
    session.lookahead.Consume([&](const unsigned char* seen, size_t size) -> size_t {
        const size_t matchedBefore = matcher.position();
        const size_t count = matcher.Feed(seen, std::min(size, RemainingOfLimit(limit, bytes.size())));
        // With the terminator a handle needs, so that handing over the
        // block does not grow it again.
        if (!bytes.Reserve(count + 1)) {
            matcher.set_position(matchedBefore);
            outcome = Failure(ErrorId(vmErrorOutOfMemory));
            return 0;
        }
        const int received = SocketReceive(s, reinterpret_cast<char*>(bytes.tail()), static_cast<int>(count));
        if (received == SOCKET_ERROR) {
            matcher.set_position(matchedBefore);
            // Another reader of a free-threaded session took the bytes: look
            // again. Either way the copy no longer shows what waits.
            if (GetSocketError() != WSAEWOULDBLOCK) {
                outcome = SocketFailure();
            }
            return size;
        }
        if (static_cast<size_t>(received) < count) {
            matcher.set_position(matchedBefore);
            matcher.Feed(seen, static_cast<size_t>(received));
        }
        bytes.Commit(static_cast<size_t>(received));
        return static_cast<size_t>(received);
    });
    return outcome;
}

// Copies what waits in the socket into the lookahead, leaving it there. The
// socket is non-blocking in either mode, so the peek comes first and the
// wait only when nothing is there: while output flows a chunk costs no wait.
Outcome PeekAhead(ClientSession& session, SOCKET s, size_t wanted, const OperationClock& operation) {
    // A session that takes urgent data waits first, with the exception set:
    // a peek at the mark would show the bytes behind it and the receive that
    // follows would lose the urgent byte.
    const bool urgentAware = TakesUrgentData(session);
    bool waitFirst = urgentAware;
    for (;;) {
        if (waitFirst) {
            // Each wait has the whole limit. A size message that waits for
            // room goes out when there is, without holding up the search.
            const WaitFor what = !urgentAware           ? WaitFor::kRead
                                 : ControlPending(session) ? WaitFor::kReadUrgentOrRoom
                                                           : WaitFor::kReadOrUrgent;
            const WaitOutcome waited = WaitForSession(session, what, operation.Restarted());
            if (waited == WaitOutcome::kRoom) {
                SendDueControl(session);
                continue;
            }
            if (waited == WaitOutcome::kUrgent) {
                if (!ServiceUrgentData(session)) {
                    Sleep(1);  // announced, not there yet: no spinning on it
                }
                Outcome outcome;
                outcome.urgent = true;
                return outcome;
            }
            if (waited != WaitOutcome::kReady) {
                return Failure(WaitFailure(waited));
            }
        }
        int peeked = 0;
        const bool room = session.lookahead.Fill(wanted, [&](unsigned char* into, size_t size) {
            peeked = SocketPeek(s, reinterpret_cast<char*>(into), static_cast<int>(size));
            return peeked > 0 ? static_cast<size_t>(peeked) : 0;
        });
        if (!room) {
            return Failure(ErrorId(vmErrorOutOfMemory));
        }
        // The peek may have passed a mark that arrived after the wait: the
        // receive of what it showed would then lose the urgent byte.
        if (urgentAware && peeked > 0 && UrgentDataWaiting(s)) {
            session.lookahead.Clear();
            ServiceUrgentData(session);
            Outcome outcome;
            outcome.urgent = true;
            return outcome;
        }
        if (peeked > 0) {
            return {};
        }
        if (peeked == 0) {
            return {false, 0, true};
        }
        if (GetSocketError() != WSAEWOULDBLOCK) {
            return SocketFailure();
        }
        waitFirst = true;
    }
}

// Reads until the matcher has found the string, the limit is reached or the
// server closed the stream. Every byte read is in `bytes`, also on failure.
Outcome ReadUntilMatch(ClientSession& session, SearchMatcher& matcher, size_t limit, GlobalBytes& bytes,
                       const OperationClock& operation) {
    const bool urgentAware = TakesUrgentData(session);
    // An urgent byte that waits comes before the kept bytes: a flush drops
    // them.
    if (urgentAware && !session.kept.empty() && UrgentDataWaiting(session.command.socket)) {
        ServiceUrgentData(session);
    }
    unsigned flushes = session.urgent.control.flushes();
    if (!session.kept.empty() && !TakeKeptBytes(session, matcher, limit, bytes)) {
        return Failure(ErrorId(vmErrorOutOfMemory));
    }
    while (!Finished(matcher, limit, bytes.size())) {
        if (urgentAware) {
            // A flush drops what this search gathered too: the application
            // has not read it yet. Bytes read ahead to a mark come first.
            if (session.urgent.control.flushes() != flushes) {
                flushes = session.urgent.control.flushes();
                bytes.Empty();
                matcher.Restart();
            }
            if (!session.kept.empty()) {
                if (!TakeKeptBytes(session, matcher, limit, bytes)) {
                    return Failure(ErrorId(vmErrorOutOfMemory));
                }
                continue;
            }
            if (DroppingToMark(session)) {
                // More of a flushed output is to come: wait for it, drop it.
                const WaitOutcome waited = WaitForSession(session, WaitFor::kReadOrUrgent, operation.Restarted());
                if (waited == WaitOutcome::kUrgent) {
                    ServiceUrgentData(session);
                } else if (waited != WaitOutcome::kReady) {
                    return Failure(WaitFailure(waited));
                }
                continue;
            }
        }
        // Also between chunks: output that never pauses must not make the
        // search deaf to a cancel or a release.
        if (session.released.load() != 0) {
            return Failure(ErrorId(vmErrorInvalidHandle));
        }
        if (operation.Canceled(session)) {
            return Failure(ErrorId(vmErrorOperationCanceled));
        }
        const SOCKET s = session.command.socket;
        if (s == INVALID_SOCKET) {
            return Failure(ErrorId(vmErrorConnectionClosed));
        }
        if (session.lookahead.empty()) {
            const Outcome peeked =
                PeekAhead(session, s, std::min(kPeekChunk, RemainingOfLimit(limit, bytes.size())), operation);
            if (peeked.failed || peeked.closed) {
                return peeked;
            }
            if (peeked.urgent) {
                continue;
            }
        }
        if (const Outcome received = ReceiveLookahead(session, s, matcher, limit, bytes); received.failed) {
            return received;
        }
    }
    return {};
}

Outcome FromFiltered(const FilteredSearch& search) { return {search.failed, search.error, search.closed}; }

// Where the caller wants the bytes: the arguments lpvBuffer and lpdwLength,
// and the limit *lpdwLength held on entry (0: none).
struct Destination {
    LPVOID buffer;
    LPDWORD length;
    size_t limit;

    bool discards() const { return buffer == nullptr; }
    bool wantsHandle() const { return buffer != nullptr && limit == 0; }
};

// Hands the bytes over by the output mode: nothing (discard), a handle that
// `handed` holds already, or a copy into the caller's buffer.
void Deliver(const GlobalBytes& bytes, HGLOBAL handed, size_t count, const Destination& to) {
    if (to.discards()) {
        return;
    }
    if (handed != nullptr) {
        *static_cast<HGLOBAL*>(to.buffer) = handed;
    } else {
        CopyMemory(to.buffer, bytes.data(), count);
    }
    if (to.length != nullptr) {
        *to.length = static_cast<DWORD>(count);
    }
}

// After the read loop: back to notification mode, then the bytes go to the
// caller, or stay with the session when anything failed.
BOOL Conclude(const SessionPin& pin, Outcome outcome, GlobalBytes& bytes, HWND window, UINT message,
              const Destination& to) {
    const bool notifying = window != nullptr && SetNotificationMode(*pin, window, message) == 0;
    if (window != nullptr && !notifying && !outcome.failed) {
        outcome = Failure(RshGetLastError());
    }
    const size_t count = bytes.size();
    HGLOBAL handed = nullptr;
    if (!outcome.failed && to.wantsHandle()) {
        handed = bytes.Detach();
        if (handed == nullptr) {
            outcome = Failure(ErrorId(vmErrorOutOfMemory));
        }
    }
    if (outcome.failed) {
        // In front of what is kept now: the search may have left part of the
        // kept bytes, and those came after its own.
        pin->kept.PutBack(std::move(bytes));
    }
    if (notifying && !pin->kept.empty()) {
        PostReadNotification(window, message, pin->command.socket);
    }
    if (outcome.failed) {
        if (outcome.error != 0) {
            SetLastErrorId(outcome.error);
        }
        return FALSE;
    }
    Deliver(bytes, handed, count, to);
    return TRUE;
}

BOOL Search(HCLIENT hClient, LPCSTR lpszString, LPVOID lpvBuffer, LPDWORD lpdwLength) {
    SessionPin pin = SessionPin::Owned(hClient);
    if (!pin) {
        return FALSE;
    }
    if (pin->blocking != 0) {
        SetLastErrorId(ErrorId(vmErrorOperationInProgress));
        return FALSE;
    }
    if (const DWORD unavailable = StreamUnavailable(*pin); unavailable != 0) {
        SetLastErrorId(unavailable);
        return FALSE;
    }
    if (lpszString == nullptr || *lpszString == '\0') {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
        return FALSE;
    }
    SearchMatcher matcher;
    if (!matcher.Reset(reinterpret_cast<const unsigned char*>(lpszString), std::strlen(lpszString))) {
        SetLastErrorId(ErrorId(vmErrorOutOfMemory));
        return FALSE;
    }
    // The search waits on the socket itself: its window hears nothing until
    // the search is over.
    const HWND window = pin->notifyWindow;
    const UINT message = pin->notifyMessage;
    if (window != nullptr && SetNotificationMode(*pin, nullptr, 0) != 0) {
        return FALSE;
    }
    const Destination to{lpvBuffer, lpdwLength, lpdwLength != nullptr ? *lpdwLength : 0};
    if (lpdwLength != nullptr) {
        *lpdwLength = 0;
    }

    // Blocking for the whole search, which is one operation to RshIsBlocking,
    // RshCancel and the calls that refuse to run beside a blocking one.
    const OperationClock operation = OperationClock::Begin(*pin);
    pin->blocking = 1;
    pin->status = RSH_STATUS_READ;
    GlobalBytes bytes;
    const Outcome outcome = pin->exitStatus.enabled
                                ? FromFiltered(SearchWithoutStatusLine(pin, matcher, to.limit, bytes, operation))
                                : ReadUntilMatch(*pin, matcher, to.limit, bytes, operation);
    if (pin.released()) {
        // Another thread released the session; its kept bytes went with it.
        SetLastErrorId(ErrorId(vmErrorInvalidHandle));
        return FALSE;
    }
    pin->blocking = 0;
    pin->status = RSH_STATUS_IDLE;
    return Conclude(pin, outcome, bytes, window, message, to);
}

}  // namespace
}  // namespace rsh

extern "C" BOOL RSHAPI RshSearchA(HCLIENT hClient, LPCSTR lpszString, LPVOID lpvBuffer, LPDWORD lpdwLength,
                                  DWORD /*dwReserved*/) {
    return rsh::Search(hClient, lpszString, lpvBuffer, lpdwLength);
}
