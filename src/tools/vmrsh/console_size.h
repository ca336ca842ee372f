// The console window's size for the rlogin server: set on the session before
// the login, and set again whenever the user resizes the window. The library
// sends it when the server asks and on every change. Nothing happens when
// standard output is not a console (a pipe or a file has no size).
#pragma once

#include <windows.h>

#include "vmrshv11.h"

class ConsoleSizeWatcher {
public:
    // Sets the present size and starts watching; does nothing for
    // INVALID_CLIENT or without a console on standard output.
    explicit ConsoleSizeWatcher(HCLIENT client);
    ~ConsoleSizeWatcher();  // stops watching before the session goes
    ConsoleSizeWatcher(const ConsoleSizeWatcher&) = delete;
    ConsoleSizeWatcher& operator=(const ConsoleSizeWatcher&) = delete;

private:
    static DWORD WINAPI Watch(LPVOID self);
    bool Update();  // sends a changed size; false when there is no console

    HCLIENT client_;
    HANDLE output_;
    HANDLE stop_ = nullptr;
    HANDLE thread_ = nullptr;
    SHORT rows_ = 0;
    SHORT columns_ = 0;
};
