// The wide connect, execute and login entry points: every name, password,
// command and terminal reaches the protocol as UTF-8. The blocking forms
// call the asynchronous A forms without a window, as their A forms do.
#include "frame/wide_text.h"
#include "vmrshv11.h"

using rsh::Utf8FromWide;

extern "C" {

// A null string reaches the A form as null, and so does one whose conversion fails; the A form
// cannot tell the two apart.
HCLIENT RSHAPI RshAsyncConnectW(LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                                LPCWSTR lpszUserName, LPCWSTR lpszRemoteUser, LPCWSTR lpszCommand,
                                LPVOID lpReserved, HWND hEventWnd, UINT uEventMsg) {
    // The converted strings are temporaries that live until the end of this return statement, so
    // the pointers hold for the whole A call and no longer. Each object has 512 bytes of its own
    // and reserves 4 per UTF-16 unit, so up to 127 units plus the terminator need no heap.
    return RshAsyncConnectA(Utf8FromWide(lpszHostName).get(), nRemotePort, nTimeout, dwOptions,
                            Utf8FromWide(lpszUserName).get(), Utf8FromWide(lpszRemoteUser).get(),
                            Utf8FromWide(lpszCommand).get(), lpReserved, hEventWnd, uEventMsg);
}

HCLIENT RSHAPI RshConnectW(LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                           LPCWSTR lpszUserName, LPCWSTR lpszRemoteUser, LPCWSTR lpszCommand,
                           LPVOID lpReserved) {
    // The strings are passed on still wide, so they are converted once, in RshAsyncConnectW.
    return RshAsyncConnectW(lpszHostName, nRemotePort, nTimeout, dwOptions, lpszUserName, lpszRemoteUser,
                            lpszCommand, lpReserved, nullptr, 0);
}

HCLIENT RSHAPI RshAsyncExecuteW(LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                                LPCWSTR lpszUserName, LPCWSTR lpszPassword, LPCWSTR lpszCommand,
                                HWND hEventWnd, UINT uEventMsg) {
    // As in RshAsyncConnectW, the UTF-8 copies end with this statement; whatever is needed after
    // the A form returns must have been copied by then.
    return RshAsyncExecuteA(Utf8FromWide(lpszHostName).get(), nRemotePort, nTimeout, dwOptions,
                            Utf8FromWide(lpszUserName).get(), Utf8FromWide(lpszPassword).get(),
                            Utf8FromWide(lpszCommand).get(), hEventWnd, uEventMsg);
}

HCLIENT RSHAPI RshExecuteW(LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                           LPCWSTR lpszUserName, LPCWSTR lpszPassword, LPCWSTR lpszCommand) {
    return RshAsyncExecuteW(lpszHostName, nRemotePort, nTimeout, dwOptions, lpszUserName, lpszPassword,
                            lpszCommand, nullptr, 0);
}

HCLIENT RSHAPI RshAsyncLoginW(LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwReserved,
                              LPCWSTR lpszUserName, LPCWSTR lpszTerminal, HWND hEventWnd, UINT uEventMsg) {
    // dwReserved stands where the connect and execute forms have dwOptions and is forwarded
    // unchecked, so judging its value is left to the A form.
    return RshAsyncLoginA(Utf8FromWide(lpszHostName).get(), nRemotePort, nTimeout, dwReserved,
                          Utf8FromWide(lpszUserName).get(), Utf8FromWide(lpszTerminal).get(), hEventWnd,
                          uEventMsg);
}

HCLIENT RSHAPI RshLoginW(LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwReserved,
                         LPCWSTR lpszUserName, LPCWSTR lpszTerminal) {
    return RshAsyncLoginW(lpszHostName, nRemotePort, nTimeout, dwReserved, lpszUserName, lpszTerminal, nullptr, 0);
}

}  // extern "C"
