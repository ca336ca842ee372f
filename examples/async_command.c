/* async_command: run_command without blocking. The connection completes in
 * the message loop, and the command's output arrives by events to a callback.
 *   async_command host user "command"    (password for rexec in RSH_PASSWORD,
 *                                          or unset for rsh from a reserved port) */
#include <stdio.h>
#include <stdlib.h>

#include <windows.h>

#include "vmrshv11.h"

#define WM_RSH_EVENT (WM_APP + 1) /* the event window's message (unused: a callback takes the events) */
#define DEADLINE_MS 60000

static void ReadOutput(HCLIENT client)
{
    char buffer[4096];
    int n;
    /* Never waits in notification mode: -1 with vmErrorOperationWouldBlock once drained. */
    while ((n = RshRead(client, buffer, sizeof(buffer))) > 0)
        fwrite(buffer, 1, (size_t)n, stdout);
}

static VOID CALLBACK OnEvent(HCLIENT client, UINT event, DWORD error, ULONG_PTR param)
{
    char text[256];
    (void)param;
    if (event == RSH_EVENT_READ) {
        ReadOutput(client);
        return;
    }
    if (error != 0) {
        RshGetErrorStringA(error, text, sizeof(text));
        fprintf(stderr, "%s: %s\n", event == RSH_EVENT_CONNECT ? "connect failed" : "connection lost", text);
    }
    if (event == RSH_EVENT_DISCONNECT) /* the command has finished: the server closed the stream */
        ReadOutput(client);
    if (event == RSH_EVENT_DISCONNECT || error != 0) {
        RshDisconnect(client); /* allowed inside the callback; no more events come */
        PostQuitMessage(error == 0 ? 0 : 1);
    }
}

int main(int argc, char **argv)
{
    const char *password = getenv("RSH_PASSWORD"); /* NULL: rsh instead of rexec */
    char text[256];
    HWND window;
    HCLIENT client;
    MSG msg;
    int result = 1;

    if (argc != 4) {
        fprintf(stderr, "usage: async_command host user command\n");
        return 2;
    }
    if (!RshInitializeA(NULL, 0))
        return 1;

    /* A message-only window: it receives the socket notifications (the
     * library subclasses it) and must belong to this thread. */
    window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, NULL, NULL);
    client = RshAsyncExecuteA(argv[1], 0, 20, RSH_OPTION_DEFAULT, argv[2], password, argv[3], window, WM_RSH_EVENT);
    if (client == INVALID_CLIENT) {
        RshGetErrorStringA(RshGetLastError(), text, sizeof(text));
        fprintf(stderr, "connect failed: %s\n", text);
    } else {
        /* Events are delivered from the message loop below, so registering now misses none. */
        RshRegisterEvent(client, RSH_EVENT_CONNECT | RSH_EVENT_READ | RSH_EVENT_DISCONNECT, OnEvent, 0);
        SetTimer(window, 1, DEADLINE_MS, NULL);
        while (GetMessageA(&msg, NULL, 0, 0) > 0) {
            if (msg.message == WM_TIMER) {
                fprintf(stderr, "no answer within %d seconds\n", DEADLINE_MS / 1000);
                RshDisconnect(client);
                break;
            }
            DispatchMessageA(&msg);
        }
        if (msg.message == WM_QUIT)
            result = (int)msg.wParam;
    }
    DestroyWindow(window);
    RshUninitialize();
    return result;
}
