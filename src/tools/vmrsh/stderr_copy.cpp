#include "stderr_copy.h"

#include <vector>

namespace {

constexpr int kChunk = 16384;
constexpr DWORD kCancelRepeatMs = 100;
constexpr DWORD kStopMs = 2000;

}  // namespace

StderrCopy::StderrCopy(HCLIENT client) : client_(client) {}

StderrCopy::~StderrCopy() {
    if (thread_ != nullptr) {
        CloseHandle(thread_);
    }
}

void StderrCopy::Start() { thread_ = CreateThread(nullptr, 0, Thread, this, 0, nullptr); }

DWORD WINAPI StderrCopy::Thread(LPVOID self) {
    static_cast<StderrCopy*>(self)->Copy();
    return 0;
}

void StderrCopy::Copy() {
    std::vector<char> buffer(kChunk);
    while (!stopping_.load()) {
        const INT count = RshReadStderr(client_, buffer.data(), kChunk);
        if (count > 0) {
            // A standard error that cannot be written is no reason to stop
            // the command: its bytes are dropped.
            err_.Write(buffer.data(), static_cast<size_t>(count));
            continue;
        }
        // A silent standard error is no failure: the wait's limit only
        // bounds each wait, the command may write much later.
        if (count == RSH_ERROR && RshGetLastError() == RSH_ERROR_ID(vmErrorOperationTimeout)) {
            continue;
        }
        return;  // closed, reset, or canceled by Finish
    }
}

bool StderrCopy::Finish(DWORD ms) {
    if (thread_ == nullptr) {
        return true;
    }
    if (WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0) {
        return true;
    }
    // A server that keeps standard error open after the output ended (a
    // background job of the command holds it): stop reading it.
    stopping_.store(true);
    for (DWORD waited = 0; waited < kStopMs; waited += kCancelRepeatMs) {
        RshCancel(client_);
        if (WaitForSingleObject(thread_, kCancelRepeatMs) == WAIT_OBJECT_0) {
            return true;
        }
    }
    return false;
}
