// Control entries of the trace library: TraceStart (ordinal 3), TraceStop
// (2) and TraceInit (7).
#include "socket_error.h"
#include "trace_session.h"

#include <type_traits>

extern "C" {

int WINAPI TraceStop(int /*reserved*/) { return vmtrc::StopRecording(); }

int WINAPI TraceStart(const char* traceFile, DWORD traceFlags) {
    return vmtrc::StartRecording(traceFile, traceFlags);
}

int WINAPI TraceInit(const rsh::TraceErrorApi* errorApi) {
    vmtrc::SetSocketErrorApi(errorApi);
    return 1;
}

}  // extern "C"

static_assert(std::is_same_v<decltype(&TraceStop), rsh::TraceStopFn>);
static_assert(std::is_same_v<decltype(&TraceStart), rsh::TraceStartFn>);
static_assert(std::is_same_v<decltype(&TraceInit), rsh::TraceInitFn>);
