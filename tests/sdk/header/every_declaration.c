/* Uses every declaration of the public header once, so that a compiler in
   any language mode checks all of them. Compiled, never run: the calls
   need not make sense. Written in C89 (and valid C++). */
#include "vmrshv11.h"

/* Makes the compiler check the header's functions, types and constants against typed arguments:
   names ending in A get char text, those ending in W get wide text and the neutral ones TEXT()
   strings, so a prototype with the wrong character type is diagnosed. UseEveryDeclaration holds
   the calls and adds most results to a sum that it returns, which keeps them from being unused.
   OnEvent only supplies a function of the callback type, and its casts to void mark the parameters
   as deliberately ignored. */
static VOID CALLBACK OnEvent(HCLIENT hClient, UINT nEventId, DWORD dwError, ULONG_PTR dwParam)
{
    (void)hClient;
    (void)nEventId;
    (void)dwError;
    (void)dwParam;
}

static BOOL CALLBACK OnCopy(HCLIENT hClient, ULONGLONG ullDone, ULONGLONG ullTotal, LPCSTR lpszName,
                            ULONGLONG ullParam)
{
    (void)hClient;
    (void)lpszName;
    (void)ullParam;
    return ullDone <= ullTotal;
}

/* Declared before it is defined because the function has external linkage; compilers set to warn
   about missing prototypes would complain otherwise. */
int UseEveryDeclaration(HWND hWnd);

int UseEveryDeclaration(HWND hWnd)
{
    INITDATAA ansi;
    INITDATAW wide;
    INITDATA neutral;
    LPINITDATA lpNeutral = &neutral;
    INTERNET_ADDRESS address;
    LPINTERNET_ADDRESS lpAddress = &address;
    RSHEVENTPROC proc = OnEvent;
    RSHCOPYPROC copyProc = OnCopy;
    CHAR text[64];
    WCHAR wtext[64];
    TCHAR ttext[64];
    BYTE buffer[16];
    DWORD avail = 0;
    HCLIENT h;
    int sum = 0;

    ansi.dwSize = sizeof(ansi);
    wide.dwSize = sizeof(wide);
    lpNeutral->dwSize = sizeof(neutral);
    lpAddress->ipFamily = 2;
    lpAddress->ipNumber[0] = 127;

    sum += RshInitializeA(NULL, (ULONG_PTR)&ansi);
    sum += RshInitializeW(NULL, (ULONG_PTR)&wide);
    sum += RshInitialize(NULL, (ULONG_PTR)lpNeutral);
    RshSetLastError(RSH_ERROR_ID(vmErrorInvalidHandle));
    if (RshGetLastError() == RSH_ERROR_ID(vmErrorOperationTimeout))
        sum += 1;
    sum += RshGetErrorStringA(0, text, (INT)(sizeof(text) / sizeof(text[0])));
    sum += RshGetErrorStringW(0, wtext, (INT)(sizeof(wtext) / sizeof(wtext[0])));
    sum += RshGetErrorString(0, ttext, (INT)(sizeof(ttext) / sizeof(ttext[0])));
    sum += RshEnableTraceA("a.log", TRACE_DEFAULT | TRACE_INFO | TRACE_ERROR);
    sum += RshEnableTraceW(L"a.log", TRACE_WARNING | TRACE_HEXDUMP);
    sum += RshEnableTrace(TEXT("a.log"), TRACE_PROCESS);
    sum += RshDisableTrace();

    h = RshConnectA("host", RSH_PORT_REXEC, RSH_TIMEOUT, RSH_OPTION_NONE, "u", "p", "c", NULL);
    h = RshConnectW(L"host", RSH_PORT_RSHELL, 0, RSH_OPTION_RESERVEDPORT, L"u", NULL, L"c", NULL);
    h = RshConnect(TEXT("host"), 0, 0, RSH_OPTION_DEFAULT, TEXT("u"), TEXT("p"), NULL, NULL);
    h = RshAsyncConnectA("host", 0, 0, RSH_OPTION_PREFER_IPV6, "u", "p", "c", NULL, hWnd, WM_USER);
    h = RshAsyncConnectW(L"host", 0, 0, RSH_OPTION_FREETHREAD | RSH_OPTION_STDERR, L"u", L"p", L"c", NULL, hWnd, WM_USER);
    h = RshAsyncConnect(TEXT("host"), 0, 0, 0, TEXT("u"), TEXT("p"), TEXT("c"), NULL, hWnd, WM_USER);
    h = RshExecuteA("host", 0, 0, 0, "u", "p", "c");
    h = RshExecuteW(L"host", 0, 0, 0, L"u", L"p", L"c");
    h = RshExecute(TEXT("host"), 0, 0, 0, TEXT("u"), TEXT("p"), TEXT("c"));
    h = RshAsyncExecuteA("host", 0, 0, 0, "u", "p", "c", hWnd, WM_USER);
    h = RshAsyncExecuteW(L"host", 0, 0, 0, L"u", L"p", L"c", hWnd, WM_USER);
    h = RshAsyncExecute(TEXT("host"), 0, 0, 0, TEXT("u"), TEXT("p"), TEXT("c"), hWnd, WM_USER);
    h = RshLoginA("host", RSH_PORT_RLOGIN, 0, 0, "u", "vt100");
    h = RshLoginW(L"host", 0, 0, 0, L"u", L"vt100");
    h = RshLogin(TEXT("host"), 0, 0, 0, TEXT("u"), NULL);
    h = RshAsyncLoginA("host", 0, 0, 0, "u", "vt100", hWnd, WM_USER);
    h = RshAsyncLoginW(L"host", 0, 0, 0, L"u", L"vt100", hWnd, WM_USER);
    h = RshAsyncLogin(TEXT("host"), 0, 0, 0, TEXT("u"), NULL, hWnd, WM_USER);
    if (h == INVALID_CLIENT)
        return RSH_ERROR;

    sum += RshGetStatus(h) == RSH_STATUS_UNUSED || RshGetStatus(h) == RSH_STATUS_IDLE;
    sum += RSH_STATUS_CONNECT + RSH_STATUS_READ + RSH_STATUS_WRITE + RSH_STATUS_DISCONNECT;
    sum += RshGetTimeout(h);
    sum += RshSetTimeout(h, 60);
    sum += RshIsBlocking(h);
    sum += RshIsConnected(h);
    sum += RshCancel(h);
    sum += (int)RshAttachThread(h, GetCurrentThreadId());

    sum += RshRead(h, buffer, (INT)sizeof(buffer));
    sum += RshWrite(h, buffer, (INT)sizeof(buffer));
    sum += RshIsReadable(h, 1, &avail);
    sum += RshIsWritable(h, 0);
    avail = (DWORD)sizeof(buffer);
    sum += RshSearchA(h, "$ ", buffer, &avail, 0);
    sum += RshSearchW(h, L"$ ", buffer, &avail, 0);
    sum += RshSearch(h, TEXT("$ "), NULL, NULL, 0);

    sum += RshEnableEvents(h, hWnd, WM_USER + 1);
    sum += RshEnableEventsEx(h, hWnd, WM_USER + 1, RSH_EVENT_CONNECT | RSH_EVENT_DISCONNECT | RSH_EVENT_READ |
                                                       RSH_EVENT_WRITE | RSH_EVENT_TIMEOUT | RSH_EVENT_CANCEL |
                                                       RSH_EVENT_STDERR);
    sum += RshRegisterEvent(h, RSH_EVENT_READ, proc, (ULONG_PTR)0);
    sum += RshFreezeEvents(h, TRUE);
    sum += RshDisableEvents(h);

    sum += RshEndInput(h);
    sum += RshGetServerMessageA(text, (INT)(sizeof(text) / sizeof(text[0])));
    sum += RshGetServerMessageW(wtext, (INT)(sizeof(wtext) / sizeof(wtext[0])));
    sum += RshGetServerMessage(ttext, (INT)(sizeof(ttext) / sizeof(ttext[0])));
    sum += RshGetServerMessageExA(h, text, (INT)(sizeof(text) / sizeof(text[0])));
    sum += RshGetServerMessageExW(h, wtext, (INT)(sizeof(wtext) / sizeof(wtext[0])));
    sum += RshGetServerMessageEx(h, ttext, (INT)(sizeof(ttext) / sizeof(ttext[0])));
    sum += RshReadStderr(h, buffer, (INT)sizeof(buffer));
    sum += RshIsStderrReadable(h, 0, &avail);
    sum += RshSendSignal(h, 2);
    sum += RshSetWindowSize(h, 24, 80, 0, 0);
    sum += RshCopyToA(h, "a.txt\0b.txt\0", RSH_COPY_RECURSIVE | RSH_COPY_PRESERVE, copyProc, (ULONGLONG)0);
    sum += RshCopyToW(h, L"a.txt\0", 0, NULL, (ULONGLONG)1);
    sum += RshCopyTo(h, TEXT("a.txt\0"), 0, copyProc, (ULONGLONG)2);
    sum += RshCopyFromA(h, "C:\\in", 1, RSH_COPY_PRESERVE, copyProc, (ULONGLONG)0);
    sum += RshCopyFromW(h, L"C:\\in", 0, RSH_COPY_RECURSIVE, NULL, (ULONGLONG)0);
    sum += RshCopyFrom(h, TEXT("in"), 2, 0, copyProc, (ULONGLONG)0);
    sum += RshDisconnect(h);
    RshUninitialize();
    return sum + (int)sizeof(INITDATA) + (int)vmErrorFileTimeMismatch;
}
