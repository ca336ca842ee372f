/*
 * vmrshv11.h - Velmora Remote Command Library (VMRSHV11.DLL), version 11.0
 *
 * Client side of the BSD remote-command protocols rexec (TCP 512), rlogin
 * (TCP 513) and rsh (TCP 514) for 64-bit Windows.
 *
 * Linking: MinGW links libVMRSHV11.dll.a, MSVC links VMRSHV11.lib; with
 * CMake, find_package(VmRsh) and link VmRsh::VMRSHV11. VMRSHV11.dll must be
 * found at run time, beside the program or on its path.
 *
 * Every export is described in docs/api.md: arguments, results, the errors
 * it sets, the thread it may be called from and whether it waits.
 * Conventions in short:
 *  - connection functions return a client handle or INVALID_CLIENT;
 *  - status functions return 0 on success and RSH_ERROR (-1) on failure;
 *  - yes/no functions (RshIs...) return 1 or 0;
 *  - after a failure RshGetLastError() returns RSH_ERROR_ID(code), e.g.
 *      if (RshGetLastError() == RSH_ERROR_ID(vmErrorOperationTimeout)) ...
 *  - time limits are whole seconds.
 *
 * Text functions come in an A form (8-bit bytes, passed on unchanged) and a
 * W form (UTF-16, converted to UTF-8). With UNICODE defined, the names
 * without suffix (RshConnect, INITDATA, ...) select the W forms.
 *
 * The header compiles as C89, C99 and C++, and may be included before or
 * after <winsock2.h>.
 */
#ifndef VMRSHV11_H
#define VMRSHV11_H

/* <winsock2.h> must come before <windows.h>, whose full form would pull in
   the older <winsock.h>; a later #include <winsock2.h> then stays valid.
   Skipped when <winsock.h> is already in (the program chose it). */
#if !defined(_WINSOCKAPI_) || defined(_WINSOCK2API_)
#include <winsock2.h>
#endif
#include <windows.h>

#include "vmrsherr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RSHAPI WINAPI

/* ------------------------------------------------------------------ types */

/* A connection is named by an opaque 64-bit client handle. */
typedef ULONGLONG HCLIENT;

#define INVALID_CLIENT ((HCLIENT)(LONGLONG)-1)
#define RSH_ERROR (-1)

/* ------------------------------------------------------------- constants */

/* Default server ports. */
#define RSH_PORT_REXEC 512
#define RSH_PORT_RLOGIN 513
#define RSH_PORT_RSHELL 514

/* Default time limit of a connection, in seconds. */
#define RSH_TIMEOUT 20

/* Connection options (dwOptions). */
#define RSH_OPTION_NONE 0x00000000
#define RSH_OPTION_DEFAULT 0x00000000
#define RSH_OPTION_RESERVEDPORT 0x00000001
#define RSH_OPTION_PREFER_IPV6 0x00040000
#define RSH_OPTION_FREETHREAD 0x00080000
/* Opens the second channel: the command's standard error apart, and signals
   to the command (RshReadStderr, RshIsStderrReadable, RshSendSignal). */
#define RSH_OPTION_STDERR 0x00100000
/* With no window (hEventWnd NULL) the Async connect, execute and login calls
   return at once; the connect and the exchange then go on inside RshPoll. */
#define RSH_OPTION_NOWAIT 0x00200000
/* Runs the command so that its exit status can be read at the end of the
   stream (RshGetExitStatus); needs a POSIX shell on the server. The status
   line never reaches RshRead or RshSearch. Execute and connect only. */
#define RSH_OPTION_EXITSTATUS 0x00400000

/* Session states (RshGetStatus). */
#define RSH_STATUS_UNUSED 0
#define RSH_STATUS_IDLE 1
#define RSH_STATUS_CONNECT 2
#define RSH_STATUS_READ 3
#define RSH_STATUS_WRITE 4
#define RSH_STATUS_DISCONNECT 5

/* Events (RshEnableEventsEx, RshRegisterEvent and the event callback). */
#define RSH_EVENT_CONNECT 1
#define RSH_EVENT_DISCONNECT 2
#define RSH_EVENT_READ 4
#define RSH_EVENT_WRITE 8
#define RSH_EVENT_TIMEOUT 16
#define RSH_EVENT_CANCEL 32
/* Data or close on the second channel (sessions opened with RSH_OPTION_STDERR). */
#define RSH_EVENT_STDERR 64

/* One session of an RshPoll set: the events asked for (RSH_EVENT_* bits),
   those found (level-triggered, as WSAPoll), and the error that came with
   RSH_EVENT_CONNECT (0: connected), RSH_EVENT_DISCONNECT or RSH_EVENT_STDERR,
   as a message id. */
typedef struct RSH_POLLITEM {
    HCLIENT hClient;
    DWORD dwEvents;
    DWORD dwRevents;
    DWORD dwError;
} RSH_POLLITEM, *LPRSH_POLLITEM;

/* File copy by the rcp protocol (RshCopyTo, RshCopyFrom; dwFlags). */
#define RSH_COPY_RECURSIVE 0x00000001 /* folders and what they hold (rcp -r) */
#define RSH_COPY_PRESERVE 0x00000002  /* times and the read-only state (rcp -p) */

/* Flags of RshEnableTrace, interpreted by the trace library VMTRCV11.DLL. */
#define TRACE_DEFAULT 0x0000
#define TRACE_INFO 0x0000
#define TRACE_ERROR 0x0001
#define TRACE_WARNING 0x0002
#define TRACE_HEXDUMP 0x0004
#define TRACE_PROCESS 0x1000

/* INITDATA.dwOptions on input: with this bit (or 0) RshInitialize starts the
   library; any other value only fills the record. */
#define RSH_INIT_STARTUP 0x20000000

#define RSH_DESCRIPTION_LENGTH 128

/* --------------------------------------------------------------- records */

/* The records have the layout of the default packing, whatever packing the
   including program has chosen. */
#pragma pack(push, 8)

/* Filled by RshInitialize: version 11.0.2218 and the library's description.
   Set dwSize to sizeof the record of the form called, or pass no record. */
typedef struct _INITDATAA {
    DWORD dwSize; /* 168 */
    DWORD dwVersionMajor;
    DWORD dwVersionMinor;
    DWORD dwVersionBuild;
    DWORD dwOptions;
    ULONG_PTR dwReserved1;
    ULONG_PTR dwReserved2; /* address of the library's WSADATA once started */
    CHAR szDescription[RSH_DESCRIPTION_LENGTH];
} INITDATAA, *LPINITDATAA;

typedef struct _INITDATAW {
    DWORD dwSize; /* 296 */
    DWORD dwVersionMajor;
    DWORD dwVersionMinor;
    DWORD dwVersionBuild;
    DWORD dwOptions;
    ULONG_PTR dwReserved1;
    ULONG_PTR dwReserved2;
    WCHAR szDescription[RSH_DESCRIPTION_LENGTH];
} INITDATAW, *LPINITDATAW;

/* A resolved host address. */
typedef struct _INTERNET_ADDRESS {
    INT ipFamily;      /* 0 none, 2 IPv4, 23 IPv6 */
    BYTE ipNumber[16]; /* network byte order; IPv4 uses the first 4 bytes */
} INTERNET_ADDRESS, *LPINTERNET_ADDRESS;

#pragma pack(pop)

/* Event callback (RshRegisterEvent): dwError is 0 or RSH_ERROR_ID(code). */
typedef VOID(CALLBACK *RSHEVENTPROC)(HCLIENT hClient, UINT nEventId, DWORD dwError, ULONG_PTR dwParam);
/* Copy progress (RshCopyTo, RshCopyFrom): bytes done of the current file's
   total, its name as sent (UTF-8); FALSE cancels the copy. */
typedef BOOL(CALLBACK *RSHCOPYPROC)(HCLIENT hClient, ULONGLONG ullDone, ULONGLONG ullTotal, LPCSTR lpszName,
                                    ULONGLONG ullParam);

/* --------------------------------------------------------------- library */

BOOL RSHAPI RshInitializeA(LPCSTR lpszReserved, ULONG_PTR dwReserved);
BOOL RSHAPI RshInitializeW(LPCWSTR lpszReserved, ULONG_PTR dwReserved);
VOID RSHAPI RshUninitialize(VOID);
VOID RSHAPI RshSetLastError(DWORD dwError);
DWORD RSHAPI RshGetLastError(VOID);
INT RSHAPI RshGetErrorStringA(DWORD dwError, LPSTR lpszError, INT nMaxLength);
INT RSHAPI RshGetErrorStringW(DWORD dwError, LPWSTR lpszError, INT nMaxLength);
INT RSHAPI RshEnableTraceA(LPCSTR lpszTraceFile, DWORD dwTraceFlags);
INT RSHAPI RshEnableTraceW(LPCWSTR lpszTraceFile, DWORD dwTraceFlags);
INT RSHAPI RshDisableTrace(VOID);

/* ----------------------------------------------------------- connections */

HCLIENT RSHAPI RshConnectA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                           LPCSTR lpszUserName, LPCSTR lpszRemoteUser, LPCSTR lpszCommand,
                           LPVOID lpReserved);
HCLIENT RSHAPI RshConnectW(LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                           LPCWSTR lpszUserName, LPCWSTR lpszRemoteUser, LPCWSTR lpszCommand,
                           LPVOID lpReserved);
HCLIENT RSHAPI RshAsyncConnectA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                                LPCSTR lpszUserName, LPCSTR lpszRemoteUser, LPCSTR lpszCommand,
                                LPVOID lpReserved, HWND hEventWnd, UINT uEventMsg);
HCLIENT RSHAPI RshAsyncConnectW(LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                                LPCWSTR lpszUserName, LPCWSTR lpszRemoteUser, LPCWSTR lpszCommand,
                                LPVOID lpReserved, HWND hEventWnd, UINT uEventMsg);
HCLIENT RSHAPI RshExecuteA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                           LPCSTR lpszUserName, LPCSTR lpszPassword, LPCSTR lpszCommand);
HCLIENT RSHAPI RshExecuteW(LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                           LPCWSTR lpszUserName, LPCWSTR lpszPassword, LPCWSTR lpszCommand);
HCLIENT RSHAPI RshAsyncExecuteA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                                LPCSTR lpszUserName, LPCSTR lpszPassword, LPCSTR lpszCommand,
                                HWND hEventWnd, UINT uEventMsg);
HCLIENT RSHAPI RshAsyncExecuteW(LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwOptions,
                                LPCWSTR lpszUserName, LPCWSTR lpszPassword, LPCWSTR lpszCommand,
                                HWND hEventWnd, UINT uEventMsg);
HCLIENT RSHAPI RshLoginA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwReserved,
                         LPCSTR lpszUserName, LPCSTR lpszTerminal);
HCLIENT RSHAPI RshLoginW(LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwReserved,
                         LPCWSTR lpszUserName, LPCWSTR lpszTerminal);
HCLIENT RSHAPI RshAsyncLoginA(LPCSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwReserved,
                              LPCSTR lpszUserName, LPCSTR lpszTerminal, HWND hEventWnd, UINT uEventMsg);
HCLIENT RSHAPI RshAsyncLoginW(LPCWSTR lpszHostName, INT nRemotePort, INT nTimeout, DWORD dwReserved,
                              LPCWSTR lpszUserName, LPCWSTR lpszTerminal, HWND hEventWnd, UINT uEventMsg);

/* ------------------------------------------------------- session control */

INT RSHAPI RshDisconnect(HCLIENT hClient);
INT RSHAPI RshGetStatus(HCLIENT hClient);
INT RSHAPI RshGetTimeout(HCLIENT hClient);
INT RSHAPI RshSetTimeout(HCLIENT hClient, INT nTimeout);
BOOL RSHAPI RshIsBlocking(HCLIENT hClient);
BOOL RSHAPI RshIsConnected(HCLIENT hClient);
INT RSHAPI RshCancel(HCLIENT hClient);
DWORD RSHAPI RshAttachThread(HCLIENT hClient, DWORD dwThreadId);

/* ------------------------------------------------------------------ data */

INT RSHAPI RshRead(HCLIENT hClient, LPVOID lpBuffer, INT cbBuffer);
INT RSHAPI RshWrite(HCLIENT hClient, LPCVOID lpBuffer, INT cbBuffer);
BOOL RSHAPI RshIsReadable(HCLIENT hClient, INT nTimeout, LPDWORD lpdwAvail);
BOOL RSHAPI RshIsWritable(HCLIENT hClient, INT nTimeout);
BOOL RSHAPI RshSearchA(HCLIENT hClient, LPCSTR lpszString, LPVOID lpvBuffer, LPDWORD lpdwLength,
                       DWORD dwReserved);
BOOL RSHAPI RshSearchW(HCLIENT hClient, LPCWSTR lpszString, LPVOID lpvBuffer, LPDWORD lpdwLength,
                       DWORD dwReserved);

/* ---------------------------------------------------------------- events */

INT RSHAPI RshEnableEvents(HCLIENT hClient, HWND hEventWnd, UINT uEventMsg);
INT RSHAPI RshEnableEventsEx(HCLIENT hClient, HWND hEventWnd, UINT uEventMsg, UINT uEventMask);
INT RSHAPI RshDisableEvents(HCLIENT hClient);
INT RSHAPI RshRegisterEvent(HCLIENT hClient, UINT nEventId, RSHEVENTPROC lpEventProc, ULONG_PTR dwParam);
INT RSHAPI RshFreezeEvents(HCLIENT hClient, BOOL bFreeze);

/* ------------------------------------------------------------ extensions */

/* Ends the sending direction: the remote command reads end of file, its
   output can still be read to the end. 0, or RSH_ERROR with the last error. */
INT RSHAPI RshEndInput(HCLIENT hClient);
/* The text of the last refusal a server sent this thread (without its line
   end), with the buffer conventions of RshGetErrorString; 0 when none. */
INT RSHAPI RshGetServerMessageA(LPSTR lpszMessage, INT nMaxLength);
INT RSHAPI RshGetServerMessageW(LPWSTR lpszMessage, INT nMaxLength);
/* Sessions without a window: waits up to nTimeout ms (-1: no limit, 0: only
   looks) until one of the nCount sessions has something to report, and
   drives the connect and the exchange of RSH_OPTION_NOWAIT sessions. The
   number of items with dwRevents set, 0 when the time ran out, or RSH_ERROR
   with the last error (10004 after RshCancel of one of the sessions). */
INT RSHAPI RshPoll(LPRSH_POLLITEM lpItems, INT nCount, INT nTimeout);
/* A manual-reset event owned by the library, valid until the session is
   released, signalled while RshPoll would report something for it; NULL
   with the last error for a session in notification mode. */
HANDLE RSHAPI RshGetEventHandle(HCLIENT hClient);
/* The same text, as the session's connect received it: right for sessions
   that exchange side by side on one thread (the Async connects), where the
   thread's text is the last of any of them. Any thread; 0 when none, or
   for a handle that names no session (vmErrorInvalidHandle). */
INT RSHAPI RshGetServerMessageExA(HCLIENT hClient, LPSTR lpszMessage, INT nMaxLength);
INT RSHAPI RshGetServerMessageExW(HCLIENT hClient, LPWSTR lpszMessage, INT nMaxLength);
/* The second channel of a session opened with RSH_OPTION_STDERR: reads the
   command's standard error with the conventions of RshRead, tests it as
   RshIsReadable does, and sends one signal number (1 to 255, as numbered on
   the server) to the command's process group. */
INT RSHAPI RshReadStderr(HCLIENT hClient, LPVOID lpBuffer, INT cbBuffer);
BOOL RSHAPI RshIsStderrReadable(HCLIENT hClient, INT nTimeout, LPDWORD lpdwAvail);
INT RSHAPI RshSendSignal(HCLIENT hClient, INT nSignal);
/* The terminal's size for an rlogin server (RFC 1282): rows, columns and
   the pixel sizes, each 0 to 65535. Sent when the server asks for it, and
   again whenever it changes; the session then takes urgent data as control
   bytes. 0, or RSH_ERROR with the last error. */
INT RSHAPI RshSetWindowSize(HCLIENT hClient, INT nRows, INT nColumns, INT nXPixels, INT nYPixels);
/* File copy over a blocking session whose command is the remote rcp (or
   scp): RshCopyTo sends the local files and folders of lpszLocalPaths (a
   list of paths, each ending with NUL, the list with one more NUL) to
   "rcp -t [-r] [-p] TARGET"; RshCopyFrom receives what "rcp -f [-r] [-p]
   SOURCE..." sends (nSources of them; 0: any number) into the folder or
   file lpszLocalTarget. The A forms take UTF-8 paths. 0, or RSH_ERROR with
   the last error; the other side's words are the server message. */
INT RSHAPI RshCopyToA(HCLIENT hClient, LPCSTR lpszLocalPaths, DWORD dwFlags, RSHCOPYPROC lpfnProgress,
                      ULONGLONG ullParam);
INT RSHAPI RshCopyToW(HCLIENT hClient, LPCWSTR lpszLocalPaths, DWORD dwFlags, RSHCOPYPROC lpfnProgress,
                      ULONGLONG ullParam);
INT RSHAPI RshCopyFromA(HCLIENT hClient, LPCSTR lpszLocalTarget, INT nSources, DWORD dwFlags,
                        RSHCOPYPROC lpfnProgress, ULONGLONG ullParam);
INT RSHAPI RshCopyFromW(HCLIENT hClient, LPCWSTR lpszLocalTarget, INT nSources, DWORD dwFlags,
                        RSHCOPYPROC lpfnProgress, ULONGLONG ullParam);
/* The remote command's exit status (0 to 255) of a session opened with
   RSH_OPTION_EXITSTATUS, once RshRead has returned 0. 0, or RSH_ERROR with
   the last error when the status did not arrive (the server's shell is not
   a POSIX shell, the command was cut short, the connection broke). */
INT RSHAPI RshGetExitStatus(HCLIENT hClient, LPINT lpnStatus);

/* ---------------------------------------------- names without A/W suffix */

#ifdef UNICODE
typedef INITDATAW INITDATA;
typedef LPINITDATAW LPINITDATA;
#define RshInitialize RshInitializeW
#define RshGetErrorString RshGetErrorStringW
#define RshEnableTrace RshEnableTraceW
#define RshConnect RshConnectW
#define RshAsyncConnect RshAsyncConnectW
#define RshExecute RshExecuteW
#define RshAsyncExecute RshAsyncExecuteW
#define RshLogin RshLoginW
#define RshAsyncLogin RshAsyncLoginW
#define RshSearch RshSearchW
#define RshGetServerMessage RshGetServerMessageW
#define RshCopyTo RshCopyToW
#define RshCopyFrom RshCopyFromW
#define RshGetServerMessageEx RshGetServerMessageExW
#else
typedef INITDATAA INITDATA;
typedef LPINITDATAA LPINITDATA;
#define RshInitialize RshInitializeA
#define RshGetErrorString RshGetErrorStringA
#define RshEnableTrace RshEnableTraceA
#define RshConnect RshConnectA
#define RshAsyncConnect RshAsyncConnectA
#define RshExecute RshExecuteA
#define RshAsyncExecute RshAsyncExecuteA
#define RshLogin RshLoginA
#define RshAsyncLogin RshAsyncLoginA
#define RshSearch RshSearchA
#define RshGetServerMessage RshGetServerMessageA
#define RshCopyTo RshCopyToA
#define RshCopyFrom RshCopyFromA
#define RshGetServerMessageEx RshGetServerMessageExA
#endif

#ifdef __cplusplus
}
#endif

#endif /* VMRSHV11_H */
