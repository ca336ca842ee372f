#include "error_report.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vmrshv11.h"

namespace {

constexpr DWORD Id(DWORD code) { return RSH_ERROR_ID(code); }

constexpr char kSilentHint[] =
    "the server sent nothing within the time limit: it is silent, or the limit is too short "
    "(-t seconds; -t 0 waits without a limit once connected)";

constexpr char kMergeWayOut[] =
    "--merge-stderr needs no connection back (the server then merges standard error into the output)";

// The addresses `host` names, as vmrsh reached one of them: "192.0.2.7",
// or "192.0.2.7, 2001:db8::7"; empty when it cannot be resolved now.
std::string AddressesOf(const char* host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0) {
        return {};
    }
    std::string text;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char numeric[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), numeric, sizeof numeric, nullptr, 0,
                        NI_NUMERICHOST) == 0 &&
            text.find(numeric) == std::string::npos) {
            text += (text.empty() ? "" : ", ") + std::string(numeric);
        }
    }
    freeaddrinfo(found);
    return text;
}

// The back-connection came from an address other than the server's: the
// library refuses it (anyone could otherwise feed this client a standard
// error), where rcmd only checks the port.
std::string ForeignBackConnectionHint(const char* host) {
    const std::string addresses = AddressesOf(host);
    const std::string reached = addresses.empty() || addresses == host ? std::string(host)
                                                                       : std::string(host) + " (" + addresses + ")";
    // The library says where the refused connection came from, as the
    // connect's words: "connection back from ADDRESS port N".
    char words[128] = "";
    RshGetServerMessageA(words, sizeof(words));
    const std::string from = std::strncmp(words, "connection back from ", 21) == 0
                                 ? std::string("came from ") + (words + 21) + ", not from "
                                 : std::string("most likely came from an address other than ");
    return "the server's connection back for standard error " + from + reached +
           ", the one vmrsh reached, and was refused: a server with several addresses, or NAT between it "
           "and this machine, does that. " + kMergeWayOut;
}

std::string ConnectHint(DWORD error, const FailureContext& c) {
    const bool trusted = c.protocol != Protocol::kRexec;
    if (error == Id(vmErrorOperationTimeout)) {
        if (c.secondChannel) {
            return "no answer within the time limit. With standard error apart (the default) the server "
                   "connects back to this machine before it answers, and an inbound firewall (on by default on "
                   "Windows) or NAT stops that connection: when the server is reachable, it took the command but "
                   "its connection back for standard error did not arrive. Allow that connection (see the README, "
                   "\"First use\"), or use --merge-stderr, which needs none";
        }
        return kSilentHint;
    }
    if (error == Id(vmErrorConnectionFailed) && c.secondChannel) {
        return ForeignBackConnectionHint(c.host);
    }
    if (error == Id(vmErrorConnectionRefused)) {
        return "nothing accepts connections on that port: is the server's rexec, rsh or rlogin service running?";
    }
    if (c.protocol == Protocol::kRexec && error == Id(vmErrorConnectionClosed)) {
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
    if (c.protocol == Protocol::kRsh && error == Id(vmErrorInvalidPassword)) {
        return "without -P the command runs by rsh, which uses port 514 only";
    }
    return {};
}

}  // namespace

std::string FailureHint(DWORD error, const FailureContext& context) {
    if (context.stage == Stage::kConnect) {
        return ConnectHint(error, context);
    }
    if (error == Id(vmErrorOperationTimeout)) {
        return kSilentHint;
    }
    return {};
}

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

void ReportFailure(const char* what, DWORD error, const FailureContext& context) {
    char text[512];
    if (RshGetErrorStringA(error, text, sizeof(text)) == 0) {
        std::snprintf(text, sizeof(text), "error 0x%08lX", static_cast<unsigned long>(error));
    }
    if (what != nullptr) {
        ReportProblem("%s: %s: %s", context.host, what, text);
    } else {
        ReportProblem("%s: %s", context.host, text);
    }
    char message[128];
    // After a refused connection back the words are the library's (where it
    // came from): the hint gives them.
    if (context.stage == Stage::kConnect && error != RSH_ERROR_ID(vmErrorConnectionFailed) &&
        RshGetServerMessageA(message, sizeof(message)) > 0) {
        ReportProblem("%s said: %s", context.host, message);
    }
    const std::string hint = FailureHint(error, context);
    if (!hint.empty()) {
        ReportProblem("hint: %s", hint.c_str());
    }
}

std::string SystemErrorText(DWORD error) {
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) {
        text = "system error " + std::to_string(error);
    }
    return text;
}
