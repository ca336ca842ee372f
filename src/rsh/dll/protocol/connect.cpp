#include "protocol/connect.h"

#include "events/event_registration.h"
#include "events/notify_window.h"
#include "events/windowless.h"
#include "frame/last_error.h"
#include "frame/server_message.h"
#include "net/address_resolution.h"
#include "net/host_name.h"
#include "net/socket_ops.h"
#include "net/socket_startup.h"
#include "protocol/answer_clock.h"
#include "protocol/exit_status_command.h"
#include "protocol/handshake.h"
#include "protocol/reserved_port.h"
#include "session/session_table.h"
#include "stream/operation_clock.h"
#include "stream/stream_wait.h"
#include "stream/urgent_data.h"

namespace rsh {
namespace {

constexpr size_t kSocketAddressSize = 128;
constexpr INT kHighestPort = 65535;

// Failing after the session exists releases it; the release keeps the last
// error, so the error of the failing step reaches the caller.
HCLIENT FailKeepingError(ClientSession& session) {
    ReleaseSession(session);
    return INVALID_CLIENT;
}

HCLIENT FailWith(ClientSession& session, DWORD error) {
    ReleaseSession(session);
    SetLastErrorId(error);
    return INVALID_CLIENT;
}

// No local port changes the outcome of a connect to the unspecified address:
// its "not available" is no collision.
bool IsUnspecified(const INTERNET_ADDRESS& address) {
    const int length = address.ipFamily == AF_INET6 ? 16 : 4;
    for (int i = 0; i < length; ++i) {
        if (address.ipNumber[i] != 0) {
            return false;
        }
    }
    return true;
}

LPCSTR ChooseSecondName(LPCSTR userName, LPCSTR remoteUser, INT remotePort, DWORD options) {
    if (!IsEmpty(remoteUser)) {
        return remoteUser;
    }
    // rsh and rlogin name the same account twice; rexec needs a password.
    const bool trustedPort = (remotePort == 0 && (options & RSH_OPTION_RESERVEDPORT) != 0) ||
                             remotePort == RSH_PORT_RLOGIN || remotePort == RSH_PORT_RSHELL;
    return trustedPort ? userName : nullptr;
}

DWORD DefaultPort(INT remotePort, DWORD options) {
    if (remotePort != 0) {
        return static_cast<DWORD>(remotePort);
    }
    return (options & RSH_OPTION_RESERVEDPORT) != 0 ? RSH_PORT_RSHELL : RSH_PORT_REXEC;
}

// Waits for a non-blocking connect to finish, within what is left of the
// connect's limit and until a cancel or a release. Returns 0 when
// established, else the error to fail with (a message id).
DWORD WaitForConnect(const ClientSession& session, const OperationClock& clock) {
    bool failed = false;
    const WaitOutcome outcome = WaitForSession(session, WaitFor::kConnect, clock, &failed);
    if (outcome == WaitOutcome::kFailed) {
        // A failed wait that names no error must still fail the connect: the
        // thread's last error may well be 0 here, which would read as
        // "connected".
        const DWORD recorded = RecordSocketError();
        return recorded != 0 ? recorded : ErrorId(vmErrorConnectionRefused);
    }
    if (outcome != WaitOutcome::kReady) {
        return WaitFailure(outcome);
    }
    if (failed) {
        int error = 0;
        int length = sizeof(error);
        SocketGetOption(session.command.socket, SOL_SOCKET, SO_ERROR, &error, &length);
        return error != 0 ? ErrorId(static_cast<DWORD>(error)) : ErrorId(vmErrorConnectionRefused);
    }
    return 0;
}

// As glibc's rcmd does, a name with several addresses is tried address by
// address while they refuse the connection or cannot be reached; any other
// failure (a silent address used up the time limit, a cancel) ends the
// connect.
bool MayTryNextAddress(DWORD error) {
    const DWORD code = error & 0xFFFFu;
    return code == WSAECONNREFUSED || code == WSAENETUNREACH || code == WSAEHOSTUNREACH;
}

// A windowless connect and the exchange after it are bounded by the
// session's limit, which RshPoll looks at (none for 0; a negative limit
// ends them at the first RshPoll).
void ArmWindowlessLimit(ClientSession& session) {
    if (session.timeout != 0) {
        ArmAnswerDeadline(session, session.timeout > 0 ? static_cast<ULONGLONG>(session.timeout) * 1000u : 0);
    }
}

}  // namespace
}  // namespace rsh

using namespace rsh;

extern "C" HCLIENT RSHAPI RshAsyncConnectA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                                           LPCSTR lpszUserName, LPCSTR lpszRemoteUser, LPCSTR lpszCommand,
                                           LPVOID lpReserved, HWND hEventWnd, UINT uEventMsg) {
    // A refusal text belongs to the connect that received it.
    ClearServerMessage();
    char normalized[kHostNameSize];
    LPCSTR hostName = NormalizeHostName(lpszHostName, normalized);
    if (IsEmpty(hostName)) {
        SetLastErrorId(ErrorId(vmErrorInvalidHostName));
        return INVALID_CLIENT;
    }
    if (IsEmpty(lpszUserName) || !FitsField(lpszUserName, kUserNameSize)) {
        SetLastErrorId(ErrorId(vmErrorInvalidUserName));
        return INVALID_CLIENT;
    }
    LPCSTR secondName = ChooseSecondName(lpszUserName, lpszRemoteUser, nRemotePort, dwOptions);
    if (secondName == nullptr || !FitsField(secondName, kSecondNameSize)) {
        SetLastErrorId(ErrorId(vmErrorInvalidPassword));
        return INVALID_CLIENT;
    }
    const bool exitStatus = (dwOptions & RSH_OPTION_EXITSTATUS) != 0;
    if (exitStatus) {
        // The status comes from wrapping a command: a login has none, and an
        // rlogin server would take the wrapper for a terminal name.
        if (lpReserved == &kLoginConnect || DefaultPort(nRemotePort, dwOptions) == RSH_PORT_RLOGIN) {
            SetLastErrorId(ErrorId(vmErrorInvalidOption));
            return INVALID_CLIENT;
        }
        if (IsEmpty(lpszCommand)) {
            SetLastErrorId(ErrorId(vmErrorInvalidCommand));
            return INVALID_CLIENT;
        }
        // The limit is the request's: the wrapper counts.
        if (ExitStatusCommandLength(lpszCommand) >= kCommandTextSize) {
            SetLastErrorId(ErrorId(vmErrorCommandTooLong));
            return INVALID_CLIENT;
        }
    } else if (lpszCommand != nullptr && !FitsField(lpszCommand, kCommandTextSize)) {
        SetLastErrorId(ErrorId(vmErrorInvalidCommand));
        return INVALID_CLIENT;
    }
    // Only 16 bits reach the socket address: port 70000 would connect to
    // 4464 and hand the password to whatever listens there.
    if (nRemotePort < 0 || nRemotePort > kHighestPort) {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
        return INVALID_CLIENT;
    }
    if ((dwOptions & RSH_OPTION_PREFER_IPV6) != 0 && SocketIPv6Available() == 0) {
        dwOptions &= ~static_cast<DWORD>(RSH_OPTION_PREFER_IPV6);
    }

    const HCLIENT handle = AllocateSession();
    if (handle == INVALID_CLIENT) {
        return INVALID_CLIENT;
    }
    // Pinned until the call returns: a failing step releases the session,
    // and the record then goes when this function lets go of it.
    SessionPin session = SessionPin::Owned(handle);
    if (!session) {
        return INVALID_CLIENT;
    }
    session->options = dwOptions;
    session->remotePort = DefaultPort(nRemotePort, dwOptions);
    session->timeout = nTimeout != 0 ? nTimeout : RSH_TIMEOUT;
    // rlogin servers speak to their clients with urgent bytes; before the
    // socket exists, so that its notifications include them.
    if (session->remotePort == RSH_PORT_RLOGIN || lpReserved == &kLoginConnect) {
        EnableUrgentData(*session);
    }
    lstrcpynA(session->hostName, hostName, kHostNameSize);
    lstrcpynA(session->userName, lpszUserName, kUserNameSize);
    lstrcpynA(session->secondName, secondName, kSecondNameSize);
    if (exitStatus) {
        if (!DrawExitStatusMarker(session->exitStatus)) {
            return FailWith(*session, vmErrorInternalFailure);
        }
        WrapForExitStatus(lpszCommand, session->exitStatus, session->commandText, kCommandTextSize);
    } else if (lpszCommand != nullptr) {
        lstrcpynA(session->commandText, lpszCommand, kCommandTextSize);
    }

    // The resolver's own answer (no such host, try again) reaches the caller.
    const int family = (dwOptions & RSH_OPTION_PREFER_IPV6) != 0 ? AF_INET6 : 0;
    INTERNET_ADDRESS addresses[kMaxHostAddresses];
    int addressCount = 0;
    if (ResolveHostAddresses(session->hostName, family, addresses, kMaxHostAddresses, &addressCount) < 0) {
        return FailKeepingError(*session);
    }
    int addressIndex = 0;
    session->remoteAddress = addresses[0];
    alignas(8) unsigned char remote[kSocketAddressSize];
    int remoteLength = 0;
    const auto port = static_cast<u_short>(session->remotePort & 0xFFFFu);
    if (BuildSocketAddress(&session->remoteAddress, port, remote, &remoteLength) == 0) {
        return FailKeepingError(*session);
    }
    const auto* remoteAddress = reinterpret_cast<const sockaddr*>(remote);

    // RSH_OPTION_NOWAIT without a window: the connect and the exchange go
    // on inside RshPoll.
    const bool windowless = hEventWnd == nullptr && (dwOptions & RSH_OPTION_NOWAIT) != 0;
    const bool blockingPath = hEventWnd == nullptr && !windowless;
    session->windowless = windowless;
    const bool reservedPort = (dwOptions & RSH_OPTION_RESERVEDPORT) != 0;
    ReservedPortSearch portSearch;
    // One time limit covers the whole connect, every address of the name
    // included. A cancel request made while the connect or the exchange
    // waits ends it; one made before does not (the clock notes the requests
    // it has seen).
    const OperationClock clock = OperationClock::Begin(*session);
    // A windowless session keeps the system's buffer sizes, which the system
    // grows as the stream needs (fixing them turns that off): a fan-out over
    // many hosts then spends no socket calls on them.
    const SocketBuffers buffers = windowless ? SocketBuffers::kSystem : SocketBuffers::kFixed;
    for (;;) {
        const SOCKET s = SocketCreate(session->remoteAddress.ipFamily, buffers);
        if (s == INVALID_SOCKET) {
            return FailWith(*session, SocketErrorId());
        }
        SetSessionSocket(*session, s);
        if (reservedPort) {
            if (const int bindError = portSearch.BindNext(s, remoteAddress, remoteLength); bindError != 0) {
                return FailWith(*session, ErrorId(static_cast<DWORD>(bindError)));
            }
        }
        if (SetNotificationMode(*session, hEventWnd, kNotifyMessage) != 0) {
            return FailKeepingError(*session);
        }
        if (EnableEvents(*session, hEventWnd, uEventMsg) != 0) {
            return FailKeepingError(*session);
        }
        // Either mode leaves the socket non-blocking, so the connect returns
        // at once and is waited for with the session's time limit.
        session->blocking = 1;
        session->status = RSH_STATUS_CONNECT;

        DWORD error = 0;
        session->connectIssued = true;
        if (windowless) {
            WatchWithSessionEvent(*session, s, kCommandEventMask);
        }
        if (SocketConnect(s, remoteAddress, remoteLength) != 0) {
            const int connectError = GetSocketError();
            if (connectError == 0) {
                return FailKeepingError(*session);  // nothing better to report
            }
            if (connectError == WSAEWOULDBLOCK && !blockingPath) {
                // Completed by the notification window's connect notification,
                // or by RshPoll, within the session's limit; until then the
                // stream is not the application's.
                session->blocking = 0;
                session->exchangeOpen = true;
                if (windowless) {
                    ArmWindowlessLimit(*session);
                }
                return handle;
            }
            error = connectError == WSAEWOULDBLOCK ? WaitForConnect(*session, clock)
                                                   : ErrorId(static_cast<DWORD>(connectError));
        }
        if (error == 0) {
            break;
        }
        // Address reuse lets a session bind a port whose four-tuple to this
        // server is still taken; the connect then collides. Move on to the
        // next reserved port, as the bind search would have.
        if (reservedPort && IsPortCollision(static_cast<int>(error & 0xFFFFu)) && !portSearch.exhausted() &&
            !IsUnspecified(session->remoteAddress)) {
            SetSessionSocket(*session, INVALID_SOCKET);
            SocketClose(s);
            continue;
        }
        // The notification-mode connect completes in the window procedure
        // and tries its first address only.
        if (blockingPath && addressIndex + 1 < addressCount && MayTryNextAddress(error) && !clock.RunOut()) {
            SetSessionSocket(*session, INVALID_SOCKET);
            SocketClose(s);
            session->remoteAddress = addresses[++addressIndex];
            if (BuildSocketAddress(&session->remoteAddress, port, remote, &remoteLength) == 0) {
                return FailKeepingError(*session);
            }
            continue;
        }
        return FailWith(*session, error);
    }

    if (!session.StillUsable()) {
        return INVALID_CLIENT;
    }
    if (windowless) {
        // Made at once (seldom): RshPoll still sends the request.
        session->blocking = 0;
        session->exchangeOpen = true;
        ArmWindowlessLimit(*session);
        return handle;
    }
    if (!RunHandshake(session)) {
        return FailKeepingError(*session);
    }
    if (!session.StillUsable()) {
        return INVALID_CLIENT;
    }
    session->blocking = 0;
    session->connected = 1;
    session->status = RSH_STATUS_IDLE;
    return handle;
}

extern "C" HCLIENT RSHAPI RshConnectA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                                      LPCSTR lpszUserName, LPCSTR lpszRemoteUser, LPCSTR lpszCommand,
                                      LPVOID lpReserved) {
    // The blocking form stays blocking whatever the options say.
    return RshAsyncConnectA(lpszHostName, nRemotePort, nTimeout, dwOptions & ~static_cast<DWORD>(RSH_OPTION_NOWAIT),
                            lpszUserName, lpszRemoteUser, lpszCommand, lpReserved, nullptr, 0);
}
