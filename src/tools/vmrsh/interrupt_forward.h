// Ctrl+C, Ctrl+Break and closing the console, forwarded to the remote
// command as the BSD rsh client forwards SIGINT, SIGQUIT and SIGTERM: one
// signal byte on the second channel each. A second Ctrl+C within a second
// ends vmrsh itself, after one last SIGTERM so that no command is left
// running on the server.
#pragma once

#include <windows.h>

#include "vmrshv11.h"

// What a console control event does; separate from the handler so that the
// rules can be checked without a console.
struct InterruptDecision {
    int signal = 0;          // to send; 0: none
    bool endVmrsh = false;   // end the process after sending
    int exitCode = 0;        // with endVmrsh
};

class InterruptRules {
public:
    // `now` in milliseconds (GetTickCount64).
    InterruptDecision OnControl(DWORD controlType, ULONGLONG now);
    // The signal of the last interrupt forwarded, 0 when none was.
    int lastSignal() const { return lastSignal_; }

private:
    ULONGLONG lastCtrlC_ = 0;
    bool sawCtrlC_ = false;
    int lastSignal_ = 0;
};

// The status a run ended by `signal` exits with, as a Unix shell reports a
// command killed by it: 128 + the signal number.
inline int InterruptExitCode(int signal) { return 128 + signal; }

// Installs the console handler for `client` (a free-threaded session with a
// second channel) until Remove.
void ForwardInterrupts(HCLIENT client);
// Without a second channel no signal can reach the command: Ctrl+C,
// Ctrl+Break and closing the console end vmrsh with 128 + the signal they
// stand for, as an interrupted run ends (never 0).
void EndOnInterrupts();
// A login: the console keeps its Ctrl+C event where the terminal around it
// turns the key into a signal (Wine in a Unix terminal); the key is passed
// on as its byte, 0x03, by `send` (called on the handler's thread).
using KeySender = void (*)(void* context, char key);
void PassInterruptKeys(KeySender send, void* context);
// Takes back whichever of the three handlers was installed.
void StopForwardingInterrupts();
// The signal of the last interrupt forwarded (0: none).
int ForwardedSignal();
// Counts the console's Ctrl+C and Ctrl+Break events; a console read that
// one of them cut short is read again.
unsigned long ConsoleInterruptCount();
