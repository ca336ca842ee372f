// Entry point of VMRSHV11.DLL. Only the DLL links this file; the tests drive
// ProcessAttach/ProcessDetach themselves.
#include "frame/library_state.h"
#include "events/windowless.h"
#include "frame/server_message.h"
#include "protocol/answer_clock.h"
#include "protocol/shared_back_listener.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        rsh::ProcessAttach(instance);
        break;
    case DLL_THREAD_DETACH:
        rsh::ReleaseThreadServerMessage();
        rsh::ReleaseThreadPollScratch();
        rsh::ReleaseThreadAnswerClock();
        rsh::ReleaseThreadSharedBackListeners();
        break;
    case DLL_PROCESS_DETACH:
        rsh::ProcessDetach();
        break;
    default:
        break;
    }
    return TRUE;
}
