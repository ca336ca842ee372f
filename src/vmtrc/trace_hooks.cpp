// The hooks: one per traced socket call, each called right after the call
// with its result and arguments. Each one costs a single flag test while
// nothing is recorded; otherwise it keeps the thread's socket error intact,
// writes one line (and, with TRACE_HEXDUMP, the bytes moved) under the
// session lock, and follows the socket's request so that its password never
// reaches the file.
#include <cstring>

#include "error_names.h"
#include "hex_dump.h"
#include "socket_error.h"
#include "socket_text.h"
#include "text_format.h"
#include "trace_exports.h"
#include "trace_session.h"

namespace vmtrc {
namespace {

constexpr int kMaxListedAddresses = 8;

const char* Plural(size_t count) { return count == 1 ? "" : "s"; }

Level FailureLevel(int error) { return IsSoftError(error) ? Level::Warning : Level::Error; }

// A failed call at its error's level; otherwise a warning when the call did
// less than asked, else plain information.
Level CallLevel(bool failed, int error, bool warning = false) {
    return failed ? FailureLevel(error) : warning ? Level::Warning : Level::Info;
}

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

// The port of an IPv4 or IPv6 socket address (both keep it, in network
// order, in the first two bytes behind the family), 0 when there is none.
// Read by hand: the trace library does not bind the socket library.
unsigned PortOf(const sockaddr* address, int length) {
    if (address == nullptr || length < static_cast<int>(sizeof(sockaddr_in)) ||
        (address->sa_family != AF_INET && address->sa_family != AF_INET6)) {
        return 0;
    }
    const auto* port = reinterpret_cast<const unsigned char*>(address->sa_data);
    return (static_cast<unsigned>(port[0]) << 8) | port[1];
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

// "bind(s=304, addr=127.0.0.1:1023, addrlen=16)".
void AppendAddressCall(std::string& line, const char* call, SOCKET s, const sockaddr* address, int length) {
    line += call;
    line += "(s=";
    AppendSocket(line, s);
    line += ", addr=";
    AppendSocketAddress(line, address, length);
    AppendFormat(line, ", addrlen=%d)", length);
}

// "getsockopt(s=304, level=SOL_SOCKET, opt=SO_ERROR, value=": the value is
// the caller's to write.
void AppendOptionCall(std::string& line, const char* call, SOCKET s, int optionLevel, int option) {
    line += call;
    line += "(s=";
    AppendSocket(line, s);
    line += ", level=";
    AppendOptionLevel(line, optionLevel);
    line += ", opt=";
    AppendOptionName(line, optionLevel, option);
    line += ", value=";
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

// What every hook does around its own text. Recording() comes first so that
// a hook costs one flag test while nothing is recorded; from then on the
// thread's socket error is kept as the call left it and the session lock is
// held. `body(scope, error)` follows the socket's request, whether or not a
// line is written, and hands its record to WriteRecord.
template <typename Body>
void WhileRecording(Body&& body) {
    if (!Recording()) {
        return;
    }
    SocketErrorKeeper keeper;
    HookScope scope;
    if (scope.active()) {
        body(scope, keeper.error());
    }
}

struct NoDump {
    void operator()(std::string&) const {}
};

// Writes one record when `level` is wanted: the line prefix, the call's text
// from `describe`, and, with TRACE_HEXDUMP, the dump lines from `dump`.
template <typename Describe, typename Dump = NoDump>
void WriteRecord(HookScope& scope, Level level, Describe&& describe, Dump&& dump = {}) {
    if (!scope.Wants(level)) {
        return;
    }
    std::string record = scope.BeginLine(level);
    describe(record);
    record += "\r\n";
    if (scope.HexDump()) {
        dump(record);
    }
    scope.Write(record);
}

// The usual hook: the call failed when it returned SOCKET_ERROR, and its
// text ends with " = result" and the error of a failure. `follow(scope)`
// keeps the socket's request up to date.
template <typename Follow, typename Describe>
void TraceCall(int result, Follow&& follow, Describe&& describe) {
    WhileRecording([&](HookScope& scope, int error) {
        follow(scope);
        const bool failed = result == SOCKET_ERROR;
        WriteRecord(scope, CallLevel(failed, error), [&](std::string& line) {
            describe(line);
            AppendOutcome(line, result, failed, error);
        });
    });
}

template <typename Describe>
void TraceCall(int result, Describe&& describe) {
    TraceCall(result, [](HookScope&) {}, describe);
}

}  // namespace
}  // namespace vmtrc

using namespace vmtrc;

extern "C" {

// Ordinal 12.
void WINAPI TraceBind(int result, SOCKET s, const sockaddr* address, int addressLength) {
    TraceCall(
        result,
        // A reserved port tells rsh and trusted rlogin from rexec.
        [&](HookScope& scope) {
            if (result == 0) {
                scope.redaction().Bound(s, PortOf(address, addressLength));
            }
        },
        [&](std::string& line) { AppendAddressCall(line, "bind", s, address, addressLength); });
}

// Ordinal 13.
void WINAPI TraceCloseSocket(int result, SOCKET s) {
    TraceCall(
        result, [&](HookScope& scope) { scope.redaction().Closed(s); },
        [&](std::string& line) {
            line += "closesocket(s=";
            AppendSocket(line, s);
            line += ')';
        });
}

// Ordinal 14.
void WINAPI TraceConnect(int result, SOCKET s, const sockaddr* address, int addressLength) {
    TraceCall(
        result,
        // Whatever the socket sent before, a new request starts with the connection.
        [&](HookScope& scope) { scope.redaction().Connected(s, PortOf(address, addressLength)); },
        [&](std::string& line) { AppendAddressCall(line, "connect", s, address, addressLength); });
}

// Ordinal 15. The result is the resolver's own error code.
void WINAPI TraceResolve(int result, const char* hostName, const char* serviceName, const ADDRINFOA* hints,
                         ADDRINFOA** list) {
    WhileRecording([&](HookScope& scope, int) {
        const bool failed = result != 0;
        WriteRecord(scope, failed ? Level::Error : Level::Info, [&](std::string& line) {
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
        });
    });
}

// Ordinal 20. A pending error read through SO_ERROR is a warning.
void WINAPI TraceGetSockOpt(int result, SOCKET s, int optionLevel, int option, char* value, int* valueLength) {
    WhileRecording([&](HookScope& scope, int error) {
        const bool failed = result == SOCKET_ERROR;
        const int length = valueLength != nullptr ? *valueLength : 0;
        int pending = 0;
        const bool readable = !failed && value != nullptr && length >= static_cast<int>(sizeof(int));
        if (readable) {
            std::memcpy(&pending, value, sizeof(pending));
        }
        const bool pendingError = optionLevel == SOL_SOCKET && option == SO_ERROR && pending != 0;
        WriteRecord(scope, CallLevel(failed, error, pendingError), [&](std::string& line) {
            AppendOptionCall(line, "getsockopt", s, optionLevel, option);
            if (!readable) {
                line += '?';
            } else {
                AppendFormat(line, "%d", pending);
                const char* name = pendingError ? ErrorName(pending) : nullptr;
                if (name != nullptr) {
                    line += ' ';
                    line += name;
                }
            }
            if (valueLength != nullptr) {
                AppendFormat(line, ", len=%d)", length);
            } else {
                line += ", len=null)";
            }
            AppendOutcome(line, result, failed, error);
        });
    });
}

// Ordinal 21.
void WINAPI TraceIoctlSocket(int result, SOCKET s, long command, u_long* argument) {
    TraceCall(result, [&](std::string& line) {
        line += "ioctlsocket(s=";
        AppendSocket(line, s);
        line += ", cmd=";
        AppendIoctlCommand(line, command);
        if (argument != nullptr) {
            AppendFormat(line, ", arg=%lu)", static_cast<unsigned long>(*argument));
        } else {
            line += ", arg=null)";
        }
    });
}

// The rlogin control channel, named in the line: the urgent control byte a
// receive with MSG_OOB took, and the 12-byte window-size message
// (0xFF 0xFF 's' 's', then four 16-bit big-endian values).
static void AppendUrgentNote(std::string& line, const char* buffer, int result, int flags) {
    if ((flags & MSG_OOB) != 0 && result == 1 && buffer != nullptr) {
        AppendFormat(line, " (urgent byte 0x%02X)", static_cast<unsigned>(static_cast<unsigned char>(buffer[0])));
    }
}

static void AppendWindowSizeNote(std::string& line, const unsigned char* data, int length, int result) {
    constexpr int kWindowSizeMessageLength = 12;
    if (data == nullptr || length != kWindowSizeMessageLength || result != kWindowSizeMessageLength ||
        data[0] != 0xFF || data[1] != 0xFF || data[2] != 's' || data[3] != 's') {
        return;
    }
    auto value = [&](int at) { return (static_cast<unsigned>(data[at]) << 8) | data[at + 1]; };
    AppendFormat(line, " (window size: %u rows, %u columns, %ux%u pixels)", value(4), value(6), value(8), value(10));
}

// Ordinal 23. A receive of nothing (the peer closed) is a warning.
void WINAPI TraceRecv(int result, SOCKET s, char* buffer, int length, int flags) {
    WhileRecording([&](HookScope& scope, int error) {
        if (result > 0) {
            scope.redaction().Received(s);
        }
        const bool failed = result == SOCKET_ERROR;
        WriteRecord(
            scope, CallLevel(failed, error, result == 0),
            [&](std::string& line) {
                line += "recv(s=";
                AppendSocket(line, s);
                AppendFormat(line, ", len=%d, flags=%d)", length, flags);
                AppendOutcome(line, result, failed, error);
                if (result == 0) {
                    line += " (no data: connection closed by the peer)";
                }
                AppendUrgentNote(line, buffer, result, flags);
            },
            [&](std::string& record) {
                if (result > 0 && buffer != nullptr) {
                    const int shown = result < length ? result : length;
                    AppendHexDump(record, reinterpret_cast<const unsigned char*>(buffer),
                                  static_cast<size_t>(shown), 0);
                }
            });
    });
}

// Ordinal 25. Reached only when select failed.
void WINAPI TraceSelect(int result, int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
                        const timeval* timeout) {
    TraceCall(result, [&](std::string& line) {
        AppendFormat(line, "select(nfds=%d, read=", count);
        AppendDescriptorSet(line, readSet);
        line += ", write=";
        AppendDescriptorSet(line, writeSet);
        line += ", except=";
        AppendDescriptorSet(line, exceptSet);
        line += ", timeout=";
        AppendTimeout(line, timeout);
        line += ')';
    });
}

// Ordinal 26. A partial send is a warning.
void WINAPI TraceSend(int result, SOCKET s, const char* buffer, int length, int flags) {
    WhileRecording([&](HookScope& scope, int error) {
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
        WriteRecord(
            scope, CallLevel(failed, error, partial),
            [&](std::string& line) {
                line += "send(s=";
                AppendSocket(line, s);
                AppendFormat(line, ", len=%d, flags=%d)", length, flags);
                AppendOutcome(line, result, failed, error);
                if (partial) {
                    AppendFormat(line, " (partial: %d of %d bytes)", result, length);
                }
                if (verdict.secretCompleted) {
                    AppendFormat(line, " (second name: %zu byte%s, not recorded)", verdict.secretLength,
                                 Plural(verdict.secretLength));
                }
                AppendWindowSizeNote(line, data, length, result);
            },
            [&](std::string& record) {
                if (sent > 0 && data != nullptr) {
                    AppendSendDump(record, data, verdict);
                }
            });
    });
}

// Ordinal 28.
void WINAPI TraceSetSockOpt(int result, SOCKET s, int optionLevel, int option, const char* value,
                            int valueLength) {
    TraceCall(result, [&](std::string& line) {
        AppendOptionCall(line, "setsockopt", s, optionLevel, option);
        AppendInt(line, value, valueLength);
        AppendFormat(line, ", len=%d)", valueLength);
    });
}

// Ordinal 29: the half-close of RshEndInput (the shutdown made right before
// a close is not reported).
void WINAPI TraceShutdown(int result, SOCKET s, int how) {
    TraceCall(result, [&](std::string& line) {
        line += "shutdown(s=";
        AppendSocket(line, s);
        line += ", how=";
        AppendShutdownHow(line, how);
        line += ')';
    });
}

// Ordinal 30. The result is the new socket.
void WINAPI TraceSocket(SOCKET result, int family, int type, int protocol) {
    WhileRecording([&](HookScope& scope, int error) {
        const bool failed = result == INVALID_SOCKET;
        if (!failed) {
            scope.redaction().Opened(result);
        }
        WriteRecord(scope, CallLevel(failed, error), [&](std::string& line) {
            line += "socket(family=";
            AppendFamily(line, family);
            line += ", type=";
            AppendSocketType(line, type);
            line += ", protocol=";
            AppendProtocol(line, protocol);
            line += ") = ";
            AppendSocket(line, result);
            if (failed) {
                AppendError(line, error);
            }
        });
    });
}

// Ordinal 32.
void WINAPI TraceAsyncSelect(int result, SOCKET s, HWND window, UINT message, long eventMask) {
    TraceCall(result, [&](std::string& line) {
        line += "WSAAsyncSelect(s=";
        AppendSocket(line, s);
        line += ", hwnd=";
        AppendPointer(line, window);
        AppendFormat(line, ", msg=0x%04X, events=", message);
        AppendEventMask(line, eventMask);
        line += ')';
    });
}

// Ordinal 33: one round of RshPoll, with what each socket asked for and
// what it got.
void WINAPI TracePoll(int result, WSAPOLLFD* sockets, ULONG count, int timeout) {
    TraceCall(result, [&](std::string& line) {
        AppendFormat(line, "WSAPoll(count=%lu, timeout=%d", static_cast<unsigned long>(count), timeout);
        for (ULONG i = 0; sockets != nullptr && i < count; ++i) {
            line += i == 0 ? ", " : " ";
            AppendSocket(line, sockets[i].fd);
            AppendFormat(line, ":0x%X/0x%X", static_cast<unsigned>(static_cast<USHORT>(sockets[i].events)),
                         static_cast<unsigned>(static_cast<USHORT>(sockets[i].revents)));
        }
        line += ')';
    });
}

// Ordinal 34: a windowless session's socket bound to its event.
void WINAPI TraceEventSelect(int result, SOCKET s, HANDLE event, long eventMask) {
    TraceCall(result, [&](std::string& line) {
        line += "WSAEventSelect(s=";
        AppendSocket(line, s);
        line += ", event=";
        AppendPointer(line, event);
        line += ", events=";
        AppendEventMask(line, eventMask);
        line += ')';
    });
}

// Ordinal 35: the recorded network events forgotten before RshPoll looks.
void WINAPI TraceEnumNetworkEvents(int result, SOCKET s, HANDLE event) {
    TraceCall(result, [&](std::string& line) {
        line += "WSAEnumNetworkEvents(s=";
        AppendSocket(line, s);
        line += ", event=";
        AppendPointer(line, event);
        line += ')';
    });
}

// Ordinal 11: the second channel's accept. The accepted socket carries no
// request: what is sent on it (signal bytes) is shown.
void WINAPI TraceAccept(SOCKET result, SOCKET s, sockaddr* address, int* addressLength) {
    WhileRecording([&](HookScope& scope, int error) {
        const bool failed = result == INVALID_SOCKET;
        if (!failed) {
            scope.redaction().Received(result);
        }
        WriteRecord(scope, CallLevel(failed, error), [&](std::string& line) {
            line += "accept(s=";
            AppendSocket(line, s);
            line += ", addr=";
            const int length = !failed && addressLength != nullptr ? *addressLength : 0;
            AppendSocketAddress(line, failed ? nullptr : address, length);
            line += ") = ";
            AppendSocket(line, result);
            if (failed) {
                AppendError(line, error);
            }
        });
    });
}

// Ordinal 19: a local address query (the listener's port, the connection's
// own address).
void WINAPI TraceGetSockName(int result, SOCKET s, sockaddr* address, int* addressLength) {
    const bool failed = result == SOCKET_ERROR;
    const int length = !failed && addressLength != nullptr ? *addressLength : 0;
    TraceCall(result, [&](std::string& line) {
        AppendAddressCall(line, "getsockname", s, failed ? nullptr : address, length);
    });
}

// Ordinal 22.
void WINAPI TraceListen(int result, SOCKET s, int backlog) {
    TraceCall(result, [&](std::string& line) {
        line += "listen(s=";
        AppendSocket(line, s);
        AppendFormat(line, ", backlog=%d)", backlog);
    });
}

}  // extern "C"
