/*
 * vmrshv11.h - Velmora Remote Command Library (VMRSHV11.DLL), version 11.0
 *
 * Client side of the BSD remote-command protocols rexec (512), rlogin (513)
 * and rsh (514). Link with VMRSHV11.lib (or libvmrshv11.dll.a) or load the
 * library at run time.
 */
#ifndef VMRSHV11_H
#define VMRSHV11_H

#include <windows.h>
#include "vmrsherr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RSHAPI WINAPI

/* A connection is named by an opaque 64-bit client handle. */
typedef ULONGLONG HCLIENT;

#define INVALID_CLIENT ((HCLIENT)(LONGLONG)-1)
#define RSH_ERROR (-1)

#define RSH_PORT_REXEC 512
#define RSH_PORT_RLOGIN 513
#define RSH_PORT_RSHELL 514

#define RSH_TIMEOUT 20

#define RSH_OPTION_NONE 0x00000000
#define RSH_OPTION_DEFAULT 0x00000000
#define RSH_OPTION_RESERVEDPORT 0x00000001
#define RSH_OPTION_PREFER_IPV6 0x00040000
#define RSH_OPTION_FREETHREAD 0x00080000

#define RSH_STATUS_UNUSED 0
#define RSH_STATUS_IDLE 1
#define RSH_STATUS_CONNECT 2
#define RSH_STATUS_READ 3
#define RSH_STATUS_WRITE 4
#define RSH_STATUS_DISCONNECT 5

#define RSH_EVENT_CONNECT 1
#define RSH_EVENT_DISCONNECT 2
#define RSH_EVENT_READ 4
#define RSH_EVENT_WRITE 8
#define RSH_EVENT_TIMEOUT 16
#define RSH_EVENT_CANCEL 32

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

typedef struct _INITDATAA {
    DWORD dwSize; /* sizeof(INITDATAA), 168 */
    DWORD dwVersionMajor;
    DWORD dwVersionMinor;
    DWORD dwVersionBuild;
    DWORD dwOptions;
    ULONG_PTR dwReserved1;
    ULONG_PTR dwReserved2; /* address of the library's WSADATA once started */
    CHAR szDescription[RSH_DESCRIPTION_LENGTH];
} INITDATAA, *LPINITDATAA;

typedef struct _INITDATAW {
    DWORD dwSize; /* sizeof(INITDATAW), 296 */
    DWORD dwVersionMajor;
    DWORD dwVersionMinor;
    DWORD dwVersionBuild;
    DWORD dwOptions;
    ULONG_PTR dwReserved1;
    ULONG_PTR dwReserved2;
    WCHAR szDescription[RSH_DESCRIPTION_LENGTH];
} INITDATAW, *LPINITDATAW;

#ifdef UNICODE
typedef INITDATAW INITDATA;
#else
typedef INITDATAA INITDATA;
#endif

typedef struct _INTERNET_ADDRESS {
    INT ipFamily;      /* 0 none, 2 IPv4, 23 IPv6 */
    BYTE ipNumber[16]; /* network byte order; IPv4 uses the first 4 bytes */
} INTERNET_ADDRESS, *LPINTERNET_ADDRESS;

/* Event callback: RshRegisterEvent. dwError is 0 or 0x80040000 | code. */
typedef VOID(CALLBACK *RSHEVENTPROC)(HCLIENT hClient, UINT nEventId, DWORD dwError, ULONG_PTR dwParam);

/* Library */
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

/* Connections */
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

/* Session control */
INT RSHAPI RshDisconnect(HCLIENT hClient);
INT RSHAPI RshGetStatus(HCLIENT hClient);
INT RSHAPI RshGetTimeout(HCLIENT hClient);
INT RSHAPI RshSetTimeout(HCLIENT hClient, INT nTimeout);
BOOL RSHAPI RshIsBlocking(HCLIENT hClient);
BOOL RSHAPI RshIsConnected(HCLIENT hClient);
INT RSHAPI RshCancel(HCLIENT hClient);
DWORD RSHAPI RshAttachThread(HCLIENT hClient, DWORD dwThreadId);

/* Data */
INT RSHAPI RshRead(HCLIENT hClient, LPVOID lpBuffer, INT cbBuffer);
INT RSHAPI RshWrite(HCLIENT hClient, LPCVOID lpBuffer, INT cbBuffer);
BOOL RSHAPI RshIsReadable(HCLIENT hClient, INT nTimeout, LPDWORD lpdwAvail);
BOOL RSHAPI RshIsWritable(HCLIENT hClient, INT nTimeout);
BOOL RSHAPI RshSearchA(HCLIENT hClient, LPCSTR lpszString, LPVOID lpvBuffer, LPDWORD lpdwLength,
                       DWORD dwReserved);
BOOL RSHAPI RshSearchW(HCLIENT hClient, LPCWSTR lpszString, LPVOID lpvBuffer, LPDWORD lpdwLength,
                       DWORD dwReserved);

/* Events */
INT RSHAPI RshEnableEvents(HCLIENT hClient, HWND hEventWnd, UINT uEventMsg);
INT RSHAPI RshEnableEventsEx(HCLIENT hClient, HWND hEventWnd, UINT uEventMsg, UINT uEventMask);
INT RSHAPI RshDisableEvents(HCLIENT hClient);
INT RSHAPI RshRegisterEvent(HCLIENT hClient, UINT nEventId, RSHEVENTPROC lpEventProc, ULONG_PTR dwParam);
INT RSHAPI RshFreezeEvents(HCLIENT hClient, BOOL bFreeze);

/* Extensions */
/* Ends the sending direction: the remote command reads end of file, its
   output can still be read to the end. 0, or RSH_ERROR with the last error. */
INT RSHAPI RshEndInput(HCLIENT hClient);
/* The text of the last refusal a server sent this thread (without its line
   end), with the buffer conventions of RshGetErrorString; 0 when none. */
INT RSHAPI RshGetServerMessageA(LPSTR lpszMessage, INT nMaxLength);
INT RSHAPI RshGetServerMessageW(LPWSTR lpszMessage, INT nMaxLength);

#ifdef __cplusplus
}
#endif

#endif /* VMRSHV11_H */
