/* Starts the library from the installed SDK and checks a refused call the
   way the documentation says to. Prints "consumer ok" on success. */
#include <stdio.h>

#include "vmrshv11.h"

int main(void)
{
    INITDATA init;
    char text[128];
    HCLIENT client;

    init.dwSize = sizeof(init);
    init.dwOptions = 0;
    if (!RshInitialize(NULL, (ULONG_PTR)&init)) {
        printf("RshInitialize failed: 0x%08lX\n", RshGetLastError());
        return 1;
    }
    printf("%s %lu.%lu.%lu\n", init.szDescription, init.dwVersionMajor, init.dwVersionMinor, init.dwVersionBuild);

    client = RshExecute("", 0, 5, RSH_OPTION_DEFAULT, "user", "password", "id");
    if (client != INVALID_CLIENT || RshGetLastError() != RSH_ERROR_ID(vmErrorInvalidHostName)) {
        printf("unexpected: 0x%08lX\n", RshGetLastError());
        return 1;
    }
    RshGetErrorString(0, text, (INT)sizeof(text));
    printf("refused as documented: %s\n", text);

    /* The trace library was copied beside the program with VMRSHV11.dll
       (it records into %TEMP%\VMTRCV11.log). */
    if (RshEnableTrace(NULL, TRACE_DEFAULT) == 0) {
        printf("tracing did not start: VMTRCV11.DLL missing\n");
        return 1;
    }
    printf("tracing starts\n");
    RshDisableTrace();

    RshUninitialize();
    printf("consumer ok\n");
    return 0;
}
