// Process-wide state of the library frame: attach counting, the library
// lock, the last-error slot, the handle base and the initialization count.
#pragma once

#include <windows.h>

#include <atomic>

namespace rsh {

inline constexpr DWORD kNoTlsSlot = TLS_OUT_OF_INDEXES;  // 0xFFFFFFFF, "-1"

struct FrameState {
    // -1 = not attached; n >= 1 = attached n times.
    std::atomic<LONG> attachCount{-1};
    CRITICAL_SECTION libraryLock{};
    std::atomic<DWORD> tlsIndex{kNoTlsSlot};
    DWORD handleBase = 0;
    std::atomic<HMODULE> moduleHandle{nullptr};
    // Guarded by libraryLock.
    LONG initCount = 0;
    std::atomic<DWORD> lastErrorFallback{0};
};

extern FrameState g_frame;

void ProcessAttach(HMODULE module);
void ProcessDetach();

// No-ops unless the library is attached, so they are safe before the entry
// point has run and after the last detach.
void LockLibrary();
void UnlockLibrary();

class LibraryLockGuard {
public:
    LibraryLockGuard() { LockLibrary(); }
    ~LibraryLockGuard() { UnlockLibrary(); }
    LibraryLockGuard(const LibraryLockGuard&) = delete;
    LibraryLockGuard& operator=(const LibraryLockGuard&) = delete;
};

}  // namespace rsh
