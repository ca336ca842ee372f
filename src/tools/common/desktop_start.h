// Under Wine the first process of a session that needs the desktop starts
// the desktop process (explorer.exe /desktop) and hands it its own standard
// error. That process outlives ours, so a reader of our standard error
// through a pipe (a shell pipeline, a test runner) waits for it long after
// we ended. Programs that make windows start the desktop here first, while
// standard error names nothing. On Windows the desktop always exists and
// this is one call.
#pragma once

#include <windows.h>

inline void StartDesktopWithoutStandardError() {
    const HANDLE standardError = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, nullptr);
    GetDesktopWindow();
    SetStdHandle(STD_ERROR_HANDLE, standardError);
}
