#include "trace/trace_bridge.h"

#include <shlwapi.h>

#include "frame/module_loading.h"
#include "net/socket_startup.h"
#include "trace/trace_api.h"
#include "vmrshv11.h"
#include "frame/exclusive_lock.h"

namespace rsh {

TraceApi g_traceApi{};
TraceBridgeState g_traceBridge;

namespace {

constexpr char kTraceLibrary[] = "VMTRCV11.DLL";
constexpr DWORD kRequiredMajor = 11;
constexpr DWORD kRequiredMinor = 0;
constexpr DWORD kMinimumBuild = 2218;

using DllGetVersionFn = HRESULT(CALLBACK*)(DLLVERSIONINFO*);

template <typename Fn>
void BindOrdinal(Fn& entry, HMODULE module, WORD ordinal) {
    entry = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

bool VersionAccepted(HMODULE module) {
    auto getVersion =
        reinterpret_cast<DllGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetVersion")));
    if (getVersion == nullptr) {
        return false;
    }
    DLLVERSIONINFO info{};
    info.cbSize = sizeof(info);
    return getVersion(&info) == S_OK && info.dwMajorVersion == kRequiredMajor &&
           info.dwMinorVersion == kRequiredMinor && info.dwBuildNumber >= kMinimumBuild;
}

void BindTraceApi(HMODULE module) {
    TraceApi& api = g_traceApi;
    BindOrdinal(api.TraceStop, module, kOrdTraceStop);
    BindOrdinal(api.TraceStart, module, kOrdTraceStart);
    BindOrdinal(api.TraceInit, module, kOrdTraceInit);
    BindOrdinal(api.bind, module, kOrdBind);
    BindOrdinal(api.closesocket, module, kOrdCloseSocket);
    BindOrdinal(api.connect, module, kOrdConnect);
    BindOrdinal(api.resolve, module, kOrdResolve);
    BindOrdinal(api.getsockopt, module, kOrdGetSockOpt);
    BindOrdinal(api.ioctlsocket, module, kOrdIoctlSocket);
    BindOrdinal(api.recv, module, kOrdRecv);
    BindOrdinal(api.select, module, kOrdSelect);
    BindOrdinal(api.send, module, kOrdSend);
    BindOrdinal(api.setsockopt, module, kOrdSetSockOpt);
    BindOrdinal(api.shutdown, module, kOrdShutdown);
    BindOrdinal(api.socket, module, kOrdSocket);
    BindOrdinal(api.WSAAsyncSelect, module, kOrdAsyncSelect);
    BindOrdinal(api.WSAPoll, module, kOrdPoll);
    BindOrdinal(api.WSAEventSelect, module, kOrdEventSelect);
    BindOrdinal(api.WSAEnumNetworkEvents, module, kOrdEnumNetworkEvents);
    BindOrdinal(api.accept, module, kOrdAccept);
    BindOrdinal(api.getsockname, module, kOrdGetSockName);
    BindOrdinal(api.listen, module, kOrdListen);
}

// Loads, checks and binds the trace library once per process. A second thread
// enabling at the same moment waits instead of binding (and initializing)
// the library twice.
bool LoadTraceLibrary() {
    // Beside this library, the application or in the system folder only: a
    // library of that name planted in the current folder or on PATH would
    // otherwise run inside the application once tracing is on.
    HMODULE module = LoadCompanionLibrary(kTraceLibrary);
    if (module == nullptr) {
        return false;
    }
    if (!VersionAccepted(module)) {
        FreeLibrary(module);
        return false;
    }
    BindTraceApi(module);
    if (g_traceApi.TraceInit != nullptr) {
        const TraceErrorApi errorApi{g_socketApi.WSAGetLastError, g_socketApi.WSASetLastError};
        g_traceApi.TraceInit(&errorApi);
    }
    // Published last: another thread's enable must not start recording in a
    // library that has not been initialized yet.
    g_traceBridge.traceModule.store(module);
    return true;
}

bool MakeTraceLibraryReady() {
    if (g_traceBridge.traceModule.load() != nullptr) {
        return true;
    }
    static SRWLOCK loadGuard = SRWLOCK_INIT;
    ExclusiveLock lock(loadGuard);
    return g_traceBridge.traceModule.load() != nullptr || LoadTraceLibrary();
}

}  // namespace

int EnableTrace(const char* traceFile, DWORD traceFlags) {
    if (g_socketLibrary.socketModule == nullptr || !MakeTraceLibraryReady()) {
        return 0;
    }
    // Unmatched disables may have driven the count below zero; come back to 1.
    while (g_traceBridge.traceCount.fetch_add(1) + 1 < 1) {
    }
    // A trace library without TraceStart cannot start recording; report that
    // as "not started" rather than calling through a null entry.
    return g_traceApi.TraceStart != nullptr ? g_traceApi.TraceStart(traceFile, traceFlags) : 0;
}

int DisableTraceOnce() {
    if (g_traceBridge.traceCount.load() <= 0) {
        return 0;
    }
    g_traceBridge.traceCount.fetch_sub(1);
    return g_traceApi.TraceStop != nullptr ? g_traceApi.TraceStop(0) : 0;
}

}  // namespace rsh

extern "C" {

INT RSHAPI RshEnableTraceA(LPCSTR lpszTraceFile, DWORD dwTraceFlags) {
    return rsh::EnableTrace(lpszTraceFile, dwTraceFlags);
}

INT RSHAPI RshDisableTrace(VOID) { return rsh::DisableTraceOnce(); }

}  // extern "C"
