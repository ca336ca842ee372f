// A loader that unloads the trace library while it records still gets a
// complete file. At process exit nothing is done: every line is already in
// the file, and other threads may have died holding the session lock.
#include <windows.h>

#include "trace_session.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        vmtrc::EndRecording();
    }
    return TRUE;
}
