#include "console_mode.h"

#include <atomic>

namespace {

#ifndef ENABLE_VIRTUAL_TERMINAL_INPUT
#define ENABLE_VIRTUAL_TERMINAL_INPUT 0x0200
#endif
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

// What Enter changed, for Restore; written before `g_changed` is set.
struct SavedConsole {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    DWORD inputMode = 0;
    DWORD outputMode = 0;
    UINT inputCodePage = 0;
    UINT outputCodePage = 0;
    bool inputChanged = false;
    bool outputChanged = false;
};

SavedConsole g_saved;
std::atomic<bool> g_changed{false};

// Ctrl+Break and closing the console end the process; the console is put
// back first. Ctrl+C does not arrive here in raw mode: it is a keystroke
// for the remote side.
BOOL WINAPI OnConsoleEvent(DWORD /*event*/) {
    RawConsole::Restore();
    return FALSE;  // let the default handling end the process
}

}  // namespace

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void RawConsole::Enter() {
    SavedConsole saved;
    saved.input = GetStdHandle(STD_INPUT_HANDLE);
    saved.output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetConsoleMode(saved.input, &saved.inputMode)) {
        saved.inputCodePage = GetConsoleCP();
        const DWORD raw =
            saved.inputMode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
        // Keys such as the arrows come as escape sequences where the console
        // can do that; older consoles give the plain characters.
        saved.inputChanged = SetConsoleMode(saved.input, raw | ENABLE_VIRTUAL_TERMINAL_INPUT) != 0 ||
                             SetConsoleMode(saved.input, raw) != 0;
        SetConsoleCP(CP_UTF8);
    }
    if (GetConsoleMode(saved.output, &saved.outputMode)) {
        saved.outputCodePage = GetConsoleOutputCP();
        saved.outputChanged = SetConsoleMode(saved.output, saved.outputMode | ENABLE_PROCESSED_OUTPUT |
                                                               ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
        SetConsoleOutputCP(CP_UTF8);
    }
    if (saved.inputCodePage == 0 && saved.outputCodePage == 0) {
        return;  // pipes and files: nothing to change, nothing to restore
    }
    g_saved = saved;
    g_changed.store(true);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RawConsole::Restore() {
    if (!g_changed.exchange(false)) {
        return;
    }
    const SavedConsole& saved = g_saved;
    if (saved.inputCodePage != 0) {
        if (saved.inputChanged) {
            SetConsoleMode(saved.input, saved.inputMode);
        }
        SetConsoleCP(saved.inputCodePage);
    }
    if (saved.outputCodePage != 0) {
        if (saved.outputChanged) {
            SetConsoleMode(saved.output, saved.outputMode);
        }
        SetConsoleOutputCP(saved.outputCodePage);
    }
}
