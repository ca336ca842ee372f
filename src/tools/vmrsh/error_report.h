// Error messages that help: the library's text, the server's own words when
// it sent some, then a hint where a failure usually has one cause.
#pragma once

#include <windows.h>

enum class Protocol { kRexec, kRsh, kLogin };

enum class Stage { kConnect, kTransfer };

// vmrsh: <host>[: <what>]: <library text>
// vmrsh: <host> said: <server text>
// vmrsh: hint: <likely cause>
void ReportFailure(const char* host, const char* what, DWORD error, Protocol protocol, Stage stage);

// vmrsh: <message>, on standard error.
void ReportProblem(const char* format, ...);
