#include "protocol/handshake.h"

#include <cstring>

#include "events/notify_window.h"
#include "frame/last_error.h"
#include "frame/server_message.h"
#include "protocol/second_channel.h"
#include "protocol/verdict.h"
#include "session/session_table.h"
#include "stream/stream_transfer.h"

namespace rsh {
namespace {

// Reads at most `length` bytes of the answer.
INT ReadAnswer(const SessionPin& pin, unsigned char* into, size_t length) {
    return TransferOnSession(pin, Direction::kRead, reinterpret_cast<char*>(into), static_cast<INT>(length));
}

// Returns 0 on acceptance, or the error that ends the exchange.
DWORD Exchange(const SessionPin& pin) {
    const ClientSession& session = *pin;
    // With a second channel the first item names the port the server is to
    // connect back to; otherwise it stays empty.
    SecondChannelListener listener;
    const bool secondChannel = (session.options & RSH_OPTION_STDERR) != 0;
    if (secondChannel) {
        if (const DWORD error = listener.Open(session); error != 0) {
            return error;
        }
    }
    const char* items[] = {secondChannel ? listener.portText() : "", session.userName, session.secondName,
                           session.commandText};
    const int itemCount = session.commandText[0] != '\0' ? 4 : 3;
    // Each item, its terminating NUL included, is a send of its own, so that
    // a trace shows (and masks) the password as one piece.
    for (int i = 0; i < itemCount; ++i) {
        if (!WriteAllOnSession(pin, items[i], static_cast<INT>(std::strlen(items[i])) + 1)) {
            return RshGetLastError();
        }
    }

    // The server connects back before it answers; one that refuses first
    // (for instance a port it will not connect to) is heard at once.
    bool verdictFirst = false;
    if (secondChannel) {
        if (const DWORD error = listener.Accept(pin, true, &verdictFirst); error != 0) {
            return error;
        }
    }

    // The flag byte, then the refusal text behind it in the same buffer.
    unsigned char answer[1 + kVerdictTextLength];
    const INT got = ReadAnswer(pin, answer, 1);
    if (got == RSH_ERROR) {
        return RshGetLastError();
    }
    if (got == 0) {
        return ErrorId(vmErrorConnectionClosed);
    }
    if (ReadVerdict(answer, 1, false).outcome == VerdictOutcome::kAccepted) {
        // A server that accepts before it connects back still must connect
        // back within the limit.
        return verdictFirst ? listener.Accept(pin, false, nullptr) : 0;
    }
    // The server's diagnostic is consumed with one read. It is not part of
    // the error report; the thread keeps it for RshGetServerMessage.
    const INT textLength = ReadAnswer(pin, answer + 1, kVerdictTextLength);
    if (textLength == RSH_ERROR) {
        return RshGetLastError();
    }
    const Verdict verdict = ReadVerdict(answer, 1 + static_cast<size_t>(textLength), true);
    StoreServerMessage(reinterpret_cast<const char*>(answer + verdict.textOffset),
                       static_cast<int>(verdict.textLength));
    return ErrorId(vmErrorAuthenticationFailed);
}

}  // namespace

bool RunHandshake(const SessionPin& session) {
    if (session->authenticated != 0) {
        SetLibraryError(vmErrorAlreadyAuthenticated);
        return false;
    }
    // The exchange is made in blocking mode, with the session's time limits.
    HWND window = session->notifyWindow;
    if (window != nullptr) {
        SetNotificationMode(*session, nullptr, 0);
    }
    const DWORD error = Exchange(session);
    if (window != nullptr && !session.released()) {
        SetNotificationMode(*session, window, kNotifyMessage);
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
