// RshSearchA: reads a session's stream up to and including the first
// occurrence of a byte string and hands over everything it read.
//
// The stream is read in chunks, yet no byte behind the match is taken from
// it: each chunk is first copied with a peek, the matcher finds how far to
// go, and a receive then consumes exactly that many. A search thus costs
// about three socket calls per chunk (wait, peek, receive), not one per byte.
//
// Bytes taken before a failure (time-out, cancel, socket error) stay with the
// session and come first in the next RshRead or RshSearchA.
#include <algorithm>
#include <cstring>
#include <utility>

#include "events/notify_window.h"
#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "session/session_table.h"
#include "stream/global_bytes.h"
#include "stream/kept_bytes.h"
#include "stream/search_matcher.h"
#include "stream/stream_wait.h"

namespace rsh {
namespace {

// One peek copies no more than the socket can hold for us anyway.
constexpr size_t kPeekChunk = kReceiveBufferSize;

struct Outcome {
    bool failed = false;
    DWORD error = 0;  // the code to report; 0 when the socket library left none
};

Outcome Failure(DWORD error) { return {true, error}; }

Outcome SocketFailure() { return Failure(static_cast<DWORD>(GetSocketError())); }

size_t Remaining(size_t limit, size_t count) { return limit == 0 ? SIZE_MAX : limit - count; }

bool Finished(const SearchMatcher& matcher, size_t limit, size_t count) {
    return matcher.found() || (limit != 0 && count >= limit);
}

// Moves kept bytes into `bytes`, up to the end of a match or the limit.
bool TakeKeptBytes(ClientSession& session, SearchMatcher& matcher, size_t limit, GlobalBytes& bytes) {
    bool taken = true;
    session.kept.Consume([&](const unsigned char* data, size_t size) -> size_t {
        const size_t count = matcher.Feed(data, std::min(size, limit == 0 ? size : limit));
        if (!bytes.Append(data, count)) {
            taken = false;
            return 0;
        }
        return count;
    });
    return taken;
}

// Reads until the matcher has found the string, the limit is reached or the
// server closed the stream. Every byte read is in `bytes`, also on failure.
Outcome ReadUntilMatch(ClientSession& session, SearchMatcher& matcher, size_t limit, GlobalBytes& bytes) {
    if (!session.kept.empty() && !TakeKeptBytes(session, matcher, limit, bytes)) {
        return Failure(vmErrorOutOfMemory);
    }
    while (!Finished(matcher, limit, bytes.size())) {
        const SOCKET s = session.socket;
        if (s == INVALID_SOCKET) {
            return Failure(vmErrorConnectionClosed);
        }
        if (const WaitOutcome waited = WaitForSession(session, WaitFor::kRead, session.timeout);
            waited != WaitOutcome::kReady) {
            return Failure(WaitFailure(waited));
        }
        const size_t wanted = std::min(kPeekChunk, Remaining(limit, bytes.size()));
        if (!bytes.Reserve(wanted)) {
            return Failure(vmErrorOutOfMemory);
        }
        char* tail = reinterpret_cast<char*>(bytes.tail());
        const int peeked = SocketPeek(s, tail, static_cast<int>(wanted));
        if (peeked == SOCKET_ERROR) {
            return SocketFailure();
        }
        if (peeked == 0) {
            break;  // the server closed the stream
        }
        const size_t matchedBefore = matcher.position();
        const size_t wanting = matcher.Feed(bytes.tail(), static_cast<size_t>(peeked));
        // The receive overwrites the peeked copy with the same bytes.
        const int received = SocketReceive(s, tail, static_cast<int>(wanting));
        if (received == SOCKET_ERROR) {
            matcher.set_position(matchedBefore);
            return SocketFailure();
        }
        if (static_cast<size_t>(received) < wanting) {
            matcher.set_position(matchedBefore);
            matcher.Feed(bytes.tail(), static_cast<size_t>(received));
        }
        bytes.Commit(static_cast<size_t>(received));
    }
    return {};
}

// Hands the bytes over by the output mode that lpvBuffer and the limit chose.
void Deliver(GlobalBytes& bytes, HGLOBAL handed, LPVOID lpvBuffer, LPDWORD lpdwLength, size_t count) {
    if (lpvBuffer == nullptr) {
        return;
    }
    if (handed != nullptr) {
        *static_cast<HGLOBAL*>(lpvBuffer) = handed;
    } else {
        CopyMemory(lpvBuffer, bytes.data(), count);
    }
    if (lpdwLength != nullptr) {
        *lpdwLength = static_cast<DWORD>(count);
    }
}

BOOL Search(HCLIENT hClient, LPCSTR lpszString, LPVOID lpvBuffer, LPDWORD lpdwLength) {
    SessionPin pin = SessionPin::Owned(hClient);
    if (!pin) {
        return FALSE;
    }
    if (pin->blocking != 0) {
        SetLibraryError(vmErrorOperationInProgress);
        return FALSE;
    }
    if (lpszString == nullptr || *lpszString == '\0') {
        SetLibraryError(vmErrorInvalidParameter);
        return FALSE;
    }
    SearchMatcher matcher;
    if (!matcher.Reset(reinterpret_cast<const unsigned char*>(lpszString), std::strlen(lpszString))) {
        SetLibraryError(vmErrorOutOfMemory);
        return FALSE;
    }
    // The search waits on the socket itself: its window hears nothing until
    // the search is over.
    const HWND window = pin->notifyWindow;
    const UINT message = pin->notifyMessage;
    if (window != nullptr && SetNotificationMode(hClient, nullptr, 0) != 0) {
        return FALSE;
    }
    const size_t limit = lpdwLength != nullptr ? *lpdwLength : 0;
    if (lpdwLength != nullptr) {
        *lpdwLength = 0;
    }

    pin->cancelRequested = 0;
    pin->blocking = 1;
    pin->status = RSH_STATUS_READ;
    GlobalBytes bytes;
    Outcome outcome = ReadUntilMatch(*pin, matcher, limit, bytes);
    if (pin.released()) {
        // Another thread released the session; its kept bytes went with it.
        SetLibraryError(vmErrorInvalidHandle);
        return FALSE;
    }
    pin->blocking = 0;
    pin->status = RSH_STATUS_IDLE;

    const bool notifying = window != nullptr && SetNotificationMode(hClient, window, message) == 0;
    if (window != nullptr && !notifying && !outcome.failed) {
        outcome = Failure(RshGetLastError());
    }
    const size_t count = bytes.size();
    HGLOBAL handed = nullptr;
    if (!outcome.failed && lpvBuffer != nullptr && limit == 0) {
        handed = bytes.Detach();
        if (handed == nullptr) {
            outcome = Failure(vmErrorOutOfMemory);
        }
    }
    if (outcome.failed) {
        pin->kept.Keep(std::move(bytes));
    }
    if (notifying && !pin->kept.empty()) {
        AnnounceKeptBytes(window, message, pin->socket);
    }
    if (outcome.failed) {
        if (outcome.error != 0) {
            SetLibraryError(outcome.error);
        }
        return FALSE;
    }
    Deliver(bytes, handed, lpvBuffer, lpdwLength, count);
    return TRUE;
}

}  // namespace
}  // namespace rsh

extern "C" BOOL RSHAPI RshSearchA(HCLIENT hClient, LPCSTR lpszString, LPVOID lpvBuffer, LPDWORD lpdwLength,
                                  DWORD /*dwReserved*/) {
    return rsh::Search(hClient, lpszString, lpvBuffer, lpdwLength);
}
