/*
 * Talks to the trace library through functions looked up by name in the module already loaded in
 * the process, and reads its counters from environment variables. The lookup never loads the
 * library itself. Without the module or the export, reading gives no lines and the setters do
 * nothing.
 */
#include "recording_client.h"

#include <cstdio>
#include <cstdlib>

namespace tracetest {
namespace {

template <typename Fn>
Fn Export(const char* name) {
    HMODULE module = TraceModule();
    return module != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                             : nullptr;
}

long Counter(const char* name) {
    char text[32] = {};
    const DWORD length = GetEnvironmentVariableA(name, text, sizeof(text));
    // An unset variable counts as 0. So does a value too long for the buffer, because the call
    // then returns the size it needs, which fails the second test.
    return length > 0 && length < sizeof(text) ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

HMODULE TraceModule() { return GetModuleHandleA("VMTRCV11.DLL"); }

std::vector<std::string> RecordedLines() {
    auto getLog = Export<int(WINAPI*)(char*, int)>("RecordingGetLog");
    std::vector<std::string> lines;
    if (getLog == nullptr) {
        return lines;
    }
    // The first call only asks for the length; the second fills a buffer with one extra byte for
    // the terminator, which is then cut off.
    const int length = getLog(nullptr, 0);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    getLog(text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // Without a final newline, end is npos and substr takes the rest. A trailing newline adds
        // no empty line.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

void ClearRecording() {
    if (auto clear = Export<void(WINAPI*)()>("RecordingClearLog")) {
        clear();
    }
}

void SetRecordedResults(int startResult, int stopResult) {
    if (auto setResults = Export<void(WINAPI*)(int, int)>("RecordingSetResults")) {
        setResults(startResult, stopResult);
    }
}

long LoadCount() { return Counter("VMTRC_TEST_LOADS"); }

long VersionQueryCount() { return Counter("VMTRC_TEST_VERSION_QUERIES"); }

std::string PointerText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof(text), "0x%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    return text;
}

}  // namespace tracetest
