#include "socket_error.h"

#include <atomic>

namespace vmtrc {
namespace {

using GetErrorFn = int(WSAAPI*)();
using SetErrorFn = void(WSAAPI*)(int);

std::atomic<GetErrorFn> g_getError{nullptr};
std::atomic<SetErrorFn> g_setError{nullptr};

}  // namespace

void SetSocketErrorApi(const rsh::TraceErrorApi* api) {
    g_getError.store(api != nullptr ? api->WSAGetLastError : nullptr);
    g_setError.store(api != nullptr ? api->WSASetLastError : nullptr);
}

// Without the socket library's entries (a hook reached before TraceInit),
// the thread's system error value is where the socket error lives.
SocketErrorKeeper::SocketErrorKeeper() : systemError_(GetLastError()) {
    const GetErrorFn getError = g_getError.load();
    socketError_ = getError != nullptr ? getError() : static_cast<int>(systemError_);
}

SocketErrorKeeper::~SocketErrorKeeper() {
    SetLastError(systemError_);
    if (const SetErrorFn setError = g_setError.load(); setError != nullptr) {
        setError(socketError_);
    }
}

}  // namespace vmtrc
