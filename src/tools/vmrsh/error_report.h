// Error messages that help: the library's text, the server's own words when
// it sent some, then a hint where a failure usually has one cause.
#pragma once

#include <windows.h>

#include <string>

enum class Protocol { kRexec, kRsh, kLogin };

enum class Stage { kConnect, kTransfer };

// What went wrong where, for the hint.
struct FailureContext {
    const char* host;
    Protocol protocol;
    Stage stage;
    bool secondChannel;  // standard error apart: the server connects back
};

// The likely cause of `error`, in words for the user; empty when there is
// no usual one.
std::string FailureHint(DWORD error, const FailureContext& context);

// vmrsh: <host>[: <what>]: <library text>
// vmrsh: <host> said: <server text>
// vmrsh: hint: <likely cause>
void ReportFailure(const char* what, DWORD error, const FailureContext& context);

// vmrsh: <message>, on standard error.
void ReportProblem(const char* format, ...);

// The system's text for a Windows error code, without its line end.
std::string SystemErrorText(DWORD error);
