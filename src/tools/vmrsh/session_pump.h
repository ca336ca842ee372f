// Moves a connected session's bytes both ways at once: an input thread
// copies standard input to the remote command (and ends it), while the
// calling thread copies the command's output. Both directions at the same
// time keep a command that answers line by line, or a large round trip
// through cat, from deadlocking on full buffers.
//
// The session must be free-threaded (RSH_OPTION_FREETHREAD): the input
// thread writes while the calling thread reads.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <functional>

#include "vmrshv11.h"

enum class InputMode {
    kNone,      // -n: the command's input is ended at once
    kCommand,   // copied, and ended when standard input ends
    kLogin,     // copied with the ~. escape; not ended (rlogind would drop the last output)
};

struct PumpOutcome {
    enum class End {
        kComplete,      // the server closed the output stream
        kEscaped,       // ~. in a login
        kReadFailed,    // `error` says why
        kOutputFailed,  // standard output could not be written
        kEndInputFailed,  // -n: the input could not be ended; `error` says why
    };
    End end = End::kComplete;
    DWORD error = 0;
};

class SessionPump {
public:
    using Sink = std::function<bool(const char* data, size_t size)>;

    // `escape`: the login's escape character (kLogin). `progress` counts the
    // transfers in either direction (the standard error copy adds its own):
    // a wait that timed out while another transfer moved does not end the run.
    SessionPump(HCLIENT client, InputMode mode, std::atomic<unsigned long>& progress, char escape = '~');
    ~SessionPump();
    SessionPump(const SessionPump&) = delete;
    SessionPump& operator=(const SessionPump&) = delete;

    // Runs until the output ends, fails or the login is escaped; each piece of
    // output goes to `sink` as it arrives.
    PumpOutcome Run(const Sink& sink);

    // A key for the remote side from outside the input (the console's
    // Ctrl+C event of a login): sent between the input's own sends.
    void SendKey(char key);

    // After Run: stops the input thread's use of the session. True when the
    // session may be released now; false when the input thread is still
    // inside a library call (then the process ends without releasing it).
    bool StopInput();

private:
    static DWORD WINAPI InputThread(LPVOID self);
    void CopyInput();
    bool CopyPrefetchedInput();
    bool Send(const char* data, size_t size);
    bool SendLeaving(const char*& data, size_t& size, size_t leave);
    bool EndInput();
    void EndSession();

    HCLIENT client_;
    InputMode mode_;
    char escape_;
    std::atomic<unsigned long>& progress_;
    HANDLE thread_ = nullptr;
    HANDLE escaped_ = nullptr;   // set by the input thread on ~.
    HANDLE finished_ = nullptr;  // set when Run returns
    HANDLE firstOutput_ = nullptr;  // set when the first output arrives
    SRWLOCK sessionUse_ = SRWLOCK_INIT;  // held by the input thread inside library calls
    std::atomic<bool> stopping_{false};
};
