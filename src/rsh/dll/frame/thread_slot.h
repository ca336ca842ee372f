// One object per thread for the library's own state that lives as long as
// the thread uses it (the server's words, the RshPoll arrays, the answer
// clock of notification mode). A C++ thread_local with a destructor cannot hold it: in this DLL
// the runtime tears such objects down after the thread's storage has gone,
// which damages the heap of any program whose threads end. So the objects
// hang in a TLS slot made at process attach, and each thread's goes at its
// DLL_THREAD_DETACH.
#pragma once

#include <windows.h>

#include <atomic>
#include <new>

#include "frame/library_state.h"

namespace rsh {

template <class T>
class ThreadSlot {
public:
    void Attach() { slot_.store(TlsAlloc()); }

    void Detach() {
        ReleaseThread();
        const DWORD slot = slot_.exchange(kNoTlsSlot);
        if (slot != kNoTlsSlot) {
            TlsFree(slot);
        }
    }

    // The calling thread's object, nullptr while it has none. TlsGetValue
    // clears the thread's system error code, which is kept.
    T* Peek() const {
        const DWORD slot = slot_.load();
        if (slot == kNoTlsSlot) {
            return nullptr;
        }
        const DWORD systemError = GetLastError();
        T* value = static_cast<T*>(TlsGetValue(slot));
        SetLastError(systemError);
        return value;
    }

    // The calling thread's object, made (value-initialized) on first use;
    // nullptr when memory (or the slot) is short. The thread's system error
    // code is kept.
    T* Get() {
        const DWORD slot = slot_.load();
        if (slot == kNoTlsSlot) {
            return nullptr;
        }
        const DWORD systemError = GetLastError();
        T* value = static_cast<T*>(TlsGetValue(slot));
        if (value == nullptr) {
            value = new (std::nothrow) T();
            if (value != nullptr && !TlsSetValue(slot, value)) {
                delete value;
                value = nullptr;
            }
        }
        SetLastError(systemError);
        return value;
    }

    // The calling thread's object goes (thread detach).
    void ReleaseThread() {
        const DWORD slot = slot_.load();
        if (slot == kNoTlsSlot) {
            return;
        }
        const DWORD systemError = GetLastError();
        if (T* value = static_cast<T*>(TlsGetValue(slot)); value != nullptr) {
            TlsSetValue(slot, nullptr);
            delete value;
        }
        SetLastError(systemError);
    }

private:
    std::atomic<DWORD> slot_{kNoTlsSlot};
};

}  // namespace rsh
