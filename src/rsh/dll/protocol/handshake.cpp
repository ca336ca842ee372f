#include "protocol/handshake.h"

#include <cstring>

#include "events/notify_window.h"
#include "frame/last_error.h"
#include "frame/server_message.h"
#include "protocol/verdict.h"
#include "session/session_table.h"

namespace rsh {
namespace {

// Writes one request item, its terminating NUL included. A short send is
// continued: a partly sent item would corrupt the request.
bool WriteItem(HCLIENT handle, const char* item) {
    const char* next = item;
    INT remaining = static_cast<INT>(std::strlen(item)) + 1;
    while (remaining > 0) {
        const INT sent = RshWrite(handle, next, remaining);
        if (sent == RSH_ERROR) {
            return false;
        }
        next += sent;
        remaining -= sent;
    }
    return true;
}

// Returns 0 on acceptance, or the error that ends the exchange.
DWORD Exchange(HCLIENT handle, const ClientSession& session) {
    const char* items[] = {"", session.userName, session.secondName, session.commandText};
    const int itemCount = session.commandText[0] != '\0' ? 4 : 3;
    for (int i = 0; i < itemCount; ++i) {
        if (!WriteItem(handle, items[i])) {
            return RshGetLastError();
        }
    }

    // The flag byte, then the refusal text behind it in the same buffer.
    unsigned char answer[1 + kVerdictTextLength];
    const INT got = RshRead(handle, answer, 1);
    if (got == RSH_ERROR) {
        return RshGetLastError();
    }
    if (got == 0) {
        return ErrorId(vmErrorConnectionClosed);
    }
    if (ReadVerdict(answer, 1, false).outcome == VerdictOutcome::kAccepted) {
        return 0;
    }
    // The server's diagnostic is consumed with one read. It is not part of
    // the error report; the thread keeps it for RshGetServerMessage.
    const INT textLength = RshRead(handle, answer + 1, static_cast<INT>(kVerdictTextLength));
    if (textLength == RSH_ERROR) {
        return RshGetLastError();
    }
    const Verdict verdict = ReadVerdict(answer, 1 + static_cast<size_t>(textLength), true);
    StoreServerMessage(reinterpret_cast<const char*>(answer + verdict.textOffset),
                       static_cast<int>(verdict.textLength));
    return ErrorId(vmErrorAuthenticationFailed);
}

}  // namespace

bool RunHandshake(HCLIENT handle) {
    SessionPin session = SessionPin::Owned(handle);
    if (!session) {
        return false;
    }
    if (session->authenticated != 0) {
        SetLibraryError(vmErrorAlreadyAuthenticated);
        return false;
    }
    // The exchange is made in blocking mode, with the session's time limits.
    HWND window = session->notifyWindow;
    if (window != nullptr) {
        SetNotificationMode(handle, nullptr, 0);
    }
    const DWORD error = Exchange(handle, *session);
    if (window != nullptr) {
        SetNotificationMode(handle, window, kNotifyMessage);
    }
    if (error != 0) {
        SetLibraryError(error);
        return false;
    }
    if (!session.StillUsable()) {
        return false;
    }
    session->authenticated = 1;
    return true;
}

}  // namespace rsh
