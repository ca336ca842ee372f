#include "protocol/handshake.h"

#include <cstring>
#include <optional>

#include "events/event_dispatch.h"
#include "events/notify_window.h"
#include "events/read_notification.h"
#include "events/windowless.h"
#include "frame/last_error.h"
#include "frame/server_message.h"
#include "net/socket_ops.h"
#include "protocol/answer_clock.h"
#include "protocol/second_channel.h"
#include "protocol/shared_back_listener.h"
#include "protocol/verdict.h"
#include "session/session_table.h"
#include "stream/operation_clock.h"
#include "stream/stream_transfer.h"

namespace rsh {
namespace {

bool WantsSecondChannel(const ClientSession& session) { return (session.options & RSH_OPTION_STDERR) != 0; }

// A transfer of the exchange leaves the session as the transfer found it:
// still connecting (and in blocking mode still in a blocking call; a
// windowless session's exchange steps inside RshPoll, and no call of the
// session waits).
void KeepConnecting(const SessionPin& pin) {
    if (!pin.released()) {
        pin->status = RSH_STATUS_CONNECT;
        pin->blocking = pin->notifyWindow == nullptr && !pin->windowless ? 1 : 0;
    }
}

// Reads at most `length` bytes of the answer, within `clock`.
INT ReadAnswer(const SessionPin& pin, unsigned char* into, size_t length, const OperationClock& clock) {
    const INT got = TransferOnSession(pin, Direction::kRead, reinterpret_cast<char*>(into), static_cast<INT>(length),
                                      ChannelId::kCommand, clock);
    KeepConnecting(pin);
    return got;
}
INT ReadAnswer(const SessionPin& pin, unsigned char* into, size_t length) {
    return ReadAnswer(pin, into, length, OperationClock::Begin(*pin));
}

// The exchange runs from the window procedure or inside RshPoll, where
// nothing may wait for a server.
bool DrivenByNotifications(const ClientSession& session) {
    return session.notifyWindow != nullptr || session.windowless;
}

// Opens the second channel's listener (when asked for) and sends the
// request. Returns 0, or the error that ends the exchange.
DWORD SendRequest(const SessionPin& pin, SecondChannelListener& listener) {
    const ClientSession& session = *pin;
    // With a second channel the first item names the port the server is to
    // connect back to; otherwise it stays empty.
    const bool secondChannel = WantsSecondChannel(session);
    if (secondChannel) {
        if (const DWORD error = listener.Open(*pin); error != 0) {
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
    KeepConnecting(pin);
    // The copy holds the password of a rexec request.
    SecureZeroMemory(request, length);
    if (!sent) {
        return RshGetLastError();
    }
    return 0;
}

// Reads the verdict, which has arrived or is waited for as the session's
// transfers wait; its flag byte may have been taken already (`flag`).
// Returns 0 on acceptance, or the error that ends the exchange.
DWORD ReadServersVerdict(const SessionPin& pin, const unsigned char* flag = nullptr) {
    // The flag byte, then the refusal text behind it in the same buffer.
    unsigned char answer[1 + kVerdictTextLength];
    if (flag != nullptr) {
        answer[0] = *flag;
    } else if (const INT got = ReadAnswer(pin, answer, 1); got == RSH_ERROR) {
        return RshGetLastError();
    } else if (got == 0) {
        return ErrorId(vmErrorConnectionClosed);
    }
    if (ReadVerdict(answer, 1, false).outcome == VerdictOutcome::kAccepted) {
        return 0;
    }
    // The server's diagnostic is consumed with one read. It is not part of
    // the error report; the thread keeps it for RshGetServerMessage. Driven
    // by notifications, the read only looks: a text still on its way (or
    // never sent by a server that keeps the connection open) must not hold
    // up the window procedure or RshPoll, and the refusal stands without it.
    const bool look = DrivenByNotifications(*pin);
    INT textLength = look ? ReadAnswer(pin, answer + 1, kVerdictTextLength, OperationClock::Begin(*pin, -1))
                          : ReadAnswer(pin, answer + 1, kVerdictTextLength);
    if (textLength == RSH_ERROR && look) {
        textLength = 0;
    }
    if (textLength == RSH_ERROR) {
        return RshGetLastError();
    }
    const Verdict verdict = ReadVerdict(answer, 1 + static_cast<size_t>(textLength), true);
    StoreServerMessage(*pin, reinterpret_cast<const char*>(answer + verdict.textOffset),
                       static_cast<int>(verdict.textLength));
    return ErrorId(vmErrorAuthenticationFailed);
}

// Blocking mode: the server connects back before it answers; one that
// refuses first (for instance a port it will not connect to) is heard at
// once, and one that accepts first still must connect back within the
// limit. Returns 0 on acceptance, or the error that ends the exchange.
DWORD Exchange(const SessionPin& pin) {
    SecondChannelListener listener;
    if (const DWORD error = SendRequest(pin, listener); error != 0) {
        return error;
    }
    if (!WantsSecondChannel(*pin)) {
        return ReadServersVerdict(pin);
    }
    bool channelTaken = false;
    unsigned char flag = 0;
    if (const DWORD error = listener.AwaitVerdict(pin, &channelTaken, &flag); error != 0) {
        return error;
    }
    if (const DWORD error = ReadServersVerdict(pin, &flag); error != 0) {
        return error;
    }
    return channelTaken ? 0 : listener.AwaitChannel(pin);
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

// Runs a step of the exchange from the window procedure. The notifications
// stay on (switching them off and on again would cost three socket calls
// each time); the transfers, which the socket library has announced, wait
// as blocking ones do should the bytes not be there after all.
template <class Step>
DWORD WithWaitingTransfers(const SessionPin& session, Step step) {
    session->exchangeWaits = true;
    const DWORD error = step();
    session->exchangeWaits = false;
    return error;
}

constexpr UINT kFrozenRetryMilliseconds = 100;

void CloseAnswerListener(const SessionPin& pin) {
    LeaveSharedBackListener(*pin);
    const SOCKET listener = pin->answerListener;
    if (listener != INVALID_SOCKET) {
        SetSessionAnswerListener(*pin, INVALID_SOCKET);
        LastErrorKeeper keepError;
        SocketClose(listener, SendSide::kShut);
    }
}

// The server's connection back, on the listener that the session keeps.
// Returns nothing while none is there to take, else 0 or the error that
// fails the connect. The window hears of the channel from now on: a reset
// of it before the verdict ends the exchange at once.
std::optional<DWORD> TakeSessionsChannel(const SessionPin& pin) {
    const std::optional<DWORD> result = TakeBackConnection(pin, pin->answerListener);
    if (!result) {
        return result;
    }
    // Exactly one connection: nothing can connect after this one.
    CloseAnswerListener(pin);
    if (*result == 0 && pin->notifyWindow != nullptr) {
        SocketAsyncSelect(pin->second.socket, pin->notifyWindow, pin->notifyMessage, kStderrNotifyEvents);
    } else if (*result == 0) {
        WatchWithSessionEvent(*pin, pin->second.socket, kStderrEventMask);
    }
    return result;
}

// The end of a pending exchange, made or failed: RSH_EVENT_CONNECT says
// which. A made connection hears again what it was told while connecting
// (that it may write, and what came after the verdict); a failed one keeps
// its error for the calls made on it afterwards and forgets the rest.
void EndExchange(const SessionPin& pin, DWORD error) {
    ClientSession& session = *pin;
    ForgetAnswerDeadline(session);
    session.exchangeOpen = false;
    session.answerPending = false;
    session.channelAwaited = false;
    session.channelEnded = false;
    CloseAnswerListener(pin);
    if (pin.released()) {
        return;
    }
    if (error == 0) {
        session.authenticated = 1;
        session.connected = 1;
        session.status = RSH_STATUS_IDLE;
        // The socket library's write notification of the connect came while
        // the exchange ran; the application hears it now ("you may write").
        // An urgent byte that came meanwhile waits to be acted on too (acting
        // on none costs one receive).
        // (Without a window nothing is posted: RshPoll finds both by itself.)
        PostSocketNotification(session.notifyWindow, session.notifyMessage, session.command.socket, FD_WRITE);
        if (TakesUrgentData(session)) {
            PostSocketNotification(session.notifyWindow, session.notifyMessage, session.command.socket, FD_OOB);
        }
    } else {
        session.connectError = error;
        ForgetHeldNotifications(session);
        SetLastErrorId(error);
    }
    DispatchEvent(pin, RSH_EVENT_CONNECT, error);
    // The delivery posts what was held when it reaches a receiver; without
    // one, it is posted here.
    if (!pin.released() && session.eventsFrozen == 0) {
        PostHeldNotifications(session);
    }
}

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
    SetSessionAnswerListener(*pin, listener.Release());
    pin->answerPending = true;
    // The wait for the answer (and the connection back) keeps the limit the
    // blocking exchange has: the session's; none for 0, at once for a
    // negative one.
    const LONG seconds = pin->timeout;
    if (seconds != 0) {
        ArmAnswerDeadline(*pin, seconds > 0 ? static_cast<ULONGLONG>(seconds) * 1000u : 0);
    }
    return true;
}

void ConnectionMade(const SessionPin& pin, DWORD error) {
    if (pin->authenticated != 0 || pin->answerPending) {
        return;
    }
    // The exchange is an operation of its own: a cancel request left from
    // before it does not end it (its waits note the requests already made).
    if (error == 0) {
        if (StartHandshake(pin)) {
            return;  // the server's answer and its connection back complete it
        }
        error = RshGetLastError();
    }
    FailPendingHandshake(pin, error);
}

void FailPendingHandshake(const SessionPin& pin, DWORD error) {
    if (pin->eventsFrozen != 0) {
        // A frozen session takes no event now: the limit is looked at again
        // shortly, after the thaw.
        ForgetAnswerDeadline(*pin);
        ArmAnswerDeadline(*pin, kFrozenRetryMilliseconds);
        return;
    }
    EndExchange(pin, error);
}

void AnswerArrived(const SessionPin& pin, DWORD socketError) {
    if (!pin->answerPending || pin->channelAwaited) {
        return;
    }
    // The socket library announced the answer (or the end): reading it
    // needs no wait first. The server connects back before it answers, so
    // its connection is almost always there by now, its FD_ACCEPT still on
    // the way: taking it at once saves the verdict's going round again.
    pin->command.readHint.waitFirst.store(0, std::memory_order_relaxed);
    DWORD error = WithWaitingTransfers(pin, [&]() -> DWORD {
        if (pin->answerListener != INVALID_SOCKET) {
            if (const std::optional<DWORD> taken = TakeSessionsChannel(pin); taken && *taken != 0) {
                return *taken;
            }
        } else if (pin->sharedListener != nullptr) {
            if (const std::optional<DWORD> taken = TakeSharedBackConnections(pin, SharedChannelArrived); taken) {
                if (*taken != 0) {
                    return *taken;
                }
                WatchWithSessionEvent(*pin, pin->second.socket, kStderrEventMask);
            }
        }
        return ReadServersVerdict(pin);
    });
    if (socketError != 0) {
        error = socketError;
    }
    if (error == 0 && !pin.StillUsable()) {
        return;
    }
    if (error == 0 && WantsSecondChannel(*pin) && pin->second.socket == INVALID_SOCKET) {
        // Accepted before the server connected back: the listener's
        // FD_ACCEPT ends the exchange, within what is left of the limit.
        pin->channelAwaited = true;
        return;
    }
    EndExchange(pin, error);
}

void SharedChannelArrived(const SessionPin& pin, DWORD error) {
    if (error == 0) {
        WatchWithSessionEvent(*pin, pin->second.socket, kStderrEventMask);
    }
    if (!pin->answerPending) {
        return;  // the request is still on its way out: the verdict finds the channel there
    }
    if (error != 0) {
        FailPendingHandshake(pin, error);
    } else if (pin->channelAwaited) {
        EndExchange(pin, 0);
    }
}

void BackConnectionArrived(const SessionPin& pin) {
    if (!pin->answerPending || pin->answerListener == INVALID_SOCKET) {
        return;  // one that came after the channel was taken
    }
    const std::optional<DWORD> taken = TakeSessionsChannel(pin);
    if (!taken) {
        return;
    }
    if (*taken != 0) {
        FailPendingHandshake(pin, *taken);
    } else if (pin->channelAwaited) {
        EndExchange(pin, 0);
    }
}

void SecondChannelNotified(const SessionPin& pin, WORD code, WORD socketError) {
    HoldNotification(pin->second, code, socketError);
    if (!pin->channelEnded && (code == FD_CLOSE || SecondChannelEnded(pin->second.socket))) {
        pin->channelEnded = true;
        ArmAnswerDeadlineWithin(*pin, kChannelEndGraceMilliseconds);
    }
}

void AnswerDeadlinePassed(const SessionPin& pin) {
    FailPendingHandshake(pin, ErrorId(pin->channelEnded ? static_cast<DWORD>(WSAECONNRESET)
                                                        : static_cast<DWORD>(vmErrorOperationTimeout)));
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
