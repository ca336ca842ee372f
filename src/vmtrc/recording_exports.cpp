// The entry points of the test doubles: each records its ordinal and the
// exact arguments it received (pointers as numbers, data as hex).
#include <cstdint>

#include "recording_log.h"
#include "text_format.h"
#include "trace_exports.h"

using vmtrc::AppendFormat;
using vmtrc::AppendPointer;

namespace {

// SOCKET is as wide as a pointer, so it is widened to match %llu in 32-bit and 64-bit builds
// alike. INVALID_SOCKET therefore prints as a large number, 4294967295 in a 32-bit build, and not
// as -1.
unsigned long long SocketValue(SOCKET s) { return static_cast<unsigned long long>(s); }

// Adds two digits per byte with no separator, so 0A FF becomes "0aff". A null pointer or a size of
// zero or less adds nothing, which lets callers pass a failed call's -1 straight through.
void AppendHex(std::string& line, const void* data, int size) {
    if (data == nullptr || size <= 0) {
        return;
    }
    // Reading through unsigned char keeps a byte such as 0xFF from being sign-extended, which
    // would print "ffffffff" instead of "ff".
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < size; ++i) {
        AppendFormat(line, "%02x", bytes[i]);
    }
}

// Each entry point builds its whole line first and hands it over in a single call, so one traced
// call gives one record.
void Record(std::string line) { vmtrc::RecordLine(line); }

// bind and connect: "12 bind" or "14 connect", then the arguments.
void RecordAddressCall(const char* call, int result, SOCKET s, const sockaddr* address, int addressLength) {
    std::string line;
    // Only the pointer and the length are logged; the bytes of the address structure are not read
    // here.
    AppendFormat(line, "%s result=%d s=%llu address=", call, result, SocketValue(s));
    AppendPointer(line, address);
    AppendFormat(line, " length=%d", addressLength);
    Record(line);
}

}  // namespace

extern "C" {

int WINAPI TraceStop(int reserved) {
    std::string line;
    AppendFormat(line, "TraceStop reserved=%d", reserved);
    Record(line);
    // The value returned comes from the recording log's settings, not from the argument, and is
    // fetched after the line has been recorded.
    return vmtrc::RecordedStopResult();
}

int WINAPI TraceStart(const char* traceFile, DWORD traceFlags) {
    std::string line = "TraceStart file=";
    vmtrc::AppendQuoted(line, traceFile);
    // Flags are padded to eight hex digits, so 1 is logged as 0x00000001 and lines compare as
    // plain text.
    AppendFormat(line, " flags=0x%08lX", static_cast<unsigned long>(traceFlags));
    Record(line);
    return vmtrc::RecordedStartResult();
}

int WINAPI TraceInit(const rsh::TraceErrorApi* errorApi) {
    std::string line = "TraceInit";
    // A null table is logged as such instead of being dereferenced, and the call still returns 1.
    if (errorApi == nullptr) {
        line += " errorApi=null";
    } else {
        line += " WSAGetLastError=";
        // The cast is needed because a function pointer does not convert to a data pointer by
        // itself. The two functions are only logged as numbers, not called.
        AppendPointer(line, reinterpret_cast<const void*>(errorApi->WSAGetLastError));
        line += " WSASetLastError=";
        AppendPointer(line, reinterpret_cast<const void*>(errorApi->WSASetLastError));
    }
    Record(line);
    return 1;
}

void WINAPI TraceBind(int result, SOCKET s, const sockaddr* address, int addressLength) {
    RecordAddressCall("12 bind", result, s, address, addressLength);
}

void WINAPI TraceCloseSocket(int result, SOCKET s) {
    std::string line;
    AppendFormat(line, "13 closesocket result=%d s=%llu", result, SocketValue(s));
    Record(line);
}

void WINAPI TraceConnect(int result, SOCKET s, const sockaddr* address, int addressLength) {
    RecordAddressCall("14 connect", result, s, address, addressLength);
}

void WINAPI TraceResolve(int result, const char* hostName, const char* serviceName, const ADDRINFOA* hints,
                         ADDRINFOA** list) {
    std::string line;
    AppendFormat(line, "15 resolve result=%d host=", result);
    vmtrc::AppendQuoted(line, hostName);
    line += " service=";
    vmtrc::AppendQuoted(line, serviceName);
    line += " hints=";
    AppendPointer(line, hints);
    line += " list=";
    // This is the address of the caller's list pointer, not of the first result in the list.
    AppendPointer(line, list);
    Record(line);
}

void WINAPI TraceGetSockOpt(int result, SOCKET s, int level, int option, char* value, int* valueLength) {
    std::string line;
    AppendFormat(line, "20 getsockopt result=%d s=%llu level=%d option=%d value=", result, SocketValue(s), level,
                 option);
    // Both value and length are pointers here, and neither is followed, so the option's value does
    // not appear in the line.
    AppendPointer(line, value);
    line += " length=";
    AppendPointer(line, valueLength);
    Record(line);
}

void WINAPI TraceIoctlSocket(int result, SOCKET s, long command, u_long* argument) {
    std::string line;
    // The command is a signed long, and codes such as FIONBIO have the top bit set. The cast gives
    // %lX the unsigned type it expects, and FIONBIO prints as 0x8004667E.
    AppendFormat(line, "21 ioctlsocket result=%d s=%llu command=0x%08lX argument=", result, SocketValue(s),
                 static_cast<unsigned long>(command));
    AppendPointer(line, argument);
    Record(line);
}

void WINAPI TraceRecv(int result, SOCKET s, char* buffer, int length, int flags) {
    std::string line;
    AppendFormat(line, "23 recv result=%d s=%llu buffer=", result, SocketValue(s));
    AppendPointer(line, buffer);
    AppendFormat(line, " length=%d flags=%d data=", length, flags);
    // Only the bytes actually received are dumped: a result of 5 with a length of 1024 gives ten
    // hex digits. Taking the smaller number keeps the read inside the buffer, and a result of 0 or
    // -1 leaves the data empty.
    AppendHex(line, buffer, result < length ? result : length);
    Record(line);
}

void WINAPI TraceSelect(int result, int count, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
                        const timeval* timeout) {
    std::string line;
    AppendFormat(line, "25 select result=%d count=%d read=", result, count);
    // The three sets and the timeout are logged as pointers, so the line shows which of them were
    // passed but not which sockets they hold.
    AppendPointer(line, readSet);
    line += " write=";
    AppendPointer(line, writeSet);
    line += " except=";
    AppendPointer(line, exceptSet);
    line += " timeout=";
    AppendPointer(line, timeout);
    Record(line);
}

void WINAPI TraceSend(int result, SOCKET s, const char* buffer, int length, int flags) {
    std::string line;
    AppendFormat(line, "26 send result=%d s=%llu buffer=", result, SocketValue(s));
    AppendPointer(line, buffer);
    AppendFormat(line, " length=%d flags=%d data=", length, flags);
    // Unlike recv, this dumps the full requested length whatever the result: a send of 4 bytes
    // that returned -1 still logs eight hex digits.
    AppendHex(line, buffer, length);
    Record(line);
}

void WINAPI TraceSetSockOpt(int result, SOCKET s, int level, int option, const char* value, int valueLength) {
    std::string line;
    AppendFormat(line, "28 setsockopt result=%d s=%llu level=%d option=%d value=", result, SocketValue(s), level,
                 option);
    AppendPointer(line, value);
    // The length is passed by value here, so it is logged as a number, where getsockopt logs a
    // pointer.
    AppendFormat(line, " length=%d", valueLength);
    Record(line);
}

void WINAPI TraceShutdown(int result, SOCKET s, int how) {
    std::string line;
    AppendFormat(line, "29 shutdown result=%d s=%llu how=%d", result, SocketValue(s), how);
    Record(line);
}

void WINAPI TraceSocket(SOCKET result, int family, int type, int protocol) {
    std::string line;
    // The result is a socket, not a status, so it goes through SocketValue like any other handle.
    AppendFormat(line, "30 socket result=%llu family=%d type=%d protocol=%d", SocketValue(result), family, type,
                 protocol);
    Record(line);
}

void WINAPI TraceAsyncSelect(int result, SOCKET s, HWND window, UINT message, long eventMask) {
    std::string line;
    AppendFormat(line, "32 WSAAsyncSelect result=%d s=%llu window=", result, SocketValue(s));
    AppendPointer(line, window);
    // The event mask is not padded, unlike the trace flags: FD_READ with FD_CLOSE is logged as
    // 0x21.
    AppendFormat(line, " message=%u events=0x%lX", message, static_cast<unsigned long>(eventMask));
    Record(line);
}

void WINAPI TracePoll(int result, WSAPOLLFD* sockets, ULONG count, int timeout) {
    std::string line;
    AppendFormat(line, "33 WSAPoll result=%d sockets=", result);
    AppendPointer(line, sockets);
    AppendFormat(line, " count=%lu timeout=%d", static_cast<unsigned long>(count), timeout);
    Record(line);
}

void WINAPI TraceEventSelect(int result, SOCKET s, HANDLE event, long eventMask) {
    std::string line;
    AppendFormat(line, "34 WSAEventSelect result=%d s=%llu event=", result, SocketValue(s));
    AppendPointer(line, event);
    AppendFormat(line, " events=0x%lX", static_cast<unsigned long>(eventMask));
    Record(line);
}

void WINAPI TraceEnumNetworkEvents(int result, SOCKET s, HANDLE event) {
    std::string line;
    AppendFormat(line, "35 WSAEnumNetworkEvents result=%d s=%llu event=", result, SocketValue(s));
    AppendPointer(line, event);
    Record(line);
}

void WINAPI TraceAccept(SOCKET result, SOCKET s, sockaddr* address, int* addressLength) {
    std::string line;
    // Two sockets are logged: the result is the newly accepted connection, and s is the listening
    // socket it came from.
    AppendFormat(line, "11 accept result=%llu s=%llu address=", SocketValue(result), SocketValue(s));
    AppendPointer(line, address);
    line += " length=";
    AppendPointer(line, addressLength);
    Record(line);
}

void WINAPI TraceGetSockName(int result, SOCKET s, sockaddr* address, int* addressLength) {
    std::string line;
    AppendFormat(line, "19 getsockname result=%d s=%llu address=", result, SocketValue(s));
    AppendPointer(line, address);
    // The length is an in-out pointer for this call, so its address is logged and not the number
    // it points to, unlike bind and connect.
    line += " length=";
    AppendPointer(line, addressLength);
    Record(line);
}

void WINAPI TraceListen(int result, SOCKET s, int backlog) {
    std::string line;
    AppendFormat(line, "22 listen result=%d s=%llu backlog=%d", result, SocketValue(s), backlog);
    Record(line);
}

}  // extern "C"
