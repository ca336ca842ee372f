/* exit_status: run_command that also reports the remote command's exit
 * status (RSH_OPTION_EXITSTATUS) as its own.
 *   exit_status host user "command"      (password for rexec in RSH_PASSWORD,
 *                                         or unset for rsh from a reserved port) */
#include <stdio.h>
#include <stdlib.h>

#include "vmrshv11.h"

int main(int argc, char **argv)
{
    char buffer[4096], text[256];
    const char *password = getenv("RSH_PASSWORD"); /* NULL: rsh instead of rexec */
    HCLIENT client;
    INT status = 0;
    int n;

    if (argc != 4) {
        fprintf(stderr, "usage: exit_status host user command\n");
        return 2;
    }
    if (!RshInitializeA(NULL, 0))
        return 255;

    /* The command runs wrapped for the server's POSIX shell; the line that
       carries the status never shows in what RshRead returns. */
    client = RshExecuteA(argv[1], 0, 20, RSH_OPTION_EXITSTATUS, argv[2], password, argv[3]);
    if (client == INVALID_CLIENT) {
        RshGetErrorStringA(RshGetLastError(), text, sizeof(text));
        fprintf(stderr, "connect failed: %s\n", text);
        RshUninitialize();
        return 255;
    }
    while ((n = RshRead(client, buffer, sizeof(buffer))) > 0)
        fwrite(buffer, 1, (size_t)n, stdout);
    if (n == 0 && RshGetExitStatus(client, &status) == 0) {
        fprintf(stderr, "exit %d\n", status);
    } else {
        /* The read failed, or the status did not arrive (not a POSIX
           shell, the command cut short): the last error says which. */
        RshGetErrorStringA(RshGetLastError(), text, sizeof(text));
        fprintf(stderr, "no exit status: %s\n", text);
        status = 255;
    }

    RshDisconnect(client);
    RshUninitialize();
    return status;
}
