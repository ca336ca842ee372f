/* event_window: a command run in notification mode. The connection reports
 * to a window of this thread; nothing waits, the message loop drives it.
 *   event_window host user "command"     (password for rexec in RSH_PASSWORD) */
#include <stdio.h>
#include <stdlib.h>

#include "vmrshv11.h"

#define WM_RSH_EVENT (WM_USER + 1)

static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_RSH_EVENT) {
        HCLIENT client = (HCLIENT)wParam;
        UINT event = LOWORD(lParam);
        UINT error = HIWORD(lParam); /* the bare code, e.g. 10061; 0 for none */
        char buffer[4096];
        int n;

        switch (event) {
        case RSH_EVENT_CONNECT:
            if (error != 0) {
                fprintf(stderr, "connect failed: %u\n", error);
                RshDisconnect(client);
                PostQuitMessage(1);
            }
            break;
        case RSH_EVENT_READ:
            /* Read what is there; 10035 (would block) means "nothing more now". */
            while ((n = RshRead(client, buffer, sizeof(buffer))) > 0)
                fwrite(buffer, 1, (size_t)n, stdout);
            break;
        case RSH_EVENT_DISCONNECT:
            while ((n = RshRead(client, buffer, sizeof(buffer))) > 0)
                fwrite(buffer, 1, (size_t)n, stdout);
            RshDisconnect(client);
            PostQuitMessage(0);
            break;
        }
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

int main(int argc, char **argv)
{
    WNDCLASSA wc;
    HWND hwnd;
    MSG msg;
    HCLIENT client;

    if (argc != 4) {
        fprintf(stderr, "usage: event_window host user command\n");
        return 2;
    }
    ZeroMemory(&wc, sizeof(wc));
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "RshEventWindow";
    RegisterClassA(&wc);
    hwnd = CreateWindowA("RshEventWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, wc.hInstance, NULL);

    if (!RshInitializeA(NULL, 0))
        return 1;
    /* Returns at once; RSH_EVENT_CONNECT follows when the server has answered. */
    client = RshAsyncExecuteA(argv[1], 0, 20, RSH_OPTION_DEFAULT, argv[2], getenv("RSH_PASSWORD"), argv[3],
                              hwnd, WM_RSH_EVENT);
    if (client == INVALID_CLIENT) {
        fprintf(stderr, "connect failed: 0x%08lX\n", RshGetLastError());
        RshUninitialize();
        return 1;
    }
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    RshUninitialize();
    DestroyWindow(hwnd);
    return (int)msg.wParam;
}
