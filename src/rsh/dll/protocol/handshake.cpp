#include "protocol/handshake.h"

#include <cstring>

#include "events/event_dispatch.h"
#include "events/notify_window.h"
#include "events/read_notification.h"
#include "frame/last_error.h"
#include "frame/server_message.h"
#include "net/socket_ops.h"
#include "protocol/answer_clock.h"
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

// Opens the second channel's listener (when asked for) and sends the
// request. Returns 0, or the error that ends the exchange.
DWORD SendRequest(const SessionPin& pin, SecondChannelListener& listener) {
    const ClientSession& session = *pin;
    // With a second channel the first item names the port the server is to
    // connect back to; otherwise it stays empty.
    const bool secondChannel = (session.options & RSH_OPTION_STDERR) != 0;
    if (secondChannel) {
        if (const DWORD error = listener.Open(session); error != 0) {
            return error;
        }
    }
    const char* items[] = {secondChannel ? listener.portText() : "", session.userName, session.secondName,
                           session.commandText};
    const int itemCount = session.commandText[0] != '\0' ? 4 : 3;
    // The items, each with its terminating NUL, leave in one send: the
    // server reads a byte stream, and every send costs a system call (and
    // under Wine two server requests). The trace withholds the second name
    // however the request is split.
    char request[SecondChannelListener::kPortTextSize + kUserNameSize + kSecondNameSize + kCommandTextSize];
    size_t length = 0;
    for (int i = 0; i < itemCount; ++i) {
        const size_t itemLength = std::strlen(items[i]) + 1;
        std::memcpy(request + length, items[i], itemLength);
        length += itemLength;
    }
    const bool sent = WriteAllOnSession(pin, request, static_cast<INT>(length));
    // The copy holds the password of a rexec request.
    SecureZeroMemory(request, length);
    if (!sent) {
        return RshGetLastError();
    }
    return 0;
}

// Takes the server's connection back (when asked for) and reads its
// verdict. Returns 0 on acceptance, or the error that ends the exchange.
DWORD AwaitAnswer(const SessionPin& pin, SecondChannelListener& listener, bool answerArrived) {
    const bool secondChannel = (pin->options & RSH_OPTION_STDERR) != 0;
    // The server connects back before it answers; one that refuses first
    // (for instance a port it will not connect to) is heard at once.
    bool verdictFirst = false;
    if (secondChannel) {
        const auto start = answerArrived ? SecondChannelListener::AcceptStart::kAnswerArrived
                                         : SecondChannelListener::AcceptStart::kWaitForEither;
        if (const DWORD error = listener.Accept(pin, start, &verdictFirst); error != 0) {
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
        return verdictFirst ? listener.Accept(pin, SecondChannelListener::AcceptStart::kWaitForChannel, nullptr) : 0;
    }
    // The server's diagnostic is consumed with one read. It is not part of
    // the error report; the thread keeps it for RshGetServerMessage.
    const INT textLength = ReadAnswer(pin, answer + 1, kVerdictTextLength);
    if (textLength == RSH_ERROR) {
        return RshGetLastError();
    }
    const Verdict verdict = ReadVerdict(answer, 1 + static_cast<size_t>(textLength), true);
    StoreServerMessage(*pin, reinterpret_cast<const char*>(answer + verdict.textOffset),
                       static_cast<int>(verdict.textLength));
    return ErrorId(vmErrorAuthenticationFailed);
}

// Returns 0 on acceptance, or the error that ends the exchange.
DWORD Exchange(const SessionPin& pin) {
    SecondChannelListener listener;
    if (const DWORD error = SendRequest(pin, listener); error != 0) {
        return error;
    }
    return AwaitAnswer(pin, listener, false);
}

// Runs `step` in blocking mode with the session's time limits, and puts a
// session in notification mode back into it afterwards.
template <class Step>
DWORD InBlockingMode(const SessionPin& session, Step step) {
    HWND window = session->notifyWindow;
    if (window != nullptr) {
        SetNotificationMode(*session, nullptr, 0);
    }
    const DWORD error = step();
    if (window != nullptr && !session.released()) {
        SetNotificationMode(*session, window, kNotifyMessage);
    }
    return error;
}

// Runs a half of the exchange from the window procedure: the request when
// the connection is made, the answer when it arrives. The notifications stay
// on (switching them off and on again would cost three socket calls each
// time); the transfers wait as blocking ones do, with the session's limits.
template <class Step>
DWORD WithWaitingTransfers(const SessionPin& session, Step step) {
    session->exchangeWaits = true;
    const DWORD error = step();
    session->exchangeWaits = false;
    return error;
}

constexpr UINT kFrozenRetryMilliseconds = 100;

}  // namespace

bool StartHandshake(const SessionPin& pin) {
    if (pin->authenticated != 0 || pin->answerPending) {
        SetLastErrorId(ErrorId(vmErrorAlreadyAuthenticated));
        return false;
    }
    SecondChannelListener listener;
    const DWORD error = WithWaitingTransfers(pin, [&] { return SendRequest(pin, listener); });
    if (error != 0) {
        SetLastErrorId(error);
        return false;
    }
    if (!pin.StillUsable()) {
        return false;
    }
    pin->answerListener = listener.Release(&pin->answerListenerStarted);
    pin->answerPending = true;
    // The wait for the answer keeps the limit the blocking exchange has: the
    // session's, per wait; none for 0, at once for a negative one.
    const LONG seconds = pin->timeout;
    if (seconds != 0) {
        ArmAnswerDeadline(*pin, seconds > 0 ? static_cast<ULONGLONG>(seconds) * 1000u : 0);
    }
    return true;
}

void FailPendingHandshake(const SessionPin& pin, DWORD error) {
    ForgetAnswerDeadline(*pin);
    if (pin->eventsFrozen != 0) {
        // A frozen session takes no event now: the limit is looked at again
        // shortly, after the thaw.
        ArmAnswerDeadline(*pin, kFrozenRetryMilliseconds);
        return;
    }
    pin->answerPending = false;
    if (pin->answerListener != INVALID_SOCKET) {
        LastErrorKeeper keepError;
        SocketClose(pin->answerListener, SendSide::kShut);
        pin->answerListener = INVALID_SOCKET;
    }
    SetLastErrorId(error);
    DispatchEvent(pin, RSH_EVENT_CONNECT, error);
}

bool FinishHandshake(const SessionPin& pin) {
    ForgetAnswerDeadline(*pin);
    pin->answerPending = false;
    SecondChannelListener listener;
    if (pin->answerListener != INVALID_SOCKET) {
        listener.Adopt(pin->answerListener, pin->answerListenerStarted);
        pin->answerListener = INVALID_SOCKET;
    }
    // The socket library announced the answer (or the end): reading it
    // needs no wait first.
    pin->command.readHint.waitFirst.store(0, std::memory_order_relaxed);
    const DWORD error = WithWaitingTransfers(pin, [&] { return AwaitAnswer(pin, listener, true); });
    if (error != 0) {
        SetLastErrorId(error);
        return false;
    }
    if (!pin.StillUsable()) {
        return false;
    }
    if (pin->notifyWindow != nullptr) {
        // The socket library's write notification of the connect came while
        // the exchange ran; the application hears it now ("you may write").
        // An urgent byte that came meanwhile waits to be acted on too (acting
        // on none costs one receive).
        PostSocketNotification(pin->notifyWindow, kNotifyMessage, pin->command.socket, FD_WRITE);
        if (TakesUrgentData(*pin)) {
            PostSocketNotification(pin->notifyWindow, kNotifyMessage, pin->command.socket, FD_OOB);
        }
        // The second channel was taken meanwhile: the window hears of it too.
        if (pin->second.socket != INVALID_SOCKET) {
            SocketAsyncSelect(pin->second.socket, pin->notifyWindow, kNotifyMessage, kStderrNotifyEvents);
        }
    }
    pin->authenticated = 1;
    return true;
}

bool RunHandshake(const SessionPin& session) {
    if (session->authenticated != 0) {
        SetLastErrorId(ErrorId(vmErrorAlreadyAuthenticated));
        return false;
    }
    // The exchange is made in blocking mode, with the session's time limits.
    const DWORD error = InBlockingMode(session, [&] { return Exchange(session); });
    if (error != 0) {
        SetLastErrorId(error);
        return false;
    }
    if (!session.StillUsable()) {
        return false;
    }
    session->authenticated = 1;
    return true;
}

}  // namespace rsh
