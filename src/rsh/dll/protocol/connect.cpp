#include "protocol/connect.h"

#include "events/event_registration.h"
#include "events/notify_window.h"
#include "frame/last_error.h"
#include "frame/server_message.h"
#include "net/address_resolution.h"
#include "net/host_name.h"
#include "net/socket_ops.h"
#include "net/socket_startup.h"
#include "protocol/handshake.h"
#include "protocol/reserved_port.h"
#include "session/session_table.h"
#include "stream/stream_wait.h"

namespace rsh {
namespace {

constexpr size_t kSocketAddressSize = 128;
constexpr INT kHighestPort = 65535;

// Failing after the session exists releases it; the release keeps the last
// error, so the error of the failing step reaches the caller.
HCLIENT FailKeepingError(HCLIENT handle) {
    ReleaseSession(handle);
    return INVALID_CLIENT;
}

HCLIENT FailWith(HCLIENT handle, DWORD error) {
    ReleaseSession(handle);
    SetLibraryError(error);
    return INVALID_CLIENT;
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

// Waits for a non-blocking connect to finish. Returns 0 when established,
// else the error to fail with (0x8004xxxx or a socket-library code).
DWORD WaitForConnect(SOCKET s, LONG timeoutSeconds) {
    fd_set writeSet;
    fd_set exceptSet;
    SocketSetOnly(writeSet, s);
    SocketSetOnly(exceptSet, s);
    timeval storage;
    const timeval* limit = SessionLimit(timeoutSeconds, storage);
    const int ready = SocketSelect(nullptr, &writeSet, &exceptSet, limit);
    if (ready == 0) {
        return ErrorId(vmErrorOperationTimeout);
    }
    if (ready < 0) {
        // A failed wait that names no error must still fail the connect: the
        // thread's last error may well be 0 here, which would read as
        // "connected".
        const DWORD recorded = RecordSocketError();
        return recorded != 0 ? recorded : ErrorId(vmErrorConnectionRefused);
    }
    if (SocketIsSet(s, &exceptSet)) {
        int error = 0;
        int length = sizeof(error);
        SocketGetOption(s, SOL_SOCKET, SO_ERROR, &error, &length);
        return error != 0 ? static_cast<DWORD>(error) : ErrorId(vmErrorConnectionRefused);
    }
    return 0;
}

}  // namespace
}  // namespace rsh

using namespace rsh;

extern "C" HCLIENT RSHAPI RshAsyncConnectA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                                           LPCSTR lpszUserName, LPCSTR lpszRemoteUser, LPCSTR lpszCommand,
                                           LPVOID /*lpReserved*/, HWND hEventWnd, UINT uEventMsg) {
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
    if (lpszCommand != nullptr && !FitsField(lpszCommand, kCommandTextSize)) {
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
    lstrcpynA(session->hostName, hostName, kHostNameSize);
    lstrcpynA(session->userName, lpszUserName, kUserNameSize);
    lstrcpynA(session->secondName, secondName, kSecondNameSize);
    if (lpszCommand != nullptr) {
        lstrcpynA(session->commandText, lpszCommand, kCommandTextSize);
    }

    const int family = (dwOptions & RSH_OPTION_PREFER_IPV6) != 0 ? AF_INET6 : 0;
    if (ResolveHostAddress(session->hostName, family, &session->remoteAddress) < 0) {
        return FailWith(handle, vmErrorInvalidHostName);
    }
    alignas(8) unsigned char remote[kSocketAddressSize];
    int remoteLength = 0;
    const auto port = static_cast<u_short>(session->remotePort & 0xFFFFu);
    if (BuildSocketAddress(&session->remoteAddress, port, remote, &remoteLength) == 0) {
        return FailKeepingError(handle);
    }
    const auto* remoteAddress = reinterpret_cast<const sockaddr*>(remote);

    const bool blockingPath = hEventWnd == nullptr;
    const bool reservedPort = (dwOptions & RSH_OPTION_RESERVEDPORT) != 0;
    u_short firstPort = kFirstReservedPort;
    SOCKET s;
    for (;;) {
        s = SocketCreate(session->remoteAddress.ipFamily);
        if (s == INVALID_SOCKET) {
            return FailWith(handle, static_cast<DWORD>(GetSocketError()));
        }
        SetSessionSocket(*session, s);
        u_short boundPort = 0;
        if (reservedPort) {
            const int bindError = BindReservedPort(s, remoteAddress, remoteLength, firstPort, &boundPort);
            if (bindError != 0) {
                return FailWith(handle, static_cast<DWORD>(bindError));
            }
        }
        if (SetNotificationMode(handle, hEventWnd, kNotifyMessage) != 0) {
            return FailKeepingError(handle);
        }
        if (EnableEvents(handle, hEventWnd, uEventMsg) != 0) {
            return FailKeepingError(handle);
        }
        // Either mode leaves the socket non-blocking, so the connect returns
        // at once and is waited for with the session's time limit.
        session->blocking = 1;
        session->status = RSH_STATUS_CONNECT;

        DWORD error = 0;
        if (SocketConnect(s, remoteAddress, remoteLength) != 0) {
            const int connectError = GetSocketError();
            if (connectError == 0) {
                return FailKeepingError(handle);  // nothing better to report
            }
            if (connectError == WSAEWOULDBLOCK && !blockingPath) {
                // Completed by the notification window's connect notification.
                session->blocking = 0;
                return handle;
            }
            error = connectError == WSAEWOULDBLOCK ? WaitForConnect(s, session->timeout)
                                                   : static_cast<DWORD>(connectError);
        }
        if (error == 0) {
            break;
        }
        // Address reuse lets a second session to the same server bind the
        // port of the first; the connect then collides. Move on to the next
        // reserved port, as the bind search would have.
        if (reservedPort && IsPortCollision(static_cast<int>(error & 0xFFFFu)) && boundPort > kLastReservedPort) {
            SetSessionSocket(*session, INVALID_SOCKET);
            SocketClose(s);
            firstPort = static_cast<u_short>(boundPort - 1);
            continue;
        }
        return FailWith(handle, error);
    }

    if (!session.StillUsable()) {
        return INVALID_CLIENT;
    }
    if (!RunHandshake(handle)) {
        return FailKeepingError(handle);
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
