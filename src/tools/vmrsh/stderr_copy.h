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
    // The session must be free-threaded: the copy reads while the calling
    // thread reads the output.
    explicit StderrCopy(HCLIENT client);
    ~StderrCopy();
    StderrCopy(const StderrCopy&) = delete;
    StderrCopy& operator=(const StderrCopy&) = delete;

    void Start();
    // After the output has ended: waits up to `ms` for the server to close
    // standard error too (it does when the command ends), then stops the
    // copy. True when the copy no longer uses the session.
    bool Finish(DWORD ms);

private:
    static DWORD WINAPI Thread(LPVOID self);
    void Copy();

    HCLIENT client_;
    HANDLE thread_ = nullptr;
    std::atomic<bool> stopping_{false};
    StandardOutput err_{STD_ERROR_HANDLE};
};
