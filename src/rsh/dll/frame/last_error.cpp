#include "frame/last_error.h"

#include "frame/library_state.h"
#include "net/socket_api.h"
#include "vmrshv11.h"

namespace rsh {
namespace {

void StoreLastError(DWORD value) {
    const DWORD slot = g_frame.tlsIndex.load();
    if (slot != kNoTlsSlot) {
        TlsSetValue(slot, reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(value)));
    }
    g_frame.lastErrorFallback.exchange(value);
    SetLastError(value);
}

}  // namespace

void SetLastErrorId(DWORD id) { StoreLastError(id); }

int GetSocketError() {
    if (g_socketApi.WSAGetLastError != nullptr) {
        return g_socketApi.WSAGetLastError();
    }
    return static_cast<int>(GetLastError());
}

DWORD RecordSocketError() {
    const DWORD id = SocketErrorId();
    if (id != 0) {
        StoreLastError(id);
    }
    return id;
}

LastErrorKeeper::LastErrorKeeper() : saved_(RshGetLastError()) {}

LastErrorKeeper::~LastErrorKeeper() { SetLastErrorId(saved_); }

}  // namespace rsh

extern "C" {

// A bare code (below 0x10000) is taken as the library code it names.
VOID RSHAPI RshSetLastError(DWORD dwError) {
    rsh::SetLastErrorId(dwError < 0x10000u ? rsh::ErrorId(dwError) : dwError);
}

DWORD RSHAPI RshGetLastError(VOID) {
    const DWORD slot = rsh::g_frame.tlsIndex.load();
    if (slot == rsh::kNoTlsSlot) {
        return rsh::g_frame.lastErrorFallback.load();
    }
    // TlsGetValue clears the thread's system error code on success, which
    // would break "GetLastError equals RshGetLastError" after a failure.
    const DWORD systemError = GetLastError();
    const auto value = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(TlsGetValue(slot)));
    SetLastError(systemError);
    return value;
}

}  // extern "C"
