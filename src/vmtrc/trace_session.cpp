/*
 * Keeps one process-wide recording: a single open file, its flags, a stack of nesting levels and
 * the state that follows each socket's request. Starting, stopping and ending take the exclusive
 * lock, change that state and finish by publishing whether a file is open. Hooks read the
 * published flag without the lock, then take the lock through HookScope and test the file again,
 * because a stop may have come in between. The lock is not recursive, so the helpers here expect
 * it to be held and never take it themselves.
 */
#include "trace_session.h"

#include <winsock2.h>

#include <atomic>
#include <type_traits>
#include <vector>

#include "text_format.h"
#include "trace_file_name.h"
#include "trace_version.h"

namespace vmtrc {

static_assert(std::is_same_v<SocketId, SOCKET>, "the redaction keys sockets by their handle value");

namespace {

// What a stop must restore. `recording` is false for a start that failed while no file was open.
struct NestingLevel {
    bool recording;
    std::wstring path;
    DWORD flags;
};

struct Session {
    SRWLOCK lock = SRWLOCK_INIT;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring path;
    DWORD flags = 0;
    std::vector<NestingLevel> levels;
    RequestRedaction redaction;
};

// Never destroyed: socket calls made while the process shuts down may still
// reach a hook after this library's static objects would have been torn down.
Session& g_session = *new Session;
std::atomic<bool> g_recording{false};

class SessionLock {
public:
    SessionLock() { AcquireSRWLockExclusive(&g_session.lock); }
    ~SessionLock() { ReleaseSRWLockExclusive(&g_session.lock); }
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;
};

bool IsOpen() { return g_session.file != INVALID_HANDLE_VALUE; }

void AppendLinePrefix(std::string& out, const char* label) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    AppendFormat(out, "%04u-%02u-%02u %02u:%02u:%02u.%03u pid=%lu tid=%lu %s ", now.wYear, now.wMonth, now.wDay,
                 now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                 static_cast<unsigned long>(GetCurrentProcessId()), static_cast<unsigned long>(GetCurrentThreadId()),
                 label);
}

// Appending handles write at the end of the file even when several
// processes record into the same one.
HANDLE OpenTraceFile(const std::wstring& path) {
    if (path.empty()) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void WriteRecord(const std::string& record) {
    if (!IsOpen()) {
        return;
    }
    // WriteFile takes a 32-bit count, so a record over 1 GiB goes out in pieces; smaller ones
    // normally need one call. A failure, or a write of zero bytes, drops the rest instead of
    // looping forever.
    const char* data = record.data();
    size_t left = record.size();
    while (left > 0) {
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(g_session.file, data, chunk, &written, nullptr) || written == 0) {
            return;
        }
        data += written;
        left -= written;
    }
}

void WriteControlLine(const std::string& text) {
    std::string line;
    AppendLinePrefix(line, "TRACE");
    line += text;
    line += "\r\n";
    WriteRecord(line);
}

std::string ProcessPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A truncated path returns the full buffer size, so only a smaller length proves the path
        // is complete. Otherwise the buffer doubles, from 260 to 520 characters and on.
        if (length < path.size()) {
            path.resize(length);
            return Utf8FromWide(path);
        }
        path.resize(path.size() * 2);
    }
}

void WriteStartLine(const char* verb) {
    std::string text;
    AppendFormat(text, "%s level=%zu flags=", verb, g_session.levels.size());
    AppendFlags(text, g_session.flags);
    AppendFormat(text, " library=VMTRCV11 %d.%d.%d process=", VMTRC_VERSION_MAJOR, VMTRC_VERSION_MINOR,
                 VMTRC_VERSION_BUILD);
    const std::string process = ProcessPath();
    AppendQuoted(text, process.c_str());
    WriteControlLine(text);
}

void CloseFile(const char* reason, const std::wstring& next) {
    if (!IsOpen()) {
        return;
    }
    std::string text = "stop";
    if (reason != nullptr) {
        AppendFormat(text, " (%s ", reason);
        const std::string nextName = Utf8FromWide(next);
        AppendQuoted(text, nextName.c_str());
        text += ')';
    }
    // Has to come before the handle is closed: WriteRecord silently drops text once no file is
    // open.
    WriteControlLine(text);
    FlushFileBuffers(g_session.file);
    CloseHandle(g_session.file);
    g_session.file = INVALID_HANDLE_VALUE;
}

void Adopt(HANDLE file, const std::wstring& path, DWORD flags) {
    g_session.file = file;
    g_session.path = path;
    g_session.flags = flags;
}

void PublishRecording() {
    const bool recording = IsOpen();
    if (!recording) {
        // Sockets are followed only while recording; a later recording
        // treats the ones it did not see open as unknown.
        g_session.redaction.Forget();
    }
    // Stored while the lock is still held, after the file has reached its final state, so the flag
    // never lags behind a finished start or stop.
    g_recording.store(recording);
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

}  // namespace

int StartRecording(const char* name, DWORD flags) {
    SessionLock lock;
    const std::wstring path = TraceFilePath(name, flags);
    const HANDLE file = OpenTraceFile(path);
    // The new file is opened before the old one is closed, so a failed open leaves the current
    // recording untouched. The level is still pushed, with the state in force, so that the
    // matching stop has something to pop.
    if (file == INVALID_HANDLE_VALUE) {
        g_session.levels.push_back({IsOpen(), g_session.path, g_session.flags});
        return 0;
    }
    CloseFile("switching to", path);
    Adopt(file, path, flags);
    // Pushed before the start line, which prints the stack's size: the first start reports
    // level=1.
    g_session.levels.push_back({true, path, flags});
    WriteStartLine("start");
    PublishRecording();
    return 1;
}

int StopRecording() {
    SessionLock lock;
    if (g_session.levels.empty()) {
        return 0;
    }
    // Read before anything is closed, since the result tells whether recording was on when the
    // stop arrived.
    const bool wasRecording = IsOpen();
    g_session.levels.pop_back();
    if (g_session.levels.empty()) {
        CloseFile(nullptr, {});
    } else {
        const NestingLevel outer = g_session.levels.back();
        if (!outer.recording) {
            CloseFile(nullptr, {});
        } else if (IsOpen() && SamePath(outer.path, g_session.path)) {
            g_session.flags = outer.flags;
            WriteStartLine("resume");
        } else {
            // Also reached with no file open, where CloseFile does nothing and the outer file is
            // tried again. If that open fails, the level stays on the stack and recording is off.
            CloseFile("returning to", outer.path);
            const HANDLE file = OpenTraceFile(outer.path);
            if (file != INVALID_HANDLE_VALUE) {
                Adopt(file, outer.path, outer.flags);
                WriteStartLine("resume");
            }
        }
    }
    PublishRecording();
    return wasRecording ? 1 : 0;
}

void EndRecording() {
    SessionLock lock;
    g_session.levels.clear();
    CloseFile(nullptr, {});
    PublishRecording();
}

bool Recording() { return g_recording.load(std::memory_order_relaxed); }

HookScope::HookScope() { AcquireSRWLockExclusive(&g_session.lock); }

HookScope::~HookScope() { ReleaseSRWLockExclusive(&g_session.lock); }

bool HookScope::active() const { return IsOpen(); }

DWORD HookScope::flags() const { return g_session.flags; }

RequestRedaction& HookScope::redaction() { return g_session.redaction; }

std::string HookScope::BeginLine(Level level) const {
    std::string line;
    AppendLinePrefix(line, LevelLabel(level));
    return line;
}

void HookScope::Write(const std::string& record) { WriteRecord(record); }

}  // namespace vmtrc
