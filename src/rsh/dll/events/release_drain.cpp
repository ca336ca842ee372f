#include "events/release_drain.h"

#include "events/notify_window.h"
#include "frame/library_state.h"
#include "net/socket_ops.h"
#include "session/session_table.h"

namespace rsh {
namespace {

// Draining records, linked through ClientSession::nextDraining; guarded by
// libraryLock.
ClientSession* g_draining = nullptr;

UINT MarkerMessage() {
    static const UINT message = RegisterWindowMessageA("VMRSHV11 release drain");
    return message;
}

// The caller has already taken the record off the list, as the link to the next record is cleared
// here. Unbinding comes before UnpinSession because the record may be gone once its reference is
// dropped.
void Finish(ClientSession* record, bool unbind) {
    record->nextDraining = nullptr;
    if (unbind) {
        AttachNotifyWindow(*record, nullptr);
    }
    UnpinSession(record);
}

}  // namespace

bool StartReleaseDrain(ClientSession& session) {
    if (session.notifyWindow == nullptr || session.command.socket == INVALID_SOCKET || !session.connectIssued ||
        g_frame.initCount == 0) {
        return false;
    }
    const UINT marker = MarkerMessage();
    if (marker == 0) {
        return false;
    }
    // Nothing is posted for the socket after this, so the marker comes last.
    SocketAsyncSelect(session.command.socket, session.notifyWindow, 0, 0);
    if (session.second.socket != INVALID_SOCKET) {
        SocketAsyncSelect(session.second.socket, session.notifyWindow, 0, 0);
    }
    if (!PostMessageA(session.notifyWindow, marker, static_cast<WPARAM>(session.command.socket),
                      reinterpret_cast<LPARAM>(&session))) {
        return false;
    }
    session.nextDraining = g_draining;
    g_draining = &session;
    return true;
}

bool EndReleaseDrain(HWND window, UINT message, WPARAM /*wParam*/, LPARAM lParam) {
    // MarkerMessage is 0 when the registration failed; without the first test, message 0 would
    // then pass for a marker.
    if (message == 0 || message != MarkerMessage()) {
        return false;
    }
    // Only a record on the list is touched: the pointer comes from a message,
    // which anything may post.
    auto* record = reinterpret_cast<ClientSession*>(lParam);
    LibraryLockGuard lock;
    for (ClientSession** link = &g_draining; *link != nullptr; link = &(*link)->nextDraining) {
        if (*link == record && record->notifyWindow == window) {
            *link = record->nextDraining;
            Finish(record, true);
            return true;
        }
    }
    return false;
}

void EndReleaseDrains(HWND window) {
    LibraryLockGuard lock;
    // The loop has no step of its own: unlinking makes *link name the next record already, and
    // stepping again would skip one.
    for (ClientSession** link = &g_draining; *link != nullptr;) {
        ClientSession* record = *link;
        if (window != nullptr && record->notifyWindow != window) {
            link = &record->nextDraining;
            continue;
        }
        *link = record->nextDraining;
        Finish(record, window != nullptr);
    }
}

}  // namespace rsh
