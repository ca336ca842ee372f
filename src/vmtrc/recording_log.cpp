/*
 * Keeps one in-memory string of recorded lines and lets a test read it, empty it and choose the
 * results that are reported back. Writers append under the exclusive side of a slim lock and the
 * reader copies under its shared side. The two results are separate atomics outside that lock.
 * Load and version-query counts go to environment variables instead of the log.
 */
#include "recording_log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "text_format.h"

namespace vmtrc {
namespace {

SRWLOCK g_logLock = SRWLOCK_INIT;
std::string g_log;
std::atomic<int> g_startResult{1};
std::atomic<int> g_stopResult{1};

// GetEnvironmentVariableA returns the length without the NUL when the value fits, but the size it
// needs when it does not. A missing, empty or too long value therefore counts as 0 and is replaced
// by 1, while "4" becomes "5".
void BumpCounter(const char* name) {
    char text[32] = {};
    const DWORD length = GetEnvironmentVariableA(name, text, sizeof(text));
    const long count = length > 0 && length < sizeof(text) ? std::strtol(text, nullptr, 10) : 0;
    std::string next;
    AppendFormat(next, "%ld", count + 1);
    SetEnvironmentVariableA(name, next.c_str());
}

}  // namespace

void RecordLine(const std::string& line) {
    AcquireSRWLockExclusive(&g_logLock);
    // Text and line end go in under one hold of the lock, so lines from two threads cannot mix.
    g_log += line;
    g_log += '\n';
    ReleaseSRWLockExclusive(&g_logLock);
}

void NoteVersionQuery(DWORD size) {
    BumpCounter("VMTRC_TEST_VERSION_QUERIES");
    std::string line;
    AppendFormat(line, "DllGetVersion cbSize=%lu", static_cast<unsigned long>(size));
    RecordLine(line);
}

int RecordedStartResult() { return g_startResult.load(); }

int RecordedStopResult() { return g_stopResult.load(); }

}  // namespace vmtrc

extern "C" {

// Copies the log (lines ended by '\n') into `buffer`, truncated and always
// NUL-terminated when `size` > 0; returns the full length of the log.
int WINAPI RecordingGetLog(char* buffer, int size) {
    AcquireSRWLockShared(&vmtrc::g_logLock);
    const int length = static_cast<int>(vmtrc::g_log.size());
    if (buffer != nullptr && size > 0) {
        // One byte is kept for the NUL: a log of 10 characters read with size 4 yields 3
        // characters, and the returned 10 tells the caller that it was cut.
        const int copied = length < size - 1 ? length : size - 1;
        std::memcpy(buffer, vmtrc::g_log.data(), static_cast<size_t>(copied));
        buffer[copied] = '\0';
    }
    ReleaseSRWLockShared(&vmtrc::g_logLock);
    return length;
}

void WINAPI RecordingClearLog() {
    AcquireSRWLockExclusive(&vmtrc::g_logLock);
    vmtrc::g_log.clear();
    ReleaseSRWLockExclusive(&vmtrc::g_logLock);
}

// What TraceStart and TraceStop return from now on (both 1 at first).
void WINAPI RecordingSetResults(int startResult, int stopResult) {
    vmtrc::g_startResult.store(startResult);
    vmtrc::g_stopResult.store(stopResult);
}

BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        vmtrc::BumpCounter("VMTRC_TEST_LOADS");
    }
    return TRUE;
}

}  // extern "C"
