#include "frame/library_state.h"

#include "events/windowless.h"
#include "protocol/answer_clock.h"
#include "protocol/shared_back_listener.h"
#include "frame/server_message.h"
#include "session/session_table.h"

namespace rsh {

FrameState g_frame;

void ProcessAttach(HMODULE module) {
    // Only the -1 -> 0 transition sets up; every other attach just counts.
    if (g_frame.attachCount.fetch_add(1) + 1 != 0) {
        return;
    }
    g_frame.attachCount.fetch_add(1);
    InitializeCriticalSection(&g_frame.libraryLock);
    g_frame.tlsIndex.store(TlsAlloc());
    AttachServerMessages();
    AttachPollScratch();
    AttachAnswerClocks();
    AttachSharedBackListeners();
    g_frame.handleBase = 0x1000u + (GetTickCount() & 0xFFu);
    if (module != nullptr) {
        g_frame.moduleHandle.exchange(module);
    }
}

void ProcessDetach() {
    const LONG old = g_frame.attachCount.fetch_sub(1);
    if (old == 1) {
        g_frame.attachCount.fetch_sub(1);
        const DWORD slot = g_frame.tlsIndex.exchange(kNoTlsSlot);
        g_frame.moduleHandle.exchange(nullptr);
        ForgetSessionTable();
        DetachServerMessages();
        DetachPollScratch();
        DetachAnswerClocks();
        DetachSharedBackListeners();
        DeleteCriticalSection(&g_frame.libraryLock);
        if (slot != kNoTlsSlot) {
            TlsFree(slot);
        }
        return;
    }
    if (old - 1 < 0) {
        g_frame.attachCount.store(-1);
    }
}

void LockLibrary() {
    if (g_frame.attachCount.load() > 0) {
        EnterCriticalSection(&g_frame.libraryLock);
    }
}

void UnlockLibrary() {
    if (g_frame.attachCount.load() > 0) {
        LeaveCriticalSection(&g_frame.libraryLock);
    }
}

}  // namespace rsh
