// Control entries of the trace library: TraceStart (ordinal 3), TraceStop
// (2) and TraceInit (7).
#include "socket_error.h"
#include "trace_exports.h"
#include "trace_session.h"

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
