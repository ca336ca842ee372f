/* wait_for_marker: takes a command's output up to a marker line with
 * RshSearchA, then reads the rest.
 *   wait_for_marker host user              (password for rexec in RSH_PASSWORD) */
#include <stdio.h>
#include <stdlib.h>

#include "vmrshv11.h"

int main(int argc, char **argv)
{
    HCLIENT client;
    HGLOBAL block = NULL;
    DWORD length = 0; /* 0: no limit, and the bytes come back in a global block */
    char buffer[4096];
    int n;

    if (argc != 3) {
        fprintf(stderr, "usage: wait_for_marker host user\n");
        return 2;
    }
    if (!RshInitializeA(NULL, 0))
        return 1;
    client = RshExecuteA(argv[1], 0, 20, RSH_OPTION_DEFAULT, argv[2], getenv("RSH_PASSWORD"),
                         "uname -a; echo ---; ls /");
    if (client == INVALID_CLIENT) {
        fprintf(stderr, "connect failed: 0x%08lX\n", RshGetLastError());
        RshUninitialize();
        return 1;
    }

    /* Everything up to and including "---\n"; nothing after it is consumed. */
    if (RshSearchA(client, "---\n", &block, &length, 0)) {
        const char *text = (const char *)GlobalLock(block);
        printf("before the marker (%lu bytes):\n%s", length, text);
        GlobalUnlock(block);
        GlobalFree(block);
    } else if (RshGetLastError() == RSH_ERROR_ID(vmErrorOperationTimeout)) {
        fprintf(stderr, "no marker within the time limit\n");
    }

    printf("after the marker:\n");
    while ((n = RshRead(client, buffer, sizeof(buffer))) > 0)
        fwrite(buffer, 1, (size_t)n, stdout);

    RshDisconnect(client);
    RshUninitialize();
    return n == 0 ? 0 : 1;
}
