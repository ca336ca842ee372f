// RshPoll: any number of sessions without a window, waited on at once with
// one WSAPoll a round, as WSAPoll waits on sockets. Level-triggered: a
// session is reported while what it reports holds (bytes wait, the stream
// has ended), except for the end of an exchange, which is reported once.
//
// The connect and the exchange of an RSH_OPTION_NOWAIT session go on in
// here: each round watches what the session waits for (the connect, the
// server's answer, its connection back, the second channel's end before the
// verdict) and takes the exchange's next step (protocol/handshake.cpp) when
// it has come, with the same steps a window's session takes in its window
// procedure. Nothing waits but the WSAPoll itself, in slices that look at
// cancel requests and at the deadlines of pending exchanges.
#include <winsock2.h>

#include <atomic>
#include <new>
#include <vector>

#include "events/windowless.h"
#include "frame/last_error.h"
#include "frame/thread_slot.h"
#include "frame/library_state.h"
#include "net/socket_ops.h"
#include "protocol/handshake.h"
#include "protocol/shared_back_listener.h"
#include "session/session_table.h"
#include "stream/stream_wait.h"
#include "stream/urgent_data.h"

namespace rsh {
namespace {

enum class Role : unsigned char { kCommand, kSecond, kListener, kSharedListener };

// One session of the set, for one call.
struct Watched {
    SessionPin pin;
    RSH_POLLITEM* item = nullptr;
    ULONG cancelMark = 0;
    size_t first = 0;  // its sockets in the round's WSAPOLLFD array
    size_t count = 0;
};

// What a thread's calls reuse: no call allocates once the set has been as
// large before.
struct PollScratch {
    std::vector<Watched> sessions;
    std::vector<WSAPOLLFD> sockets;
    std::vector<Role> roles;
    // The shared listeners of the round, each watched once for all its
    // sessions, and for each socket the one it is (null for the others).
    std::vector<SharedBackListener*> sharedWatched;
    std::vector<SharedBackListener*> sharedOf;
};

// Each thread's scratch (frame/thread_slot.h).
ThreadSlot<PollScratch> g_pollScratch;

constexpr UINT kKnownEvents = RSH_EVENT_CONNECT | RSH_EVENT_DISCONNECT | RSH_EVENT_READ | RSH_EVENT_WRITE |
                              RSH_EVENT_TIMEOUT | RSH_EVENT_STDERR;

bool Connecting(const ClientSession& s) { return s.exchangeOpen && !s.answerPending; }
bool Exchanging(const ClientSession& s) { return s.exchangeOpen && s.answerPending; }

void Watch(PollScratch& scratch, SOCKET s, SHORT events, Role role) {
    if (s == INVALID_SOCKET || events == 0) {
        return;
    }
    WSAPOLLFD entry{};
    entry.fd = s;
    entry.events = events;
    scratch.sockets.push_back(entry);
    scratch.roles.push_back(role);
    scratch.sharedOf.push_back(nullptr);
}

// A shared listener a session of the round waits on, once a round.
void WatchShared(PollScratch& scratch, SharedBackListener* listener) {
    for (const SharedBackListener* watched : scratch.sharedWatched) {
        if (watched == listener) {
            return;
        }
    }
    scratch.sharedWatched.push_back(listener);
    Watch(scratch, SharedSocket(*listener), POLLRDNORM, Role::kSharedListener);
    scratch.sharedOf.back() = listener;
}

// The sockets of one session and what is watched on each this round.
void WatchSession(PollScratch& scratch, Watched& w) {
    const ClientSession& s = *w.pin;
    w.first = scratch.sockets.size();
    const DWORD wanted = w.item->dwEvents;
    if (Connecting(s)) {
        // A connect that is made shows as room; one that failed as an error.
        Watch(scratch, s.command.socket, POLLWRNORM, Role::kCommand);
    } else if (Exchanging(s)) {
        if (!s.channelAwaited) {
            Watch(scratch, s.command.socket, POLLRDNORM, Role::kCommand);
        }
        Watch(scratch, s.answerListener, POLLRDNORM, Role::kListener);
        if (s.sharedListener != nullptr) {
            WatchShared(scratch, s.sharedListener);
        }
        if (!s.channelEnded) {
            Watch(scratch, s.second.socket, POLLRDNORM, Role::kSecond);
        }
    } else if (s.connectError == 0) {
        SHORT events = 0;
        if ((wanted & (RSH_EVENT_READ | RSH_EVENT_DISCONNECT)) != 0 || TakesUrgentData(s)) {
            events |= POLLRDNORM;
        }
        // Urgent bytes are the library's own business (rlogin's control
        // bytes); a size message that waits for room goes when there is.
        if (TakesUrgentData(s) && s.authenticated != 0) {
            events |= POLLRDBAND;
        }
        if ((wanted & RSH_EVENT_WRITE) != 0 || ControlPending(s)) {
            events |= POLLWRNORM;
        }
        Watch(scratch, s.command.socket, events, Role::kCommand);
        if ((wanted & RSH_EVENT_STDERR) != 0 && !s.second.ended) {
            Watch(scratch, s.second.socket, POLLRDNORM, Role::kSecond);
        }
    }
    w.count = scratch.sockets.size() - w.first;
}

// The socket's own error after WSAPoll reported one, or 0 when it has none:
// Wine reports an error with the end of a connection that closed cleanly
// once the system has let go of it (no TIME_WAIT kept), so an error report
// alone is no reset.
DWORD SocketError(SOCKET s) {
    int error = 0;
    int length = sizeof(error);
    if (SocketGetOption(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error == 0) {
        return 0;
    }
    return ErrorId(static_cast<DWORD>(error));
}

// A connect that failed always fails with an error.
DWORD SocketFailure(SOCKET s, DWORD fallback) {
    const DWORD error = SocketError(s);
    return error != 0 ? error : ErrorId(fallback);
}

// Takes the exchange's next step for what came on one socket.
void StepExchange(const SessionPin& pin, Role role, SHORT revents) {
    ClientSession& s = *pin;
    const bool failed = (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    switch (role) {
    case Role::kCommand:
        if (Connecting(s)) {
            if (failed) {
                ConnectionMade(pin, SocketFailure(s.command.socket, vmErrorConnectionRefused));
            } else if ((revents & POLLWRNORM) != 0) {
                ConnectionMade(pin, 0);
            }
        } else if (Exchanging(s) && !s.channelAwaited && (revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0) {
            // The verdict (or the end); reading it finds what happened.
            AnswerArrived(pin, 0);
        }
        break;
    case Role::kListener:
        if ((revents & (POLLRDNORM | POLLERR | POLLHUP)) != 0) {
            BackConnectionArrived(pin);
        }
        break;
    case Role::kSecond:
        if (Exchanging(s) && (revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0) {
            SecondChannelNotified(pin, (revents & (POLLHUP | POLLERR)) != 0 ? FD_CLOSE : FD_READ, 0);
        }
        break;
    case Role::kSharedListener:
        break;  // taken for all its sessions by the round
    }
}

// What a connected session reports for what came on one socket.
void ReportStream(Watched& w, Role role, SHORT revents, UINT& report) {
    ClientSession& s = *w.pin;
    const DWORD wanted = w.item->dwEvents;
    const bool ended = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (role == Role::kCommand) {
        if ((revents & POLLRDBAND) != 0 && TakesUrgentData(s) && s.authenticated != 0) {
            ServiceUrgentData(s);
        }
        if ((revents & POLLWRNORM) != 0 && ControlPending(s)) {
            SendDueControl(s);
        }
        if ((revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0 || !s.kept.empty()) {
            report |= wanted & RSH_EVENT_READ;
        }
        if ((revents & POLLWRNORM) != 0) {
            report |= wanted & RSH_EVENT_WRITE;
        }
        if (ended && (wanted & RSH_EVENT_DISCONNECT) != 0) {
            report |= RSH_EVENT_DISCONNECT;
            if ((revents & POLLERR) != 0 && w.item->dwError == 0) {
                // The read that follows tells a clean end from a failed one.
                w.item->dwError = SocketError(s.command.socket);
            }
        }
    } else if (role == Role::kSecond && (revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0) {
        report |= wanted & RSH_EVENT_STDERR;
    }
}

// What a session reports without looking at its sockets: the end of its
// exchange (once), bytes the library holds, an end already met.
UINT StandingReport(Watched& w) {
    ClientSession& s = *w.pin;
    const DWORD wanted = w.item->dwEvents;
    UINT report = 0;
    if (s.pollReport != 0) {
        report |= s.pollReport & wanted;
        if ((report & RSH_EVENT_CONNECT) != 0) {
            w.item->dwError = s.pollReportError;
        }
        s.pollReport &= ~report;
    }
    if (s.exchangeOpen) {
        return report;
    }
    if (s.connectError != 0) {
        // A failed exchange already reported: the session stays ended.
        if ((wanted & RSH_EVENT_DISCONNECT) != 0) {
            report |= RSH_EVENT_DISCONNECT;
            if (w.item->dwError == 0) {
                w.item->dwError = s.connectError;
            }
        }
        return report;
    }
    if (!s.kept.empty()) {
        report |= wanted & RSH_EVENT_READ;
    }
    if (s.command.ended) {
        report |= wanted & (RSH_EVENT_READ | RSH_EVENT_DISCONNECT);
    }
    return report;
}

// Ends the exchanges whose deadline has come; the nearest one still ahead
// bounds the round's wait (`wait` in milliseconds, -1 for none).
void PassDeadlines(PollScratch& scratch, ULONGLONG now, LONGLONG& wait) {
    for (Watched& w : scratch.sessions) {
        if (!w.pin || w.pin.released()) {
            continue;
        }
        ClientSession& s = *w.pin;
        if (!s.exchangeOpen || s.answerDeadline == 0) {
            continue;
        }
        if (s.answerDeadline <= now) {
            s.answerDeadline = 0;
            AnswerDeadlinePassed(w.pin);
            continue;
        }
        const auto left = static_cast<LONGLONG>(s.answerDeadline - now);
        wait = wait < 0 || left < wait ? left : wait;
    }
}

bool AnyCanceled(const PollScratch& scratch) {
    for (const Watched& w : scratch.sessions) {
        if (w.pin && w.pin->cancelCount.load() != w.cancelMark) {
            return true;
        }
    }
    return false;
}

// One round: the standing reports, the exchanges' deadlines, one WSAPoll of
// at most `wait` milliseconds, the exchanges' steps and the streams'
// reports. Returns the number of items reported, or RSH_ERROR.
int Round(PollScratch& scratch, LONGLONG wait) {
    int reported = 0;
    PassDeadlines(scratch, GetTickCount64(), wait);
    for (Watched& w : scratch.sessions) {
        if (w.pin && !w.pin.released()) {
            w.item->dwRevents |= StandingReport(w);
        }
        reported += w.item->dwRevents != 0 ? 1 : 0;
    }
    if (reported != 0) {
        wait = 0;  // only a look at the sockets
    }
    scratch.sockets.clear();
    scratch.roles.clear();
    scratch.sharedWatched.clear();
    scratch.sharedOf.clear();
    for (Watched& w : scratch.sessions) {
        if (w.pin && !w.pin.released()) {
            WatchSession(scratch, w);
        }
    }
    const int slice = wait < 0 || wait > static_cast<LONGLONG>(kWaitSliceMilliseconds)
                          ? static_cast<int>(kWaitSliceMilliseconds)
                          : static_cast<int>(wait);
    if (scratch.sockets.empty()) {
        if (reported == 0 && slice > 0) {
            Sleep(static_cast<DWORD>(slice));
        }
        return reported;
    }
    const int ready = SocketPoll(scratch.sockets.data(), static_cast<ULONG>(scratch.sockets.size()), slice);
    if (ready < 0) {
        RecordSocketError();
        return RSH_ERROR;
    }
    if (ready == 0) {
        return reported;
    }
    reported = 0;
    for (Watched& w : scratch.sessions) {
        if (w.pin && !w.pin.released()) {
            UINT report = 0;
            for (size_t k = w.first; k < w.first + w.count; ++k) {
                const SHORT revents = scratch.sockets[k].revents;
                if (revents == 0) {
                    continue;
                }
                if (scratch.roles[k] == Role::kSharedListener) {
                    // For every session waiting on it, this round's or not.
                    TakeSharedBackConnections(*scratch.sharedOf[k], SharedChannelArrived);
                    continue;
                }
                if (w.pin.released()) {
                    continue;
                }
                const bool exchange = w.pin->exchangeOpen;
                if (exchange) {
                    StepExchange(w.pin, scratch.roles[k], revents);
                } else {
                    ReportStream(w, scratch.roles[k], revents, report);
                }
            }
            w.item->dwRevents |= report;
            // An exchange that ended just now is reported in this round.
            if (!w.pin.released() && w.pin->pollReport != 0) {
                w.item->dwRevents |= StandingReport(w);
            }
        }
        reported += w.item->dwRevents != 0 ? 1 : 0;
    }
    return reported;
}

void ForgetRecordedEvents(const ClientSession& s) {
    for (const SOCKET socket : {s.command.socket, s.second.socket, s.answerListener}) {
        if (socket != INVALID_SOCKET) {
            SocketForgetNetworkEvents(socket, s.pollEvent);
        }
    }
    ResetEvent(s.pollEvent);
}

// Pins the sessions of the set; an item whose session is gone, or is
// another thread's, reports DISCONNECT with the lookup's error at once.
// False for a session in notification mode.
bool TakeSessions(PollScratch& scratch, RSH_POLLITEM* items, int count) {
    scratch.sessions.clear();
    for (int i = 0; i < count; ++i) {
        RSH_POLLITEM& item = items[i];
        item.dwRevents = 0;
        item.dwError = 0;
        item.dwEvents &= kKnownEvents;
        Watched w;
        w.item = &item;
        {
            LastErrorKeeper keepError;
            w.pin = SessionPin::Owned(item.hClient);
            if (!w.pin) {
                item.dwRevents = RSH_EVENT_DISCONNECT;
                item.dwError = RshGetLastError();
            }
        }
        if (w.pin) {
            if (w.pin->notifyWindow != nullptr) {
                scratch.sessions.clear();
                SetLastErrorId(ErrorId(vmErrorOperationNotSupported));
                return false;
            }
            w.cancelMark = w.pin->cancelCount.load();
            if (w.pin->pollEvent != nullptr) {
                // Cleared before looking, with the network events the socket
                // library recorded (a recorded event would set it again):
                // whatever happens from here on sets it, and what the call
                // finds sets it at the end.
                ForgetRecordedEvents(*w.pin);
            }
        }
        scratch.sessions.push_back(std::move(w));
    }
    return true;
}

// The events of the sessions that have something to report stay signalled.
void SignalReported(PollScratch& scratch) {
    for (Watched& w : scratch.sessions) {
        if (w.pin && !w.pin.released() && w.item->dwRevents != 0 && w.pin->pollEvent != nullptr) {
            SetEvent(w.pin->pollEvent);
        }
    }
}

int Poll(RSH_POLLITEM* items, int count, int timeout) {
    if (count < 0 || (count > 0 && items == nullptr) || timeout < -1) {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
        return RSH_ERROR;
    }
    PollScratch* const threadScratch = g_pollScratch.Get();
    if (threadScratch == nullptr) {
        SetLastErrorId(ErrorId(vmErrorOutOfMemory));
        return RSH_ERROR;
    }
    PollScratch& scratch = *threadScratch;
    if (!TakeSessions(scratch, items, count)) {
        return RSH_ERROR;
    }
    const ULONGLONG start = GetTickCount64();
    int result = 0;
    for (;;) {
        LONGLONG wait = -1;
        if (timeout >= 0) {
            const ULONGLONG elapsed = GetTickCount64() - start;
            wait = elapsed < static_cast<ULONGLONG>(timeout) ? static_cast<LONGLONG>(timeout) - elapsed : 0;
        }
        result = Round(scratch, wait);
        if (result != 0) {
            break;  // reported, or failed
        }
        if (AnyCanceled(scratch)) {
            SetLastErrorId(ErrorId(vmErrorOperationCanceled));
            result = RSH_ERROR;
            break;
        }
        if (timeout >= 0 && GetTickCount64() - start >= static_cast<ULONGLONG>(timeout)) {
            break;
        }
    }
    SignalReported(scratch);
    scratch.sessions.clear();
    {
        LastErrorKeeper keepError;
        CloseUnusedSharedBackListeners();
    }
    return result;
}

}  // namespace

void AttachPollScratch() { g_pollScratch.Attach(); }

void ReleaseThreadPollScratch() { g_pollScratch.ReleaseThread(); }

void DetachPollScratch() { g_pollScratch.Detach(); }

}  // namespace rsh

extern "C" INT RSHAPI RshPoll(LPRSH_POLLITEM lpItems, INT nCount, INT nTimeout) {
    return rsh::Poll(lpItems, nCount, nTimeout);
}
