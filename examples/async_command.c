/* async_command: run_command without blocking. The connection completes in
 * the message loop; the connect event comes to the window as a message, the
 * command's output and its end to a callback.
 *   async_command host user "command"    (password for rexec in RSH_PASSWORD,
 *                                          or unset for rsh from a reserved port) */
#include <stdio.h>
#include <stdlib.h>

#include <windows.h>

#include "vmrshv11.h"

#define WM_RSH_EVENT (WM_APP + 1) /* the event window's message */
#define DEADLINE_MS 60000

static void ReadOutput(HCLIENT client)
{
    char buffer[4096];
    int n;
    /* Never waits in notification mode: -1 with vmErrorOperationWouldBlock once drained. */
    while ((n = RshRead(client, buffer, sizeof(buffer))) > 0)
        fwrite(buffer, 1, (size_t)n, stdout);
}

/* The callback's dwError is a message id already, 0 when the event has no
 * error: pass it to RshGetErrorString as it is. (RshGetErrorString(0, ...)
 * would give the thread's last error, which may be an older, unrelated one.) */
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
        fprintf(stderr, "connection lost: %s\n", text);
    }
    /* RSH_EVENT_DISCONNECT: the command has finished, the server closed the stream. */
    ReadOutput(client);
    RshDisconnect(client); /* allowed inside the callback; no more events come */
    PostQuitMessage(error == 0 ? 0 : 1);
}

/* The window message carries a bare code in the high word of lParam: make
 * it a message id with RSH_ERROR_ID before asking for its text. */
static LRESULT CALLBACK OnWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    char text[256];
    if (message == WM_RSH_EVENT) {
        const HCLIENT client = (HCLIENT)wParam;
        const WORD code = HIWORD(lParam);
        if (LOWORD(lParam) == RSH_EVENT_CONNECT && code != 0) {
            RshGetErrorStringA(RSH_ERROR_ID(code), text, sizeof(text));
            fprintf(stderr, "connect failed: %s\n", text);
            RshDisconnect(client); /* the handle stays valid until this */
            PostQuitMessage(1);
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

int main(int argc, char **argv)
{
    const char *password = getenv("RSH_PASSWORD"); /* NULL: rsh instead of rexec */
    char text[256];
    WNDCLASSA windowClass = {0};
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
     * library subclasses it) and the event messages, and must belong to
     * this thread. */
    windowClass.lpfnWndProc = OnWindowMessage;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = "AsyncCommandEvents";
    RegisterClassA(&windowClass);
    window = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
                             windowClass.hInstance, NULL);
    client = RshAsyncExecuteA(argv[1], 0, 20, RSH_OPTION_DEFAULT, argv[2], password, argv[3], window, WM_RSH_EVENT);
    if (client == INVALID_CLIENT) {
        RshGetErrorStringA(RshGetLastError(), text, sizeof(text));
        fprintf(stderr, "connect failed: %s\n", text);
    } else {
        /* Events are delivered from the message loop below, so registering
         * now misses none. Each goes to the callback first, then to the
         * window; the connect event has no callback here. */
        RshRegisterEvent(client, RSH_EVENT_READ | RSH_EVENT_DISCONNECT, OnEvent, 0);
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
