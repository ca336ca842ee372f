#include "stream/urgent_data.h"

#include "events/notify_window.h"
#include "frame/exclusive_lock.h"
#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "stream/stream_wait.h"

namespace rsh {
namespace {

// Output dropped by a flush passes through the stack, never the heap.
constexpr int kDiscardChunk = 4096;
// Output read ahead to a mark goes to the kept bytes in pieces of this size.
constexpr size_t kKeepChunk = 16384;

// True exactly at the urgent mark. The socket library answers SIOCATMARK the
// other way round from BSD's sockatmark: "no" (0) when the next byte to read
// is the one the urgent pointer marks.
bool AtMark(SOCKET s) {
    u_long notAtMark = 0;
    return SocketIoctl(s, SIOCATMARK, &notAtMark) != 0 || notAtMark == 0;
}

// Reads up to the mark of the urgent byte just taken, so that the stream
// stands at the mark: a receive never crosses a mark, and a later urgent
// byte then cannot turn this one back into ordinary data. The bytes go to
// the kept bytes (read first by RshRead and RshSearchA) or, for a flush,
// nowhere. Output in front of a kept mark that has not arrived yet is read
// as usual when it comes; for a flush it is dropped as it comes
// (droppingToMark), as rlogin reads until the mark.
void ReadToMark(ClientSession& session, ToMark toMark) {
    const SOCKET s = session.command.socket;
    const bool drop = toMark == ToMark::kDiscard;
    session.urgent.droppingToMark = false;
    while (!AtMark(s)) {
        if (!drop && session.kept.size() >= kReadAheadLimit) {
            return;  // the rest stays in the socket, in order
        }
        // A later urgent byte moved the mark (TCP keeps one): where this
        // flush's mark lay is no longer known, and the output from here on
        // is kept rather than dropped past it. The caller takes that byte
        // next.
        if (drop && UrgentDataWaiting(s)) {
            return;
        }
        int got = 0;
        if (drop) {
            char scrap[kDiscardChunk];
            got = SocketReceive(s, scrap, kDiscardChunk);
        } else if (!session.kept.Fill(kKeepChunk, [&](unsigned char* into, size_t size) {
                       got = SocketReceive(s, reinterpret_cast<char*>(into), static_cast<int>(size));
                       return got > 0 ? static_cast<size_t>(got) : 0;
                   })) {
            return;  // no memory: the bytes stay in the socket, in order
        }
        if (got <= 0) {
            // Nothing more yet, or the end (the next read meets it).
            session.urgent.droppingToMark = drop && got < 0 && GetSocketError() == WSAEWOULDBLOCK;
            return;
        }
        // The search's copy of what waits in the socket no longer matches.
        session.lookahead.Clear();
    }
}

}  // namespace

void EnableUrgentData(ClientSession& session) {
    if (session.urgent.control.enabled()) {
        return;
    }
    session.urgent.control.Enable();
    if (session.notifyWindow != nullptr && session.command.socket != INVALID_SOCKET) {
        SocketAsyncSelect(session.command.socket, session.notifyWindow, session.notifyMessage, NotificationEvents(session));
    }
}

bool DroppingToMark(ClientSession& session) {
    if (session.urgent.droppingToMark) {
        ReadToMark(session, ToMark::kDiscard);
    }
    return session.urgent.droppingToMark;
}

bool UrgentDataWaiting(SOCKET s) {
    fd_set exceptSet;
    SocketSetOnly(exceptSet, s);
    const timeval now{0, 0};
    return SocketSelect(nullptr, nullptr, &exceptSet, &now) == 1;
}

int ReceiveShortOfMark(ClientSession& session, char* buffer, int length) {
    const SOCKET s = session.command.socket;
    const int peeked = SocketPeek(s, buffer, length);
    const int peekError = peeked == SOCKET_ERROR ? GetSocketError() : 0;
    if (UrgentDataWaiting(s)) {
        if (ServiceUrgentData(session)) {
            return kUrgentServiced;
        }
        SetLastError(WSAEWOULDBLOCK);
        return SOCKET_ERROR;
    }
    if (peeked <= 0) {
        SetLastError(static_cast<DWORD>(peekError));  // what the peek met, not the look for urgent data
        return peeked;
    }
    return SocketReceive(s, buffer, peeked);
}

bool ServiceUrgentData(ClientSession& session) {
    const SOCKET s = session.command.socket;
    if (s == INVALID_SOCKET) {
        return false;
    }
    unsigned char byte = 0;
    if (SocketReceiveUrgent(s, reinterpret_cast<char*>(&byte), 1) != 1) {
        return false;  // not there after all (or a reader of a free-threaded session took it)
    }
    ToMark toMark;
    {
        ExclusiveLock lock(session.urgent.lock);
        toMark = session.urgent.control.Apply(byte);
    }
    if (toMark == ToMark::kDiscard) {
        // All output the application has not read yet lies in front of this
        // mark: what a failed search kept and the search's copy go as well.
        session.kept.Clear();
        session.lookahead.Clear();
    }
    ReadToMark(session, toMark);
    // A failure here is met again, and reported, by the transfer that
    // follows; what does not fit goes when there is room.
    SendDueControl(session);
    return true;
}

bool WaitReadableTakingUrgent(ClientSession& session, const timeval* limit) {
    if (!session.kept.empty()) {
        return true;
    }
    // Output a flush dropped is no output to read.
    DroppingToMark(session);
    const SOCKET s = session.command.socket;
    fd_set readSet;
    fd_set exceptSet;
    SocketSetOnly(readSet, s);
    SocketSetOnly(exceptSet, s);
    if (SocketSelect(&readSet, nullptr, &exceptSet, limit) <= 0) {
        return false;
    }
    if (exceptSet.fd_count == 0) {
        return true;
    }
    // The bytes in front of the mark are kept, or gone with a flush; what
    // follows the mark may or may not be there yet.
    ServiceUrgentData(session);
    const timeval now{0, 0};
    return !session.kept.empty() || WaitForSocket(s, WaitFor::kRead, &now);
}

namespace {

DWORD SendDueControlLocked(ClientSession& session, const OperationClock* roomWait) {
    UrgentState& urgent = session.urgent;
    for (;;) {
        if (!ControlPending(session)) {
            if (!urgent.control.TakeDueMessage(urgent.outgoing)) {
                return 0;
            }
            urgent.outgoingLength = static_cast<uint8_t>(kWindowSizeMessageLength);
            urgent.outgoingSent = 0;
        }
        const SOCKET s = session.command.socket;
        if (s == INVALID_SOCKET) {
            return ErrorId(vmErrorConnectionClosed);
        }
        while (urgent.outgoingSent < urgent.outgoingLength) {
            const int sent = SocketSend(s, reinterpret_cast<const char*>(urgent.outgoing + urgent.outgoingSent),
                                        urgent.outgoingLength - urgent.outgoingSent);
            if (sent > 0) {
                urgent.outgoingSent = static_cast<uint8_t>(urgent.outgoingSent + sent);
                continue;
            }
            const int error = GetSocketError();
            if (error != WSAEWOULDBLOCK) {
                // The connection failed: nothing can go any more, and a
                // message kept pending would have every wait watch for room.
                urgent.outgoingLength = 0;
                urgent.outgoingSent = 0;
                return ErrorId(static_cast<DWORD>(error));
            }
            if (roomWait == nullptr) {
                return 0;  // the rest goes when there is room
            }
            const WaitOutcome room = WaitForSession(session, WaitFor::kWrite, *roomWait);
            if (room != WaitOutcome::kReady) {
                return WaitFailure(room);
            }
        }
        urgent.outgoingLength = 0;
        urgent.outgoingSent = 0;
        // A size set while this one was half sent may be due now.
    }
}

}  // namespace

DWORD SendDueControl(ClientSession& session, const OperationClock* roomWait) {
    ExclusiveLock lock(session.urgent.lock);
    return SendDueControlLocked(session, roomWait);
}

}  // namespace rsh
