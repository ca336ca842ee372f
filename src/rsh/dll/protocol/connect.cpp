#include "protocol/connect.h"

#include "events/event_registration.h"
#include "events/notify_window.h"
#include "frame/last_error.h"
#include "frame/server_message.h"
#include "net/address_resolution.h"
#include "net/host_name.h"
#include "net/socket_ops.h"
#include "net/socket_startup.h"
#include "protocol/exit_status_command.h"
#include "protocol/handshake.h"
#include "protocol/reserved_port.h"
#include "session/session_table.h"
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
    SetLibraryError(error);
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

// Waits for a non-blocking connect to finish, within the session's limit and
// until a cancel or a release. Returns 0 when established, else the error to
// fail with (0x8004xxxx or a socket-library code).
DWORD WaitForConnect(const ClientSession& session) {
    bool failed = false;
    const WaitOutcome outcome = WaitForSession(session, WaitFor::kConnect, session.timeout, &failed);
    if (outcome == WaitOutcome::kFailed) {
        // A failed wait that names no error must still fail the connect: the
        // thread's last error may well be 0 here, which would read as
        // "connected".
        const DWORD recorded = RecordSocketError();
        return recorded != 0 ? recorded : ErrorId(vmErrorConnectionRefused);
    }
    if (outcome != WaitOutcome::kReady) {
        return ErrorId(WaitFailure(outcome));
    }
    if (failed) {
        int error = 0;
        int length = sizeof(error);
        SocketGetOption(session.socket, SOL_SOCKET, SO_ERROR, &error, &length);
        return error != 0 ? static_cast<DWORD>(error) : ErrorId(vmErrorConnectionRefused);
    }
    return 0;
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
        SetLibraryError(vmErrorInvalidHostName);
        return INVALID_CLIENT;
    }
    if (IsEmpty(lpszUserName) || !FitsField(lpszUserName, kUserNameSize)) {
        SetLibraryError(vmErrorInvalidUserName);
        return INVALID_CLIENT;
    }
    LPCSTR secondName = ChooseSecondName(lpszUserName, lpszRemoteUser, nRemotePort, dwOptions);
    if (secondName == nullptr || !FitsField(secondName, kSecondNameSize)) {
        SetLibraryError(vmErrorInvalidPassword);
        return INVALID_CLIENT;
    }
    const bool exitStatus = (dwOptions & RSH_OPTION_EXITSTATUS) != 0;
    if (exitStatus) {
        // The status comes from wrapping a command: a login has none, and an
        // rlogin server would take the wrapper for a terminal name.
        if (lpReserved == &kLoginConnect || DefaultPort(nRemotePort, dwOptions) == RSH_PORT_RLOGIN) {
            SetLibraryError(vmErrorInvalidOption);
            return INVALID_CLIENT;
        }
        if (IsEmpty(lpszCommand)) {
            SetLibraryError(vmErrorInvalidCommand);
            return INVALID_CLIENT;
        }
        // The limit is the request's: the wrapper counts.
        if (ExitStatusCommandLength(lpszCommand) >= kCommandTextSize) {
            SetLibraryError(vmErrorCommandTooLong);
            return INVALID_CLIENT;
        }
    } else if (lpszCommand != nullptr && !FitsField(lpszCommand, kCommandTextSize)) {
        SetLibraryError(vmErrorInvalidCommand);
        return INVALID_CLIENT;
    }
    // Only 16 bits reach the socket address: port 70000 would connect to
    // 4464 and hand the password to whatever listens there.
    if (nRemotePort < 0 || nRemotePort > kHighestPort) {
        SetLibraryError(vmErrorInvalidParameter);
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

    const int family = (dwOptions & RSH_OPTION_PREFER_IPV6) != 0 ? AF_INET6 : 0;
    if (ResolveHostAddress(session->hostName, family, &session->remoteAddress) < 0) {
        return FailWith(*session, vmErrorInvalidHostName);
    }
    alignas(8) unsigned char remote[kSocketAddressSize];
    int remoteLength = 0;
    const auto port = static_cast<u_short>(session->remotePort & 0xFFFFu);
    if (BuildSocketAddress(&session->remoteAddress, port, remote, &remoteLength) == 0) {
        return FailKeepingError(*session);
    }
    const auto* remoteAddress = reinterpret_cast<const sockaddr*>(remote);

    const bool blockingPath = hEventWnd == nullptr;
    const bool reservedPort = (dwOptions & RSH_OPTION_RESERVEDPORT) != 0;
    ReservedPortSearch portSearch;
    // A cancel request applies to the operation in progress only; from here
    // on one made while the connect or the exchange waits ends it.
    session->cancelRequested = 0;
    for (;;) {
        const SOCKET s = SocketCreate(session->remoteAddress.ipFamily);
        if (s == INVALID_SOCKET) {
            return FailWith(*session, static_cast<DWORD>(GetSocketError()));
        }
        SetSessionSocket(*session, s);
        if (reservedPort) {
            if (const int bindError = portSearch.BindNext(s, remoteAddress, remoteLength); bindError != 0) {
                return FailWith(*session, static_cast<DWORD>(bindError));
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
        if (SocketConnect(s, remoteAddress, remoteLength) != 0) {
            const int connectError = GetSocketError();
            if (connectError == 0) {
                return FailKeepingError(*session);  // nothing better to report
            }
            if (connectError == WSAEWOULDBLOCK && !blockingPath) {
                // Completed by the notification window's connect notification.
                session->blocking = 0;
                return handle;
            }
            error = connectError == WSAEWOULDBLOCK ? WaitForConnect(*session) : static_cast<DWORD>(connectError);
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
        return FailWith(*session, error);
    }

    if (!session.StillUsable()) {
        return INVALID_CLIENT;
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
    return RshAsyncConnectA(lpszHostName, nRemotePort, nTimeout, dwOptions, lpszUserName, lpszRemoteUser,
                            lpszCommand, lpReserved, nullptr, 0);
}
