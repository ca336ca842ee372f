// The remote command's standard error, read over the second channel by a
// thread of its own and written to vmrsh's standard error as it comes, so
// that `vmrsh host cmd > file` never mixes it into the file and a command
// that writes much to both never stalls on the one not being read.
#pragma once

#include <windows.h>

#include <atomic>

#include "std_streams.h"
#include "vmrshv11.h"

class StderrCopy {
public:
    // How the channel ended.
    enum class End {
        kClosed,    // the server closed it: all of it arrived
        kFailed,    // a read failed (a reset); `error()` says why
        kTimedOut,  // after the output ended, a wait's limit ran out with nothing moving
        kStopped,   // stopped by Finish(false)
    };

    // The session must be free-threaded: the copy reads while the calling
    // thread reads the output. `progress` counts the transfers of both
    // directions of the session: a byte of standard error moves it too, and
    // a wait that ran out while it moved is no reason to stop.
    StderrCopy(HCLIENT client, std::atomic<unsigned long>& progress);
    ~StderrCopy();
    StderrCopy(const StderrCopy&) = delete;
    StderrCopy& operator=(const StderrCopy&) = delete;

    void Start();
    // After the output has ended. `toItsEnd`: waits for the server to close
    // standard error too (it does when the command and whatever it left
    // running have let go of it), bounded only by the session's wait limit;
    // otherwise the copy is stopped at once. True when the copy no longer
    // uses the session.
    bool Finish(bool toItsEnd);
    End end() const { return end_; }
    DWORD error() const { return error_; }

private:
    static DWORD WINAPI Thread(LPVOID self);
    void Copy();

    HCLIENT client_;
    std::atomic<unsigned long>& progress_;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> outputEnded_{false};
    End end_ = End::kClosed;
    DWORD error_ = 0;
    StandardOutput err_{STD_ERROR_HANDLE};
};
