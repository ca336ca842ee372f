// Runs vmrsh.exe (beside the test program) as a child process with its
// standard streams on pipes, as a shell pipeline would: input written and
// then closed (or kept open), output and error collected. Every run has a
// deadline after which the child is ended.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vmrshtest {

struct RunRequest {
    RunRequest(std::vector<std::wstring> arguments = {}) : args(std::move(arguments)) {}

    std::vector<std::wstring> args;  // after the program name; quoted as needed
    std::string input;               // written to standard input, which is then closed
    bool keepInputOpen = false;      // standard input stays open until the child ends
    // Writes standard input instead of `input`; it is closed when this returns.
    std::function<void(HANDLE)> feed;
    // Standard input is this file instead (as `< FILE` gives it).
    std::wstring inputFile;
    // Receives standard output as it comes instead of keeping it.
    std::function<void(const char*, size_t)> onOutput;
    // Standard output is closed after this many bytes (0: read to the end),
    // as `| head -c N` does.
    size_t closeOutputAfter = 0;
    // Environment of the child beyond the test's own: name, value (empty
    // value: the variable is removed).
    std::vector<std::pair<std::wstring, std::wstring>> env;
    int deadlineMs = 60000;
};

struct RunResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
    std::string err;
    bool started = false;
    bool timedOut = false;
    // Standard output or error stayed open after vmrsh ended: something it
    // started holds them (their reads were cancelled after a grace time).
    bool streamsHeld = false;
    long long ms = 0;  // from the start of the child to its end
};

RunResult RunVmrsh(const RunRequest& request);

// One argument as CommandLineToArgvW reads it back.
std::wstring QuoteArgument(const std::wstring& arg);

// Writes all of it to a pipe; false when the reader has gone.
bool WriteAll(HANDLE pipe, const void* data, size_t size);

// A round trip of `total` bytes of the test byte pattern: the request feeds
// them to vmrsh and checks what comes back against them.
struct PatternCheck {
    uint64_t received = 0;
    uint64_t mismatches = 0;
};
void UsePatternRoundTrip(RunRequest& request, uint64_t total, PatternCheck& check);
// Checks standard output against the pattern from its first byte.
void CheckPatternOutput(RunRequest& request, PatternCheck& check);
double MegabytesPerSecond(uint64_t bytes, long long ms);

bool Contains(const std::string& text, const std::string& part);
std::wstring Wide(const std::string& ascii);
// Exit code, deadline, time and standard error, for failure messages.
std::string Describe(const RunResult& r);

}  // namespace vmrshtest
