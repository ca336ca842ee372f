// RshExecuteA / RshLoginA: choose rexec, rsh or rlogin and open the
// connection through RshAsyncConnectA.
#include "frame/last_error.h"
#include "frame/server_message.h"
#include "protocol/connect.h"

namespace rsh {
namespace {

// Terminal name, "/9600" and the terminator fill at most 128 bytes.
constexpr size_t kTerminalStringSize = 128;
constexpr char kTerminalSpeed[] = "/9600";
constexpr size_t kMaxTerminalName = kTerminalStringSize - sizeof(kTerminalSpeed);  // 122
constexpr char kDefaultTerminal[] = "unknown";

}  // namespace
}  // namespace rsh

using namespace rsh;

extern "C" HCLIENT RSHAPI RshAsyncExecuteA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                                           LPCSTR lpszUserName, LPCSTR lpszPassword, LPCSTR lpszCommand,
                                           HWND hEventWnd, UINT uEventMsg) {
    // A connect starts without the last one's refusal text, even when its
    // own argument checks end it.
    ClearServerMessage();
    if (IsEmpty(lpszHostName)) {
        SetLastErrorId(ErrorId(vmErrorInvalidHostName));
        return INVALID_CLIENT;
    }
    if (nRemotePort == RSH_PORT_RLOGIN) {
        SetLastErrorId(ErrorId(vmErrorInvalidServicePort));
        return INVALID_CLIENT;
    }
    if (IsEmpty(lpszUserName)) {
        SetLastErrorId(ErrorId(vmErrorInvalidUserName));
        return INVALID_CLIENT;
    }
    INT port;
    LPCSTR secondName;
    if (!IsEmpty(lpszPassword)) {
        // rexec: password authentication from an ordinary local port.
        port = nRemotePort != 0 ? nRemotePort : RSH_PORT_REXEC;
        dwOptions &= ~static_cast<DWORD>(RSH_OPTION_RESERVEDPORT);
        secondName = lpszPassword;
    } else {
        // rsh: the server trusts the user name because it comes from a
        // reserved port.
        port = nRemotePort != 0 ? nRemotePort : RSH_PORT_RSHELL;
        if (port != RSH_PORT_RSHELL) {
            SetLastErrorId(ErrorId(vmErrorInvalidPassword));
            return INVALID_CLIENT;
        }
        dwOptions |= RSH_OPTION_RESERVEDPORT;
        secondName = lpszUserName;
    }
    if (IsEmpty(lpszCommand)) {
        SetLastErrorId(ErrorId(vmErrorInvalidCommand));
        return INVALID_CLIENT;
    }
    return RshAsyncConnectA(lpszHostName, port, nTimeout, dwOptions, lpszUserName, secondName, lpszCommand,
                            nullptr, hEventWnd, uEventMsg);
}

extern "C" HCLIENT RSHAPI RshExecuteA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                                      LPCSTR lpszUserName, LPCSTR lpszPassword, LPCSTR lpszCommand) {
    return RshAsyncExecuteA(lpszHostName, nRemotePort, nTimeout, dwOptions, lpszUserName, lpszPassword,
                            lpszCommand, nullptr, 0);
}

extern "C" HCLIENT RSHAPI RshAsyncLoginA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwReserved,
                                         LPCSTR lpszUserName, LPCSTR lpszTerminal, HWND hEventWnd,
                                         UINT uEventMsg) {
    // rlogin always connects from an ordinary port: it serves servers that
    // log users in by password. Its request has no port item, so there is
    // no second channel either.
    const DWORD options = dwReserved & ~static_cast<DWORD>(RSH_OPTION_RESERVEDPORT | RSH_OPTION_STDERR);
    const INT port = nRemotePort != 0 ? nRemotePort : RSH_PORT_RLOGIN;
    ClearServerMessage();
    if (IsEmpty(lpszHostName)) {
        SetLastErrorId(ErrorId(vmErrorInvalidHostName));
        return INVALID_CLIENT;
    }
    if (IsEmpty(lpszUserName)) {
        SetLastErrorId(ErrorId(vmErrorInvalidUserName));
        return INVALID_CLIENT;
    }
    LPCSTR terminalName = IsEmpty(lpszTerminal) ? kDefaultTerminal : lpszTerminal;
    // A longer name cannot be sent with its speed: refuse it rather than
    // send a terminal type the server would misread.
    if (lstrlenA(terminalName) > static_cast<int>(kMaxTerminalName)) {
        SetLastErrorId(ErrorId(vmErrorInvalidParameter));
        return INVALID_CLIENT;
    }
    char terminal[kTerminalStringSize];
    lstrcpynA(terminal, terminalName, kTerminalStringSize);
    lstrcatA(terminal, kTerminalSpeed);
    return RshAsyncConnectA(lpszHostName, port, nTimeout, options, lpszUserName, lpszUserName, terminal,
                            const_cast<char*>(&kLoginConnect), hEventWnd, uEventMsg);
}

extern "C" HCLIENT RSHAPI RshLoginA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwReserved,
                                    LPCSTR lpszUserName, LPCSTR lpszTerminal) {
    return RshAsyncLoginA(lpszHostName, nRemotePort, nTimeout, dwReserved, lpszUserName, lpszTerminal, nullptr, 0);
}
