// The progress line on standard error, only when it is a console: for one
// host the current file's name, bytes done of its size, rate and time left;
// for many the hosts done of all, the bytes and the rate. It also carries
// the cancel of Ctrl+C to every copy (the library's callback answers FALSE).
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>

#include "vmrshv11.h"

class CopyProgress {
public:
    CopyProgress(bool wanted, size_t hosts);

    // The library's callback; `param` is the CopyProgress.
    static BOOL CALLBACK OnCopy(HCLIENT client, ULONGLONG done, ULONGLONG total, LPCSTR name, ULONGLONG param);

    void HostDone() { ++hostsDone_; }
    // Draws the line when it is due (at most four times a second).
    void Tick();
    // Clears the line before other text goes to standard error.
    void Clear();
    void Cancel() { canceled_ = true; }
    // Ctrl+C, Ctrl+Break and closing the console cancel the copies of this
    // object from now until it goes.
    void CancelOnConsoleControl();
    ~CopyProgress();
    bool canceled() const { return canceled_; }
    std::mutex& errorLock() { return lock_; }

private:
    void Draw(bool force);

    const bool shown_;
    const size_t hosts_;
    const ULONGLONG started_;
    std::atomic<ULONGLONG> bytes_{0};
    std::atomic<size_t> hostsDone_{0};
    std::atomic<bool> canceled_{false};
    std::mutex lock_;  // the line and error messages
    ULONGLONG lastDraw_ = 0;
    size_t lastWidth_ = 0;
    std::string name_;  // one host: the current file
    ULONGLONG fileDone_ = 0;
    ULONGLONG fileTotal_ = 0;
};
