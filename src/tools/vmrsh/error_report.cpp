/*
 * Turns a library error code into up to three lines on standard error. ReportFailure prints the
 * library's text, then the server's own message if there is one, then a hint, each through
 * ReportProblem. Hint chooses by error, protocol and stage together, so the same code can give
 * different advice or none.
 */
#include "error_report.h"

#include <cstdarg>
#include <cstdio>

#include "vmrshv11.h"

namespace {

constexpr DWORD Id(DWORD code) { return RSH_ERROR_ID(code); }

const char* Hint(DWORD error, Protocol protocol, Stage stage) {
    const bool trusted = protocol != Protocol::kRexec;
    if (error == Id(vmErrorOperationTimeout)) {
        return "the server sent nothing within the time limit: it is silent, or the limit is too short "
               "(-t seconds; -t 0 waits without a limit once connected)";
    }
    // Past this point the hints concern connecting only. A reset during kTransfer gives no hint,
    // while the same reset during kConnect of an rsh run points to missing trust.
    if (stage != Stage::kConnect) {
        return nullptr;
    }
    if (error == Id(vmErrorConnectionRefused)) {
        return "nothing accepts connections on that port: is the server's rexec, rsh or rlogin service running?";
    }
    if (protocol == Protocol::kRexec && error == Id(vmErrorConnectionClosed)) {
        return "the server closed the connection without answering; rexec servers do that for a wrong user "
               "name or password";
    }
    if (trusted && (error == Id(vmErrorConnectionReset) || error == Id(vmErrorConnectionAborted) ||
                    error == Id(vmErrorConnectionClosed))) {
        return "the server dropped the connection without answering; usually this client is not trusted "
               "(.rhosts or hosts.equiv on the server) or not using a reserved port";
    }
    if (trusted && error == Id(vmErrorAccessDenied)) {
        return "rsh and --login connect from a reserved port (below 1024), and none could be bound: under Wine on "
               "Linux vmrsh must run as root (Windows itself has no privileged ports)";
    }
    if (protocol == Protocol::kRsh && error == Id(vmErrorInvalidPassword)) {
        return "without -P the command runs by rsh, which uses port 514 only";
    }
    return nullptr;
}

}  // namespace

void ReportProblem(const char* format, ...) {
    // Text still buffered for standard output goes out first, so that the message appears after it
    // when both streams share a console.
    std::fflush(stdout);
    std::fputs("vmrsh: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void ReportFailure(const char* host, const char* what, DWORD error, Protocol protocol, Stage stage) {
    char text[512];
    // 0 means there is no text for this code; its number is shown instead, so the line still
    // identifies the error.
    if (RshGetErrorStringA(error, text, sizeof(text)) == 0) {
        std::snprintf(text, sizeof(text), "error 0x%08lX", static_cast<unsigned long>(error));
    }
    if (what != nullptr) {
        ReportProblem("%s: %s: %s", host, what, text);
    } else {
        ReportProblem("%s: %s", host, text);
    }
    char message[128];
    if (stage == Stage::kConnect && RshGetServerMessageA(message, sizeof(message)) > 0) {
        ReportProblem("%s said: %s", host, message);
    }
    if (const char* hint = Hint(error, protocol, stage)) {
        ReportProblem("hint: %s", hint);
    }
}
