/* run_command: the smallest complete use of VMRSHV11.dll.
 *   run_command host user "command"      (password for rexec in RSH_PASSWORD,
 *                                         or unset for rsh from a reserved port) */
#include <stdio.h>
#include <stdlib.h>

#include "vmrshv11.h"

int main(int argc, char **argv)
{
    char buffer[4096], text[256];
    const char *password = getenv("RSH_PASSWORD"); /* NULL: rsh instead of rexec */
    HCLIENT client;
    int n;

    if (argc != 4) {
        fprintf(stderr, "usage: run_command host user command\n");
        return 2;
    }
    if (!RshInitializeA(NULL, 0))
        return 1;

    client = RshExecuteA(argv[1], 0 /* default port */, 20 /* seconds */, RSH_OPTION_DEFAULT,
                         argv[2], password, argv[3]);
    if (client == INVALID_CLIENT) {
        RshGetErrorStringA(RshGetLastError(), text, sizeof(text));
        fprintf(stderr, "connect failed: %s\n", text);
        RshUninitialize();
        return 1;
    }
    while ((n = RshRead(client, buffer, sizeof(buffer))) > 0) /* 0: the command has finished */
        fwrite(buffer, 1, (size_t)n, stdout);
    if (n == RSH_ERROR)
        fprintf(stderr, "read failed: 0x%08lX\n", RshGetLastError());

    RshDisconnect(client);
    RshUninitialize();
    return n == 0 ? 0 : 1;
}
