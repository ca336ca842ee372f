// The socket library's error entry points, handed over by TraceInit, and a
// guard that keeps the calling thread's socket error as the traced call left
// it: the application reads that error right after the call returns, so
// writing the trace must never change it.
#pragma once

#include "trace/trace_api.h"

namespace vmtrc {

void SetSocketErrorApi(const rsh::TraceErrorApi* api);

class SocketErrorKeeper {
public:
    SocketErrorKeeper();
    ~SocketErrorKeeper();
    SocketErrorKeeper(const SocketErrorKeeper&) = delete;
    SocketErrorKeeper& operator=(const SocketErrorKeeper&) = delete;

    // The socket error of the traced call.
    int error() const { return socketError_; }

private:
    DWORD systemError_;
    int socketError_;
};

}  // namespace vmtrc
