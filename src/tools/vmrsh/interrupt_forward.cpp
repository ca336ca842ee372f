#include "interrupt_forward.h"

#include <atomic>

namespace {

constexpr int kSigInt = 2;
constexpr int kSigQuit = 3;
constexpr int kSigTerm = 15;
constexpr ULONGLONG kSecondCtrlCMs = 1000;
// Closing the console leaves a process about five seconds; the command's
// end (and its last output) usually comes well within this.
constexpr DWORD kCloseGraceMs = 1500;

std::atomic<HCLIENT> g_client{INVALID_CLIENT};
std::atomic<unsigned long> g_interrupts{0};
std::atomic<int> g_forwarded{0};
SRWLOCK g_rulesLock = SRWLOCK_INIT;
InterruptRules g_rules;

BOOL WINAPI OnConsoleControl(DWORD controlType) {
    const HCLIENT client = g_client.load();
    if (client == INVALID_CLIENT) {
        return FALSE;
    }
    if (controlType == CTRL_C_EVENT || controlType == CTRL_BREAK_EVENT) {
        g_interrupts.fetch_add(1);
    }
    AcquireSRWLockExclusive(&g_rulesLock);
    const InterruptDecision decision = g_rules.OnControl(controlType, GetTickCount64());
    ReleaseSRWLockExclusive(&g_rulesLock);
    // No signal for this event: returning FALSE leaves it to the next handler.
    if (decision.signal == 0) {
        return FALSE;
    }
    g_forwarded.store(decision.signal);
    RshSendSignal(client, decision.signal);
    if (decision.endVmrsh) {
        // The system ends the process once a close, logoff or shutdown handler returns, so the
        // wait happens in here. A second Ctrl+C exits at once.
        if (controlType != CTRL_C_EVENT) {
            Sleep(kCloseGraceMs);
        }
        ExitProcess(static_cast<UINT>(decision.exitCode));
    }
    return TRUE;
}

// What a run without a second channel ends with on each console event.
BOOL WINAPI EndOnConsoleControl(DWORD controlType) {
    int signal = kSigTerm;
    if (controlType == CTRL_C_EVENT) {
        signal = kSigInt;
    } else if (controlType == CTRL_BREAK_EVENT) {
        signal = kSigQuit;
    }
    g_forwarded.store(signal);
    ExitProcess(static_cast<UINT>(InterruptExitCode(signal)));
    return TRUE;
}

constexpr char kInterruptKey = 0x03;
std::atomic<KeySender> g_keySender{nullptr};
std::atomic<void*> g_keyContext{nullptr};

BOOL WINAPI PassKeyOnConsoleControl(DWORD controlType) {
    const KeySender send = g_keySender.load();
    if (controlType != CTRL_C_EVENT || send == nullptr) {
        return FALSE;
    }
    send(g_keyContext.load(), kInterruptKey);
    return TRUE;
}

}  // namespace

InterruptDecision InterruptRules::OnControl(DWORD controlType, ULONGLONG now) {
    InterruptDecision decision;
    switch (controlType) {
    case CTRL_C_EVENT:
        // With a press at 5000, one at 5999 sends TERM and exits, while one at 6000 only sends INT
        // again. Each press restarts the second.
        if (sawCtrlC_ && now - lastCtrlC_ < kSecondCtrlCMs) {
            decision.signal = kSigTerm;
            decision.endVmrsh = true;
            decision.exitCode = InterruptExitCode(kSigInt);
        } else {
            decision.signal = kSigInt;
        }
        sawCtrlC_ = true;
        lastCtrlC_ = now;
        lastSignal_ = kSigInt;
        break;
    case CTRL_BREAK_EVENT:
        decision.signal = kSigQuit;
        lastSignal_ = kSigQuit;
        break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        decision.signal = kSigTerm;
        decision.endVmrsh = true;
        decision.exitCode = InterruptExitCode(kSigTerm);
        lastSignal_ = kSigTerm;
        break;
    default:
        break;
    }
    return decision;
}

void ForwardInterrupts(HCLIENT client) {
    // Set before the handler is installed, so the first event already finds a client.
    g_client.store(client);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void EndOnInterrupts() { SetConsoleCtrlHandler(EndOnConsoleControl, TRUE); }

void PassInterruptKeys(KeySender send, void* context) {
    g_keyContext.store(context);
    g_keySender.store(send);
    SetConsoleCtrlHandler(PassKeyOnConsoleControl, TRUE);
}

void StopForwardingInterrupts() {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    SetConsoleCtrlHandler(EndOnConsoleControl, FALSE);
    SetConsoleCtrlHandler(PassKeyOnConsoleControl, FALSE);
    g_client.store(INVALID_CLIENT);
    g_keySender.store(nullptr);
}

int ForwardedSignal() { return g_forwarded.load(); }

unsigned long ConsoleInterruptCount() { return g_interrupts.load(); }
