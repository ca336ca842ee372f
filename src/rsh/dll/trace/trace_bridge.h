// Loading the trace library and nesting RshEnableTrace/RshDisableTrace.
#pragma once

#include <windows.h>

#include <atomic>

namespace rsh {

struct TraceBridgeState {
    std::atomic<HMODULE> traceModule{nullptr};
    std::atomic<LONG> traceCount{0};
};

extern TraceBridgeState g_traceBridge;

int EnableTrace(const char* traceFile, DWORD traceFlags);
// One level of disable; the last RshUninitialize runs it once.
int DisableTraceOnce();

}  // namespace rsh
