// RshGetEventHandle: a session's manual-reset event for applications that
// wait with WaitForMultipleObjects or the thread pool instead of RshPoll.
// The socket library sets it on the network events of the session's sockets
// (WSAEventSelect); RshPoll clears it when it finds nothing to report and
// sets it when it does, so it is signalled while RshPoll would report
// something, give or take one wake-up that finds nothing.
#include <winsock2.h>

#include "events/windowless.h"
#include "frame/last_error.h"
#include "net/socket_ops.h"
#include "protocol/shared_back_listener.h"
#include "session/session_table.h"

namespace rsh {

void WatchWithSessionEvent(const ClientSession& session, SOCKET s, long eventMask) {
    if (session.pollEvent != nullptr && s != INVALID_SOCKET) {
        SocketEventSelect(s, session.pollEvent, eventMask);
    }
}

void KeepPollReport(ClientSession& session, UINT event, DWORD error) {
    session.pollReport |= event;
    if (event == RSH_EVENT_CONNECT) {
        session.pollReportError = error;
        if (error == ErrorId(vmErrorOperationTimeout)) {
            session.pollReport |= RSH_EVENT_TIMEOUT;
        }
    }
    if (session.pollEvent != nullptr) {
        SetEvent(session.pollEvent);
    }
}

}  // namespace rsh

using namespace rsh;

extern "C" HANDLE RSHAPI RshGetEventHandle(HCLIENT hClient) {
    SessionPin session = SessionPin::Owned(hClient);
    if (!session) {
        return nullptr;
    }
    // A window's session hears of its sockets through the window; a socket
    // serves one of the two ways only.
    if (session->notifyWindow != nullptr) {
        SetLastErrorId(ErrorId(vmErrorOperationNotSupported));
        return nullptr;
    }
    if (session->pollEvent == nullptr) {
        const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) {
            SetLastErrorId(ErrorId(vmErrorOutOfMemory));
            return nullptr;
        }
        session->pollEvent = event;
        WatchWithSessionEvent(*session, session->command.socket, kCommandEventMask);
        WatchWithSessionEvent(*session, session->answerListener, kListenerEventMask);
        // A session waiting on its thread's shared listener: RshPoll hands
        // every connection to its own session.
        WatchSharedWithSessionEvent(*session);
        WatchWithSessionEvent(*session, session->second.socket, kStderrEventMask);
        // What happened before the event existed is only found by looking:
        // the first RshPoll brings the event up to date.
        SetEvent(event);
    }
    return session->pollEvent;
}
