#include "stderr_copy.h"

#include <vector>

namespace {

constexpr int kChunk = 16384;
constexpr DWORD kCancelRepeatMs = 100;
constexpr DWORD kStopMs = 2000;

}  // namespace

StderrCopy::StderrCopy(HCLIENT client, std::atomic<unsigned long>& progress) : client_(client), progress_(progress) {}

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
    for (;;) {
        const unsigned long before = progress_.load();
        const INT count = RshReadStderr(client_, buffer.data(), kChunk);
        if (count > 0) {
            progress_.fetch_add(1);
            // A standard error that cannot be written is no reason to stop
            // the command: its bytes are dropped.
            err_.Write(buffer.data(), static_cast<size_t>(count));
            continue;
        }
        if (stopping_.load()) {
            end_ = End::kStopped;
            return;
        }
        if (count == 0) {
            end_ = End::kClosed;
            return;
        }
        const DWORD error = RshGetLastError();
        if (error == RSH_ERROR_ID(vmErrorOperationTimeout)) {
            // While the output flows, its reader judges the limit; once it
            // has ended, a wait that ran out with nothing moving is the
            // limit reached.
            if (!outputEnded_.load() || progress_.load() != before) {
                continue;
            }
            end_ = End::kTimedOut;
        } else {
            end_ = End::kFailed;
        }
        error_ = error;
        return;
    }
}

bool StderrCopy::Finish(bool toItsEnd) {
    if (thread_ == nullptr) {
        return true;
    }
    outputEnded_.store(true);
    if (WaitForSingleObject(thread_, toItsEnd ? INFINITE : 0) == WAIT_OBJECT_0) {
        return true;
    }
    stopping_.store(true);
    for (DWORD waited = 0; waited < kStopMs; waited += kCancelRepeatMs) {
        RshCancel(client_);
        if (WaitForSingleObject(thread_, kCancelRepeatMs) == WAIT_OBJECT_0) {
            return true;
        }
    }
    return false;
}
