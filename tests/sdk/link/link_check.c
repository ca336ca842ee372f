/* Calls into VMRSHV11.dll through an import library and checks the answers.
   It needs no C runtime, so the same file links with MinGW and, without any
   runtime library, with lld-link against the MSVC import library.
   Exit code: the number of failed checks. */
#include "vmrshv11.h"

static void Say(const char *text)
{
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)lstrlenA(text), &written, NULL);
}

static int Check(int ok, const char *what)
{
    Say(ok ? "ok      " : "FAILED  ");
    Say(what);
    Say("\r\n");
    return ok ? 0 : 1;
}

static int Run(void)
{
    INITDATAA ansi;
    INITDATAW wide;
    WCHAR text[80];
    HCLIENT client;
    int failures = 0;

    ansi.dwSize = sizeof(ansi);
    ansi.dwOptions = 0;
    failures += Check(RshInitializeA(NULL, (ULONG_PTR)&ansi) && ansi.dwVersionMajor == 11 &&
                          ansi.dwVersionMinor == 0 && ansi.dwVersionBuild == 2218,
                      "RshInitializeA starts the library and reports 11.0.2218");

    wide.dwSize = sizeof(wide);
    wide.dwOptions = 1; /* query only */
    failures += Check(RshInitializeW(NULL, (ULONG_PTR)&wide) &&
                          lstrcmpW(wide.szDescription, L"Velmora Remote Command Library") == 0,
                      "RshInitializeW fills the wide description");

    client = RshExecuteW(L"", 0, 5, 0, L"user", L"password", L"id");
    failures += Check(client == INVALID_CLIENT && RshGetLastError() == RSH_ERROR_ID(vmErrorInvalidHostName),
                      "RshExecuteW refuses an empty host name with vmErrorInvalidHostName");
    failures += Check(RshGetErrorStringW(0, text, 80) > 0 &&
                          lstrcmpW(text, L"The specified hostname is invalid or could not be resolved") == 0,
                      "RshGetErrorStringW describes the last error");
    failures += Check(RshDisconnect(INVALID_CLIENT) == RSH_ERROR &&
                          RshGetLastError() == RSH_ERROR_ID(vmErrorInvalidHandle),
                      "RshDisconnect refuses INVALID_CLIENT");

    RshUninitialize();
    return failures;
}

#ifdef RSH_NO_CRT
void __cdecl mainCRTStartup(void);
void __cdecl mainCRTStartup(void)
{
    ExitProcess((UINT)Run());
}
#else
int main(void)
{
    return Run();
}
#endif
