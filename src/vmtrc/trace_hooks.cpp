// The hooks: one per traced socket call, each called right after the call
// with its result and arguments. Each one costs a single flag test while
// nothing is recorded; otherwise it keeps the thread's socket error intact,
// writes one line (and, with TRACE_HEXDUMP, the bytes moved) under the
// session lock, and follows the socket's request so that its password never
// reaches the file.
#include <cstring>
#include <type_traits>

#include "error_names.h"
#include "hex_dump.h"
#include "socket_error.h"
#include "socket_text.h"
#include "text_format.h"
#include "trace_session.h"

namespace vmtrc {
namespace {

constexpr int kMaxListedAddresses = 8;

const char* Plural(size_t count) { return count == 1 ? "" : "s"; }

Level FailureLevel(int error) { return IsSoftError(error) ? Level::Warning : Level::Error; }

void AppendError(std::string& line, int error) {
    AppendFormat(line, ", error %d", error);
    if (const char* name = ErrorName(error)) {
        line += ' ';
        line += name;
    }
}

// " = result", and the error of a failed call.
void AppendOutcome(std::string& line, int result, bool failed, int error) {
    AppendFormat(line, " = %d", result);
    if (failed) {
        AppendError(line, error);
    }
}

void AppendInt(std::string& line, const void* value, int length) {
    if (value == nullptr || length < static_cast<int>(sizeof(int))) {
        line += '?';
        return;
    }
    int number = 0;
    std::memcpy(&number, value, sizeof(number));
    AppendFormat(line, "%d", number);
}

void AppendSendDump(std::string& line, const unsigned char* data, const SendVerdict& verdict) {
    for (const SentRange& range : verdict.ranges) {
        switch (range.withheld) {
        case Withheld::None:
            AppendHexDump(line, data + range.offset, range.length, range.offset);
            break;
        case Withheld::SecondName:
            AppendFormat(line, "%s%04zx  [%zu byte%s of the second name not recorded]\r\n", kDumpIndent,
                         range.offset, range.length, Plural(range.length));
            break;
        case Withheld::EarlierData:
            AppendFormat(line,
                         "%s%04zx  [%zu byte%s not recorded: sent before the first receive on a socket "
                         "opened before tracing started]\r\n",
                         kDumpIndent, range.offset, range.length, Plural(range.length));
            break;
        }
    }
}

void AppendHints(std::string& line, const ADDRINFOA* hints) {
    if (hints == nullptr) {
        line += "null";
        return;
    }
    line += "{family=";
    AppendFamily(line, hints->ai_family);
    if (hints->ai_socktype != 0) {
        line += ", socktype=";
        AppendSocketType(line, hints->ai_socktype);
    }
    if (hints->ai_protocol != 0) {
        line += ", protocol=";
        AppendProtocol(line, hints->ai_protocol);
    }
    if (hints->ai_flags != 0) {
        AppendFormat(line, ", flags=0x%X", static_cast<unsigned>(hints->ai_flags));
    }
    line += '}';
}

void AppendAddressList(std::string& line, const ADDRINFOA* list) {
    int listed = 0;
    for (const ADDRINFOA* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (listed == kMaxListedAddresses) {
            line += ", ...";
            break;
        }
        line += listed == 0 ? " -> " : ", ";
        AppendHostAddress(line, entry->ai_addr, entry->ai_addrlen);
        ++listed;
    }
}

void Finish(HookScope& scope, std::string& line) {
    line += "\r\n";
    scope.Write(line);
}

}  // namespace
}  // namespace vmtrc

using namespace vmtrc;

extern "C" {

// Ordinal 12.
void WINAPI TraceBind(int result, SOCKET s, const sockaddr* address, int addressLength) {
    if (!Recording()) {
        return;
    }
    SocketErrorKeeper keeper;
    HookScope scope;
    const bool failed = result == SOCKET_ERROR;
    const Level level = failed ? FailureLevel(keeper.error()) : Level::Info;
    if (!scope.active() || !scope.Wants(level)) {
        return;
    }
    std::string line = scope.BeginLine(level);
    line += "bind(s=";
    AppendSocket(line, s);
    line += ", addr=";
    AppendSocketAddress(line, address, addressLength);
    AppendFormat(line, ", addrlen=%d)", addressLength);
    AppendOutcome(line, result, failed, keeper.error());
    Finish(scope, line);
}

// Ordinal 13.
void WINAPI TraceCloseSocket(int result, SOCKET s) {
    if (!Recording()) {
        return;
    }
    SocketErrorKeeper keeper;
    HookScope scope;
    if (!scope.active()) {
        return;
    }
    scope.redaction().Closed(s);
    const bool failed = result == SOCKET_ERROR;
    const Level level = failed ? FailureLevel(keeper.error()) : Level::Info;
    if (!scope.Wants(level)) {
        return;
    }
    std::string line = scope.BeginLine(level);
    line += "closesocket(s=";
    AppendSocket(line, s);
    line += ')';
    AppendOutcome(line, result, failed, keeper.error());
    Finish(scope, line);
}

// Ordinal 14.
void WINAPI TraceConnect(int result, SOCKET s, const sockaddr* address, int addressLength) {
    if (!Recording()) {
        return;
    }
    SocketErrorKeeper keeper;
    HookScope scope;
    if (!scope.active()) {
        return;
    }
    // Whatever the socket sent before, a new request starts with the connection.
    scope.redaction().Opened(s);
    const bool failed = result == SOCKET_ERROR;
    const Level level = failed ? FailureLevel(keeper.error()) : Level::Info;
    if (!scope.Wants(level)) {
        return;
    }
    std::string line = scope.BeginLine(level);
    line += "connect(s=";
    AppendSocket(line, s);
    line += ", addr=";
    AppendSocketAddress(line, address, addressLength);
    AppendFormat(line, ", addrlen=%d)", addressLength);
    AppendOutcome(line, result, failed, keeper.error());
    Finish(scope, line);
}

// Ordinal 15. The result is the resolver's own error code.
void WINAPI TraceResolve(int result, const char* hostName, const char* serviceName, const ADDRINFOA* hints,
                         ADDRINFOA** list) {
    if (!Recording()) {
        return;
    }
    SocketErrorKeeper keeper;
    HookScope scope;
    const bool failed = result != 0;
    const Level level = failed ? Level::Error : Level::Info;
    if (!scope.active() || !scope.Wants(level)) {
        return;
    }
    std::string line = scope.BeginLine(level);
    line += "resolve(host=";
    AppendQuoted(line, hostName);
    line += ", service=";
    AppendQuoted(line, serviceName);
    line += ", hints=";
    AppendHints(line, hints);
    line += ')';
    AppendOutcome(line, result, failed, result);
    if (!failed && list != nullptr) {
        AppendAddressList(line, *list);
    }
    Finish(scope, line);
}

// Ordinal 20. A pending error read through SO_ERROR is a warning.
void WINAPI TraceGetSockOpt(int result, SOCKET s, int optionLevel, int option, char* value, int* valueLength) {
    if (!Recording()) {
        return;
    }
    SocketErrorKeeper keeper;
    HookScope scope;
    const bool failed = result == SOCKET_ERROR;
    const int length = valueLength != nullptr ? *valueLength : 0;
    int pending = 0;
    const bool readable = !failed && value != nullptr && length >= static_cast<int>(sizeof(int));
    if (readable) {
        std::memcpy(&pending, value, sizeof(pending));
    }
    const bool errorOption = optionLevel == SOL_SOCKET && option == SO_ERROR;
    Level level = failed ? FailureLevel(keeper.error()) : Level::Info;
    if (!failed && errorOption && pending != 0) {
        level = Level::Warning;
    }
    if (!scope.active() || !scope.Wants(level)) {
        return;
    }
    std::string line = scope.BeginLine(level);
    line += "getsockopt(s=";
    AppendSocket(line, s);
    line += ", level=";
    AppendOptionLevel(line, optionLevel);
    line += ", opt=";
    AppendOptionName(line, optionLevel, option);
    line += ", value=";
    if (!readable) {
        line += '?';
    } else if (errorOption && pending != 0) {
        AppendFormat(line, "%d", pending);
        if (const char* name = ErrorName(pending)) {
            line += ' ';
            line += name;
        }
    } else {
        AppendFormat(line, "%d", pending);
    }
    if (valueLength != nullptr) {
        AppendFormat(line, ", len=%d)", length);
    } else {
        line += ", len=null)";
    }
    AppendOutcome(line, result, failed, keeper.error());
    Finish(scope, line);
}

// Ordinal 21.
void WINAPI TraceIoctlSocket(int result, SOCKET s, long command, u_long* argument) {
    if (!Recording()) {
        return;
    }
    SocketErrorKeeper keeper;
    HookScope scope;
    const bool failed = result == SOCKET_ERROR;
    const Level level = failed ? FailureLevel(keeper.error()) : Level::Info;
    if (!scope.active() || !scope.Wants(level)) {
        return;
    }
    std::string line = scope.BeginLine(level);
    line += "ioctlsocket(s=";
    AppendSocket(line, s);
    line += ", cmd=";
    AppendIoctlCommand(line, command);
    if (argument != nullptr) {
        AppendFormat(line, ", arg=%lu)", static_cast<unsigned long>(*argument));
    } else {
        line += ", arg=null)";
    }
    AppendOutcome(line, result, failed, keeper.error());
    Finish(scope, line);
}

// Ordinal 23. A receive of nothing (the peer closed) is a warning.
void WINAPI TraceRecv(int result, SOCKET s, char* buffer, int length, int flags) {
    if (!Recording()) {
        return;
    }
    SocketErrorKeeper keeper;
    HookScope scope;
    if (!scope.active()) {
        return;
    }
    if (result > 0) {
        scope.redaction().Received(s);
    }
    const bool failed = result == SOCKET_ERROR;
    const Level level = failed ? FailureLevel(keeper.error()) : result == 0 ? Level::Warning : Level::Info;
    if (!scope.Wants(level)) {
        return;
    }
    std::string line = scope.BeginLine(level);
    line += "recv(s=";
    AppendSocket(line, s);
    AppendFormat(line, ", len=%d, flags=%d)", length, flags);
    AppendOutcome(line, result, failed, keeper.error());
    if (result == 0) {
        line += " (no data: connection closed by the peer)";
    }
    line += "\r\n";
    if (scope.HexDump() && result > 0 && buffer != nullptr) {
        const int shown = result < length ? result : length;
        AppendHexDump(line, reinterpret_cast<const unsigned char*>(buffer), static_cast<size_t>(shown), 0);
    }
    scope.Write(line);
}

// Ordinal 25. Reached only when select failed.
void WINAPI TraceSelect(int result, int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
                        const timeval* timeout) {
    if (!Recording()) {
        return;
    }
    SocketErrorKeeper keeper;
    HookScope scope;
    const bool failed = result == SOCKET_ERROR;
    const Level level = failed ? FailureLevel(keeper.error()) : Level::Info;
    if (!scope.active() || !scope.Wants(level)) {
        return;
    }
    std::string line = scope.BeginLine(level);
    AppendFormat(line, "select(nfds=%d, read=", count);
    AppendDescriptorSet(line, readSet);
    line += ", write=";
    AppendDescriptorSet(line, writeSet);
    line += ", except=";
    AppendDescriptorSet(line, exceptSet);
    line += ", timeout=";
    AppendTimeout(line, timeout);
    line += ')';
    AppendOutcome(line, result, failed, keeper.error());
    Finish(scope, line);
}

// Ordinal 26. A partial send is a warning.
void WINAPI TraceSend(int result, SOCKET s, const char* buffer, int length, int flags) {
    if (!Recording()) {
        return;
    }
    SocketErrorKeeper keeper;
    HookScope scope;
    if (!scope.active()) {
        return;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(buffer);
    const int sent = result > length ? length : result;
    SendVerdict verdict;
    if (sent > 0 && data != nullptr) {
        // Followed even when the line is not written, so that a later line
        // still knows where the socket's request stands.
        verdict = scope.redaction().Sent(s, data, static_cast<size_t>(sent));
    }
    const bool failed = result == SOCKET_ERROR;
    const bool partial = !failed && result < length;
    const Level level = failed ? FailureLevel(keeper.error()) : partial ? Level::Warning : Level::Info;
    if (!scope.Wants(level)) {
        return;
    }
    std::string line = scope.BeginLine(level);
    line += "send(s=";
    AppendSocket(line, s);
    AppendFormat(line, ", len=%d, flags=%d)", length, flags);
    AppendOutcome(line, result, failed, keeper.error());
    if (partial) {
        AppendFormat(line, " (partial: %d of %d bytes)", result, length);
    }
    if (verdict.secretCompleted) {
        AppendFormat(line, " (second name: %zu byte%s, not recorded)", verdict.secretLength,
                     Plural(verdict.secretLength));
    }
    line += "\r\n";
    if (scope.HexDump() && sent > 0 && data != nullptr) {
        AppendSendDump(line, data, verdict);
    }
    scope.Write(line);
}

// Ordinal 28.
void WINAPI TraceSetSockOpt(int result, SOCKET s, int optionLevel, int option, const char* value,
                            int valueLength) {
    if (!Recording()) {
        return;
    }
    SocketErrorKeeper keeper;
    HookScope scope;
    const bool failed = result == SOCKET_ERROR;
    const Level level = failed ? FailureLevel(keeper.error()) : Level::Info;
    if (!scope.active() || !scope.Wants(level)) {
        return;
    }
    std::string line = scope.BeginLine(level);
    line += "setsockopt(s=";
    AppendSocket(line, s);
    line += ", level=";
    AppendOptionLevel(line, optionLevel);
    line += ", opt=";
    AppendOptionName(line, optionLevel, option);
    line += ", value=";
    AppendInt(line, value, valueLength);
    AppendFormat(line, ", len=%d)", valueLength);
    AppendOutcome(line, result, failed, keeper.error());
    Finish(scope, line);
}

// Ordinal 30. The result is the new socket.
void WINAPI TraceSocket(SOCKET result, int family, int type, int protocol) {
    if (!Recording()) {
        return;
    }
    SocketErrorKeeper keeper;
    HookScope scope;
    if (!scope.active()) {
        return;
    }
    const bool failed = result == INVALID_SOCKET;
    if (!failed) {
        scope.redaction().Opened(result);
    }
    const Level level = failed ? FailureLevel(keeper.error()) : Level::Info;
    if (!scope.Wants(level)) {
        return;
    }
    std::string line = scope.BeginLine(level);
    line += "socket(family=";
    AppendFamily(line, family);
    line += ", type=";
    AppendSocketType(line, type);
    line += ", protocol=";
    AppendProtocol(line, protocol);
    line += ") = ";
    AppendSocket(line, result);
    if (failed) {
        AppendError(line, keeper.error());
    }
    Finish(scope, line);
}

// Ordinal 32.
void WINAPI TraceAsyncSelect(int result, SOCKET s, HWND window, UINT message, long eventMask) {
    if (!Recording()) {
        return;
    }
    SocketErrorKeeper keeper;
    HookScope scope;
    const bool failed = result == SOCKET_ERROR;
    const Level level = failed ? FailureLevel(keeper.error()) : Level::Info;
    if (!scope.active() || !scope.Wants(level)) {
        return;
    }
    std::string line = scope.BeginLine(level);
    line += "WSAAsyncSelect(s=";
    AppendSocket(line, s);
    line += ", hwnd=";
    AppendPointer(line, window);
    AppendFormat(line, ", msg=0x%04X, events=", message);
    AppendEventMask(line, eventMask);
    line += ')';
    AppendOutcome(line, result, failed, keeper.error());
    Finish(scope, line);
}

}  // extern "C"

static_assert(std::is_same_v<decltype(&TraceBind), rsh::TraceBindFn>);
static_assert(std::is_same_v<decltype(&TraceCloseSocket), rsh::TraceCloseFn>);
static_assert(std::is_same_v<decltype(&TraceConnect), rsh::TraceConnectFn>);
static_assert(std::is_same_v<decltype(&TraceResolve), rsh::TraceResolveFn>);
static_assert(std::is_same_v<decltype(&TraceGetSockOpt), rsh::TraceGetSockOptFn>);
static_assert(std::is_same_v<decltype(&TraceIoctlSocket), rsh::TraceIoctlFn>);
static_assert(std::is_same_v<decltype(&TraceRecv), rsh::TraceRecvFn>);
static_assert(std::is_same_v<decltype(&TraceSelect), rsh::TraceSelectFn>);
static_assert(std::is_same_v<decltype(&TraceSend), rsh::TraceSendFn>);
static_assert(std::is_same_v<decltype(&TraceSetSockOpt), rsh::TraceSetSockOptFn>);
static_assert(std::is_same_v<decltype(&TraceSocket), rsh::TraceSocketFn>);
static_assert(std::is_same_v<decltype(&TraceAsyncSelect), rsh::TraceAsyncSelectFn>);
