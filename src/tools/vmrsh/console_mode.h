// The console of an interactive login: raw keystrokes in, terminal output
// (UTF-8, escape sequences) out. Whatever way vmrsh ends - normal end, error,
// ~., Ctrl+Break, closing the window - the console gets its modes back.
#pragma once

#include <windows.h>

class RawConsole {
public:
    // Switches stdin (when it is a console) to raw input and stdout (when
    // it is a console) to terminal output. Does nothing for pipes and files.
    void Enter();
    // Puts back what Enter changed; safe to call more than once, from any
    // thread.
    static void Restore();

    RawConsole() = default;
    ~RawConsole() { Restore(); }
    RawConsole(const RawConsole&) = delete;
    RawConsole& operator=(const RawConsole&) = delete;
};

// True when the handle is a console (not a pipe or a file).
bool IsConsole(HANDLE handle);
